#pragma once

// The frame-share transport: how a named frame server offers its frames to
// every program of the same user on this machine. A server is one POSIX
// shared-memory segment; readers map it and copy frames out. No GL involved.
//
// Naming and discovery. A server named N of the user with id U lives in the
// segment "/frameshare." + U + "." + escapeName(N) (see FrameShareNames.h), so
// it appears as /dev/shm/frameshare.<uid>.<escaped> the moment it is named;
// readers list their user's servers by scanning /dev/shm for that prefix and
// reading each header. Another user's servers are neither listed nor opened. The header
// holds the name as given, which is what readers compare.
//
// Segment contents (host byte order; all numbers little-endian on our targets):
//   [0, headerBytes)  Header below, headerBytes = 4096
//   [offset, ...)     pixel regions of the two slots, appended as they grow
// A frame is RGBA, 4 bytes a pixel in the order R, G, B, A, rows packed
// (rowBytes = 4 * width), row 0 first. Orientation follows OpenGL, whose
// images start at the bottom row: `flipped` clear means row 0 is the bottom
// of the picture, set means row 0 is the top (as toolkit textures uploaded
// from memory are, which is why they publish flipped).
//
// Tearing. Two slots: the server writes the slot that does not hold the
// newest frame, so a reader copying the newest frame is normally left alone.
// Each slot carries a sequence count, odd while its slot is being written
// (a seqlock): a reader copies, then checks the count is unchanged and even,
// and otherwise copies again. The server never waits for readers.
//
// Size changes. A slot that needs more room gets a fresh region at the end of
// the segment, which only ever grows.
//
// Trust. A reader trusts nothing it finds: anyone can leave a file under a
// server's name, and a process of the same user can write any bytes into a
// segment or cut it short at any moment. Readers therefore read a segment
// through its descriptor only, never through a mapping (FrameShareFile.h),
// check every offset and size against the file's size as it is now, and
// confirm a slot's sequence count with the kernel's atomic compare of it
// (FrameShareFutex.h).
//
// Liveness. `state` is live until the server is destroyed (then closed, and
// the segment is unlinked). A server whose process died leaves its segment
// behind with state live: readers check ownerPid with kill(pid, 0) == ESRCH,
// and the next server of that name removes the leftover.
//
// Waiting. `frameSignal` changes on every publish and on close; readers sleep
// on it with a futex (shared, so across processes) instead of polling.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace frameshare {

constexpr uint32_t magic = 0x4d485346;  // bytes "FSHM"
constexpr uint32_t version = 1;
constexpr std::size_t headerBytes = 4096;
constexpr std::size_t maxNameBytes = 255;
constexpr std::size_t maxLocationBytes = 63;
constexpr uint32_t pixelFormatRGBA = 0x41424752;  // bytes "RGBA"
// The largest frame a server publishes and a reader takes: 16384 x 16384
// RGBA, the largest texture OpenGL drivers make. A slot that says more is
// corrupt, and no reader allocates for it.
constexpr uint64_t maxFrameBytes = 16384ull * 16384ull * 4ull;
constexpr const char* segmentPrefix = "frameshare.";
constexpr const char* segmentFolder = "/dev/shm/";

enum State : uint32_t { stateLive = 1, stateClosed = 2 };

struct Slot {
    std::atomic<uint64_t> sequence;     // odd while the slot is being written
    std::atomic<uint64_t> frameNumber;  // the server's frame count when this frame was published (from 1)
    std::atomic<uint64_t> timestampNs;  // CLOCK_MONOTONIC at publish: comparable between processes
    std::atomic<uint64_t> offset;       // of the pixels, from the start of the segment
    std::atomic<uint64_t> capacity;     // bytes reserved at offset
    std::atomic<uint32_t> width;
    std::atomic<uint32_t> height;
    std::atomic<uint32_t> rowBytes;
    std::atomic<uint32_t> flipped;  // 1: row 0 is the top of the picture, 0: the bottom
};

struct SlotCapture {
    std::atomic<uint64_t> monotonicNs;  // CLOCK_MONOTONIC when the frame was captured
    std::atomic<uint64_t> realtimeNs;   // the same instant on CLOCK_REALTIME (ns since the epoch)
    std::atomic<uint64_t> number;       // the source's frame number (a camera's, from 1 per stream); 0: not given
    std::atomic<uint64_t> lost;         // frames of the source lost before this one (of the stream)
};

struct Header {
    std::atomic<uint32_t> magic;  // written last when the segment is created
    uint32_t version;
    uint32_t headerBytes;
    uint32_t pixelFormat;
    char name[maxNameBytes + 1];  // NUL-terminated UTF-8
    int32_t ownerPid;
    std::atomic<uint32_t> state;
    std::atomic<uint32_t> latestSlot;   // index of the slot holding the newest frame
    std::atomic<uint32_t> frameSignal;  // futex word
    std::atomic<uint64_t> frameCount;   // frames published so far
    std::atomic<uint64_t> segmentBytes; // current size of the segment
    Slot slots[2];
    // Where the frames come from, for people telling servers apart (a
    // camera's "bus 1 port 2.3"); NUL-terminated, "" when not given. Written
    // once, right after the segment is made. Added after the first version's
    // fields, in room its readers never looked at, which was zero.
    char location[maxLocationBytes + 1];
    // When and which of the source's frames each slot holds, written with
    // its slot under the slot's sequence count. Added after `location` the
    // same way: a server of the earlier layout leaves it zero (number 0),
    // and readers then take the slot's publish time and frame number.
    SlotCapture captures[2];
};

static_assert(sizeof(Header) <= headerBytes, "the header fits its page");
static_assert(std::atomic<uint64_t>::is_always_lock_free, "atomics in shared memory must be address-free");
static_assert(std::atomic<uint32_t>::is_always_lock_free, "atomics in shared memory must be address-free");

}  // namespace frameshare
