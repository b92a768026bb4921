/*
 * Finds servers that share frames through mapped memory and copies out their newest frame without
 * a lock. open ties a Reader to one server's segment; the reading methods then follow that
 * segment's header, where latestSlot picks one of two slots. copyNewest compares the slot's
 * sequence before and after its copy and tries again if it changed. waitForFrame builds on it,
 * waiting on frameSignal between looks.
 */
#include "FrameShareReader.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include <dirent.h>

#include "FrameShareNames.h"

namespace frameshare {

namespace {
// How often a waiting reader looks at the server's liveness: a server whose
// process died cannot wake anyone.
constexpr std::chrono::milliseconds livenessInterval(100);
// Copies retried while the server keeps rewriting the slot under us.
constexpr int maxCopyAttempts = 1000;

ServerInfo describe(const Segment& segment) {
    const Header* h = segment.header();
    ServerInfo info;
    // strnlen bounds the read even if the shared bytes hold no terminator.
    info.name = std::string(h->name, strnlen(h->name, maxNameBytes));
    info.frameCount = h->frameCount.load(std::memory_order_acquire);
    info.ownerPid = h->ownerPid;
    info.location = std::string(h->location, strnlen(h->location, maxLocationBytes));
    if (info.frameCount > 0) {
        // The mask keeps the index at 0 or 1 whatever the shared value is.
        const Slot& slot = h->slots[h->latestSlot.load(std::memory_order_acquire) & 1];
        info.width = static_cast<int>(slot.width.load(std::memory_order_relaxed));
        info.height = static_cast<int>(slot.height.load(std::memory_order_relaxed));
    }
    return info;
}
}  // namespace

std::vector<ServerInfo> Reader::listServers() {
    std::vector<ServerInfo> servers;
    DIR* folder = opendir(segmentFolder);
    if (!folder) return servers;
    while (const dirent* entry = readdir(folder)) {
        if (!isSegmentFile(entry->d_name)) continue;
        Segment segment;
        if (segment.open(std::string("/") + entry->d_name, false) && segment.serverAlive())
            servers.push_back(describe(segment));
    }
    closedir(folder);
    // readdir gives no set order; sorting keeps the list steady between calls.
    std::sort(servers.begin(), servers.end(),
              [](const ServerInfo& a, const ServerInfo& b) { return a.name < b.name; });
    return servers;
}

bool Reader::open(const std::string& name) {
    const std::string stored = storedName(name);
    // The name in the header must match as well as the segment's; the extra byte compares the
    // terminator of a name of full length.
    if (!segment.open(segmentName(stored), false) || !segment.serverAlive() ||
        std::strncmp(segment.header()->name, stored.c_str(), maxNameBytes + 1) != 0) {
        segment.close();
        return false;
    }
    return true;
}

uint64_t Reader::frameCount() const {
    return segment.isOpen() ? segment.header()->frameCount.load(std::memory_order_acquire) : 0;
}

int32_t Reader::ownerPid() const { return segment.isOpen() ? segment.header()->ownerPid : 0; }

bool Reader::copyNewest(Frame& out) {
    if (!segment.isOpen()) return false;
    for (int attempt = 0; attempt < maxCopyAttempts; ++attempt) {
        const Header* h = segment.header();
        if (h->frameCount.load(std::memory_order_acquire) == 0) return false;
        // Picked anew on each attempt, so a retry moves on to a newer slot.
        const Slot& slot = h->slots[h->latestSlot.load(std::memory_order_acquire) & 1];
        const uint64_t before = slot.sequence.load(std::memory_order_acquire);
        // An odd sequence means the server is writing this slot.
        if (before & 1) {
            std::this_thread::yield();
            continue;
        }
        const uint64_t width = slot.width.load(std::memory_order_relaxed);
        const uint64_t height = slot.height.load(std::memory_order_relaxed);
        const uint64_t rowBytes = slot.rowBytes.load(std::memory_order_relaxed);
        const uint64_t offset = slot.offset.load(std::memory_order_relaxed);
        // For 1920 by 1080, rowBytes must be 7680 and bytes comes to 8294400.
        const uint64_t bytes = rowBytes * height;
        // Values read mid-write can be anything: check them before touching memory.
        if (rowBytes != 4 * width || bytes > slot.capacity.load(std::memory_order_relaxed) || offset < headerBytes)
            continue;
        // The slot lies beyond what is mapped here: map again, then start over, since the header
        // may have moved and the slot changed.
        if (offset + bytes > segment.mappedBytes()) {
            if (!segment.remap()) return false;
            continue;
        }
        out.pixels.resize(bytes);
        std::memcpy(out.pixels.data(), segment.bytes() + offset, bytes);
        out.width = static_cast<int>(width);
        out.height = static_cast<int>(height);
        out.rowBytes = static_cast<int>(rowBytes);
        out.flipped = slot.flipped.load(std::memory_order_relaxed) != 0;
        out.frameNumber = slot.frameNumber.load(std::memory_order_relaxed);
        out.timestampNs = slot.timestampNs.load(std::memory_order_relaxed);
        // Keeps the reads above from moving past the second look at the sequence. If that differs,
        // out may hold parts of two frames and is filled again; after a false return its content
        // is not to be used.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (slot.sequence.load(std::memory_order_relaxed) == before) return true;
    }
    return false;
}

Reader::Status Reader::waitForFrame(uint64_t lastSeen, std::chrono::milliseconds timeout, Frame& out) {
    if (!segment.isOpen()) return Status::notOpen;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Header* h = segment.header();
    for (;;) {
        // Read before frameCount, so that a signal changed after the check no longer equals the
        // value waited on and the wake-up is not missed.
        const uint32_t signal = h->frameSignal.load(std::memory_order_acquire);
        if (h->frameCount.load(std::memory_order_acquire) > lastSeen && copyNewest(out) && out.frameNumber > lastSeen)
            return Status::frame;
        // copyNewest may have mapped the segment again, leaving the old pointer stale.
        h = segment.header();
        // Checked after the copy, so a last frame left by a server that has gone is still
        // delivered.
        if (!segment.serverAlive()) return Status::serverGone;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return Status::timedOut;
        // left is rounded down, so 40.6 ms counts as 40 and waits up to 41 rather than waking
        // early; 250 ms is waited in slices of at most 100.
        waitWhile(h->frameSignal, signal, std::min(left + std::chrono::milliseconds(1), livenessInterval));
    }
}

}  // namespace frameshare
