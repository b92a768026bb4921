#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ofxOscArg.h"

// An OSC message: an address and typed arguments. Reading an argument as
// another type converts where that makes sense and logs under "ofxOscMessage".
class ofxOscMessage {
public:
    ofxOscMessage() = default;
    explicit ofxOscMessage(const std::string& address) : address(address) {}

    void clear();
    void setAddress(const std::string& address);
    const std::string& getAddress() const { return address; }

    std::size_t getNumArgs() const { return args.size(); }
    // OFXOSC_TYPE_INDEXOUTOFBOUNDS for an index past the last argument.
    ofxOscArgType getArgType(std::size_t index) const;

    // An int32 as it is; a float32 truncated toward zero (with a warning);
    // anything else, or a missing argument, gives 0 (with an error).
    int32_t getArgAsInt32(std::size_t index) const;
    // An int32 or a float32; anything else gives 0 (with an error).
    float getArgAsFloat(std::size_t index) const;
    // A string or a symbol; anything else gives "" (with an error).
    std::string getArgAsString(std::size_t index) const;

    void addIntArg(int32_t value);
    void addFloatArg(float value);
    void addStringArg(const std::string& value);
    void addBoolArg(bool value);
    // For arguments as they came off the wire.
    void addArg(const ofxOscArg& arg) { args.push_back(arg); }
    const std::vector<ofxOscArg>& getArgs() const { return args; }

private:
    // The argument, or nullptr after logging that the index is out of range.
    const ofxOscArg* argFor(std::size_t index, const char* reader) const;
    // Appends an argument of that type, for the caller to give its value.
    ofxOscArg& addTyped(ofxOscArgType type);

    std::string address;
    std::vector<ofxOscArg> args;
};
