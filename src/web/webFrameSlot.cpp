/*
 * Keeps a copy of one frame, and makes new copies only while a reader's wish is open. Readers push
 * deadlines forward with want; offer checks them against the clock, copies the picture if one
 * still holds and swaps it in for newest to hand out. Nobody cancels a wish: it runs out.
 */
#include "webFrameSlot.h"

#include <time.h>

#include <cstring>

uint64_t webFrameSlot::nowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

void webFrameSlot::extend(std::atomic<uint64_t>& until, uint64_t to) {
    uint64_t was = until.load();
    // A failed exchange reloads was, so the loop ends once the stored deadline reaches to; a
    // shorter wish never cuts a longer one.
    while (was < to && !until.compare_exchange_weak(was, to)) {
    }
}

void webFrameSlot::want(int ms, int spacingMs) {
    const uint64_t until = nowNs() + uint64_t(ms) * 1000000u;
    if (spacingMs <= 0) {
        extend(everyUntilNs, until);
    } else {
        // Stored before the deadline, so an offer that sees the new deadline sees this spacing
        // too.
        spacingNs = uint64_t(spacingMs) * 1000000u;
        extend(spacedUntilNs, until);
    }
}

void webFrameSlot::offer(const uint8_t* rgba, int stride, int width, int height, uint64_t sequence,
                         uint64_t timestampNs) {
    if (!rgba || width <= 0 || height <= 0) return;
    const uint64_t now = nowNs();
    const bool every = now <= everyUntilNs.load();
    const bool spaced = now <= spacedUntilNs.load() && timestampNs >= lastKeptNs + spacingNs.load();
    if (!every && !spaced) return;
    lastKeptNs = timestampNs;
    auto copy = std::make_shared<frameshare::Frame>();
    copy->width = width;
    copy->height = height;
    copy->rowBytes = 4 * width;
    copy->flipped = true;
    copy->frameNumber = sequence;
    copy->timestampNs = timestampNs;
    copy->pixels.resize(size_t(copy->rowBytes) * height);
    for (int y = 0; y < height; ++y)
        std::memcpy(copy->pixels.data() + size_t(y) * copy->rowBytes, rgba + size_t(y) * stride, copy->rowBytes);
    std::shared_ptr<const frameshare::Frame> handed = std::move(copy);
    {
        std::lock_guard<std::mutex> lock(mutex);
        frame.swap(handed);
    }
    // The frame replaced, if no reader holds it, is freed here, outside the lock.
}

std::shared_ptr<const frameshare::Frame> webFrameSlot::newest() const {
    std::lock_guard<std::mutex> lock(mutex);
    return frame;
}
