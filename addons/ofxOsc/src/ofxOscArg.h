#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Argument types, valued as their OSC 1.0 type tags.
enum ofxOscArgType : char {
    OFXOSC_TYPE_INT32 = 'i',
    OFXOSC_TYPE_INT64 = 'h',
    OFXOSC_TYPE_FLOAT = 'f',
    OFXOSC_TYPE_DOUBLE = 'd',
    OFXOSC_TYPE_STRING = 's',
    OFXOSC_TYPE_SYMBOL = 'S',
    OFXOSC_TYPE_CHAR = 'c',
    OFXOSC_TYPE_MIDI_MESSAGE = 'm',
    OFXOSC_TYPE_TRUE = 'T',
    OFXOSC_TYPE_FALSE = 'F',
    OFXOSC_TYPE_NONE = 'N',
    OFXOSC_TYPE_TRIGGER = 'I',
    OFXOSC_TYPE_TIMETAG = 't',
    OFXOSC_TYPE_BLOB = 'b',
    OFXOSC_TYPE_RGBA_COLOR = 'r',
    OFXOSC_TYPE_ARRAY_BEGIN = '[',
    OFXOSC_TYPE_ARRAY_END = ']',
    OFXOSC_TYPE_INDEXOUTOFBOUNDS = 0
};

// One argument as received or to be sent. Numbers of every width share one
// integer and one floating slot; text and symbols share the text.
struct ofxOscArg {
    ofxOscArgType type = OFXOSC_TYPE_NONE;
    int64_t integer = 0;
    double real = 0;
    std::string text;
    std::vector<char> blob;
};
