#pragma once

// The parameter panel kit, with one include.
#include "ofxGuiGroup.h"
#include "ofxGuiSettingsFile.h"
#include "ofxPanel.h"
#include "ofxSlider.h"
#include "ofxToggle.h"
