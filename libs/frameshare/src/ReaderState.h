#pragma once

// What an fs_reader is behind frameshare.h: a local server's segment, or a
// remote reader of the RTSP module (FrameShareRemote.h). One thread at a
// time uses a reader, as frameshare.h says.

#include <chrono>
#include <cstdint>
#include <string>

#include "FrameShareRemote.h"
#include "SegmentView.h"

struct fs_reader {
    frameshare::SegmentView view;  // a local server's
    std::string name;              // as stored by servers (a URL without its password)
    uint64_t lastRead = 0;         // publish index of the last frame read
    fs_remote* remote = nullptr;   // a remote reader, served by `ops`
    const fs_remote_ops* ops = nullptr;
    std::chrono::steady_clock::time_point ownerLooked{};  // the last look at the server's process
    bool ownerDead = false;  // that look found it ended: the server stays gone until a reopen
    // A frame signal at which fs_wait_any found nothing to read and the
    // server open (noSignal: none yet): while the signal holds it, nothing
    // was published or closed since, and the header need not be read again.
    uint64_t quietSignal = noSignal;
    static constexpr uint64_t noSignal = UINT64_MAX;
};

namespace frameshare {

// How often a waiting reader looks at a local server's liveness: a server
// whose process died cannot wake anyone.
constexpr std::chrono::milliseconds livenessInterval(100);

// Whether a local server's header `h` says it is gone: closed, or no header
// of a server; or its process ended, which costs a look into /proc and is
// looked at once every livenessInterval at most.
bool serverGone(fs_reader& reader, const Header& h);

}  // namespace frameshare
