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
};

namespace frameshare {

// How often a waiting reader looks at a local server's liveness: a server
// whose process died cannot wake anyone.
constexpr std::chrono::milliseconds livenessInterval(100);

}  // namespace frameshare
