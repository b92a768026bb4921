#pragma once

#include <vector>

#include "commands/appCommand.h"
#include "ofxOscMessage.h"

// OSC in (docs/osc.md) as commands: one datagram, one batch. Addresses match
// exactly; "/N/flip vertical horizontal" sets both flips; every argument is
// read as an int32 (ofxOscMessage's rules). Messages for no known control,
// and camera numbers of no camera (above `cameras`), make no command. Within
// a datagram only the last save and the last recall are kept, each at its
// own place among the datagram's messages.
appCommandBatch commandsOfOsc(const std::vector<ofxOscMessage>& datagram, int cameras);
