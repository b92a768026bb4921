// The web page's side of the application: it starts the server, hands it
// the cameras' state, and handles the changes its pages ask for as OSC
// datagrams, so the panel, OSC and every page agree.
#include "camControls.h"
#include "ofApp.h"

void ofApp::setupWeb() {
    if (httpAddress.empty()) return;
    webServer::Options options;
    std::string why;
    if (!parseListenAddress(httpAddress, options.address, why)) {
        ofLogError("ofApp") << "the web page stays closed: " << why;
        return;
    }
    const std::string refusal = refusalToOpen("HTTP", options.address, credentialsFile, options.credentials);
    if (!refusal.empty()) {
        ofLogError("ofApp") << refusal;
        return;
    }
    options.pageFolder = webPageFolder();
    options.wake = ofAppRunnerWake;
    options.passwordGuesses = passwordGuesses;
    auto server = std::make_unique<webServer>();
    if (!server->start(std::move(options), why)) {
        ofLogError("ofApp") << "the web page stays closed: " << why;
        return;
    }
    ofLogNotice("ofApp") << "web page at " << server->pageAddress();
    web = std::move(server);
}

// A page's change is a datagram like one received over OSC, with the same
// rule: at most one save and one recall a frame.
void ofApp::handleWebRequests() {
    if (!web) return;
    bool savedOrRecalled = false;
    for (;;) {
        if (heldWebRequest.datagram.empty() && heldWebRequest.ticket == 0 && !web->takeRequest(heldWebRequest)) return;
        bool saves = false;
        for (const ofxOscMessage& m : heldWebRequest.datagram)
            saves = saves || m.getAddress() == "/saveSettings" || m.getAddress() == "/recallSaved";
        if (saves && savedOrRecalled) return;
        savedOrRecalled = savedOrRecalled || saves;
        web->finishRequest(heldWebRequest.ticket, handleOscDatagram(heldWebRequest.datagram));
        heldWebRequest = {};
    }
}

void ofApp::publishWebState() {
    if (!web) return;
    std::vector<webServer::Camera> cameras;
    const auto& devices = ps3eye::PS3EYECam::getDevices(false);
    for (int i = 0; i < numCams && static_cast<size_t>(i) < grabbers.size(); ++i) {
        webServer::Camera camera;
        const ofxPS3EyeGrabber& grabber = *grabbers[i];
        camera.number = i + 1;
        camera.name = "Camera " + ofToString(i + 1) + " Output";
        if (static_cast<size_t>(i) < devices.size()) camera.place = devices[i]->getLocation().text();
        if (static_cast<size_t>(i) < reportedCameraStates.size()) {
            const CameraSaid& said = reportedCameraStates[i];
            camera.streaming = said.usable;
            camera.line = said.usable ? said.running : said.latest;
        }
        camera.width = static_cast<int>(grabber.getWidth());
        camera.height = static_cast<int>(grabber.getHeight());
        camera.measuredRate = camera.streaming ? static_cast<int>(grabber.getFPS() + 0.5f) : 0;
        camera.lostFrames = grabber.getFramesMissed();
        for (const camControl& control : camControls()) camera.values.push_back(control.value(camGroups[i]));
        if (static_cast<size_t>(i) < webFrames.size()) camera.frames = webFrames[i];
        cameras.push_back(std::move(camera));
    }
    if (cameras == publishedWebCameras) return;
    publishedWebCameras = cameras;
    web->publish(std::move(cameras));
}
