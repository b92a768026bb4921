#pragma once
// A receiver's pipeline's way into a camera's encoding (see ofxEncodings.h):
// an appsrc of that pipeline, fed every access unit from a key frame on.
//
// Thread contract: made by ofxCameraEncodings::open and ended on any thread
// but the encoding's own; offer is that streaming thread's; requestKeyFrame
// and the counts may be called from any thread.

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <memory>

class ofxEncodingTap {
public:
    // A receiver this many access units behind (queued in its appsrc) has
    // fallen behind: 50 ms at 60 frames a second, well past a network's
    // jitter on a LAN, well short of anything a person watching would wait.
    static constexpr guint64 maxWaiting = 3;
    // Forced key frames, for all of an encoding's taps together, at most
    // this often: a receiver that keeps asking (a lossy link, a hostile
    // page's picture loss reports) costs the others at most two key frames
    // a second beyond the one a second the encoder makes anyway.
    static constexpr uint64_t minKeyFrameSpacingNs = 500000000u;

    ~ofxEncodingTap();
    ofxEncodingTap(const ofxEncodingTap&) = delete;
    ofxEncodingTap& operator=(const ofxEncodingTap&) = delete;

    // Asks the encoder for a key frame soon (a receiver that joined or lost
    // a picture); any thread.
    void requestKeyFrame();
    // Access units handed to the appsrc, and those dropped for a receiver
    // that fell behind.
    uint64_t pushed() const { return pushedUnits.load(); }
    uint64_t dropped() const { return droppedUnits.load(); }

    struct Encoding;
    ofxEncodingTap(std::shared_ptr<Encoding> encoding, GstElement* appsrc);
    // The encoding's streaming thread: one access unit, the capture time
    // (ns since the Unix epoch) of its frame, whether it is a key frame.
    void offer(GstBuffer* unit, GstCaps* caps, uint64_t captureRealtimeNs, bool key);

private:
    std::shared_ptr<Encoding> encoding;
    GstElement* appsrc;
    gulong probe = 0;
    // The streaming thread's own.
    bool waitingForKey = true;
    GstCaps* setCaps = nullptr;
    std::atomic<uint64_t> pushedUnits{0};
    std::atomic<uint64_t> droppedUnits{0};
};

