#include "ofApp.h"

#include <filesystem>

#include "CameraReport.h"
#include "camControls.h"
#include "outlets/encodingOutlet.h"
#include "outlets/frameServerOutlet.h"
#include "outlets/pageOutlet.h"
#include "outlets/rtspOutlet.h"
#include "outlets/takeOutlet.h"
#include "camServerName.h"

// A camera is torn down in this order, written once: its frame thread stops
// handing frames out (the exit event normally has stopped it already), then
// its ways out go, then (with the members) its frame server and grabber.
ofApp::~ofApp() {
    for (auto& grabber : grabbers) grabber->setFrameListener(nullptr);
    // No frame is on its way now: the take's files can be closed at once.
    if (takes) takes->finish();
    channels.clear();
}

void ofApp::setup() {
    minimised = false;
    ofSetVerticalSync(false);

    xmlSettings.loadFile(settingsFileName);
    readStartupKeys();
    // One count of wrong passwords for RTSP and the web page, before either opens.
    passwordGuesses = std::make_shared<PasswordGuesses>();
    setupTakes();

    // A message is handled on the loop's next frame: have one soon.
    receiver.setArrivalListener(ofAppRunnerWake);
    commands->setArrivalListener(ofAppRunnerWake);
    receiver.setup(receivePort, true, receiveIp);
    sender.setup(sendIp, sendPort, true);
    // Now, so that no camera's first frame waits for it.
    pipeWire = ofxPipeWireConnect();
    startRtsp();

    // Listening first: a camera plugged in while the bus is scanned is heard
    // (and, when the scan found it too, known by its place).
    arrivals = std::make_unique<ps3eye::CameraArrivals>(ofAppRunnerWake);
    orderCameras();
    size_t found = 0;
    {
        ofxPS3EyeGrabber lister;
        found = lister.listDevices().size();
    }
    const int n = static_cast<int>(found);

    for (int i = 0; i < n; ++i) {
        addCameraGroup(i);
        settingsGroup.add(camGroups[i]);
    }
    settingsGroup.setName("settings");
    gui.setup(settingsGroup, settingsFileName);

    for (int i = 0; i < n; ++i) addCamera(i, false);
    if (n > 0 && (camWidth <= 0 || camHeight <= 0)) {
        ofLogWarning("ofApp") << "CAMWIDTH x CAMHEIGHT is " << camWidth << " x " << camHeight
                              << ": no texture can hold that, so no camera is shown or published";
    }

    numCams = n;
    if (n == 0) ofLogNotice("ofApp") << noCameraYetText();
    reportCameras();
    setupWeb();
}

void ofApp::adoptArrivedCameras() {
    if (!arrivals) return;
    for (size_t index : arrivals->adoptArrivals()) {
        const int i = static_cast<int>(index);
        addCameraGroup(i);
        // The panel's group is settingsGroup itself: this adds to both.
        gui.add(camGroups[i]);
        recallSavedValues(i);
        addCamera(i, true);
        sayArrivalDuringTake(i);
        numCams = static_cast<int>(grabbers.size());
    }
}

void ofApp::addCameraGroup(int i) {
    camParameterGroup group;
    group.setup(i);
    camGroups.push_back(group);
}

// What a recall gives the camera's group, and nothing to the other groups.
void ofApp::recallSavedValues(int i) {
    if (!std::filesystem::exists(ofToDataPath(settingsFileName))) return;
    ofXml xml;
    if (!xml.load(settingsFileName) || !xml.exists(settingsGroup.getEscapedName())) return;
    xml.setToChild(settingsGroup.getEscapedName());
    const bool saved = xml.exists(camGroups[i].getEscapedName());
    xml.reset();
    if (!saved) return;
    ofParameterGroup only;
    only.setName(settingsGroup.getName());
    only.add(camGroups[i]);
    xml.deserialize(only);
}

