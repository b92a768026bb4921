#pragma once

#include <memory>

#include "ofxRtsp.h"
#include "outlets/camOutlet.h"

// The camera's RTSP mounts (while the server runs): the camera's own YUYV
// bytes with their capture time on the wall clock, handed to each pipeline a
// client watches without waiting (see ofxRtspCamera).
class rtspOutlet : public camOutlet {
public:
    explicit rtspOutlet(std::shared_ptr<ofxRtspCamera> camera) : camera(std::move(camera)) {}
    void publish(const ofxPS3EyeFrame& frame) override { camera->publish(frame); }

private:
    std::shared_ptr<ofxRtspCamera> camera;
};
