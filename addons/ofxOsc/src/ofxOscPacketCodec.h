#pragma once

#include <cstddef>
#include <vector>

#include "ofxOscMessage.h"

namespace ofxOscPacketCodec {

// Every message of one datagram, bundles (nested too) unpacked in order and
// their time tags ignored. False when the datagram is not well-formed OSC; then
// `out` is left unchanged, so a datagram is taken whole or not at all.
bool decode(const char* data, std::size_t size, std::vector<ofxOscMessage>& out);

// The message alone in a bundle with time tag 1 (immediately), or bare.
// Returns the datagram's size, or 0 when it does not fit the buffer.
std::size_t encode(const ofxOscMessage& message, bool wrapInBundle, char* buffer, std::size_t capacity);

}  // namespace ofxOscPacketCodec
