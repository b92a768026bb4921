#pragma once

#include <string>

#include "ofParameterGroup.h"

// Saving and recalling a panel's group: what the panel's header buttons and
// ofxPanel::saveToFile / loadFromFile call. fileName is resolved against the
// data folder.
void ofxGuiSaveToFile(ofParameterGroup& group, const std::string& fileName);
void ofxGuiLoadFromFile(ofParameterGroup& group, const std::string& fileName);
