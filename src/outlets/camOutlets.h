#pragma once

#include <memory>
#include <vector>

#include "outlets/camOutlet.h"

// Where one camera's frames go: the one place where a frame's road forks.
// Every frame the grabber converts is handed, on the camera's frame thread,
// to each of the camera's ways out in the order they were added (the frame
// server first), then the window's loop is woken to draw it.
//
// Thread contract: add is the main thread's, before the grabber's frame
// listener is set; publish is the frame thread's (the listener).
class camOutlets {
public:
    // Adds a way out and returns it, for the caller to keep a handle on.
    template <class Outlet>
    Outlet& add(std::unique_ptr<Outlet> outlet) {
        Outlet& added = *outlet;
        outlets.push_back(std::move(outlet));
        return added;
    }
    void publish(const ofxPS3EyeFrame& frame);
    bool empty() const { return outlets.empty(); }

private:
    std::vector<std::unique_ptr<camOutlet>> outlets;
};
