#pragma once

#include <string>
#include <vector>

#include "camParameterGroup.h"

class ofxPS3EyeGrabber;

// The one table of a camera's controls. The panel, the settings file, OSC in,
// OSC out, the web page's JSON and its WebSocket all take their names, labels
// and ranges from here, so a control added here appears on every surface.
//
// Constant data: any thread may read it. The members it points at are the
// main thread's (see camParameterGroup).
struct camControl {
    const char* name;   // on the wire: the OSC leaf ("/N/brightness") and the JSON key
    const char* label;  // the panel's, before " Cam N": "Brightness"
    bool isSwitch;      // a switch (0 or 1) or a level (min to max)
    int min;
    int max;
    int initial;
    ofParameter<bool> camParameterGroup::*switchMember;  // set when isSwitch
    ofParameter<int> camParameterGroup::*levelMember;    // set otherwise
    // OSC in: "/N/name" with one value sets it; false for the flips, which
    // arrive together as "/N/flip vertical horizontal".
    bool oscIn;
    // OSC out: the place in the state sent on every frame (1 first), 0 when
    // not sent, and what is sent: what the camera was last told (the draw
    // switch has no camera side and sends the panel's value).
    int oscOutPlace;
    int (*reported)(const ofxPS3EyeGrabber& grabber, const camParameterGroup& group);

    // The panel's label for camera number n: "Brightness Cam 2".
    std::string labelFor(int number) const;
    // The panel's value.
    int value(const camParameterGroup& group) const;
    // Sets the panel's value as OSC does: a switch is on for any non-zero
    // value, a level takes the value as it comes (the camera gets its low
    // 8 bits).
    void set(camParameterGroup& group, int value) const;
    // Clamped to min..max (switches to 0 or 1), for surfaces that take any
    // number.
    int clamp(double value) const;
};

// In the panel's order, which is also the settings file's.
const std::vector<camControl>& camControls();
// The control of that wire name, or nullptr.
const camControl* findCamControl(const std::string& name);
// The controls OSC sends on every frame, in the order sent.
const std::vector<const camControl*>& camControlsSentOverOsc();
