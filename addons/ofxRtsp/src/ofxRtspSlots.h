#pragma once
// Where a camera's frames meet the pipelines of its mounts (GStreamer side of
// ofxRtspCamera).

#include <gst/gst.h>

#include <atomic>
#include <mutex>

#include "ofxRtsp.h"

enum class ofxRtspMount { H264 = 0, Raw = 1 };

struct ofxRtspCamera::Slots {
    static constexpr int count = 2;

    // The appsrc of each mount's pipeline while it exists; the lock guards
    // the pointers only and is held only to swap or take a reference.
    std::mutex lock;
    GstElement* sources[count] = {nullptr, nullptr};
    std::atomic<uint64_t> pushed{0};
    // The camera's last picture, for an encoder set up before its first
    // frame arrives (the camera's largest size at its full rate until then).
    std::atomic<int> knownWidth{640}, knownHeight{480}, knownRate{60};

    // The frame thread's own: the caps of the frames it pushes.
    GstCaps* caps = nullptr;
    int capsWidth = 0, capsHeight = 0, capsRate = 0;

    // Server thread: a pipeline's appsrc arrives or goes.
    void fill(ofxRtspMount mount, GstElement* appsrc);
    void empty(ofxRtspMount mount, GstElement* appsrc);
};
