#include "ofApp.h"

void ofApp::update() {
    watchCameras();
    if (numCams <= 0) return;

    for (size_t i = 0; i < grabbers.size(); ++i) {
        applyControls(static_cast<int>(i));
        grabbers[i]->update();
        if (grabbers[i]->isFrameNew()) publishNewFrame(static_cast<int>(i));
    }

    handleOscMessages();
    sendOscState();
}

// Every control is written again on every frame: there is no record of what
// the camera was last told. Manual gain and exposure go before the automatic
// switch, so switching it off applies them first.
void ofApp::applyControls(int i) {
    ofxPS3EyeGrabber& grabber = *grabbers[i];
    const camParameterGroup& group = camGroups[i];

    grabber.setBrightness(camParameterGroup::toCamera(group.brightness));
    grabber.setContrast(camParameterGroup::toCamera(group.contrast));
    grabber.setSharpness(camParameterGroup::sharpnessToCamera(group.sharpness));
    grabber.setRedBalance(camParameterGroup::toCamera(group.redBalance));
    grabber.setBlueBalance(camParameterGroup::toCamera(group.blueBalance));
    if (!group.autoGain) {
        grabber.setGain(camParameterGroup::toCamera(group.gain));
        grabber.setExposure(camParameterGroup::toCamera(group.exposure));
    }
    if (!group.autoWhiteBalance) grabber.setHue(camParameterGroup::toCamera(group.hue));
    grabber.setAutogain(group.autoGain);
    grabber.setAutoWhiteBalance(group.autoWhiteBalance);
    grabber.setFlip(group.flipHorizontal, group.flipVertical);
}

// A camera without a texture (a configured size of 0 or less) has nowhere to
// put its frames: it is neither uploaded nor published.
void ofApp::publishNewFrame(int i) {
    if (static_cast<size_t>(i) >= textures.size()) return;
    textures[i]->loadData(grabbers[i]->getPixels());
    syphonServers[i]->publishTexture(textures[i].get());
}
