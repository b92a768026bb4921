#pragma once

// Which emulator frame a published frame holds. The emulator's pattern
// repeats every 256 frames (its terms grow by 3k, 5k and 7k modulo 256), so
// the 256 converted frames are all there is to compare with; they are made
// once, when first needed.

#include <cstdint>
#include <cstring>
#include <vector>

#include "FrameCheck.h"

class PatternFrames {
public:
    PatternFrames(unsigned width, unsigned height) : width(width), height(height), frames(period) {}

    static constexpr int period = 256;

    // k modulo 256 of the emulator frame whose conversion the picture holds
    // byte for byte, or -1.
    int identify(const frameshare::Frame& frame) {
        const int k = candidate(frame);
        return k >= 0 && matchingRows(frame, k) == height ? k : -1;
    }

    // The frame whose top row the picture shows, or -1: the first guess for a
    // picture that may hold only the beginning of a frame.
    int candidate(const frameshare::Frame& frame) {
        if (frame.width != int(width) || frame.height != int(height)) return -1;
        for (int k = 0; k < period; ++k)
            if (std::memcmp(frame.pixels.data(), expected(k).data(), width * 4) == 0) return k;
        return -1;
    }

    // Rows from the top that hold emulator frame k exactly.
    unsigned matchingRows(const frameshare::Frame& frame, int k) {
        const std::vector<uint8_t>& want = expected(k);
        unsigned rows = 0;
        while (rows < height && std::memcmp(frame.pixels.data() + size_t(rows) * frame.rowBytes,
                                            want.data() + size_t(rows) * width * 4, width * 4) == 0)
            ++rows;
        return rows;
    }

private:
    const std::vector<uint8_t>& expected(int k) {
        std::vector<uint8_t>& f = frames[size_t(k % period)];
        if (f.empty()) f = expectedRgba(width, height, uint32_t(k));
        return f;
    }

    unsigned width, height;
    std::vector<std::vector<uint8_t>> frames;
};

// Turns the repeating frame numbers of a stream read in order back into
// stream frame numbers: each is the smallest not before the previous one.
class FrameNumbers {
public:
    int64_t unwrap(int moduloPeriod) {
        int64_t k = last < 0 ? moduloPeriod : last - (last % PatternFrames::period) + moduloPeriod;
        if (k < last) k += PatternFrames::period;
        last = k;
        return k;
    }

private:
    int64_t last = -1;
};
