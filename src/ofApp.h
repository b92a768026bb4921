#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "PasswordGuesses.h"
#include "camChannel.h"
#include "camControlRequests.h"
#include "camParameterGroup.h"
#include "camera_arrivals.h"
#include "commands/appCommandQueue.h"
#include "ofMain.h"
#include "ofxGui.h"
#include "ofxOsc.h"
#include "ofxPipeWire.h"
#include "ofxRtsp.h"
#include "ofxPS3EyeGrabber.h"
#include "ofxSyphon.h"
#include "ofxTakes.h"
#include "ofxXmlSettings.h"
#include "web/webServer.h"

// The application: one parameter group, grabber, texture and frame server per
// PlayStation Eye camera, found at start-up or plugged in while it runs, and
// one camChannel with everything else the camera has (its ways out, what was
// said of it); a panel over all the groups, and OSC in and out. Everything
// here runs on the main thread, but for the ways out: each camera's frames are
// published on its grabber's frame thread (see camOutlets), which the main
// thread never waits for, and the hotplug callback (see
// ps3eye::CameraArrivals), which only notes an arrival and wakes the loop. The
// per-camera vectors grow on the main thread only, and what other threads
// hold (a camera's channel, grabber and server) is held by pointer, so
// growing moves none of it. docs/frame-path.md has the whole thread map.
class ofApp : public ofBaseApp {
public:
    ~ofApp() override;
    void setup() override;
    void update() override;
    void draw() override;
    void windowResized(int w, int h) override;
    void keyPressed(int key) override;
    void keyReleased(int key) override;
    void mouseMoved(int x, int y) override;
    void mouseDragged(int x, int y, int button) override;
    void mousePressed(int x, int y, int button) override;
    void mouseReleased(int x, int y, int button) override;
    void dragEvent(ofDragInfo dragInfo) override;
    void gotMessage(ofMessage msg) override;

    // Declaration order matters: members are destroyed in reverse, so the OSC
    // sender closes first and the grabbers go last but one. The cameras'
    // channels (their ways out) go before all of it, in the destructor.
    bool hideGui = false;
    int camWidth = 0;
    int camHeight = 0;
    int camFrameRate = 0;
    int numCams = 0;
    ofxXmlSettings xmlSettings;
    bool minimised = false;
    std::vector<std::shared_ptr<ofxPS3EyeGrabber>> grabbers;
    std::vector<std::unique_ptr<ofxSyphonServer>> syphonServers;
    // The connection every camera's PipeWire source shares, made at start-up.
    std::shared_ptr<ofxPipeWireConnection> pipeWire;
    // Readers' sets of the sources' controls, for the loop (ofAppPipeWire.cpp).
    std::shared_ptr<camControlRequests> pipeWireRequests = std::make_shared<camControlRequests>();
    // Each camera over RTSP while rtspAddress is set and may open (see
    // ofAppRtsp.cpp); every camera made gets its mounts.
    std::unique_ptr<ofxRtspServer> rtsp;
    std::vector<std::unique_ptr<ofTexture>> textures;
    std::vector<camParameterGroup> camGroups;
    // Everything else each camera has, by camera index.
    std::vector<std::unique_ptr<camChannel>> channels;
    const camChannel& channel(int index) const { return *channels.at(static_cast<size_t>(index)); }
    ofParameterGroup settingsGroup;
    ofxPanel gui;
    int receivePort = 0;
    // The one address OSC input listens on; "" for every interface.
    std::string receiveIp;
    ofxOscReceiver receiver;
    ofxOscSender sender;
    std::string sendIp;
    int sendPort = 0;
    // "port": cameras numbered by port path; otherwise libusb's order.
    std::string cameraOrder;
    // The network services' ADDRESS:PORT ("" while off) and the credentials
    // file they need on any address but loopback. The command line sets them
    // before setup; the start-up keys RTSP, HTTP and CREDENTIALS fill what it
    // left empty (a relative CREDENTIALS is in the data folder).
    std::string rtspAddress;
    std::string httpAddress;
    std::string credentialsFile;
    // Wrong passwords per peer, counted across RTSP and the web page (made
    // in setup, before either opens; both servers' threads use it).
    std::shared_ptr<PasswordGuesses> passwordGuesses;
    // The web page, while httpAddress opens it; destroyed first, so no page
    // waits on a camera that is gone.
    std::unique_ptr<webServer> web;

