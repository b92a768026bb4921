#pragma once

#include <mutex>
#include <vector>

#include "camControls.h"

// Control changes asked for on other threads (a PipeWire reader's set, on
// PipeWire's loop thread), waiting for the main thread, which sets them on
// the cameras' panels exactly as OSC's "/N/name value" would.
//
// Thread contract: push() from any thread, take() from the main thread; a
// mutex guards the list and is held only to move entries. Only the last
// value asked for each camera and control is kept, in the place of its first:
// set in order, each control ends at its last value anyway, so nothing is
// lost, and the list holds at most one entry per camera and control however
// fast a reader asks.
class camControlRequests {
public:
    struct Change {
        int camera;  // index, 0-based
        const camControl* control;
        int value;   // clamped already
    };

    void push(const Change& change) {
        std::lock_guard<std::mutex> lock(mutex);
        for (Change& waiting : pending)
            if (waiting.camera == change.camera && waiting.control == change.control) {
                waiting.value = change.value;
                return;
            }
        pending.push_back(change);
    }

    std::vector<Change> take() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Change> taken;
        taken.swap(pending);
        return taken;
    }

private:
    std::mutex mutex;
    std::vector<Change> pending;
};
