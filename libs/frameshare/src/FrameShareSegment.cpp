/*
 * Holds a server's descriptor and shared mapping together, with the process check and clock
 * readings that go with them. adopt() takes the descriptor and maps it, remap() follows the file
 * once it has grown, and close() returns to the empty state, so it may be called again.
 */
#include "FrameShareSegment.h"

#include <fstream>
#include <string>

#include <cerrno>
#include <csignal>
#include <ctime>

#include <sys/mman.h>
#include <sys/stat.h>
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
    void* address = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) return false;
    // The old mapping goes only once the new one exists, so a failed remap leaves it usable; after
    // success, pointers into it are invalid.
    if (base) munmap(base, mapped);
    base = address;
    mapped = bytes;
    return true;
}

bool Segment::adopt(int descriptor, std::size_t bytes) {
    close();
    fd = descriptor;
    return map(bytes);
}

bool Segment::remap() {
    struct stat info;
    if (fstat(fd, &info) != 0) return false;
    return map(static_cast<std::size_t>(info.st_size));
}

// A process that has ended but was not yet reaped by its parent (a zombie)
// still answers kill(pid, 0): its state in /proc tells it apart.
bool processAlive(int32_t pid) {
    if (pid <= 0 || (kill(pid, 0) != 0 && errno == ESRCH)) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    // The name in parentheses may itself hold a ')': in "12 (a) b) Z 1" only the last one leads to
    // the state.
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

// An instant 5 ms ago on one clock becomes 5 ms before now on the other.
uint64_t realtimeOf(uint64_t monotonic) { return realtimeNs() - (monotonicNs() - monotonic); }

}  // namespace frameshare
