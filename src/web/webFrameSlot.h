#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "FrameShareReader.h"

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
    // The camera's picture (RGBA, packed, top row first) when wanted.
    void offer(const uint8_t* rgba, int stride, int width, int height, uint64_t sequence, uint64_t timestampNs);
    // The newest frame offered, or nullptr.
    std::shared_ptr<const frameshare::Frame> newest() const;

    static uint64_t nowNs();

private:
    static void extend(std::atomic<uint64_t>& until, uint64_t to);

    std::atomic<uint64_t> spacedUntilNs{0};  // keep frames spaced until then
    std::atomic<uint64_t> everyUntilNs{0};   // keep every frame until then
    std::atomic<uint64_t> spacingNs{0};
    uint64_t lastKeptNs = 0;                 // the frame thread's own
    mutable std::mutex mutex;
    std::shared_ptr<const frameshare::Frame> frame;
};
