#pragma once

#include <memory>
#include <string>

#include "ofxPS3EyeGrabber.h"
#include "ofxPipeWire.h"
#include "ofxRtsp.h"
#include "ofxSyphon.h"
#include "ofxTakes.h"
#include "web/webFrameSlot.h"

// Where one camera's frames go, on the camera's frame thread: every frame the
// grabber converts is published on the camera's frame server and on its
// PipeWire video source at once, then the window's loop is woken to draw it.
// The one place where a frame's road forks.
//
// The frame server gets what publishing the camera's texture used to give:
// a frameWidth x frameHeight frame (the CAMWIDTH x CAMHEIGHT texture) with the
// picture at its origin and zeros elsewhere, marked flipped (row 0 is the top
// of the picture); a picture larger than that frame is published alone, as
// the texture grew to hold it. Without a texture nothing is published there.
// The video source carries the camera's own picture at its own size and rate,
// with the camera's frame numbers; it is created with the camera's first
// frame, when both are known, and names the camera's USB ids, which readers
// such as browsers show as its model. The RTSP server, when it runs, gets the
// camera's own bytes with their capture time on the wall clock. The web
// page's slot is offered the picture, which it copies only while the page
// wants frames. Last, the take's feed is offered the camera's own bytes,
// which it copies only while a take records the camera.
class camOutlets {
public:
    struct Place {
        std::string name;      // "Camera N Output"
        std::string location;  // where the camera is plugged in, e.g. "bus 1 port 2.3"
    };

    camOutlets(ofxSyphonServer& server, ofxPipeWireSource& video, std::shared_ptr<ofxRtspCamera> rtsp,
               const ofxPS3EyeGrabber& grabber, Place place, int frameWidth, int frameHeight, bool publishing,
               std::shared_ptr<webFrameSlot> webFrames, std::shared_ptr<ofxTakeFeed> takes = nullptr)
        : server(server),
          video(video),
          rtsp(std::move(rtsp)),
          grabber(grabber),
          place(std::move(place)),
          frameWidth(frameWidth),
          frameHeight(frameHeight),
          publishing(publishing),
          webFrames(std::move(webFrames)),
          takes(std::move(takes)) {}

    void operator()(const ofxPS3EyeFrame& frame);

private:
    ofxSyphonServer& server;
    ofxPipeWireSource& video;
    std::shared_ptr<ofxRtspCamera> rtsp;  // none while the RTSP server is off
    const ofxPS3EyeGrabber& grabber;  // whether the camera's bytes are still in the driver's ring
    Place place;
    int frameWidth;
    int frameHeight;
    bool publishing;
    std::shared_ptr<webFrameSlot> webFrames;
    std::shared_ptr<ofxTakeFeed> takes;
};
