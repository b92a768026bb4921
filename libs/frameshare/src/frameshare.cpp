// The reading side of the frame servers (layout: FrameShareLayout.h), behind
// the C interface of frameshare.h. Segments are read through SegmentView,
// which no segment can make fault or wait; remote readers are the RTSP
// module's (FrameShareRemote.h), and every call on one is passed to it.
#include "frameshare.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <dirent.h>

#include "FrameShareFile.h"
#include "FrameShareLayout.h"
#include "FrameShareNames.h"
#include "FrameShareSegment.h"
#include "ReaderState.h"

using namespace frameshare;

// The extra byte is for the terminating zero. fs_list_servers copies at most maxNameBytes or
// maxLocationBytes into zeroed fields and writes no terminator of its own.
static_assert(FS_NAME_BYTES == maxNameBytes + 1 && FS_PLACE_BYTES == maxLocationBytes + 1,
              "the C interface holds what the layout holds");

// The header is judged on each call, but the owner's process is looked up at most once per
// livenessInterval, since fs_read asks on every pass of its loop. Between look-ups the last answer
// stands. A dead owner stays dead until fs_reopen clears ownerDead.
bool frameshare::serverGone(fs_reader& reader, const Header& h) {
    if (!isServerHeader(h) || h.state.load(std::memory_order_relaxed) != stateLive) return true;
    const auto now = std::chrono::steady_clock::now();
    if (reader.ownerDead || now - reader.ownerLooked < livenessInterval) return reader.ownerDead;
    reader.ownerLooked = now;
    reader.ownerDead = !processAlive(h.ownerPid);
    return reader.ownerDead;
}

