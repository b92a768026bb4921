#include "ofxGuiSettingsFile.h"

// Placeholders until the settings file arrives: the panel can be wired and
// tested without it.
void ofxGuiSaveToFile(ofParameterGroup&, const std::string&) {}
void ofxGuiLoadFromFile(ofParameterGroup&, const std::string&) {}
