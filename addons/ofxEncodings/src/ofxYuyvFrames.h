#pragma once
// A camera frame's own YUYV bytes as a GStreamer buffer, for every pipeline
// the frame thread feeds (the RTSP raw mount, the camera's encodings), and
// the caps that describe them.
//
// Thread contract: one thread (the camera's frame thread) uses an instance.

#include <gst/gst.h>

#include "ofxPS3EyeFrame.h"

class ofxYuyvFrames {
public:
    ofxYuyvFrames() = default;
    ~ofxYuyvFrames();
    ofxYuyvFrames(const ofxYuyvFrames&) = delete;
    ofxYuyvFrames& operator=(const ofxYuyvFrames&) = delete;

    // A new buffer with the frame's bytes, packed (one copy: the driver
    // reuses its ring), or null when the frame has none or its bytes changed
    // while they were copied. Its times are left unset.
    GstBuffer* copy(const ofxPS3EyeFrame& frame);
    // The caps of the last frame copied (owned here), null before the first.
    GstCaps* caps() const { return current; }

private:
    GstCaps* current = nullptr;
    int width = 0, height = 0, rate = 0;
};
