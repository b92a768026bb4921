#pragma once

#include <sstream>
#include <string>

// Text as a default output stream writes it: a float gets at most six
// significant digits and no trailing zeros (60.0f gives "60", 59.94f "59.94").
template <class T>
std::string ofToString(const T& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// The leading decimal integer of a text, after optional white space and an
// optional sign; what follows is ignored, and a text without one gives 0.
int ofToInt(const std::string& text);

// The data folder: "data/" beside the executable, whatever the working
// directory is. Relative paths are resolved against it; absolute ones are kept.
std::string ofToDataPath(const std::string& path, bool absolute = true);
void ofSetDataPathRoot(const std::string& root);
std::string ofGetDataPathRoot();

// The folder holding the running executable, with a trailing slash.
std::string ofGetExecutableDir();

// Seconds and milliseconds on a monotonic clock since the toolkit was first used.
float ofGetElapsedTimef();
unsigned long long ofGetElapsedTimeMillis();
