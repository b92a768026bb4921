#pragma once

#include <cstdint>
#include <string>

#include "FrameShareSegment.h"

namespace frameshare {

// When and which frame of its source a published frame is. Number 0: the
// frame has no source numbering, and it is stamped with its publish time and
// the server's own count.
struct Capture {
    uint64_t monotonicNs = 0;
    uint64_t realtimeNs = 0;
    uint64_t number = 0;
    uint64_t lost = 0;
};

// The server side of one named frame server. Publishing copies the frame into
// shared memory and wakes the readers; it never waits for them.
// Used from one thread at a time.
class Writer {
public:
    Writer() = default;
    ~Writer() { close(); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Why the last create() failed.
    enum class Refusal {
        none,
        live,    // a live server has the name
        held,    // a file that is no frame server of this user's holds it (another
                 // account's file, a FIFO, a folder, a link...): it is left alone
        failed,  // the system refused (no room, no permission...)
    };

    // Creates the segment, visible to readers at once. A leftover of a dead
    // process under the same name (a regular file of this user's) is
    // replaced; anything else under the name is not, and then `error` says
    // why, whose it is and what to do, and refusal() which case it is.
    bool create(const std::string& name, std::string& error);
    Refusal refusal() const { return refused; }
    // Marks the server closed, wakes its readers and removes its segment.
    void close();

    bool isOpen() const { return segment.isOpen(); }
    // Says where the frames come from ("bus 1 port 2.3"); cut at 63 bytes.
    void setLocation(const std::string& location);
    const std::string& getName() const { return name; }
    uint64_t getFrameCount() const;

    // One new frame from RGBA rows `rowBytes` apart (at least 4 * width).
    bool publish(const uint8_t* rgba, int width, int height, int rowBytes, bool flipped, const Capture& capture = {});
    // One new frameWidth x frameHeight frame holding the width x height
    // picture in its first rows and columns and zeros elsewhere (the picture
    // must fit). Only the picture is copied when the slot already holds zeros
    // around a picture of the same size.
    bool publishInFrame(const uint8_t* rgba, int width, int height, int rowBytes, int frameWidth, int frameHeight,
                        bool flipped, const Capture& capture = {});

private:
    struct Picture {
        int width, height, rowBytes, frameWidth, frameHeight;
    };
    struct Shape {
        int width = 0, height = 0, frameWidth = 0, frameHeight = 0;
        bool operator==(const Shape& o) const {
            return width == o.width && height == o.height && frameWidth == o.frameWidth && frameHeight == o.frameHeight;
        }
    };
    bool publishFrame(const uint8_t* rgba, const Picture& picture, bool flipped, const Capture& capture);

    // Makes the slot's region at least `bytes` long. It may remap the
    // segment, so no pointer into it survives the call.
    bool reserve(uint32_t index, uint64_t bytes);

    Segment segment;
    Refusal refused = Refusal::none;
    std::string name;
    std::string shmName;  // "/frameshare.<uid>.<escaped>"
    // Per slot: the shape of its last frame, around whose picture it holds zeros.
    Shape zeroAround[2];
};

}  // namespace frameshare
