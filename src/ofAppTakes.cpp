// Takes: every camera recorded at once (see ofxTakes.h). The recorder is fed
// by each camera's frame thread through its feed (camOutlets); here the main
// thread starts and stops takes for the key, OSC and --record, hands the
// feeds the controls in force on every frame, and shows how a take goes.
#include <cmath>
#include <cstdio>

#include "camControls.h"
#include "ofApp.h"

namespace {
constexpr const char* kModule = "takes";

// The controls a take's rows carry: the camera's, not the window's draw switch.
const std::vector<const camControl*>& takeControls() {
    static const std::vector<const camControl*> list = [] {
        std::vector<const camControl*> kept;
        for (const camControl& control : camControls())
            if (control.switchMember != &camParameterGroup::drawCam) kept.push_back(&control);
        return kept;
    }();
    return list;
}
std::string oneDecimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}
}  // namespace

void ofApp::setupTakes() {
    ofxTakeOptions options;
    // A relative TAKES is in the data folder, as the default takes/ is.
    options.folder = ofToDataPath(xmlSettings.getValue("TAKES", std::string("takes")), true);
    const std::string format = xmlSettings.getValue("TAKEFORMAT", std::string("lossless"));
    if (!ofxTakeParseFormat(format, options.format))
        ofLogWarning(kModule) << "TAKEFORMAT " << format << " is neither lossless nor h264: takes are lossless";
    options.programVersion = EYESHARE_VERSION;
    for (const camControl* control : takeControls()) options.controlNames.push_back(control->name);
    takes = std::make_unique<ofxTakeRecorder>(options);
}

// What the camera was last told, as OSC reports it.
std::vector<int> ofApp::controlsInForce(int i) const {
    std::vector<int> values;
    for (const camControl* control : takeControls())
        values.push_back(control->reported(*grabbers[i], camGroups[i]));
    return values;
}

bool ofApp::startTake(double seconds, std::string& why) {
    if (!takes) {
        why = "the recorder is not set up";
        return false;
    }
    std::vector<ofxTakeCamera> cameras;
    const auto& devices = ps3eye::PS3EYECam::getDevices(false);
    for (size_t i = 0; i < grabbers.size() && i < channels.size(); ++i) {
        const ofxPS3EyeGrabber& grabber = *grabbers[i];
        const ps3eye::PS3EYECam& camera = *devices[i];
        const int number = static_cast<int>(i) + 1;
        if (grabber.isSettingUp() || !camera.isStreaming() || !camera.isPluggedIn()) {
            ofLogWarning(kModule) << "Camera " << number << " is not in the take: it does not stream now";
            continue;
        }
        ofxTakeCamera c;
        c.number = number;
        c.name = "Camera " + std::to_string(number) + " Output";
        c.place = camera.getLocation().text();
        c.width = static_cast<int>(camera.getWidth());
        c.height = static_cast<int>(camera.getHeight());
        c.frameRate = camera.getFrameRate();
        c.controls = controlsInForce(static_cast<int>(i));
        c.feed = channels[i]->takeFeed;
        c.feed->setControls(c.controls);
        cameras.push_back(c);
    }
    const uint64_t lengthNs = static_cast<uint64_t>(std::llround(seconds * 1e9));
    return takes->start(cameras, lengthNs, why);
}

void ofApp::stopTake() {
    if (takes) takes->stop();
}

ofxTakeStatus ofApp::takeStatus() const { return takes ? takes->status() : ofxTakeStatus{}; }

void ofApp::toggleTake() {
    if (takes && takes->isRunning()) {
        stopTake();
        return;
    }
    std::string why;
    if (!startTake(0, why)) ofLogError(kModule) << "No take: " << why;
}

void ofApp::updateTakes() {
    if (!takes) return;
    takes->update();
    if (recordSeconds > 0 && !startupTakeAsked) {
        startupTakeAsked = true;
        std::string why;
        if (!startTake(recordSeconds, why)) ofLogError(kModule) << "No take of " << recordSeconds << " s: " << why;
    }
    shownTake = takes->status();
    if (!shownTake.running) return;
    for (size_t i = 0; i < grabbers.size() && i < channels.size(); ++i)
        if (!grabbers[i]->isSettingUp() && grabbers[i]->isInitialized())
            channels[i]->takeFeed->setControls(controlsInForce(static_cast<int>(i)));
}

void ofApp::sayArrivalDuringTake(int index) {
    if (!takes || !takes->isRunning()) return;
    ofLogNotice(kModule) << "Camera " << index + 1 << " arrived during the take in " << takes->status().folder
                         << ": it is not in that take; the next one records it";
}

// "REC 12.3 s, 14.6 MB: 720 frames (1 lost)" under the camera's rate, for a
// camera in the take.
void ofApp::drawTakeStatus(int index, float x, float y) {
    const ofxTakeStatus& status = shownTake;
    if (!status.running) return;
    for (const ofxTakeStatus::Camera& camera : status.cameras) {
        if (camera.number != index + 1) continue;
        std::string line = "REC " + oneDecimal(status.seconds) + " s, " + oneDecimal(double(status.bytes) / 1e6) +
                           " MB: " + ofToString(camera.written) + " frames";
        if (camera.lost) line += " (" + ofToString(camera.lost) + " lost)";
        if (camera.dropped) line += " (" + ofToString(camera.dropped) + " dropped)";
        ofDrawBitmapString(line, x, y);
    }
}
