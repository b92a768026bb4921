// The web page's side of the application: it starts the server and hands it
// the cameras' state and the take's; the changes its pages ask for come as
// typed commands on the program's queue, so the panel, OSC and every page agree.
#include <cmath>
#include <filesystem>

#include "camControls.h"
#include "ofApp.h"

void ofApp::setupWeb() {
    if (httpAddress.empty()) return;
    const ServiceOpening opening = openingOf("HTTP", httpAddress, credentialsFile);
    if (!opening.mayOpen) {
        ofLogError("ofApp") << opening.refusal;
        return;
    }
    webServer::Options options;
    options.address = opening.address;
    options.credentials = opening.credentials;
    std::string why;
    options.pageFolder = webPageFolder();
    options.commands = commands;
    options.passwordGuesses = passwordGuesses;
    auto server = std::make_unique<webServer>();
    if (!server->start(std::move(options), why)) {
        ofLogError("ofApp") << "the web page stays closed: " << why;
        return;
    }
    ofLogNotice("ofApp") << "web page at " << server->pageAddress();
    web = std::move(server);
}

void ofApp::publishWebState() {
    if (!web) return;
    std::vector<webServer::Camera> cameras;
    const auto& devices = ps3eye::PS3EYECam::getDevices(false);
    for (int i = 0; i < numCams && static_cast<size_t>(i) < grabbers.size(); ++i) {
        webServer::Camera camera;
        const ofxPS3EyeGrabber& grabber = *grabbers[i];
        const camChannel& channel = *channels[i];
        camera.number = channel.number;
        camera.name = channel.serverName.empty() ? channel.name : channel.serverName;
        if (static_cast<size_t>(i) < devices.size()) camera.place = devices[i]->getLocation().text();
        camera.streaming = channel.said.usable;
        camera.line = channel.said.usable ? channel.said.running : channel.said.latest;
        camera.width = static_cast<int>(grabber.getWidth());
        camera.height = static_cast<int>(grabber.getHeight());
        // As measured over the last second (src/CameraRate.h): 0 while it stalls.
        camera.measuredRate = camera.streaming ? static_cast<int>(std::lround(channel.rate.measured())) : 0;
        camera.lostFrames = grabber.getFramesLost();
        for (const camControl& control : camControls()) camera.values.push_back(control.value(camGroups[i]));
        camera.frames = channel.pageFrames;
        camera.encodings = channel.encodings;
        cameras.push_back(std::move(camera));
    }
    webServer::Take take;
    const ofxTakeStatus status = takeStatus();
    take.running = status.running;
    take.seconds = std::floor(status.seconds * 10) / 10;
    take.bytes = status.bytes;
    take.folder = std::filesystem::path(status.folder).filename().string();
    if (cameras == publishedWebCameras && take == publishedWebTake) return;
    publishedWebCameras = cameras;
    publishedWebTake = take;
    web->publish(std::move(cameras), std::move(take));
}
