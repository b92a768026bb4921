#pragma once

#include <memory>
#include <set>
#include <string>

#include "CameraRate.h"
#include "ofxEncodings.h"
#include "ofxRtsp.h"
#include "ofxTakes.h"
#include "outlets/camOutlets.h"
#include "outlets/pipeWireOutlet.h"
#include "web/webFrameSlot.h"

// Everything one camera has beyond the application's per-camera lists (its
// grabber, parameter group, texture and frame server): its name and place,
// its ways out, what was said of it and its measured rate. Made by
// ofApp::addCamera, for a camera found at start-up and for one that arrives,
// and torn down before the grabber (ways out first).
//
// Thread contract: the main thread's, but for `outlets`, which the camera's
// frame thread publishes on (see camOutlets).
struct camChannel {
    int number = 0;        // 1, 2, ...
    std::string name;        // "Camera N Output": its PipeWire source's name, and its frame server's
    std::string serverName;  // the frame server's name: `name`, or another when a file holds that; "" for none
    std::string location;  // where it is plugged in, e.g. "bus 1 port 2.3"

    camOutlets outlets;
    // Handles on ways out that the main thread also talks to; each is owned
    // by `outlets` (or shared with the server that serves it).
    pipeWireOutlet* video = nullptr;
    std::shared_ptr<ofxCameraEncodings> encodings;  // its H.264 (and VP8), shared by RTSP and the web page
    std::shared_ptr<ofxRtspCamera> rtsp;         // none while the RTSP server is off
    std::shared_ptr<webFrameSlot> pageFrames;    // its newest frame for the web page
    std::shared_ptr<ofxTakeFeed> takeFeed;       // its way into takes

    // What was said about the camera: its running state while usable, or
    // each reason it could not be used since it last worked.
    struct Said {
        bool usable = false;
        std::string running;
        std::set<std::string> reasons;
        std::string latest;  // the reason found last
    };
    Said said;
    CameraRate rate;
};
