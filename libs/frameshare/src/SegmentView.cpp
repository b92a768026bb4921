#include "SegmentView.h"

#include <atomic>
#include <cstddef>
#include <thread>

#include <sys/mman.h>
#include <unistd.h>

#include "FrameShareFile.h"
#include "FrameShareFutex.h"
#include "FrameShareSegment.h"

namespace frameshare {

namespace {

// Looks at a newest slot still being written before giving up on it. The
// server writes the slot that is not the newest, so a fresh look finds the
// newest one whole; one still being written after this many looks belongs to
// a server that stopped in the middle of a frame, or to no server.
constexpr int maxUnfinishedLooks = 100;
// How long copies are retried while the slot is rewritten under each: a
// server laps a reader only when a copy takes two frame periods, so one
// that does it for this long is no server (or publishes in a loop).
constexpr std::chrono::seconds maxRewrittenFor(1);

// Where the kernel compares a slot's sequence count: its low 32 bits, which
// change whenever the count does (2^32 writes of one slot during one copy
// do not happen).
const void* sequenceWord(const Slot& slot) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&slot.sequence);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    bytes += sizeof(uint32_t);
#endif
    return bytes;
}

// Why a header is not one this library reads, or FS_OK.
int headerStatus(const Header& h) {
    if (h.magic.load(std::memory_order_relaxed) != magic) return FS_ERROR_CORRUPT;
    if (h.version != version) return FS_ERROR_VERSION;
    if (h.headerBytes != headerBytes || h.pixelFormat != pixelFormatRGBA) return FS_ERROR_CORRUPT;
    return FS_OK;
}

// The frame a slot describes, when its numbers make one that lies within a
// file of `fileSize` bytes; its pixels start at `offset`. No sum or product
// here can wrap: rowBytes and height are 32-bit.
bool describeSlot(const Header& h, uint32_t index, uint64_t fileSize, fs_frame& frame, uint64_t& offset) {
    const Slot& slot = h.slots[index];
    const uint64_t width = slot.width.load(std::memory_order_relaxed);
    const uint64_t height = slot.height.load(std::memory_order_relaxed);
    const uint64_t rowBytes = slot.rowBytes.load(std::memory_order_relaxed);
    const uint64_t bytes = rowBytes * height;
    offset = slot.offset.load(std::memory_order_relaxed);
    if (width == 0 || height == 0 || rowBytes != 4 * width || bytes > maxFrameBytes ||
        bytes > slot.capacity.load(std::memory_order_relaxed) || offset < headerBytes || offset > fileSize ||
        bytes > fileSize - offset)
        return false;
    frame = fs_frame{};
    frame.width = static_cast<uint32_t>(width);
    frame.height = static_cast<uint32_t>(height);
    frame.stride = static_cast<uint32_t>(rowBytes);
    frame.bytes = static_cast<size_t>(bytes);
    frame.top_first = slot.flipped.load(std::memory_order_relaxed) != 0;
    frame.publish_index = slot.frameNumber.load(std::memory_order_relaxed);
    const uint64_t publishedNs = slot.timestampNs.load(std::memory_order_relaxed);
    frame.publish_ns = publishedNs;
    const SlotCapture& capture = h.captures[index];
    frame.number = capture.number.load(std::memory_order_relaxed);
    if (frame.number != 0) {
        frame.lost = capture.lost.load(std::memory_order_relaxed);
        frame.capture_ns = capture.monotonicNs.load(std::memory_order_relaxed);
        frame.capture_realtime_ns = capture.realtimeNs.load(std::memory_order_relaxed);
    } else {  // a server of the first layout: its publish time and count
        frame.number = frame.publish_index;
        frame.capture_ns = publishedNs;
        frame.capture_realtime_ns = realtimeOf(publishedNs);
    }
    return true;
}

}  // namespace

