// The reading side of the frame servers (layout: FrameShareLayout.h), behind
// the C interface of frameshare.h.
#include "frameshare.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FrameShareLayout.h"
#include "FrameShareNames.h"
#include "FrameShareSegment.h"

using namespace frameshare;

// The handle behind the C interface. It outlives its segment: after a failed fs_reopen the segment
// is closed, but the name remains for another try. lastRead is 0 until a frame is read, which
// works because publish indexes count from 1.
struct fs_reader {
    Segment segment;
    std::string name;      // as stored by servers
    uint64_t lastRead = 0;  // publish index of the last frame read
};

// The extra byte is for the NUL: fs_list_servers copies at most maxNameBytes or maxLocationBytes
// into zeroed arrays, so the last byte stays zero.
static_assert(FS_NAME_BYTES == maxNameBytes + 1 && FS_PLACE_BYTES == maxLocationBytes + 1,
              "the C interface holds what the layout holds");

namespace {

// How often a waiting reader looks at the server's liveness: a server whose
// process died cannot wake anyone.
constexpr std::chrono::milliseconds livenessInterval(100);
// Copies retried while the server keeps rewriting the slot under us.
constexpr int maxCopyAttempts = 1000;

// Why a mapped segment cannot be read, or FS_OK.
int checkHeader(const Segment& segment) {
    struct stat info;
    if (fstat(segment.descriptor(), &info) != 0) return FS_ERROR_ACCESS;
    // Another user's segment is refused before anything in its header is read.
    if (info.st_uid != geteuid()) return FS_ERROR_ACCESS;
    const Header* h = segment.header();
    // Acquire keeps the header reads below from moving ahead of this one, so the fields are looked
    // at only after the magic.
    const uint32_t m = h->magic.load(std::memory_order_acquire);
    if (m == 0) return FS_ERROR_NOT_FOUND;  // a server still writing its header
    if (m != magic) return FS_ERROR_CORRUPT;
    // Tested before the size and pixel format, so a segment of another layout is reported as a
    // version mismatch and not as corrupt.
    if (h->version != version) return FS_ERROR_VERSION;
    if (h->headerBytes != headerBytes || h->pixelFormat != pixelFormatRGBA) return FS_ERROR_CORRUPT;
    return FS_OK;
}

int openSegment(Segment& segment, const std::string& segmentPath) {
    if (!segment.open(segmentPath, false)) {
        switch (segment.openErrno()) {
            case 0: return FS_ERROR_CORRUPT;  // shorter than a header
            case ENOENT: return FS_ERROR_NOT_FOUND;
            case EACCES:
            case EPERM: return FS_ERROR_ACCESS;
            default: return FS_ERROR_ACCESS;
        }
    }
    const int status = checkHeader(segment);
    // A refused segment is closed here, so isOpen() on a reader's segment means that its header
    // passed the checks.
    if (status != FS_OK) segment.close();
    return status;
}

// The newest frame's description and pixels (into buffer when it fits),
// checked against the seqlock: a copy the server overwrote is taken again.
int copyNewest(Segment& segment, void* buffer, size_t capacity, fs_frame* out) {
    // A segment cut short or overwritten by someone else than its server.
    struct stat info;
    if (fstat(segment.descriptor(), &info) != 0) return FS_ERROR_SERVER_GONE;
    // The size is tested first because touching a mapped page beyond the end of the file raises
    // SIGBUS.
    if (static_cast<uint64_t>(info.st_size) < headerBytes || segment.header()->magic.load() != magic)
        return FS_ERROR_CORRUPT;
    // Each continue below uses up one attempt, so a slot that never settles ends in an error and
    // not in an endless loop.
    for (int attempt = 0; attempt < maxCopyAttempts; ++attempt) {
        const Header* h = segment.header();
        if (h->frameCount.load(std::memory_order_acquire) == 0) return FS_ERROR_NO_FRAME;
        // The mask keeps the index at 0 or 1, whatever the shared memory holds.
        const uint32_t index = h->latestSlot.load(std::memory_order_acquire) & 1;
        const Slot& slot = h->slots[index];
        // The sequence is odd while the slot is being written and has changed if a write came in
        // between. If it is 8 here and 10 after the copy, the copy may mix two frames and is
        // dropped.
        const uint64_t before = slot.sequence.load(std::memory_order_acquire);
        if (before & 1) {
            std::this_thread::yield();
            continue;
        }
        const uint64_t width = slot.width.load(std::memory_order_relaxed);
        const uint64_t height = slot.height.load(std::memory_order_relaxed);
        const uint64_t rowBytes = slot.rowBytes.load(std::memory_order_relaxed);
        const uint64_t offset = slot.offset.load(std::memory_order_relaxed);
        const uint64_t bytes = rowBytes * height;
        // Values read mid-write can be anything: check them before touching memory.
        if (rowBytes != 4 * width || bytes > slot.capacity.load(std::memory_order_relaxed) || offset < headerBytes ||
            width == 0 || height == 0)
            continue;
        // Filled in privately and handed out only once the sequence is confirmed, so the caller
        // never sees a torn description.
        fs_frame frame{};
        frame.width = static_cast<uint32_t>(width);
        frame.height = static_cast<uint32_t>(height);
        frame.stride = static_cast<uint32_t>(rowBytes);
        frame.bytes = static_cast<size_t>(bytes);
        frame.top_first = slot.flipped.load(std::memory_order_relaxed) != 0;
        frame.publish_index = slot.frameNumber.load(std::memory_order_relaxed);
        const uint64_t publishedNs = slot.timestampNs.load(std::memory_order_relaxed);
        frame.publish_ns = publishedNs;
        const SlotCapture& capture = h->captures[index];
        frame.number = capture.number.load(std::memory_order_relaxed);
        // A frame number of 0 means that the slot has no capture record. The publish index and
        // time then stand in for it, and lost keeps the 0 it was initialised with.
        if (frame.number != 0) {
            frame.lost = capture.lost.load(std::memory_order_relaxed);
            frame.capture_ns = capture.monotonicNs.load(std::memory_order_relaxed);
            frame.capture_realtime_ns = capture.realtimeNs.load(std::memory_order_relaxed);
        } else {  // a server of the first layout: its publish time and count
            frame.number = frame.publish_index;
            frame.capture_ns = publishedNs;
            frame.capture_realtime_ns = realtimeOf(publishedNs);
        }
        // A missing or short buffer skips only the pixels. The sequence is still checked, so the
        // size reported with FS_ERROR_BUFFER_TOO_SMALL belongs to one whole frame.
        if (buffer && bytes <= capacity) {
            // The writer only grows the segment; a file cut short under us
            // (not by a server) would fault the copy, so its size is asked.
            if (fstat(segment.descriptor(), &info) != 0) return FS_ERROR_SERVER_GONE;
            if (offset + bytes > static_cast<uint64_t>(info.st_size)) return FS_ERROR_CORRUPT;
            // The file can have grown since it was mapped. After a remap the attempt starts over,
            // because the header and slot references taken above may point into the old mapping.
            if (offset + bytes > segment.mappedBytes()) {
                if (!segment.remap()) return FS_ERROR_CORRUPT;
                continue;
            }
            std::memcpy(buffer, segment.bytes() + offset, bytes);
        }
        // Keeps the reads of the description and pixels ahead of the second look at the sequence;
        // without the fence, that look could happen first and miss an overwrite.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (slot.sequence.load(std::memory_order_relaxed) != before) continue;
        if (out) *out = frame;
        return buffer && bytes <= capacity ? FS_OK : FS_ERROR_BUFFER_TOO_SMALL;
    }
    return FS_ERROR_CORRUPT;  // never a whole copy: the slot is torn for good
}

// Gives the next sleep, at most 100 ms so that liveness is looked at regularly. The cast drops
// fractions, so 1 ms is added: 40.6 ms left gives 41, and 250 ms left gives 100. With less than a
// millisecond left, or the deadline past, the result is 1 or lower, which fs_read takes as timed
// out.
std::chrono::milliseconds nextWait(int timeoutMs, std::chrono::steady_clock::time_point deadline) {
    if (timeoutMs < 0) return livenessInterval;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return std::min(left + std::chrono::milliseconds(1), livenessInterval);
}

}  // namespace

