/*
 * Turns take formats into their names and back; unknown text gives false and leaves `format` as it
 * was.
 */
#include "ofxTakes.h"

bool ofxTakeParseFormat(const std::string& text, ofxTakeFormat& format) {
    if (text == "lossless") format = ofxTakeFormat::Lossless;
    else if (text == "h264") format = ofxTakeFormat::H264;
    else return false;
    return true;
}

const char* ofxTakeFormatName(ofxTakeFormat format) { return format == ofxTakeFormat::H264 ? "h264" : "lossless"; }
