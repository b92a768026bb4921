#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "commands/appCommand.h"

// The one queue of commands that the main loop drains, once a frame, for
// every surface: surfaces push batches from their own threads (the web
// server's, PipeWire's) or from the main thread (OSC, keys), each with what
// to call once it has been carried out.
//
// Thread contract: push from any thread; take on the main thread only.
// `finished` is called on the main thread and must not wait (post the answer
// to the surface's own thread).
class appCommandQueue {
public:
    // Far more than a frame's worth from every page and client at once: a
    // surface whose batch does not fit is told to try again, so a flood
    // cannot grow memory.
    static constexpr size_t maxWaiting = 256;

    struct Entry {
        appCommandBatch commands;
        std::function<void(const appOutcome&)> finished;  // may be empty
    };

    // False, and nothing queued, when maxWaiting batches wait already.
    bool push(Entry entry);
    bool take(Entry& entry);
    // Called after each push (to wake the main loop); set before any push.
    void setArrivalListener(std::function<void()> listener) { arrived = std::move(listener); }

private:
    std::mutex mutex;
    std::deque<Entry> waiting;
    std::function<void()> arrived;
};