int SegmentView::open(const std::string& segmentName) {
    close();
    const SegmentFile found = openSegmentFile(segmentName);
    switch (found.kind) {
        case SegmentFile::Kind::missing: return FS_ERROR_NOT_FOUND;
        case SegmentFile::Kind::tooShort: return FS_ERROR_CORRUPT;
        case SegmentFile::Kind::notOurs:
        case SegmentFile::Kind::unreadable: return FS_ERROR_ACCESS;
        case SegmentFile::Kind::segment: break;
    }
    fd = found.fd;
    Header h;
    int status = FS_ERROR_CORRUPT;
    if (readHeader(fd, h)) {
        status = headerStatus(h);
        // A server still writing its header writes its magic last.
        if (h.magic.load(std::memory_order_relaxed) == 0) status = FS_ERROR_NOT_FOUND;
    }
    if (status == FS_OK) {
        page = mmap(nullptr, headerBytes, PROT_READ, MAP_SHARED, fd, 0);
        if (page == MAP_FAILED) {
            page = nullptr;
            status = FS_ERROR_NO_MEMORY;
        }
    }
    if (status != FS_OK) close();
    return status;
}

void SegmentView::close() {
    if (page) munmap(page, headerBytes);
    if (fd >= 0) ::close(fd);
    page = nullptr;
    fd = -1;
}

int SegmentView::header(Header& copy) const {
    if (!readHeader(fd, copy)) return FS_ERROR_CORRUPT;
    return headerStatus(copy);
}

bool SegmentView::serverAlive() const {
    Header h;
    return isOpen() && header(h) == FS_OK && isLiveServer(h);
}

// A seqlock read through the descriptor. The kernel confirms the slot's count
// before and after the copy as one atomic read each (FUTEX_CMP_REQUEUE, see
// wordIs), so the copy between them saw the slot unchanged; the fences keep
// the copy between the two reads of the count, also where the processor
// would reorder reads.
int SegmentView::copyNewest(void* buffer, std::size_t capacity, fs_frame& out) const {
    int unfinished = 0;
    const auto giveUp = std::chrono::steady_clock::now() + maxRewrittenFor;
    while (std::chrono::steady_clock::now() < giveUp) {
        Header h;
        int status = header(h);
        if (status != FS_OK) return status;
        if (h.frameCount.load(std::memory_order_relaxed) == 0) return FS_ERROR_NO_FRAME;
        const uint32_t index = h.latestSlot.load(std::memory_order_relaxed) & 1;
        const uint64_t sequence = h.slots[index].sequence.load(std::memory_order_relaxed);
        if (sequence & 1) {  // being written: the server moves on to the other slot
            if (++unfinished >= maxUnfinishedLooks) break;
            std::this_thread::yield();
            continue;
        }
        const void* word = sequenceWord(mapped()->slots[index]);
        const auto count = static_cast<uint32_t>(sequence);
        WordIs now = wordIs(word, count);
        if (now == WordIs::gone) return FS_ERROR_CORRUPT;
        if (now == WordIs::different) continue;
        std::atomic_thread_fence(std::memory_order_seq_cst);

        // The slot as it is under the confirmed count.
        status = header(h);
        uint64_t fileSize = 0;
        if (status != FS_OK) return status;
        if (!fileBytes(fd, fileSize)) return FS_ERROR_CORRUPT;
        fs_frame frame{};
        uint64_t offset = 0;
        const bool whole = describeSlot(h, index, fileSize, frame, offset);
        const bool fits = whole && buffer && frame.bytes <= capacity;
        // A short read: the file was cut short since its size was asked.
        if (fits && !readExactly(fd, buffer, frame.bytes, offset)) return FS_ERROR_CORRUPT;

        std::atomic_thread_fence(std::memory_order_seq_cst);
        now = wordIs(word, count);
        if (now == WordIs::gone) return FS_ERROR_CORRUPT;
        if (now == WordIs::different) continue;  // rewritten meanwhile: what was read may be mixed
        if (!whole) return FS_ERROR_CORRUPT;     // unchanged, and impossible
        out = frame;
        return fits ? FS_OK : FS_ERROR_BUFFER_TOO_SMALL;
    }
    return FS_ERROR_CORRUPT;
}

int SegmentView::frameSignal(uint32_t& signal) const {
    if (!readExactly(fd, &signal, sizeof signal, offsetof(Header, frameSignal))) return FS_ERROR_CORRUPT;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return FS_OK;
}

int SegmentView::waitWhileSignal(uint32_t expected, std::chrono::nanoseconds timeout) const {
    switch (waitWhile(&mapped()->frameSignal, expected, timeout)) {
        case WordWait::woken: return FS_OK;
        case WordWait::timedOut: return FS_ERROR_TIMED_OUT;
        case WordWait::gone: break;
    }
    return FS_ERROR_CORRUPT;
}

}  // namespace frameshare
