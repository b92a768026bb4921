#include "ofApp.h"

void ofApp::update() {
    adoptArrivedCameras();
    watchCameras();
    handleWebRequests();
    if (numCams > 0) {
        for (size_t i = 0; i < grabbers.size(); ++i) {
            applyControls(static_cast<int>(i));
            grabbers[i]->update();
            if (grabbers[i]->isFrameNew()) uploadNewFrame(static_cast<int>(i));
        }
        handleOscMessages();
        sendOscState();
    }
    publishWebState();
    updateTakes();
}

// The panel's values are applied on every frame, in a fixed order (manual gain
// and exposure before the automatic switch, so switching it off applies them
// first), but a value the camera is known to hold is not sent again. The
// grabber's getters tell what the camera was last told by a write that went
// through; a control whose write failed, or whose register a sensor loop may
// have moved (gain, exposure and hue while automatic gain is on, and after it
// until written again), is not held and is sent whatever its value. So a
// write that fails is sent again once the camera answers, and a manual value
// comes back after the automatic modes, in whichever order they are left.
void ofApp::applyControls(int i) {
    ofxPS3EyeGrabber& grabber = *grabbers[i];
    if (!grabber.isInitialized()) return;
    const camParameterGroup& group = camGroups[i];
    using Control = ofxPS3EyeGrabber::Control;
    const auto differs = [&](Control control, bool changed) { return changed || !grabber.isHeld(control); };

    const auto send = [&](Control control, uint8_t held, uint8_t wanted, void (ofxPS3EyeGrabber::*set)(uint8_t)) {
        if (differs(control, held != wanted)) (grabber.*set)(wanted);
    };
    send(Control::Brightness, grabber.getBrightness(), camParameterGroup::toCamera(group.brightness),
         &ofxPS3EyeGrabber::setBrightness);
    send(Control::Contrast, grabber.getContrast(), camParameterGroup::toCamera(group.contrast),
         &ofxPS3EyeGrabber::setContrast);
    send(Control::Sharpness, grabber.getSharpness(), camParameterGroup::sharpnessToCamera(group.sharpness),
         &ofxPS3EyeGrabber::setSharpness);
    send(Control::RedBalance, grabber.getRedBalance(), camParameterGroup::toCamera(group.redBalance),
         &ofxPS3EyeGrabber::setRedBalance);
    send(Control::BlueBalance, grabber.getBlueBalance(), camParameterGroup::toCamera(group.blueBalance),
         &ofxPS3EyeGrabber::setBlueBalance);
    if (!group.autoGain) {
        send(Control::Gain, grabber.getGain(), camParameterGroup::toCamera(group.gain), &ofxPS3EyeGrabber::setGain);
        send(Control::Exposure, grabber.getExposure(), camParameterGroup::toCamera(group.exposure),
             &ofxPS3EyeGrabber::setExposure);
    }
    if (!group.autoWhiteBalance)
        send(Control::Hue, grabber.getHue(), camParameterGroup::toCamera(group.hue), &ofxPS3EyeGrabber::setHue);
    if (differs(Control::Autogain, grabber.getAutogain() != group.autoGain)) grabber.setAutogain(group.autoGain);
    if (differs(Control::AutoWhiteBalance, grabber.getAutoWhiteBalance() != group.autoWhiteBalance))
        grabber.setAutoWhiteBalance(group.autoWhiteBalance);
    if (differs(Control::Flip, grabber.getFlipHorizontal() != group.flipHorizontal ||
                                   grabber.getFlipVertical() != group.flipVertical))
        grabber.setFlip(group.flipHorizontal, group.flipVertical);
}

// The frame server already has this frame (the grabber's frame thread
// published it); the texture is only for the window. A camera without a
// texture (a configured size of 0 or less) has nowhere to show its frames.
void ofApp::uploadNewFrame(int i) {
    if (static_cast<size_t>(i) >= textures.size()) return;
    textures[i]->loadData(grabbers[i]->getPixels());
}
