#pragma once

#include <memory>

#include "ofxEncodings.h"
#include "outlets/camOutlet.h"

// The camera's shared encodings (H.264 for the RTSP mount and the web page's
// views, VP8 for browsers without H.264): each frame is copied only while an
// encoding runs, and an encoder keeps only the newest (see ofxEncodings.h).
class encodingOutlet : public camOutlet {
public:
    explicit encodingOutlet(std::shared_ptr<ofxCameraEncodings> encodings) : encodings(std::move(encodings)) {}
    void publish(const ofxPS3EyeFrame& frame) override { encodings->publish(frame); }

private:
    std::shared_ptr<ofxCameraEncodings> encodings;
};
