#pragma once

#include <cstddef>
#include <cstdint>

#include "FrameShareLayout.h"

namespace frameshare {

// A server's mapping of its own segment, read and written, owned: unmapped
// and closed when destroyed. The segment itself outlives it unless
// unlinked. Readers never map a segment's memory for reading (see
// FrameShareFile.h). Used from one thread at a time.
class Segment {
public:
    Segment() = default;
    ~Segment();
    Segment(const Segment&) = delete;
    Segment& operator=(const Segment&) = delete;

    // Adopts a freshly created descriptor and maps `bytes` of it.
    bool adopt(int fd, std::size_t bytes);
    void close();

    bool isOpen() const { return base != nullptr; }
    Header* header() const { return static_cast<Header*>(base); }
    unsigned char* bytes() const { return static_cast<unsigned char*>(base); }
    std::size_t mappedBytes() const { return mapped; }
    int descriptor() const { return fd; }
    // Maps the segment again at its current size (after it has grown).
    bool remap();

private:
    bool map(std::size_t bytes);

    int fd = -1;
    void* base = nullptr;
    std::size_t mapped = 0;
};

// False only when the process is known to be gone (kill(pid, 0) gives ESRCH).
bool processAlive(int32_t pid);
uint64_t monotonicNs();
uint64_t realtimeNs();
// A CLOCK_MONOTONIC instant of the recent past on CLOCK_REALTIME, by today's
// offset between the clocks.
uint64_t realtimeOf(uint64_t monotonic);

}  // namespace frameshare
