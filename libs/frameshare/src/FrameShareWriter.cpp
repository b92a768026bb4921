/*
 * Publishes frames through a shared memory segment with two slots, written in turn so that the
 * newest whole frame stays readable while the next is copied. create() claims the name, removing a
 * dead server's file if one is in the way, and fills the header. Each publish marks the other slot
 * as being written, grows the file if the frame does not fit, copies the pixels, ends the mark and
 * only then points readers to the slot and wakes them. Readers take no lock; the slot's sequence
 * count tells them of an overwrite.
 */
#include "FrameShareWriter.h"

#include <cerrno>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FrameShareFile.h"
#include "FrameShareFutex.h"
#include "FrameShareNames.h"

namespace frameshare {

namespace {
constexpr uint64_t pageBytes = 4096;

// Rounds up to whole pages: 1 and 4096 both give 4096, 4097 gives 8192.
uint64_t roundUpToPage(uint64_t n) { return (n + pageBytes - 1) / pageBytes * pageBytes; }

// What holds a name that could not be created.
enum class Holder { nothing, leftover, live, stranger, unreadable };

// A leftover is a regular file of this user's that no live server owns any
// more (its process died, or died before it finished writing the header).
Holder holderOf(const std::string& shmName, int& error) {
    const SegmentFile found = openSegmentFile(shmName);
    switch (found.kind) {
        case SegmentFile::Kind::missing: return Holder::nothing;
        case SegmentFile::Kind::tooShort: return Holder::leftover;
        case SegmentFile::Kind::notOurs: return Holder::stranger;
        case SegmentFile::Kind::unreadable: error = found.error; return Holder::unreadable;
        case SegmentFile::Kind::segment: break;
    }
    Header existing;
    const bool live = readHeader(found.fd, existing) && isLiveServer(existing);
    ::close(found.fd);
    return live ? Holder::live : Holder::leftover;
}

void fillHeader(Header* h, const std::string& name) {
    new (h) Header();
    h->version = version;
    h->headerBytes = static_cast<uint32_t>(headerBytes);
    h->pixelFormat = pixelFormatRGBA;
    std::strncpy(h->name, name.c_str(), maxNameBytes);
    h->ownerPid = static_cast<int32_t>(getpid());
    h->state.store(stateLive);
    h->segmentBytes.store(headerBytes);
    // Written last, with release order: a reader that still finds 0 here reports that there is no
    // such server instead of using half a header.
    h->magic.store(magic, std::memory_order_release);
}
}  // namespace

bool Writer::create(const std::string& requestedName, std::string& error) {
    close();
    const std::string stored = storedName(requestedName);
    const std::string path = segmentName(stored);
    int fd = -1, openError = 0, lookError = 0;
    Holder holder = Holder::nothing;
    // Once more after a leftover was removed, or vanished meanwhile.
    for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
        // O_EXCL makes taking the name atomic: of two servers starting together, one gets the file
        // and the other EEXIST.
        fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        openError = errno;
        if (fd >= 0 || openError != EEXIST) break;
        holder = holderOf(path, lookError);
        if (holder == Holder::leftover) shm_unlink(path.c_str());
        else if (holder != Holder::nothing) break;
    }
    if (fd < 0) {
        const std::string file = segmentPath(path);
        refused = Refusal::failed;
        if (openError != EEXIST) {
            error = "cannot create shared memory " + path + ": " + std::strerror(openError);
        } else if (holder == Holder::live) {
            refused = Refusal::live;
            error = "a server named \"" + stored + "\" is already running";
        } else if (holder == Holder::stranger) {
            refused = Refusal::held;
            error = "\"" + stored + "\" is held by " + describeOccupant(file) + " (" + file +
                    "), which is no frame server; remove it (as that account or root: rm " + file + ")";
        } else if (holder == Holder::unreadable) {
            error = "cannot look at " + file + ", which holds the name \"" + stored + "\": " + std::strerror(lookError);
        } else {
            error = "cannot create shared memory " + path + ": " + std::strerror(openError);
        }
        return false;
    }
    // A new shared memory object has length 0, and touching a mapped page beyond the end of the
    // file raises SIGBUS, so it is sized before it is mapped.
    if (ftruncate(fd, headerBytes) != 0 || !segment.adopt(fd, headerBytes)) {
        refused = Refusal::failed;
        error = "cannot size shared memory " + path + ": " + std::strerror(errno);
        segment.close();
        shm_unlink(path.c_str());
        return false;
    }
    refused = Refusal::none;
    fillHeader(segment.header(), stored);
    name = stored;
    shmName = path;
    return true;
}