void ofApp::readStartupKeys() {
    camWidth = xmlSettings.getValue("CAMWIDTH", 1920);
    camHeight = xmlSettings.getValue("CAMHEIGHT", 1080);
    camFrameRate = xmlSettings.getValue("FRAMERATE", 60);
    receivePort = xmlSettings.getValue("RECIEVEPORT", 1234);
    receiveIp = xmlSettings.getValue("RECIEVEIP", std::string(""));
    sendPort = xmlSettings.getValue("SENDPORT", 1235);
    sendIp = xmlSettings.getValue("SENDIP", std::string("127.0.0.1"));
    cameraOrder = xmlSettings.getValue("CAMERAORDER", std::string(""));
    if (rtspAddress.empty()) rtspAddress = xmlSettings.getValue("RTSP", std::string(""));
    if (httpAddress.empty()) httpAddress = xmlSettings.getValue("HTTP", std::string(""));
    if (credentialsFile.empty()) {
        const std::string file = xmlSettings.getValue("CREDENTIALS", std::string(""));
        if (!file.empty()) credentialsFile = ofToDataPath(file, true);
    }
}

// The frame server, the ways out and the texture come first, so the
// grabber's frame thread has everywhere to put its frames from the first one
// on. A way out is one adapter (src/outlets) added here.
void ofApp::addCamera(int i, bool arrived) {
    auto channel = std::make_unique<camChannel>();
    channel->number = i + 1;
    channel->name = "Camera " + ofToString(i + 1) + " Output";
    channel->location = ps3eye::PS3EYECam::getDevices(false)[i]->getLocation().text();

    auto server = std::make_unique<ofxSyphonServer>();
    server->setLocation(channel->location);
    channel->serverName = nameCameraServer(*server, channel->number,
                                           cameraHeadline(channel->number, *ps3eye::PS3EYECam::getDevices(false)[i]));
    // Without a window there is nothing to draw on: no texture, and frames
    // are published at any size a texture would have taken.
    auto texture = std::make_unique<ofTexture>();
    bool publishing = camWidth > 0 && camHeight > 0;
    if (ofAppRunnerHasWindow()) {
        texture->allocate(camWidth, camHeight, GL_RGBA);
        publishing = texture->isAllocated();
    }

    camOutlets& outlets = channel->outlets;
    if (publishing && !channel->serverName.empty())
        outlets.add(std::make_unique<frameServerOutlet>(*server, camWidth, camHeight));
    channel->video = &outlets.add(std::make_unique<pipeWireOutlet>(channel->name, channel->location));
    offerPipeWireControls(i, channel->video->getSource());
    channel->encodings = std::make_shared<ofxCameraEncodings>(channel->number);
    outlets.add(std::make_unique<encodingOutlet>(channel->encodings));
    if ((channel->rtsp = addRtspCamera(channel->number, channel->encodings)))
        outlets.add(std::make_unique<rtspOutlet>(channel->rtsp));
    channel->pageFrames = std::make_shared<webFrameSlot>();
    outlets.add(std::make_unique<pageOutlet>(channel->pageFrames));
    channel->takeFeed = outlets.add(std::make_unique<takeOutlet>()).feed;

    auto grabber = std::make_shared<ofxPS3EyeGrabber>();
    grabber->setFrameListener([&outlets](const ofxPS3EyeFrame& frame) { outlets.publish(frame); });
    channels.push_back(std::move(channel));
    syphonServers.push_back(std::move(server));
    if (texture->isAllocated()) textures.push_back(std::move(texture));

    grabber->setDeviceID(i);
    grabber->setDesiredFrameRate(camFrameRate);
    if (arrived) {
        // The window and OSC go on meanwhile; once the camera is up the frame
        // loop sends it every value of its group, as after a re-plug.
        grabber->setupBesideLoop(camWidth, camHeight);
        grabbers.push_back(grabber);
        return;
    }
    grabber->setup(camWidth, camHeight);
    grabber->setAutogain(true);
    grabber->setAutoWhiteBalance(true);
    grabbers.push_back(grabber);

    pushInitialValues(i);
}

// The one-off push at start-up holds back red and blue balance as well as
// the manual values; from the first frame on the frame loop decides.
void ofApp::pushInitialValues(int i) {
    for (const camSender* sender : camSendersAtStart())
        if (!sender->heldBack(camGroups[i], true)) sender->send(*grabbers[i], camGroups[i]);
}

void ofApp::windowResized(int, int) {}
void ofApp::keyReleased(int) {}
void ofApp::mouseMoved(int, int) {}
void ofApp::mouseDragged(int, int, int) {}
void ofApp::mousePressed(int, int, int) {}
void ofApp::mouseReleased(int, int, int) {}
void ofApp::dragEvent(ofDragInfo) {}
void ofApp::gotMessage(ofMessage) {}
