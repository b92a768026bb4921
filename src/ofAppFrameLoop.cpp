#include "camControls.h"
#include "ofApp.h"

void ofApp::update() {
    adoptArrivedCameras();
    watchCameras();
    if (numCams > 0) {
        for (size_t i = 0; i < grabbers.size(); ++i) {
            applyControls(static_cast<int>(i));
            grabbers[i]->update();
            if (grabbers[i]->isFrameNew()) uploadNewFrame(static_cast<int>(i));
        }
    }
    takePipeWireRequests();
    runCommands();
    if (numCams > 0) sendOscState();
    publishWebState();
    publishPipeWireControls();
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
    for (const camSender& sender : camSenders()) {
        if (sender.heldBack(group, false)) continue;
        if (sender.held(grabber) != sender.wanted(group) || !grabber.isHeld(sender.control)) sender.send(grabber, group);
    }
}

// The frame server already has this frame (the grabber's frame thread
// published it); the texture is only for the window. A camera without a
// texture (a configured size of 0 or less) has nowhere to show its frames.
void ofApp::uploadNewFrame(int i) {
    if (static_cast<size_t>(i) >= textures.size()) return;
    textures[i]->loadData(grabbers[i]->getPixels());
}
