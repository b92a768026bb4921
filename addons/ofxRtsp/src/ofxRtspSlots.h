#pragma once
// Where a camera's frames meet the pipelines of its mounts (GStreamer side of
// ofxRtspCamera).

#include <gst/gst.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "ofxRtsp.h"

enum class ofxRtspMount { H264 = 0, Raw = 1 };

struct ofxRtspCamera::Slots {
    static constexpr int count = 2;

    // The appsrcs of each mount's pipelines while they exist; the lock
    // guards the pointers only and is held only to change them or take
    // references. A mount has one pipeline but for moments: the library
    // makes a new one for a client that comes while the old one is being
    // ended or made, and both get every frame until the old one goes.
    std::mutex lock;
    std::vector<GstElement*> sources[count];
    std::atomic<uint64_t> pushed{0};
    // The camera's last picture, for an encoder set up before its first
    // frame arrives (the camera's largest size at its full rate until then).
    std::atomic<int> knownWidth{640}, knownHeight{480}, knownRate{60};

    // The frame thread's own: the caps of the frames it pushes.
    GstCaps* caps = nullptr;
    int capsWidth = 0, capsHeight = 0, capsRate = 0;

    // Server thread: a pipeline's appsrc arrives or goes (again: nothing).
    void fill(ofxRtspMount mount, GstElement* appsrc);
    void empty(ofxRtspMount mount, GstElement* appsrc);
};