extern "C" {

const char* fs_strerror(int status) {
    switch (status) {
        case FS_OK: return "success";
        case FS_ERROR_NOT_FOUND: return "no live frame server has that name";
        case FS_ERROR_ACCESS:
            return "the frame server's segment belongs to another user, is not a regular file, or cannot be read";
        case FS_ERROR_TIMED_OUT: return "no new frame came within the time-out";
        case FS_ERROR_SERVER_GONE: return "the frame server closed or its process ended";
        case FS_ERROR_VERSION: return "the frame server uses a layout this library does not know";
        case FS_ERROR_CORRUPT: return "the frame server's segment is truncated or corrupt";
        case FS_ERROR_BUFFER_TOO_SMALL: return "the buffer is too small for the frame";
        case FS_ERROR_NO_FRAME: return "the frame server has published no frame yet";
        case FS_ERROR_INVALID: return "invalid argument";
        case FS_ERROR_NO_MEMORY: return "out of memory";
        case FS_ERROR_AUTH: return "the RTSP server refused the user name or password";
        case FS_ERROR_UNREACHABLE: return "the RTSP server could not be reached or did not serve the stream";
        case FS_ERROR_UNSUPPORTED:
            return "not the URL of an RTSP raw mount, or RTSP cannot be read here (GStreamer or its plugins missing)";
        default: return "unknown frameshare status";
    }
}

// Both results are emptied first, so a failure, a missing folder or no live server leaves null and
// 0; the last two still give FS_OK. Segments that cannot be opened, hold no valid header or have
// no live server are left out without an error.
int fs_list_servers(fs_server_info** servers, size_t* count) {
    if (!servers || !count) return FS_ERROR_INVALID;
    *servers = nullptr;
    *count = 0;
    std::vector<fs_server_info> found;
    if (DIR* folder = opendir(segmentFolder)) {
        while (const dirent* entry = readdir(folder)) {
            if (!isSegmentFile(entry->d_name)) continue;
            SegmentView view;
            Header h;
            if (view.open(std::string("/") + entry->d_name) != FS_OK || view.header(h) != FS_OK || !isLiveServer(h))
                continue;
            fs_server_info info{};
            // The header's text may fill its field without a terminating zero, so strnlen bounds
            // the read, and the zeroed info supplies the end.
            std::memcpy(info.name, h.name, strnlen(h.name, maxNameBytes));
            std::memcpy(info.place, h.location, strnlen(h.location, maxLocationBytes));
            info.frames = h.frameCount.load(std::memory_order_relaxed);
            info.owner_pid = h.ownerPid;
            fs_frame newest{};
            // With no buffer and no capacity, "too small" is the answer hoped for: it comes with
            // the frame's description and copies no pixels. A server without a frame is still
            // listed, with width, height and lost at 0.
            if (view.copyNewest(nullptr, 0, newest) == FS_ERROR_BUFFER_TOO_SMALL) {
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
    // Returns before malloc(0), which may give null and would pass for a lack of memory.
    if (found.empty()) return FS_OK;
    auto* list = static_cast<fs_server_info*>(std::malloc(found.size() * sizeof(fs_server_info)));
    if (!list) return FS_ERROR_NO_MEMORY;
    std::copy(found.begin(), found.end(), list);
    *servers = list;
    *count = found.size();
    return FS_OK;
}

// Takes the null that an empty list gives, since free ignores it.
void fs_free_servers(fs_server_info* servers) { std::free(servers); }

int fs_open(const char* name, fs_reader** reader) {
    if (!reader) return FS_ERROR_INVALID;
    *reader = nullptr;
    if (!name || !*name) return FS_ERROR_INVALID;
    auto* r = new (std::nothrow) fs_reader;
    if (!r) return FS_ERROR_NO_MEMORY;
    // Kept in stored form because fs_reopen compares it with the name in the header.
    r->name = storedName(name);
    const int status = fs_reopen(r);
    if (status != FS_OK) {
        delete r;
        return status;
    }
    *reader = r;
    return FS_OK;
}

int fs_open_url(const char* url, int timeoutMs, fs_reader** reader) {
    if (!reader) return FS_ERROR_INVALID;
    *reader = nullptr;
    if (!url || !*url) return FS_ERROR_INVALID;
    const fs_remote_ops* ops = remoteModule();
    if (!ops) return FS_ERROR_UNSUPPORTED;
    auto* r = new (std::nothrow) fs_reader;
    if (!r) return FS_ERROR_NO_MEMORY;
    const int status = ops->open(url, timeoutMs, &r->remote);
    if (status != FS_OK) {
        delete r;
        return status;
    }
    // Set only once the open has succeeded. The other calls test remote and then go through ops
    // without checking it, so a reader with a remote must have both.
    r->ops = ops;
    r->name = ops->name(r->remote);
    *reader = r;
    return FS_OK;
}

int fs_reopen(fs_reader* reader) {
    if (!reader) return FS_ERROR_INVALID;
    if (reader->remote) return reader->ops->reopen(reader->remote);
    // The segment may now be a new server's, counting from the start: with lastRead left at 500,
    // fs_read would pass over frames 1 to 500.
    reader->lastRead = 0;
    reader->quietSignal = fs_reader::noSignal;
    reader->ownerDead = false;
    const int status = reader->view.open(segmentName(reader->name));
    if (status != FS_OK) return status;
    Header h;
    // The limit of maxNameBytes + 1 brings the terminating zero into the comparison, so a longer
    // name that merely begins alike does not match.
    if (reader->view.header(h) != FS_OK || std::strncmp(h.name, reader->name.c_str(), maxNameBytes + 1) != 0 ||
        !isLiveServer(h)) {
        // With the view closed, later reads answer FS_ERROR_SERVER_GONE instead of using the
        // rejected segment.
        reader->view.close();
        return FS_ERROR_NOT_FOUND;
    }
    return FS_OK;
}

void fs_close(fs_reader* reader) {
    if (reader && reader->remote) reader->ops->close(reader->remote);
    delete reader;
}

// Never waits and leaves lastRead alone, so a following fs_read can return the same frame again.
int fs_copy_newest(fs_reader* reader, void* buffer, size_t capacity, fs_frame* frame) {
    if (!reader) return FS_ERROR_INVALID;
    if (reader->remote) return reader->ops->copy_newest(reader->remote, buffer, capacity, frame);
    if (!reader->view.isOpen()) return FS_ERROR_SERVER_GONE;
    fs_frame newest{};
    const int status = reader->view.copyNewest(buffer, capacity, newest);
    // A buffer that is too small still gets the description, from which the caller can size the
    // next one. On other errors *frame is untouched.
    if (frame && (status == FS_OK || status == FS_ERROR_BUFFER_TOO_SMALL)) *frame = newest;
    return status;
}

// A negative timeoutMs waits without limit, 0 tries once and a positive one sets the deadline.
// Only the newest frame is returned: with lastRead at 4 and frame 7 the newest, 5 and 6 are
// skipped.
int fs_read(fs_reader* reader, int timeoutMs, void* buffer, size_t capacity, fs_frame* frame) {
    if (!reader) return FS_ERROR_INVALID;
    if (reader->remote) return reader->ops->read(reader->remote, timeoutMs, buffer, capacity, frame);
    if (!reader->view.isOpen()) return FS_ERROR_SERVER_GONE;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        uint32_t signal = 0;
        Header h;
        // Must come before the header: if a publish changes the signal from 7 to 8 after this
        // read, the wait on 7 returns at once and the next pass finds the frame.
        int status = reader->view.frameSignal(signal);
        if (status == FS_OK) status = reader->view.header(h);
        if (status != FS_OK) return status;
        if (h.frameCount.load(std::memory_order_relaxed) > reader->lastRead) {
            fs_frame newest{};
            status = reader->view.copyNewest(buffer, capacity, newest);
            if (frame && (status == FS_OK || status == FS_ERROR_BUFFER_TOO_SMALL)) *frame = newest;
            // lastRead moves only on success, so a frame refused for want of space can be read
            // again with a larger buffer. A copy no newer than lastRead is not returned, though
            // buffer and *frame have been written by then.
            if (status == FS_OK && newest.publish_index > reader->lastRead) {
                reader->lastRead = newest.publish_index;
                return FS_OK;
            }
            if (status != FS_OK && status != FS_ERROR_NO_FRAME) return status;
        }
        // Asked after the copy, so a new frame that can still be read is delivered before the
        // server is reported gone.
        if (serverGone(*reader, h)) return FS_ERROR_SERVER_GONE;
        if (timeoutMs == 0) return FS_ERROR_TIMED_OUT;
        // A process that dies wakes nobody, so even an unlimited wait sleeps in slices of
        // livenessInterval and looks at the owner again.
        std::chrono::nanoseconds wait = livenessInterval;
        if (timeoutMs > 0) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= left.zero()) return FS_ERROR_TIMED_OUT;
            wait = std::min<std::chrono::nanoseconds>(left, wait);
        }
        // Time-outs and spurious wakes need no handling here: the next pass checks the count, the
        // server and the deadline anew.
        status = reader->view.waitWhileSignal(signal, wait);
        if (status == FS_ERROR_CORRUPT) return status;
    }
}

int fs_status_of(const fs_reader* reader) {
    if (!reader) return FS_ERROR_INVALID;
    if (reader->remote) return reader->ops->status(reader->remote);
    return reader->view.serverAlive() ? FS_OK : FS_ERROR_SERVER_GONE;
}

// The text belongs to the reader and must not be used after fs_close.
const char* fs_name(const fs_reader* reader) { return reader ? reader->name.c_str() : ""; }

int32_t fs_owner_pid(const fs_reader* reader) {
    Header h;
    return reader && !reader->remote && reader->view.isOpen() && reader->view.header(h) == FS_OK ? h.ownerPid : 0;
}

// 0 can mean no frame yet, but also a null or closed reader or an unreadable header.
uint64_t fs_frames_published(const fs_reader* reader) {
    if (reader && reader->remote) return reader->ops->frames(reader->remote);
    Header h;
    return reader && reader->view.isOpen() && reader->view.header(h) == FS_OK
               ? h.frameCount.load(std::memory_order_relaxed)
               : 0;
}

}  // extern "C"
