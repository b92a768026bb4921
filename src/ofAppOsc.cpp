#include "ofApp.h"

#include <climits>

#include "camControls.h"

namespace {

// A flood must not hold the frame loop: no datagram is started once this many
// inbound messages have been handled in a frame; the rest wait in the
// receiver's (bounded) queue for the next frame. A datagram is never split,
// so a frame may go beyond this by the rest of the datagram that crosses it.
const size_t maxMessagesPerFrame = 1000;

// The camera number of a per-camera address "/N/leaf": decimal, no leading
// zero, no sign. Returns 0 when the address has no such prefix; leaf receives
// what follows the second slash.
int cameraNumberOf(const std::string& address, std::string& leaf) {
    if (address.size() < 4 || address[0] != '/' || address[1] < '1' || address[1] > '9') return 0;
    long long number = 0;
    size_t pos = 1;
    while (pos < address.size() && address[pos] >= '0' && address[pos] <= '9') {
        number = number * 10 + (address[pos] - '0');
        if (number > INT_MAX) return 0;
        ++pos;
    }
    if (pos >= address.size() || address[pos] != '/') return 0;
    leaf = address.substr(pos + 1);
    return static_cast<int>(number);
}

bool isOn(const ofxOscMessage& message, int argument) { return message.getArgAsInt32(argument) != 0; }

// The index of the last message with that address, or the datagram's size.
size_t lastAsking(const std::vector<ofxOscMessage>& messages, const char* address) {
    for (size_t i = messages.size(); i-- > 0;)
        if (messages[i].getAddress() == address) return i;
    return messages.size();
}

bool asks(const std::vector<ofxOscMessage>& messages, const char* address) {
    return lastAsking(messages, address) < messages.size();
}
}  // namespace

// Messages are handled a datagram at a time, each datagram whole within one
// frame. A save costs a read, a rewrite and two fsyncs on this thread, so a
// frame carries out at most one save and one recall: a datagram that asks
// for another waits, with everything after it, for the next frame. Arrival
// order therefore holds across datagrams: a save writes every control that
// arrived before it and none that arrived after it, and a recall is
// overridden by the controls that follow it. Within one datagram, which
// cannot be split, only its last save and its last recall are carried out,
// each at its own place among the datagram's messages.
void ofApp::handleOscMessages() {
    size_t handled = 0;
    bool saved = false, recalled = false;
    for (;;) {
        if (handled >= maxMessagesPerFrame) {
            static ofLogRepeatLimiter repeats;
            if (!receiver.hasWaitingMessages()) return;
            if (auto r = repeats.admit("deferred"))
                ofLogWarning("ofApp") << "more than " << maxMessagesPerFrame
                                      << " OSC messages waiting; the rest are handled in the next frames" << r;
            return;
        }
        if (heldOscDatagram.empty() && !receiver.getNextDatagram(heldOscDatagram)) return;
        const bool saves = asks(heldOscDatagram, "/saveSettings");
        const bool recalls = asks(heldOscDatagram, "/recallSaved");
        if ((saves && saved) || (recalls && recalled)) return;
        handleOscDatagram(heldOscDatagram);
        handled += heldOscDatagram.size();
        saved = saved || saves;
        recalled = recalled || recalls;
        heldOscDatagram.clear();
    }
}

void ofApp::handleOscDatagram(const std::vector<ofxOscMessage>& messages) {
    const size_t lastSave = lastAsking(messages, "/saveSettings");
    const size_t lastRecall = lastAsking(messages, "/recallSaved");
    for (size_t i = 0; i < messages.size(); ++i) {
        const std::string& address = messages[i].getAddress();
        if ((address == "/saveSettings" && i != lastSave) || (address == "/recallSaved" && i != lastRecall)) continue;
        handleOscMessage(messages[i]);
    }
}

void ofApp::handleOscMessage(const ofxOscMessage& message) {
    const std::string& address = message.getAddress();
    if (address == "/minimise") {
        minimised = isOn(message, 0);
    } else if (address == "/saveSettings") {
        gui.saveToFile(settingsFileName);
    } else if (address == "/recallSaved") {
        gui.loadFromFile(settingsFileName);
    } else if (address == "/record") {
        std::string why;
        if (!isOn(message, 0)) stopTake();
        else if (!takes->isRunning() && !startTake(0, why)) ofLogError("takes") << "No take: " << why;
    }

    std::string leaf;
    const int number = cameraNumberOf(address, leaf);
    if (number >= 1 && number <= numCams) handleCameraMessage(message, number - 1, leaf);
}

// The leaf names are exact: "/1/Gain" or "/1/gain/" match nothing.
void ofApp::handleCameraMessage(const ofxOscMessage& message, int i, const std::string& leaf) {
    camParameterGroup& group = camGroups[i];
    if (leaf == "flip") {
        // The first argument is the vertical flip.
        group.flipVertical = isOn(message, 0);
        group.flipHorizontal = isOn(message, 1);
        return;
    }
    const camControl* control = findCamControl(leaf);
    if (control && control->oscIn) control->set(group, message.getArgAsInt32(0));
}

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
