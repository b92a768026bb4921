#include "camParameterGroup.h"

#include "ofUtils.h"

namespace {
void addSwitch(ofParameterGroup& group, ofParameter<bool>& parameter, const std::string& name, bool value) {
    parameter.setName(name);
    parameter.set(value);
    group.add(parameter);
}

void addLevel(ofParameterGroup& group, ofParameter<int>& parameter, const std::string& name, int value, int max) {
    parameter.setName(name);
    parameter.set(value);
    parameter.setMin(0);
    parameter.setMax(max);
    group.add(parameter);
}
}  // namespace

void camParameterGroup::setup(int index) {
    const std::string n = ofToString(index + 1);
    setName("cam " + n);
    // The panel and the settings file show them in this order, which differs
    // from the members' order: brightness comes before sharpness.
    addSwitch(*this, drawCam, "Draw Cam " + n, true);
    addSwitch(*this, autoGain, "Auto gain Cam " + n, true);
    addSwitch(*this, autoWhiteBalance, "Auto Balance Cam " + n, true);
    addSwitch(*this, flipHorizontal, "Flip Horizontal Cam " + n, false);
    addSwitch(*this, flipVertical, "Flip Vert Cam " + n, false);
    addLevel(*this, exposure, "Exposure Cam " + n, 120, 255);
    addLevel(*this, gain, "Gain Cam " + n, 20, 63);
    addLevel(*this, brightness, "Brightness Cam " + n, 20, 255);
    addLevel(*this, sharpness, "Sharpness Cam " + n, 255, 255);
    addLevel(*this, contrast, "Contrast Cam " + n, 37, 255);
    addLevel(*this, redBalance, "Red Balance Cam " + n, 128, 255);
    addLevel(*this, blueBalance, "Blue Balance Cam " + n, 128, 255);
    addLevel(*this, hue, "Hue Cam " + n, 143, 255);
}
