#pragma once

// What libframeshare asks of its RTSP module (frameshare/rtsp.so beside the
// library, loaded by the first fs_open_url), and how it finds it. The module
// is built with the library and loaded only by it: the table's version is
// checked, not negotiated. Every function follows the rule of the fs_ call
// of the same name in frameshare.h.
//
// Threads: the module's functions on one reader are called from one thread
// at a time, as the fs_ calls are; `signal` and `ready` from any.

#include <cstddef>
#include <cstdint>

#include "frameshare.h"

extern "C" {

typedef struct fs_remote fs_remote;

#define FS_REMOTE_ABI 1

typedef struct fs_remote_ops {
    uint32_t abi;  // FS_REMOTE_ABI
    int (*open)(const char* url, int timeout_ms, fs_remote** remote);
    void (*close)(fs_remote* remote);
    int (*read)(fs_remote* remote, int timeout_ms, void* buffer, size_t capacity, fs_frame* frame);
    int (*copy_newest)(fs_remote* remote, void* buffer, size_t capacity, fs_frame* frame);
    int (*status)(const fs_remote* remote);
    int (*reopen)(fs_remote* remote);
    const char* (*name)(const fs_remote* remote);
    uint64_t (*frames)(const fs_remote* remote);
    // A word of this process (a private futex) that changes whenever the
    // reader's readiness may have: a frame came, the stream ended or failed.
    const uint32_t* (*signal)(const fs_remote* remote);
    // Whether a read would return at once (a frame not read yet, a failure).
    int (*ready)(const fs_remote* remote);
} fs_remote_ops;

// The module's one exported symbol.
#define FS_REMOTE_ENTRY "frameshare_rtsp_ops"
typedef const fs_remote_ops* (*fs_remote_entry)(void);

}  // extern "C"

namespace frameshare {

// The module's table, loaded once (any thread); nullptr when the module or
// what it needs (GStreamer) cannot be loaded here.
const fs_remote_ops* remoteModule();

}  // namespace frameshare
