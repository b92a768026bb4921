#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "FrameShareSegment.h"

namespace frameshare {

// What a listing tells about one live server.
struct ServerInfo {
    std::string name;
    int width = 0;   // of the newest frame; 0 before the first
    int height = 0;
    uint64_t frameCount = 0;  // frames published so far
    int32_t ownerPid = 0;
    std::string location;  // where its frames come from; "" when not given
};

// One frame as copied out of a server.
struct Frame {
    int width = 0;
    int height = 0;
    int rowBytes = 0;  // always 4 * width: rows are packed
    bool flipped = false;  // true: row 0 is the top of the picture; false: the bottom (OpenGL's order)
    uint64_t frameNumber = 0;  // counts from 1 per server
    uint64_t timestampNs = 0;  // CLOCK_MONOTONIC when published
    std::vector<uint8_t> pixels;  // RGBA
};

// Reads the frames of one named server, from any process of the same user.
class Reader {
public:
    enum class Status { frame, timedOut, serverGone, notOpen };

    // Every live server on this machine, sorted by name.
    static std::vector<ServerInfo> listServers();

    // False when no live server has that name.
    bool open(const std::string& name);
    void close() { segment.close(); }
    bool isOpen() const { return segment.isOpen(); }

    // Frames published so far, and whether the server is still live.
    uint64_t frameCount() const;
    // The process that publishes to the open server (0 when none is open):
    // a reader that expects a server of its own program, or of a child it
    // started, checks it is reading that one.
    int32_t ownerPid() const;
    bool serverAlive() const { return segment.serverAlive(); }

    // Copies the newest frame once one newer than `lastSeen` (a frame number)
    // exists, waiting at most `timeout`. Pass 0 for "any frame".
    Status waitForFrame(uint64_t lastSeen, std::chrono::milliseconds timeout, Frame& out);
    // Copies the newest frame without waiting; false before the first one.
    bool copyNewest(Frame& out);

private:
    Segment segment;
};

}  // namespace frameshare
