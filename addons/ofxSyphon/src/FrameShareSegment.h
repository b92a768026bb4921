#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FrameShareLayout.h"

namespace frameshare {

// One mapping of a server's shared-memory segment, owned: unmapped and closed
// when destroyed. The segment itself outlives it unless unlinked.
class Segment {
public:
    Segment() = default;
    ~Segment();
    Segment(const Segment&) = delete;
    Segment& operator=(const Segment&) = delete;

    // Opens an existing segment and maps all of it. On failure, openErrno()
    // is shm_open's errno, or 0 when the segment opened but could not be
    // mapped (shorter than a header).
    bool open(const std::string& segmentName, bool writable);
    int openErrno() const { return failedErrno; }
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

    // A header this version can read, fully written by its server.
    bool hasValidHeader() const;
    // Live and its process still running.
    bool serverAlive() const;

private:
    bool map(std::size_t bytes);

    int fd = -1;
    void* base = nullptr;
    std::size_t mapped = 0;
    bool writable = false;
    int failedErrno = 0;
};

// False only when the process is known to be gone (kill(pid, 0) gives ESRCH).
bool processAlive(int32_t pid);
uint64_t monotonicNs();
uint64_t realtimeNs();
// A CLOCK_MONOTONIC instant of the recent past on CLOCK_REALTIME, by today's
// offset between the clocks.
uint64_t realtimeOf(uint64_t monotonic);

// Shared futexes on a word of the segment, so waits cross processes.
void wakeAll(std::atomic<uint32_t>& word);
// Sleeps while word == expected, at most the timeout. Spurious returns happen.
void waitWhile(std::atomic<uint32_t>& word, uint32_t expected, std::chrono::milliseconds timeout);

}  // namespace frameshare
