#pragma once
// Where a camera's frames meet the pipelines of its mounts (GStreamer side of
// ofxRtspCamera): the raw mount's appsrcs, fed by the camera's frame thread;
// the H.264 mount takes the camera's shared encoding instead (ofxEncodings.h).

#include <gst/gst.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "ofxEncodings.h"
#include "ofxRtsp.h"
#include "ofxYuyvFrames.h"

enum class ofxRtspMount { H264 = 0, Raw = 1 };

struct ofxRtspCamera::Slots {
    explicit Slots(std::shared_ptr<ofxCameraEncodings> encodings) : encodings(std::move(encodings)) {}

    // The camera's encodings, which the H.264 mount's pipelines tap.
    const std::shared_ptr<ofxCameraEncodings> encodings;

    // The appsrcs of the raw mount's pipelines while they exist; the lock
    // guards the pointers only and is held only to change them or take
    // references. A mount has one pipeline but for moments: the library
    // makes a new one for a client that comes while the old one is being
    // ended or made, and both get every frame until the old one goes.
    std::mutex lock;
    std::vector<GstElement*> sources;
    std::atomic<uint64_t> pushed{0};

    // The frame thread's own: its copy of each frame.
    ofxYuyvFrames frames;

    // Server thread: a pipeline's appsrc arrives or goes (again: nothing).
    void fill(GstElement* appsrc);
    void empty(GstElement* appsrc);
};
