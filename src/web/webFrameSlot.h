#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include <vector>

#include "ofxPS3EyeFrame.h"

// One camera's picture as the page's server keeps it.
struct webPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // rows packed (4 * width bytes), top row first
    uint64_t sequence = 0;      // the driver's hand-over count (ofxPS3EyeFrame::sequence)
    uint64_t completedNs = 0;   // CLOCK_MONOTONIC when the camera completed it
};

// One camera's newest frame for the web page, left by the camera's frame
// thread only while the page wants frames (a preview watched, a snapshot
// asked for), so a camera nobody watches pays nothing.
//
// Thread contract: offer is the camera's frame thread's and never waits for
// a reader: it copies outside the lock and only swaps a pointer under it.
// want and newest may be called from any thread (the web server's). The
// frame handed out is never changed again.
class webFrameSlot {
public:
    // For the next `ms` milliseconds from now, keep a frame every `spacingMs`
    // (0: every frame). A preview wants one every 66 ms (15 a second), so a
    // 60 frames/s camera copies one frame in four; a snapshot wants the next.
    void want(int ms, int spacingMs);
    // The camera's picture, kept when wanted.
    void offer(const ofxPS3EyeFrame& frame);
    // The newest picture kept, or nullptr.
    std::shared_ptr<const webPicture> newest() const;

    static uint64_t nowNs();

private:
    static void extend(std::atomic<uint64_t>& until, uint64_t to);

    std::atomic<uint64_t> spacedUntilNs{0};  // keep frames spaced until then
    std::atomic<uint64_t> everyUntilNs{0};   // keep every frame until then
    std::atomic<uint64_t> spacingNs{0};
    uint64_t lastKeptNs = 0;                 // the frame thread's own
    mutable std::mutex mutex;
    std::shared_ptr<const webPicture> picture;
};
