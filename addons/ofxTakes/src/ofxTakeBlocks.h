#pragma once
// Memory for frames, used again and again: once the pool has grown to what a
// camera's queue holds, a frame thread takes a block without allocating or
// touching a fresh page, and GStreamer gives it back when it is done with the
// buffer over it.
//
// Any thread may take and give back; the lock is held only to move a pointer.
// Buffers made by wrap() keep the pool alive until they are freed.

#include <gst/gst.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class ofxTakeBlocks {
public:
    // `ready` blocks are made (and their pages touched) now.
    ofxTakeBlocks(size_t blockBytes, size_t ready);
    ~ofxTakeBlocks();
    ofxTakeBlocks(const ofxTakeBlocks&) = delete;
    ofxTakeBlocks& operator=(const ofxTakeBlocks&) = delete;

    size_t blockBytes() const { return bytes; }
    // A free block, or a new one when none is; nullptr when memory ran out.
    uint8_t* take();
    void give(uint8_t* block);

    // A GStreamer buffer over `block` (of the pool's size) that gives it back
    // once freed.
    static GstBuffer* wrap(const std::shared_ptr<ofxTakeBlocks>& pool, uint8_t* block);

private:
    uint8_t* make() const;

    const size_t bytes;
    std::mutex lock;
    std::vector<uint8_t*> free;
};
