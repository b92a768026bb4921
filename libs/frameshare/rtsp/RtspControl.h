#pragma once

// The RTSP module's one thread: a GLib main loop on a context of its own,
// where every remote reader's pipeline is made, watched (its bus, its
// quiet-stream watchdog, its reconnection) and ended, so that no caller of
// the library ever waits on GStreamer's state changes. Started with the first
// remote reader and kept for the rest of the process (GStreamer is never
// unloaded either).
//
// Threads: run() may be called from any thread; what it is given runs on the
// control thread, in order.

#include <glib.h>

#include <functional>

namespace frameshare_rtsp {

class RtspControl {
public:
    // The process's one control thread, started on the first call.
    static RtspControl& instance();

    void run(std::function<void()> task);
    GMainContext* context() const { return loopContext; }

private:
    RtspControl();
    GMainContext* loopContext = nullptr;
};

}  // namespace frameshare_rtsp
