/*
 * Keeps a stack of aligned memory blocks and lends them out. take() pops one or makes a new one,
 * wrap() puts a GStreamer buffer over it, and freeing that buffer pushes it back.
 */
#include "ofxTakeBlocks.h"

#include <cstdlib>
#include <cstring>

namespace {
// Blocks start on a cache line, as the copy into them and the encoder's reads like.
constexpr size_t kAlignment = 64;

struct Lent {
    std::shared_ptr<ofxTakeBlocks> pool;
    uint8_t* block;
};

// Deleting `lent` may drop the last reference to the pool, so it comes after give() has returned.
void giveBack(gpointer data) {
    auto* lent = static_cast<Lent*>(data);
    lent->pool->give(lent->block);
    delete lent;
}
}  // namespace

ofxTakeBlocks::ofxTakeBlocks(size_t blockBytes, size_t ready) : bytes(blockBytes) {
    for (size_t i = 0; i < ready; ++i)
        if (uint8_t* block = make()) {
            std::memset(block, 0, bytes);
            free.push_back(block);
        }
}

ofxTakeBlocks::~ofxTakeBlocks() {
    for (uint8_t* block : free) std::free(block);
}

uint8_t* ofxTakeBlocks::make() const {
    // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes are rounded up to
    // 128.
    return static_cast<uint8_t*>(std::aligned_alloc(kAlignment, (bytes + kAlignment - 1) / kAlignment * kAlignment));
}

uint8_t* ofxTakeBlocks::take() {
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!free.empty()) {
            uint8_t* block = free.back();
            free.pop_back();
            return block;
        }
    }
    return make();
}

void ofxTakeBlocks::give(uint8_t* block) {
    std::lock_guard<std::mutex> hold(lock);
    free.push_back(block);
}

GstBuffer* ofxTakeBlocks::wrap(const std::shared_ptr<ofxTakeBlocks>& pool, uint8_t* block) {
    return gst_buffer_new_wrapped_full(GstMemoryFlags(0), block, pool->bytes, 0, pool->bytes, new Lent{pool, block},
                                       giveBack);
}
