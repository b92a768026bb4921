#pragma once

#include <string>

#include "ofParameterGroup.h"

// Saving and recalling a panel's group: what the panel's header buttons and
// ofxPanel::saveToFile / loadFromFile call. fileName is resolved against the
// data folder. Each returns whether the file was written (read), with why not
// in `why` when given (the error line it logged).
bool ofxGuiSaveToFile(ofParameterGroup& group, const std::string& fileName, std::string* why = nullptr);
bool ofxGuiLoadFromFile(ofParameterGroup& group, const std::string& fileName, std::string* why = nullptr);
