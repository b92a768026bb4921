#pragma once

#include "ofParameter.h"
#include "ofParameterGroup.h"

// One camera's thirteen image controls. Copies share every value with their
// source, so the element in ofApp::camGroups, its reference inside the
// "settings" group and the panel's controls are all views of one value.
// Values are never clamped; the camera receives the low 8 bits of an int,
// and sharpness runs opposite to the camera's (it receives 255 - sharpness:
// see camSender in camControls.h).
class camParameterGroup : public ofParameterGroup {
public:
    // index is the camera index (0-based); names carry the camera number.
    void setup(int index);

    ofParameter<bool> drawCam;
    ofParameter<bool> autoGain;
    ofParameter<bool> autoWhiteBalance;
    ofParameter<bool> flipHorizontal;
    ofParameter<bool> flipVertical;
    ofParameter<int> exposure;
    ofParameter<int> gain;
    ofParameter<int> sharpness;
    ofParameter<int> brightness;
    ofParameter<int> contrast;
    ofParameter<int> redBalance;
    ofParameter<int> blueBalance;
    ofParameter<int> hue;
};