    // Takes (ofAppTakes.cpp): every camera recorded at once. The start-up
    // keys TAKES and TAKEFORMAT say where and how; --record sets
    // recordSeconds before setup for a take of that length at start-up.
    // startTake, stopTake and takeStatus are every surface's way in (key,
    // OSC, the command line; the web page's to come).
    double recordSeconds = 0;
    std::unique_ptr<ofxTakeRecorder> takes;
    bool startTake(double seconds, std::string& why);
    void stopTake();
    ofxTakeStatus takeStatus() const;

private:
    // The start-up keys and the panel's saved values share this file.
    static constexpr const char* settingsFileName = "settings.xml";

    void readStartupKeys();
    // A camera's parameter group, for the settings group and the panel.
    void addCameraGroup(int index);
    // Everything else a camera has: its channel and ways out, frame server,
    // texture and grabber, for a camera found at start-up or one that arrived
    // (set up beside the loop).
    void addCamera(int index, bool arrived);
    // Cameras heard of since the last frame get everything a start-up camera has.
    void adoptArrivedCameras();
    void recallSavedValues(int index);
    void startRtsp();
    std::shared_ptr<ofxRtspCamera> addRtspCamera(int number, std::shared_ptr<ofxCameraEncodings> encodings);
    void pushInitialValues(int index);
    void applyControls(int index);
    void uploadNewFrame(int index);
    // Every surface's commands (ofAppCommands.cpp).
    struct FrameBudget {
        bool saved = false;
        bool recalled = false;
        bool admits(const appCommandBatch& batch) const;
        void spend(const appCommandBatch& batch);
    };
    void runCommands();
    bool runQueued(FrameBudget& budget);
    std::optional<appCommandQueue::Entry> takeCommands();
    void runOscDatagrams(FrameBudget& budget);
    appOutcome runBatch(const appCommandBatch& batch);
    void sendOscState();
    // Each camera's controls on its PipeWire node (ofAppPipeWire.cpp).
    void offerPipeWireControls(int index, ofxPipeWireSource& video);
    void takePipeWireRequests();
    void publishPipeWireControls();
    // The web page (ofAppWeb.cpp).
    void setupWeb();
    void publishWebState();
    // The cameras as the user sees them (ofAppCameras.cpp).
    void orderCameras();
    void reportCameras();
    void reportCameraState(int index);
    void watchCameras();
    // The buses' loads once the cameras' modes are known, each overload said once.
    void reportBusLoads();
    void watchRates(float now);
    // Where a camera that has no picture says why; "" while it streams.
    std::string cameraStatus(int index) const;
    // Takes (ofAppTakes.cpp).
    void setupTakes();
    void updateTakes();
    void toggleTake();
    void sayArrivalDuringTake(int index);
    std::vector<int> controlsInForce(int index) const;
    void drawTakeStatus(int index, float x, float y);
    bool startupTakeAsked = false;
    ofxTakeStatus shownTake;  // as the window shows it: looked at once a frame

    void drawCompact();
    void drawNormal();
    void leaveCompactMode();

    std::set<std::string> saidBusLoads;
    bool startupReported = false;
    float nextCameraWatch = 0.0f;
    // Commands from every surface but OSC, whose receiver holds its own;
    // shared with the web server, whose thread pushes onto it.
    std::shared_ptr<appCommandQueue> commands = std::make_shared<appCommandQueue>();
    // A batch taken but left for the next frame, which carries it out first:
    // it would have been this frame's second save or recall. Likewise a
    // datagram taken from the OSC receiver.
    std::optional<appCommandQueue::Entry> heldCommands;
    std::vector<ofxOscMessage> heldOscDatagram;
    // The state the pages were last given.
    std::vector<webServer::Camera> publishedWebCameras;
    webServer::Take publishedWebTake;
    // Cameras plugged in while running; its event thread is the one that
    // handles libusb events when no camera streams.
    std::unique_ptr<ps3eye::CameraArrivals> arrivals;
};