void Writer::close() {
    if (!segment.isOpen()) return;
    Header* h = segment.header();
    // The state is stored before the signal changes, so a reader woken by the signal finds the
    // server closed rather than going back to sleep.
    h->state.store(stateClosed, std::memory_order_release);
    h->frameSignal.fetch_add(1, std::memory_order_release);
    wakeAll(h->frameSignal);
    // Unlink only our own segment: a later server may have taken the name
    // over after a crash left ours behind.
    struct stat ours, named;
    const std::string file = segmentPath(shmName);
    // Inode and device together identify a file; lstat looks at the name itself, not at a link's
    // target. The descriptor must still be open for this.
    if (fstat(segment.descriptor(), &ours) == 0 && lstat(file.c_str(), &named) == 0 && ours.st_ino == named.st_ino &&
        ours.st_dev == named.st_dev)
        shm_unlink(shmName.c_str());
    segment.close();
    name.clear();
    shmName.clear();
}

void Writer::setLocation(const std::string& location) {
    if (!segment.isOpen()) return;
    char* field = segment.header()->location;
    std::strncpy(field, location.c_str(), maxLocationBytes);
    field[maxLocationBytes] = '\0';
}

uint64_t Writer::getFrameCount() const {
    return segment.isOpen() ? segment.header()->frameCount.load(std::memory_order_acquire) : 0;
}

bool Writer::reserve(uint32_t index, uint64_t bytes) {
    if (segment.header()->slots[index].capacity.load(std::memory_order_relaxed) >= bytes) return true;
    Header* h = segment.header();
    // Fresh room at the end: the old region may still be read by a reader
    // that mapped the smaller segment, and the file never shrinks under it.
    const uint64_t offset = h->segmentBytes.load(std::memory_order_relaxed);
    // A first 640 x 480 frame needs 1228800 bytes, exactly 300 pages, so segmentBytes grows by
    // that much. A larger frame later gets another region, and the slot's earlier one is not used
    // again.
    const uint64_t capacity = roundUpToPage(bytes);
    if (ftruncate(segment.descriptor(), static_cast<off_t>(offset + capacity)) != 0) return false;
    // On failure the slot and segmentBytes keep their old values, so the next attempt starts from
    // the same offset.
    if (!segment.remap()) return false;
    h = segment.header();  // the mapping has moved
    h->slots[index].offset.store(offset, std::memory_order_relaxed);
    h->slots[index].capacity.store(capacity, std::memory_order_relaxed);
    h->segmentBytes.store(offset + capacity, std::memory_order_release);
    return true;
}

bool Writer::publish(const uint8_t* rgba, int width, int height, int rowBytes, bool flipped, const Capture& capture) {
    return publishFrame(rgba, Picture{width, height, rowBytes, width, height}, flipped, capture);
}

bool Writer::publishInFrame(const uint8_t* rgba, int width, int height, int rowBytes, int frameWidth,
                            int frameHeight, bool flipped, const Capture& capture) {
    if (width > frameWidth || height > frameHeight) return false;
    return publishFrame(rgba, Picture{width, height, rowBytes, frameWidth, frameHeight}, flipped, capture);
}

