#include "ofApp.h"

#include <filesystem>

#include "CameraReport.h"
#include "camOutlets.h"

// The frame threads publish on the frame servers, which go before the
// grabbers: stop every listener first (the exit event normally has).
ofApp::~ofApp() {
    for (auto& grabber : grabbers) grabber->setFrameListener(nullptr);
    // No frame is on its way now: the take's files can be closed at once.
    if (takes) takes->finish();
}

void ofApp::setup() {
    minimised = false;
    ofSetVerticalSync(false);

    xmlSettings.loadFile(settingsFileName);
    readStartupKeys();
    setupTakes();

    // A message is handled on the loop's next frame: have one soon.
    receiver.setArrivalListener(ofAppRunnerWake);
    receiver.setup(receivePort, true);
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
        camParameterGroup group;
        group.setup(i);
        camGroups.push_back(group);
        settingsGroup.add(camGroups[i]);
    }
    settingsGroup.setName("settings");
    gui.setup(settingsGroup, settingsFileName);

    for (int i = 0; i < n; ++i) createCamera(i);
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
        camParameterGroup group;
        group.setup(i);
        camGroups.push_back(group);
        // The panel's group is settingsGroup itself: this adds to both.
        gui.add(camGroups[i]);
        recallSavedValues(i);
        createCamera(i, true);
        sayArrivalDuringTake(i);
        reportedCameraStates.emplace_back();
        cameraRates.emplace_back();
        numCams = static_cast<int>(grabbers.size());
    }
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

// The server and texture come first, so the grabber's frame thread has
// everywhere to put its frames from the first one on.
void ofApp::createCamera(int i, bool arrived) {
    auto server = std::make_unique<ofxSyphonServer>();
    auto video = std::make_unique<ofxPipeWireSource>();
    auto grabber = std::make_shared<ofxPS3EyeGrabber>();
    auto texture = std::make_unique<ofTexture>();

    camOutlets::Place place;
    place.name = "Camera " + ofToString(i + 1) + " Output";
    place.location = ps3eye::PS3EYECam::getDevices(false)[i]->getLocation().text();
    server->setName(place.name);
    server->setLocation(place.location);
    // Without a window there is nothing to draw on: no texture, and frames
    // are published at any size a texture would have taken.
    bool publishing = camWidth > 0 && camHeight > 0;
    if (ofAppRunnerHasWindow()) {
        texture->allocate(camWidth, camHeight, GL_RGBA);
        publishing = texture->isAllocated();
    }
    auto pageFrames = std::make_shared<webFrameSlot>();
    grabber->setFrameListener(camOutlets(*server, *video, addRtspCamera(i), *grabber, place, camWidth, camHeight,
                                         publishing, pageFrames, addTakeFeed()));
    webFrames.push_back(std::move(pageFrames));
    syphonServers.push_back(std::move(server));
    videoSources.push_back(std::move(video));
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
    ofxPS3EyeGrabber& grabber = *grabbers[i];
    const camParameterGroup& group = camGroups[i];

    grabber.setBrightness(camParameterGroup::toCamera(group.brightness));
    grabber.setContrast(camParameterGroup::toCamera(group.contrast));
    if (!group.autoGain) {
        grabber.setGain(camParameterGroup::toCamera(group.gain));
        grabber.setSharpness(camParameterGroup::sharpnessToCamera(group.sharpness));
        grabber.setExposure(camParameterGroup::toCamera(group.exposure));
    }
    if (!group.autoWhiteBalance) {
        grabber.setRedBalance(camParameterGroup::toCamera(group.redBalance));
        grabber.setBlueBalance(camParameterGroup::toCamera(group.blueBalance));
        grabber.setHue(camParameterGroup::toCamera(group.hue));
    }
    grabber.setAutogain(group.autoGain);
    grabber.setAutoWhiteBalance(group.autoWhiteBalance);
    grabber.setFlip(group.flipHorizontal, group.flipVertical);
}

void ofApp::windowResized(int, int) {}
void ofApp::keyReleased(int) {}
void ofApp::mouseMoved(int, int) {}
void ofApp::mouseDragged(int, int, int) {}
void ofApp::mousePressed(int, int, int) {}
void ofApp::mouseReleased(int, int, int) {}
void ofApp::dragEvent(ofDragInfo) {}
void ofApp::gotMessage(ofMessage) {}
