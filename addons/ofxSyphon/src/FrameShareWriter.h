#pragma once

#include <cstdint>
#include <string>

#include "FrameShareSegment.h"

namespace frameshare {

// The server side of one named frame server. Publishing copies the frame into
// shared memory and wakes the readers; it never waits for them.
// Used from one thread at a time.
class Writer {
public:
    Writer() = default;
    ~Writer() { close(); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Creates the segment, visible to readers at once. A leftover of a dead
    // process under the same name is replaced; a live server of that name is
    // not, and then `error` says why.
    bool create(const std::string& name, std::string& error);
    // Marks the server closed, wakes its readers and removes its segment.
    void close();

    bool isOpen() const { return segment.isOpen(); }
    const std::string& getName() const { return name; }
    uint64_t getFrameCount() const;

    // One new frame from RGBA rows `rowBytes` apart (at least 4 * width).
    bool publish(const uint8_t* rgba, int width, int height, int rowBytes, bool flipped);

private:
    // Makes the slot's region at least `bytes` long. It may remap the
    // segment, so no pointer into it survives the call.
    bool reserve(uint32_t index, uint64_t bytes);

    Segment segment;
    std::string name;
    std::string segmentPath;
};

}  // namespace frameshare
