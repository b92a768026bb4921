/*
 * Maps a shared-memory segment into this process and tells whether the server behind it still
 * runs. Descriptor, address and length belong together: open and adopt set them, remap replaces
 * the mapping, and close resets all three, so it can be called twice. The free functions add the
 * clocks and the futex calls that let one process sleep until another changes a word.
 */
#include "FrameShareSegment.h"

#include <fstream>
#include <string>

#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace frameshare {

Segment::~Segment() { close(); }

void Segment::close() {
    if (base) munmap(base, mapped);
    if (fd >= 0) ::close(fd);
    base = nullptr;
    mapped = 0;
    fd = -1;
}

bool Segment::map(std::size_t bytes) {
    if (bytes < headerBytes) return false;
    const int protection = PROT_READ | (writable ? PROT_WRITE : 0);
    // The new mapping is made before the old one goes, so a failure leaves the old one usable.
    // After success, pointers into the old one are dead.
    void* address = mmap(nullptr, bytes, protection, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) return false;
    if (base) munmap(base, mapped);
    base = address;
    mapped = bytes;
    return true;
}

bool Segment::open(const std::string& segmentName, bool forWriting) {
    close();
    writable = forWriting;
    fd = shm_open(segmentName.c_str(), (forWriting ? O_RDWR : O_RDONLY) | O_CLOEXEC, 0);
    // Kept before close() below can change errno.
    failedErrno = fd < 0 ? errno : 0;
    if (fd < 0) return false;
    if (!remap()) {
        close();
        return false;
    }
    return true;
}

bool Segment::adopt(int descriptor, std::size_t bytes) {
    close();
    writable = true;
    // The descriptor is owned from here on, even if mapping fails.
    fd = descriptor;
    return map(bytes);
}

bool Segment::remap() {
    struct stat info;
    if (fstat(fd, &info) != 0) return false;
    return map(static_cast<std::size_t>(info.st_size));
}

bool Segment::hasValidHeader() const {
    const Header* h = header();
    // Magic is read first, with acquire: seeing it makes the fields written before it visible too.
    return h && h->magic.load(std::memory_order_acquire) == magic && h->version == version &&
           h->headerBytes == headerBytes && h->pixelFormat == pixelFormatRGBA;
}

bool Segment::serverAlive() const {
    return hasValidHeader() && header()->state.load(std::memory_order_acquire) == stateLive &&
           processAlive(header()->ownerPid);
}

// A process that has ended but was not yet reaped by its parent (a zombie)
// still answers kill(pid, 0): its state in /proc tells it apart.
bool processAlive(int32_t pid) {
    // Zero and negative pids would address process groups. An EPERM answer still means the process
    // exists.
    if (pid <= 0 || (kill(pid, 0) != 0 && errno == ESRCH)) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    // The name may itself hold parentheses, as in "12 (a) b) Z 1", so the last one is sought; the
    // state letter stands two places on.
    const size_t afterName = line.rfind(')');
    return afterName == std::string::npos || afterName + 2 >= line.size() || line[afterName + 2] != 'Z';
}

uint64_t monotonicNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

uint64_t realtimeNs() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

// With the clocks at 1000 s and 50 s, an instant of 45 s becomes 995 s.
uint64_t realtimeOf(uint64_t monotonic) { return realtimeNs() - (monotonicNs() - monotonic); }

void wakeAll(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

void waitWhile(std::atomic<uint32_t>& word, uint32_t expected, std::chrono::milliseconds timeout) {
    if (timeout.count() <= 0) return;
    timespec relative;
    relative.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    relative.tv_nsec = static_cast<long>(timeout.count() % 1000) * 1000000L;
    // The kernel compares the word with expected before sleeping, so a change made just before
    // this call is not missed.
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT, expected, &relative, nullptr, 0);
}

}  // namespace frameshare
