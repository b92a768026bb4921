// The RTSP module's table (FrameShareRemote.h): libframeshare's remote
// readers, each an RtspSource, behind the C calls of frameshare.h.
#include <gst/gst.h>

#include <memory>
#include <mutex>
#include <new>

#include "FrameShareRemote.h"
#include "RtspSource.h"

using frameshare_rtsp::RtspAddress;
using frameshare_rtsp::RtspSource;

// The handle behind the C calls. It owns one shared reference; tasks queued for the control thread
// hold their own, so deleting the handle does not pull the reader from under them.
struct fs_remote {
    std::shared_ptr<RtspSource> source;
};

namespace {

// GStreamer started once, with the elements a reader is made of.
bool gstreamerReady() {
    static std::once_flag once;
    static bool ready = false;
    // The outcome is kept for the process: concurrent first callers wait for it, and a failed
    // start or a missing element is not tried again.
    std::call_once(once, [] {
        if (!gst_init_check(nullptr, nullptr, nullptr)) return;
        ready = true;
        for (const char* element : {"rtspsrc", "rtpvrawdepay", "appsink"}) {
            GstElementFactory* factory = gst_element_factory_find(element);
            ready = ready && factory;
            if (factory) gst_object_unref(factory);
        }
    });
    return ready;
}

int open(const char* url, int timeoutMs, fs_remote** remote) {
    RtspAddress address;
    const int parsed = frameshare_rtsp::parseRtspUrl(url, address);
    if (parsed != FS_OK) return parsed;
    if (!gstreamerReady()) return FS_ERROR_UNSUPPORTED;
    auto* made = new (std::nothrow) fs_remote{std::make_shared<RtspSource>(std::move(address))};
    if (!made) return FS_ERROR_NO_MEMORY;
    const int status = made->source->open(timeoutMs);
    // close() must come before the delete: the queued start may have made a pipeline, whose
    // callbacks point at the reader until the close task ends them. On failure `*remote` stays
    // unwritten.
    if (status != FS_OK) {
        made->source->close();
        delete made;
        return status;
    }
    *remote = made;
    return FS_OK;
}

void close(fs_remote* remote) {
    remote->source->close();
    delete remote;
}

// Initialised by position, so the entries must keep the order of fs_remote_ops's members. The
// lambdas capture nothing, which lets them convert to plain function pointers.
const fs_remote_ops table = {
    FS_REMOTE_ABI,
    open,
    close,
    [](fs_remote* r, int timeoutMs, void* buffer, size_t capacity, fs_frame* frame) {
        return r->source->read(timeoutMs, buffer, capacity, frame);
    },
    [](fs_remote* r, void* buffer, size_t capacity, fs_frame* frame) {
        return r->source->copyNewest(buffer, capacity, frame);
    },
    [](const fs_remote* r) { return r->source->status(); },
    [](fs_remote* r) { return r->source->reopen(); },
    [](const fs_remote* r) { return r->source->name(); },
    [](const fs_remote* r) { return r->source->frames(); },
    [](const fs_remote* r) { return r->source->signalWord(); },
    [](const fs_remote* r) { return r->source->ready() ? 1 : 0; },
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const fs_remote_ops* frameshare_rtsp_ops(void) { return &table; }
