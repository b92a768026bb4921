/*
 * Holds a copy of a camera's latest wanted frame for other threads to read. want pushes deadlines
 * forward in atomics, offer checks them for each frame and copies only before a deadline, and
 * newest shares the copy under the mutex.
 */
#include "webFrameSlot.h"

#include <time.h>

#include <cstring>

uint64_t webFrameSlot::nowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

// Only ever moves a deadline later, so a short request cannot cut a longer one. A failed exchange
// reloads was, and the loop tests again.
void webFrameSlot::extend(std::atomic<uint64_t>& until, uint64_t to) {
    uint64_t was = until.load();
    while (was < to && !until.compare_exchange_weak(was, to)) {
    }
}

void webFrameSlot::want(int ms, int spacingMs) {
    const uint64_t until = nowNs() + uint64_t(ms) * 1000000u;
    if (spacingMs <= 0) {
        extend(everyUntilNs, until);
    } else {
        // Stored before the deadline: a frame thread that sees the new deadline sees this spacing
        // too.
        spacingNs = uint64_t(spacingMs) * 1000000u;
        extend(spacedUntilNs, until);
    }
}

void webFrameSlot::offer(const ofxPS3EyeFrame& frame) {
    if (!frame.rgba || frame.width <= 0 || frame.height <= 0) return;
    const uint64_t now = nowNs();
    const bool every = now <= everyUntilNs.load();
    // Spacing counts between completion times: at 62 ms and 60 frames/s, the third frame after a
    // kept one (50 ms) is skipped and the fourth (66.7 ms) kept.
    const bool spaced = now <= spacedUntilNs.load() && frame.completedNs >= lastKeptNs + spacingNs.load();
    if (!every && !spaced) return;
    lastKeptNs = frame.completedNs;
    auto copy = std::make_shared<webPicture>();
    copy->width = frame.width;
    copy->height = frame.height;
    copy->sequence = frame.sequence;
    copy->completedNs = frame.completedNs;
    const size_t row = size_t(frame.width) * 4;
    copy->rgba.resize(row * size_t(frame.height));
    // Row by row, because the source's stride may exceed the packed row.
    for (int y = 0; y < frame.height; ++y)
        std::memcpy(copy->rgba.data() + size_t(y) * row, frame.rgba + size_t(y) * size_t(frame.rgbaStride), row);
    std::shared_ptr<const webPicture> handed = std::move(copy);
    {
        std::lock_guard<std::mutex> lock(mutex);
        picture.swap(handed);
    }
    // The picture replaced, if no reader holds it, is freed here, outside the lock.
}

std::shared_ptr<const webPicture> webFrameSlot::newest() const {
    std::lock_guard<std::mutex> lock(mutex);
    return picture;
}
