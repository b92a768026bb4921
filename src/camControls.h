#pragma once

#include <string>
#include <vector>

#include "camParameterGroup.h"
#include "ofxPS3EyeGrabber.h"

struct camSender;

// The one table of a camera's controls. The panel, the settings file, OSC in,
// OSC out, the web page's JSON and its WebSocket all take their names, labels
// and ranges from here, so a control added here appears on every surface;
// camSenders() says how each reaches the camera.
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
    // not sent. What is sent is what the camera was last told (reported()).
    int oscOutPlace;
    // How it reaches the camera; nullptr for the draw switch, which the
    // camera never sees (it reports the panel's value).
    const camSender* sender;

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
    // What the camera was last told, on the panel's scale (the draw switch:
    // the panel's value).
    int reported(const ofxPS3EyeGrabber& grabber, const camParameterGroup& group) const;
};

// One camera setter and the panel values it carries: a level, a switch, or
// the flip pair, which the camera takes in one write.
//
// The frame loop sends every row in table order (the plain controls, then
// the manual ones the automatic modes override, then the modes, then the
// flips), each only when the camera is not known to hold the value already
// and no automatic mode holds it back. The one-off push at start-up sends
// in its own order, with its own, wider, rule of what waits for the modes.
struct camSender {
    enum class Kind { Level, Switch, FlipPair };
    const char* name;  // the control's wire name; "flip" for the pair
    Kind kind;
    ofxPS3EyeGrabber::Control control;
    // A level: the panel's member, the camera's getter and setter, and the
    // camera's scale (its own inverse: the low 8 bits, or for sharpness
    // 255 minus them).
    ofParameter<int> camParameterGroup::*level;
    uint8_t (ofxPS3EyeGrabber::*getLevel)() const;
    void (ofxPS3EyeGrabber::*setLevel)(uint8_t);
    int (*scale)(int value);
    // A switch: likewise.
    ofParameter<bool> camParameterGroup::*toggle;
    bool (ofxPS3EyeGrabber::*getSwitch)() const;
    void (ofxPS3EyeGrabber::*setSwitch)(bool);
    // Not sent while this automatic mode is on: each frame, and at start-up.
    ofParameter<bool> camParameterGroup::*heldBackBy;
    ofParameter<bool> camParameterGroup::*heldBackAtStartBy;
    int startPlace;  // 1 first in the start-up push

    // What the camera was last told and what the panel's values ask of it,
    // on the camera's scale (the flips as horizontal + 2 * vertical).
    int held(const ofxPS3EyeGrabber& grabber) const;
    int wanted(const camParameterGroup& group) const;
    void send(ofxPS3EyeGrabber& grabber, const camParameterGroup& group) const;
    bool heldBack(const camParameterGroup& group, bool atStart) const;
};

// In the panel's order, which is also the settings file's.
const std::vector<camControl>& camControls();
// The control of that wire name, or nullptr.
const camControl* findCamControl(const std::string& name);
// The controls OSC sends on every frame, in the order sent.
const std::vector<const camControl*>& camControlsSentOverOsc();
// The camera's setters, in the frame loop's order.
const std::vector<camSender>& camSenders();
// The same in the start-up push's order.
const std::vector<const camSender*>& camSendersAtStart();
