// The cameras as the user sees them: a line for each at start-up, on
// arrival and whenever its state changes (unplugged, back), and its state
// where its picture would be.
//
// A camera that cannot be used is set up again every half second, and its
// reason may alternate between attempts (a time-out, then the pause after
// it): each reason is said once while the camera stays unusable, and said
// again only after it has worked in between.
#include "BusLoad.h"
#include "CameraReport.h"
#include "ofApp.h"

namespace {
// Often enough to say a change within a second, rarely enough to cost nothing.
const float cameraWatchSeconds = 0.5f;
}  // namespace

void ofApp::orderCameras() {
    ps3eye::PS3EYECam::getDevices(false);
    if (numbersCamerasByPort(cameraOrder)) ps3eye::PS3EYECam::orderDevicesByPort();
}

void ofApp::reportCameras() {
    for (size_t i = 0; i < channels.size(); ++i) reportCameraState(static_cast<int>(i));
    startupReported = true;
    reportBusLoads();
}

void ofApp::reportCameraState(int index) {
    // Half set up, a camera would say it is not streaming: it is looked at
    // again once the attempt has ended.
    if (static_cast<size_t>(index) < grabbers.size() && grabbers[index]->isSettingUp()) return;
    const ps3eye::PS3EYECam& camera = *ps3eye::PS3EYECam::getDevices(false)[index];
    const std::string state = cameraState(camera);
    const bool usable = camera.isStreaming() && camera.isPluggedIn();
    camChannel::Said& said = channels[index]->said;
    if (usable) {
        if (said.usable && said.running == state) return;
        said = camChannel::Said{true, state, {}, {}};
    } else {
        if (said.usable) said = camChannel::Said{};
        said.latest = state;
        if (!said.reasons.insert(state).second) return;
    }
    const std::string line = cameraHeadline(index + 1, camera) + ": " + state;
    if (usable) ofLogNotice("ofApp") << line;
    else ofLogError("ofApp") << line;
    // A camera that came up (arrived, or back) may load its bus anew.
    if (usable && startupReported) reportBusLoads();
}

void ofApp::reportBusLoads() {
    std::vector<CameraLoad> loads;
    const auto& cameras = ps3eye::PS3EYECam::getDevices(false);
    for (size_t i = 0; i < cameras.size() && i < channels.size(); ++i) {
        if (!channels[i]->said.usable) continue;
        const ps3eye::PS3EYECam& camera = *cameras[i];
        loads.push_back({static_cast<int>(i) + 1, camera.getLocation().bus, static_cast<int>(camera.getWidth()),
                         static_cast<int>(camera.getHeight()), camera.getFrameRate()});
    }
    for (const std::string& line : busOverloads(loads))
        if (saidBusLoads.insert(line).second) ofLogWarning("ofApp") << line;
}

// The frames each camera delivered (converted, or passed over for a newer
// one), as often as the cameras are watched.
void ofApp::watchRates(float now) {
    const auto& cameras = ps3eye::PS3EYECam::getDevices(false);
    for (size_t i = 0; i < channels.size() && i < grabbers.size(); ++i) {
        const ofxPS3EyeGrabber& grabber = *grabbers[i];
        const ps3eye::PS3EYECam& camera = *cameras[i];
        const bool streaming = !grabber.isSettingUp() && camera.isStreaming() && camera.isPluggedIn();
        const std::string line =
            channels[i]->rate.observe(now, grabber.getFramesConverted() + grabber.getFramesMissed(), streaming,
                                   camera.getFrameRate(), static_cast<int>(i) + 1);
        if (!line.empty()) ofLogWarning("ofApp") << line;
    }
}

void ofApp::watchCameras() {
    const float now = ofGetElapsedTimef();
    if (now < nextCameraWatch) return;
    nextCameraWatch = now + cameraWatchSeconds;
    for (size_t i = 0; i < channels.size(); ++i) reportCameraState(static_cast<int>(i));
    watchRates(now);
}

// From what the watch last found, so that drawing a frame does not look at
// the bus.
std::string ofApp::cameraStatus(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= channels.size()) return "";
    const camChannel::Said& said = channels[index]->said;
    if (said.usable || said.reasons.empty()) return "";
    const ps3eye::PS3EYECam& camera = *ps3eye::PS3EYECam::getDevices(false)[index];
    return cameraHeadline(index + 1, camera) + ":\n" + said.latest;
}