extern "C" {

const char* fs_strerror(int status) {
    switch (status) {
        case FS_OK: return "success";
        case FS_ERROR_NOT_FOUND: return "no live frame server has that name";
        case FS_ERROR_ACCESS: return "the frame server's segment belongs to another user or cannot be read";
        case FS_ERROR_TIMED_OUT: return "no new frame came within the time-out";
        case FS_ERROR_SERVER_GONE: return "the frame server closed or its process ended";
        case FS_ERROR_VERSION: return "the frame server uses a layout this library does not know";
        case FS_ERROR_CORRUPT: return "the frame server's segment is truncated or corrupt";
        case FS_ERROR_BUFFER_TOO_SMALL: return "the buffer is too small for the frame";
        case FS_ERROR_NO_FRAME: return "the frame server has published no frame yet";
        case FS_ERROR_INVALID: return "invalid argument";
        case FS_ERROR_NO_MEMORY: return "out of memory";
        default: return "unknown frameshare status";
    }
}

int fs_list_servers(fs_server_info** servers, size_t* count) {
    if (!servers || !count) return FS_ERROR_INVALID;
    *servers = nullptr;
    *count = 0;
    std::vector<fs_server_info> found;
    // A folder that cannot be opened gives an empty list and FS_OK, the same as no servers.
    if (DIR* folder = opendir(segmentFolder)) {
        while (const dirent* entry = readdir(folder)) {
            if (!isSegmentFile(entry->d_name)) continue;
            Segment segment;
            // Segments that cannot be opened, belong to another user or have lost their server are
            // passed over, so one bad file does not fail the whole listing.
            if (openSegment(segment, std::string("/") + entry->d_name) != FS_OK || !segment.serverAlive()) continue;
            const Header* h = segment.header();
            fs_server_info info{};
            std::memcpy(info.name, h->name, strnlen(h->name, maxNameBytes));
            std::memcpy(info.place, h->location, strnlen(h->location, maxLocationBytes));
            info.frames = h->frameCount.load(std::memory_order_acquire);
            info.owner_pid = h->ownerPid;
            fs_frame newest;
            // With no buffer, FS_ERROR_BUFFER_TOO_SMALL is the good outcome: it means newest was
            // filled in. On another status, such as no frame yet, the size and loss count stay 0.
            if (copyNewest(segment, nullptr, 0, &newest) == FS_ERROR_BUFFER_TOO_SMALL) {
                info.width = newest.width;
                info.height = newest.height;
                info.lost = newest.lost;
            }
            found.push_back(info);
        }
        closedir(folder);
    }
    std::sort(found.begin(), found.end(),
              [](const fs_server_info& a, const fs_server_info& b) { return std::strcmp(a.name, b.name) < 0; });
    if (found.empty()) return FS_OK;
    // Allocated with malloc to match the free in fs_free_servers; the entries are plain data, so
    // they need no constructors or destructors.
    auto* list = static_cast<fs_server_info*>(std::malloc(found.size() * sizeof(fs_server_info)));
    if (!list) return FS_ERROR_NO_MEMORY;
    std::copy(found.begin(), found.end(), list);
    *servers = list;
    *count = found.size();
    return FS_OK;
}

void fs_free_servers(fs_server_info* servers) { std::free(servers); }

int fs_open(const char* name, fs_reader** reader) {
    if (!reader) return FS_ERROR_INVALID;
    *reader = nullptr;
    if (!name || !*name) return FS_ERROR_INVALID;
    auto* r = new (std::nothrow) fs_reader;
    if (!r) return FS_ERROR_NO_MEMORY;
    // The name is kept in the form servers store, because fs_reopen compares it with the one in
    // the header.
    r->name = storedName(name);
    // A new reader has no open segment yet, so opening and reopening share one path; on failure
    // the reader is deleted and the caller keeps NULL.
    const int status = fs_reopen(r);
    if (status != FS_OK) {
        delete r;
        return status;
    }
    *reader = r;
    return FS_OK;
}

int fs_reopen(fs_reader* reader) {
    if (!reader) return FS_ERROR_INVALID;
    reader->segment.close();
    // A new segment counts its frames from the start; an old, higher index would make fs_read
    // ignore them.
    reader->lastRead = 0;
    const int status = openSegment(reader->segment, segmentName(reader->name));
    if (status != FS_OK) return status;
    // Finding a segment at the path derived from the name is not enough: its header must carry the
    // same name and its server must be alive, or the reader is left closed.
    if (std::strncmp(reader->segment.header()->name, reader->name.c_str(), maxNameBytes + 1) != 0 ||
        !reader->segment.serverAlive()) {
        reader->segment.close();
        return FS_ERROR_NOT_FOUND;
    }
    return FS_OK;
}

void fs_close(fs_reader* reader) { delete reader; }

// Leaves lastRead alone, so a later fs_read can still deliver the same frame as new.
int fs_copy_newest(fs_reader* reader, void* buffer, size_t capacity, fs_frame* frame) {
    if (!reader) return FS_ERROR_INVALID;
    if (!reader->segment.isOpen()) return FS_ERROR_SERVER_GONE;
    return copyNewest(reader->segment, buffer, capacity, frame);
}

int fs_read(fs_reader* reader, int timeoutMs, void* buffer, size_t capacity, fs_frame* frame) {
    if (!reader) return FS_ERROR_INVALID;
    if (!reader->segment.isOpen()) return FS_ERROR_SERVER_GONE;
    // A negative time-out is raised to 0 here only to give a valid deadline; nextWait ignores the
    // deadline in that case.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        Header* h = reader->segment.header();
        // Read before the frame count on purpose. If a frame is published after the count is
        // checked, the signal no longer matches this value when waitWhile gets it, so the wake-up
        // is not missed.
        const uint32_t signal = h->frameSignal.load(std::memory_order_acquire);
        // With lastRead at 7 and a count of 10, the newest frame is copied and lastRead becomes
        // 10; frames 8 and 9 are skipped.
        if (h->frameCount.load(std::memory_order_acquire) > reader->lastRead) {
            fs_frame newest;
            const int status = copyNewest(reader->segment, buffer, capacity, &newest);
            // The description is passed on for a short buffer too, but lastRead stays as it was,
            // so the caller can retry with a larger buffer and get a frame at once.
            if (frame && (status == FS_OK || status == FS_ERROR_BUFFER_TOO_SMALL)) *frame = newest;
            if (status == FS_OK && newest.publish_index > reader->lastRead) {
                reader->lastRead = newest.publish_index;
                return FS_OK;
            }
            // Having no frame yet is a reason to wait, as is a copy that turned out no newer than
            // lastRead; other failures go to the caller.
            if (status != FS_OK && status != FS_ERROR_NO_FRAME) return status;
        }
        // Asked only after looking for a frame, so the last frame of a server that has died is
        // still delivered.
        if (!reader->segment.serverAlive()) return FS_ERROR_SERVER_GONE;
        const std::chrono::milliseconds wait = nextWait(timeoutMs, deadline);
        // A zero time-out leaves after one look. A negative one never leaves here, because its
        // wait is 100 ms each time.
        if (timeoutMs == 0 || wait.count() <= 1) return FS_ERROR_TIMED_OUT;
        waitWhile(reader->segment.header()->frameSignal, signal, wait);
    }
}

int fs_status_of(const fs_reader* reader) {
    if (!reader) return FS_ERROR_INVALID;
    // A reader left closed by a failed fs_reopen counts as gone, the same as one whose server
    // died.
    return reader->segment.isOpen() && reader->segment.serverAlive() ? FS_OK : FS_ERROR_SERVER_GONE;
}

// The text belongs to the reader and is valid until fs_close; reopening does not change it.
const char* fs_name(const fs_reader* reader) { return reader ? reader->name.c_str() : ""; }

int32_t fs_owner_pid(const fs_reader* reader) {
    // 0 stands for no process: a null reader or a closed segment.
    return reader && reader->segment.isOpen() ? reader->segment.header()->ownerPid : 0;
}

uint64_t fs_frames_published(const fs_reader* reader) {
    return reader && reader->segment.isOpen() ? reader->segment.header()->frameCount.load(std::memory_order_acquire)
                                              : 0;
}

}  // extern "C"
