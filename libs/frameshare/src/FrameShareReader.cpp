/*
 * Wraps the fs_ C calls in a class that owns at most one fs_reader and copies frames into a
 * caller's Frame. Copies go through copyGrowing, which sizes the pixel buffer and fills in the
 * frame's fields on success. waitForFrame first tries the newest frame, then repeats timed reads
 * against one fixed deadline until a frame newer than `lastSeen` arrives. Reusing one Frame
 * between calls saves allocations, as its vector keeps its capacity.
 */
#include "FrameShareReader.h"

#include <algorithm>

#include "frameshare.h"

namespace frameshare {

namespace {

void describe(const fs_frame& frame, Frame& out) {
    // Trims a buffer left larger by an earlier frame, so pixels.size() equals this frame's bytes.
    out.pixels.resize(frame.bytes);
    out.width = static_cast<int>(frame.width);
    out.height = static_cast<int>(frame.height);
    out.rowBytes = static_cast<int>(frame.stride);
    out.flipped = frame.top_first != 0;
    out.frameNumber = frame.publish_index;
    out.timestampNs = frame.publish_ns;
    out.captureNs = frame.capture_ns;
    out.captureRealtimeNs = frame.capture_realtime_ns;
    out.number = frame.number;
    out.lost = frame.lost;
}

// Copies a frame with `copy` (fs_copy_newest or a read), growing the pixels
// to what it needs.
template <typename Copy>
int copyGrowing(Frame& out, Copy copy) {
    fs_frame frame{};
    int status = copy(out.pixels.data(), out.pixels.size(), &frame);
    // A too-small buffer makes the call report the size needed in `frame.bytes`. With empty
    // pixels, a 640 x 480 frame first asks for 1228800 bytes and the second call can fill them.
    // Another round is needed only if the frame grew in between; after three the error is
    // returned. On failure the pixels may be resized while the other fields keep their old values.
    for (int attempt = 0; status == FS_ERROR_BUFFER_TOO_SMALL && attempt < 3; ++attempt) {
        out.pixels.resize(frame.bytes);
        status = copy(out.pixels.data(), out.pixels.size(), &frame);
    }
    if (status == FS_OK) describe(frame, out);
    return status;
}

}  // namespace

std::vector<ServerInfo> Reader::listServers() {
    std::vector<ServerInfo> servers;
    fs_server_info* list = nullptr;
    size_t count = 0;
    // A failed listing looks the same to the caller as no servers.
    if (fs_list_servers(&list, &count) != FS_OK) return servers;
    for (size_t i = 0; i < count; ++i) {
        ServerInfo info;
        info.name = list[i].name;
        info.width = static_cast<int>(list[i].width);
        info.height = static_cast<int>(list[i].height);
        info.frameCount = list[i].frames;
        info.lost = list[i].lost;
        info.ownerPid = list[i].owner_pid;
        info.location = list[i].place;
        servers.push_back(std::move(info));
    }
    // The strings were copied into `servers` above, so nothing returned points into the freed
    // list.
    fs_free_servers(list);
    return servers;
}

bool Reader::open(const std::string& name) {
    // Releases the previous reader first, since fs_open overwrites the pointer and the old one
    // would leak.
    close();
    status = fs_open(name.c_str(), &reader);
    return status == FS_OK;
}

void Reader::close() {
    fs_close(reader);
    reader = nullptr;
}

uint64_t Reader::frameCount() const { return fs_frames_published(reader); }

int32_t Reader::ownerPid() const { return fs_owner_pid(reader); }

bool Reader::serverAlive() const { return reader && fs_status_of(reader) == FS_OK; }

bool Reader::copyNewest(Frame& out) {
    return reader && copyGrowing(out, [&](void* b, size_t n, fs_frame* f) { return fs_copy_newest(reader, b, n, f); }) ==
                         FS_OK;
}

Reader::Status Reader::waitForFrame(uint64_t lastSeen, std::chrono::milliseconds timeout, Frame& out) {
    if (!reader) return Status::notOpen;
    // The count and the copy are separate calls, so the number of the frame actually copied is
    // checked too.
    if (fs_frames_published(reader) > lastSeen && copyNewest(out) && out.frameNumber > lastSeen) return Status::frame;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Rounded up: what is left of the time-out is waited in full.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Keeps the milliseconds within an int and never negative. Once the deadline has passed
        // this is 0, which makes the round the last unless it yields a newer frame.
        const int wait = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(left.count(), 1 << 30)));
        const int status =
            copyGrowing(out, [&](void* b, size_t n, fs_frame* f) { return fs_read(reader, wait, b, n, f); });
        // A read may deliver a frame already seen: with `lastSeen` 7, frame 7 goes round again
        // with the time left, and frame 8 is returned.
        if (status == FS_OK && out.frameNumber > lastSeen) return Status::frame;
        if (status == FS_ERROR_SERVER_GONE) return Status::serverGone;
        if (status == FS_ERROR_TIMED_OUT || wait == 0) return Status::timedOut;
        // Other errors, such as a buffer still too small after copyGrowing's retries, are settled
        // by the reader's own status: timedOut while it is FS_OK, serverGone otherwise.
        if (status != FS_OK) return fs_status_of(reader) == FS_OK ? Status::timedOut : Status::serverGone;
    }
}

}  // namespace frameshare