bool Writer::publishFrame(const uint8_t* rgba, const Picture& p, bool flipped, const Capture& capture) {
    if (!segment.isOpen() || !rgba || p.width <= 0 || p.height <= 0 || p.rowBytes < 4 * p.width) return false;
    // In 64 bits these products cannot wrap, as each side is below 2^31. The slot stores its row
    // length in 32 bits, hence the separate limit on packedRow.
    const uint64_t packedRow = 4ull * static_cast<uint64_t>(p.frameWidth);
    const uint64_t pictureRow = 4ull * static_cast<uint64_t>(p.width);
    const uint64_t bytes = packedRow * static_cast<uint64_t>(p.frameHeight);
    if (packedRow > UINT32_MAX || bytes > maxFrameBytes) return false;

    Header* h = segment.header();
    const uint64_t count = h->frameCount.load(std::memory_order_relaxed);
    // The slot that is not the newest: frames go to 0, 1, 0, 1 and so on. Before the first frame
    // latestSlot means nothing yet.
    const uint32_t index = count == 0 ? 0 : 1 - h->latestSlot.load(std::memory_order_relaxed);
    Slot* slot = &h->slots[index];

    const uint64_t sequence = slot->sequence.load(std::memory_order_relaxed);
    // An odd count marks the slot as being written: 4, then 5 during the copy, then 6. The fence
    // keeps the writes below from showing before the odd count, so a reader that caught some of
    // them sees the count changed.
    slot->sequence.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    const uint64_t offsetBefore = slot->offset.load(std::memory_order_relaxed);
    if (!reserve(index, bytes)) {
        // The count must be even again, or the next publish would start from an odd one and show
        // the slot as finished during its copy. latestSlot and frameCount are untouched, so
        // readers keep the previous frame.
        slot->sequence.store(sequence + 2, std::memory_order_release);
        return false;
    }
    h = segment.header();  // reserving may have moved the mapping
    slot = &h->slots[index];
    const uint64_t offset = slot->offset.load(std::memory_order_relaxed);
    // A fresh region is all zeros (the file grew for it); otherwise the slot
    // holds zeros around the picture only if its last frame had our shape.
    const Shape shape{p.width, p.height, p.frameWidth, p.frameHeight};
    const bool paddingClean = offset != offsetBefore || zeroAround[index] == shape;
    unsigned char* out = segment.bytes() + offset;
    if (pictureRow == packedRow && static_cast<uint64_t>(p.rowBytes) == packedRow) {
        std::memcpy(out, rgba, pictureRow * static_cast<uint64_t>(p.height));
    } else {
        for (int y = 0; y < p.height; ++y) {
            unsigned char* row = out + packedRow * y;
            // Only pictureRow bytes are taken per row, so the source needs no padding after its
            // last row.
            std::memcpy(row, rgba + static_cast<std::size_t>(p.rowBytes) * y, pictureRow);
            if (!paddingClean) std::memset(row + pictureRow, 0, packedRow - pictureRow);
        }
    }
    // For a 640 x 480 picture in a 1280 x 720 frame, each row above got 2560 zero bytes on its
    // right, and 240 rows of 5120 bytes are cleared here.
    if (!paddingClean && p.frameHeight > p.height)
        std::memset(out + packedRow * p.height, 0, packedRow * static_cast<uint64_t>(p.frameHeight - p.height));
    zeroAround[index] = shape;

    slot->width.store(static_cast<uint32_t>(p.frameWidth), std::memory_order_relaxed);
    slot->height.store(static_cast<uint32_t>(p.frameHeight), std::memory_order_relaxed);
    slot->rowBytes.store(static_cast<uint32_t>(packedRow), std::memory_order_relaxed);
    slot->flipped.store(flipped ? 1 : 0, std::memory_order_relaxed);
    slot->frameNumber.store(count + 1, std::memory_order_relaxed);
    const uint64_t publishedNs = monotonicNs();
    slot->timestampNs.store(publishedNs, std::memory_order_relaxed);
    const bool given = capture.number != 0;
    SlotCapture& c = h->captures[index];
    c.monotonicNs.store(given ? capture.monotonicNs : publishedNs, std::memory_order_relaxed);
    c.realtimeNs.store(given ? capture.realtimeNs : realtimeOf(publishedNs),
                       std::memory_order_relaxed);
    c.number.store(given ? capture.number : count + 1, std::memory_order_relaxed);
    c.lost.store(given ? capture.lost : 0, std::memory_order_relaxed);
    slot->sequence.store(sequence + 2, std::memory_order_release);

    // The order matters: the slot index precedes the count, so a reader that sees the first frame
    // counted finds its slot, and the signal comes last, so a waiter that sees it change finds the
    // new count in the header.
    h->latestSlot.store(index, std::memory_order_release);
    h->frameCount.store(count + 1, std::memory_order_release);
    h->frameSignal.fetch_add(1, std::memory_order_release);
    wakeAll(h->frameSignal);
    return true;
}

}  // namespace frameshare
