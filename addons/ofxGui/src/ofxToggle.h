#pragma once

#include "ofParameter.h"
#include "ofxBaseGui.h"

// A bool parameter as a check box with its name; a click flips it.
class ofxToggle : public ofxBaseGui {
public:
    explicit ofxToggle(const ofParameter<bool>& parameter) : value(parameter) {}
    void draw() const override;
    ofxBaseGui* mousePressed(float x, float y) override;

private:
    ofParameter<bool> value;
};
