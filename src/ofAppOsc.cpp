#include "ofApp.h"

#include "camControls.h"

// The state goes out in full on every frame, one immediate bundle per message.
// Apart from the draw switch it reports what the camera was last told; last
// comes whether a take runs.
void ofApp::sendOscState() {
    for (int i = 0; i < numCams; ++i) {
        const ofxPS3EyeGrabber& grabber = *grabbers[i];
        // What the camera was told is in flux while it is set up (a camera
        // that just arrived is, for its first moments): its state waits.
        if (grabber.isSettingUp()) continue;
        const std::string prefix = "/" + ofToString(i + 1) + "/";
        for (const camControl* control : camControlsSentOverOsc()) {
            ofxOscMessage message;
            message.setAddress(prefix + control->name);
            message.addIntArg(control->reported(grabber, camGroups[i]));
            sender.sendMessage(message, true);
        }
    }
    ofxOscMessage recording;
    recording.setAddress("/recording");
    recording.addIntArg(takes && takes->isRunning() ? 1 : 0);
    sender.sendMessage(recording, true);
}
