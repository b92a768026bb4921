#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

struct fs_reader;

namespace frameshare {

// What a listing tells about one live server.
struct ServerInfo {
    std::string name;
    int width = 0;   // of the newest frame; 0 before the first
    int height = 0;
    uint64_t frameCount = 0;  // frames published so far
    uint64_t lost = 0;        // frames its source lost, as of the newest frame
    int32_t ownerPid = 0;
    std::string location;  // where its frames come from; "" when not given
};

// One frame as copied out of a server.
struct Frame {
    int width = 0;
    int height = 0;
    int rowBytes = 0;  // always 4 * width: rows are packed
    bool flipped = false;  // true: row 0 is the top of the picture; false: the bottom (OpenGL's order)
    uint64_t frameNumber = 0;  // the server's publish count, from 1
    uint64_t timestampNs = 0;  // CLOCK_MONOTONIC when published
    uint64_t captureNs = 0;    // CLOCK_MONOTONIC when captured (published, for sources without capture times)
    uint64_t captureRealtimeNs = 0;  // the capture on CLOCK_REALTIME
    uint64_t number = 0;  // the source's own frame number (a camera's, from 1 per stream)
    uint64_t lost = 0;    // frames the source lost before this one
    std::vector<uint8_t> pixels;  // RGBA
};

// Reads the frames of one named server, from any process of the same user:
// the C++ face of libframeshare (frameshare.h), for our own tools and tests.
// One thread at a time.
class Reader {
public:
    enum class Status { frame, timedOut, serverGone, notOpen };

    Reader() = default;
    ~Reader() { close(); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Every live server of this user, sorted by name.
    static std::vector<ServerInfo> listServers();

    // False when no live server has that name; `status` then holds
    // libframeshare's reason (fs_strerror tells it).
    bool open(const std::string& name);
    void close();
    bool isOpen() const { return reader != nullptr; }
    int lastStatus() const { return status; }

    // Frames published so far.
    uint64_t frameCount() const;
    // The process that publishes to the open server (0 when none is open):
    // a reader that expects a server of its own program, or of a child it
    // started, checks it is reading that one.
    int32_t ownerPid() const;
    bool serverAlive() const;

    // Copies the newest frame once one newer than `lastSeen` (a publish
    // count) exists, waiting at most `timeout`. Pass 0 for "any frame".
    Status waitForFrame(uint64_t lastSeen, std::chrono::milliseconds timeout, Frame& out);
    // Copies the newest frame without waiting; false before the first one.
    bool copyNewest(Frame& out);

private:
    fs_reader* reader = nullptr;
    int status = 0;
};

}  // namespace frameshare
