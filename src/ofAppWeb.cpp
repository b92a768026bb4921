// The web page's side of the application: it starts the server, hands it
// the cameras' state, and handles the changes its pages ask for as OSC
// datagrams, so the panel, OSC and every page agree.
#include "camControls.h"
#include "commands/oscCommands.h"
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

// A page's change comes as a datagram like one received over OSC; it joins
// every other surface's commands, and the page is answered once it has been
// carried out.
void ofApp::takeWebRequests() {
    if (!web) return;
    webServer::Request request;
    while (web->takeRequest(request)) {
        webServer* server = web.get();
        const uint64_t ticket = request.ticket;
        appCommandQueue::Entry entry{commandsOfOsc(request.datagram, numCams),
                                     [server, ticket](const appOutcome& outcome) {
                                         server->finishRequest(ticket, outcome.done ? "" : outcome.why);
                                     }};
        if (!commands.push(std::move(entry)))
            web->finishRequest(ticket, "the program has too many changes waiting; try again");
    }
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
        camera.measuredRate = camera.streaming ? static_cast<int>(grabber.getFPS() + 0.5f) : 0;
        camera.lostFrames = grabber.getFramesMissed();
        for (const camControl& control : camControls()) camera.values.push_back(control.value(camGroups[i]));
        camera.frames = channel.pageFrames;
        cameras.push_back(std::move(camera));
    }
    if (cameras == publishedWebCameras) return;
    publishedWebCameras = cameras;
    web->publish(std::move(cameras));
}
