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
    // Frames are kept for the next `ms` milliseconds from now.
    void want(int ms);
    // The camera's picture (RGBA, packed, top row first) when wanted.
    void offer(const uint8_t* rgba, int stride, int width, int height, uint64_t sequence, uint64_t timestampNs);
    // The newest frame offered, or nullptr.
    std::shared_ptr<const frameshare::Frame> newest() const;

    static uint64_t nowNs();

private:
    std::atomic<uint64_t> wantedUntilNs{0};
    mutable std::mutex mutex;
    std::shared_ptr<const frameshare::Frame> frame;
};
