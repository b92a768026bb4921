#include "ofApp.h"

void ofApp::update() {
    watchCameras();
    if (numCams <= 0) return;

    for (size_t i = 0; i < grabbers.size(); ++i) {
        applyControls(static_cast<int>(i));
        grabbers[i]->update();
        if (grabbers[i]->isFrameNew()) uploadNewFrame(static_cast<int>(i));
    }

    handleOscMessages();
    sendOscState();
}

namespace {
// Sends a value only when the camera does not hold it already; `volatileHeld`
// says the camera's copy cannot be trusted (the sensor may have changed it).
template <class Set>
void sendIfChanged(uint8_t held, uint8_t wanted, bool volatileHeld, Set set) {
    if (volatileHeld || held != wanted) set(wanted);
}
}  // namespace

// The panel's values are applied on every frame, in a fixed order (manual gain
// and exposure before the automatic switch, so switching it off applies them
// first), but a value the camera already holds is not sent again: the
// grabber's getters tell what the camera was last told.
//
// While automatic gain is on, the sensor runs its gain, exposure and white
// balance loops (the switch sets all three in the sensor's control register),
// which rewrite the gain, exposure and hue registers by themselves. Those are
// therefore sent whenever the panel asks for them in that state, every frame
// as before: gain and exposure on the frame that switches automatic gain off,
// hue on every frame while automatic gain is on and automatic white balance
// off. With automatic gain off those loops are stopped and the registers hold
// what was written.
void ofApp::applyControls(int i) {
    ofxPS3EyeGrabber& grabber = *grabbers[i];
    if (!grabber.isInitialized()) return;
    const camParameterGroup& group = camGroups[i];
    const bool sensorLoopsRun = grabber.getAutogain();

    sendIfChanged(grabber.getBrightness(), camParameterGroup::toCamera(group.brightness), false,
                  [&](uint8_t v) { grabber.setBrightness(v); });
    sendIfChanged(grabber.getContrast(), camParameterGroup::toCamera(group.contrast), false,
                  [&](uint8_t v) { grabber.setContrast(v); });
    sendIfChanged(grabber.getSharpness(), camParameterGroup::sharpnessToCamera(group.sharpness), false,
                  [&](uint8_t v) { grabber.setSharpness(v); });
    sendIfChanged(grabber.getRedBalance(), camParameterGroup::toCamera(group.redBalance), false,
                  [&](uint8_t v) { grabber.setRedBalance(v); });
    sendIfChanged(grabber.getBlueBalance(), camParameterGroup::toCamera(group.blueBalance), false,
                  [&](uint8_t v) { grabber.setBlueBalance(v); });
    if (!group.autoGain) {
        sendIfChanged(grabber.getGain(), camParameterGroup::toCamera(group.gain), sensorLoopsRun,
                      [&](uint8_t v) { grabber.setGain(v); });
        sendIfChanged(grabber.getExposure(), camParameterGroup::toCamera(group.exposure), sensorLoopsRun,
                      [&](uint8_t v) { grabber.setExposure(v); });
    }
    if (!group.autoWhiteBalance) {
        sendIfChanged(grabber.getHue(), camParameterGroup::toCamera(group.hue), sensorLoopsRun,
                      [&](uint8_t v) { grabber.setHue(v); });
    }
    if (grabber.getAutogain() != group.autoGain) grabber.setAutogain(group.autoGain);
    if (grabber.getAutoWhiteBalance() != group.autoWhiteBalance) grabber.setAutoWhiteBalance(group.autoWhiteBalance);
    if (grabber.getFlipHorizontal() != group.flipHorizontal || grabber.getFlipVertical() != group.flipVertical)
        grabber.setFlip(group.flipHorizontal, group.flipVertical);
}

// The frame server already has this frame (the grabber's frame thread
// published it); the texture is only for the window. A camera without a
// texture (a configured size of 0 or less) has nowhere to show its frames.
void ofApp::uploadNewFrame(int i) {
    if (static_cast<size_t>(i) >= textures.size()) return;
    textures[i]->loadData(grabbers[i]->getPixels());
}
