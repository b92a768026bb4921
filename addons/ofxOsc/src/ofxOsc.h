#pragma once

#include "ofxOscMessage.h"
#include "ofxOscReceiver.h"
#include "ofxOscSender.h"
