#pragma once
// Telling which of the emulator's frames a picture is, and when the emulator
// sent it: its pattern repeats every 256 frames and its top row names the
// frame within that period; its log says when each frame's last packet left.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "YuyvConversion.h"
#include "pseye_emulator/EmulatedBus.h"

constexpr int kPatternPeriod = 256;

// Top rows of the 256 converted pattern frames.
class PatternTopRows {
public:
    explicit PatternTopRows(unsigned width) : width(width) {
        std::vector<uint8_t> yuv(2 * width);
        for (int k = 0; k < kPatternPeriod; ++k) {
            pseye_emu::pattern_frame(width, 1, uint32_t(k), false, false, yuv.data());
            rows.emplace_back(4 * width);
            yuyv::yuv422_to_rgba_reference(yuv.data(), 2 * width, rows.back().data(), width, 1);
        }
    }
    size_t rowBytes() const { return 4 * width; }
    // k modulo 256 of the RGBA top row given (rowBytes() long), or -1.
    int identify(const uint8_t* rgbaTopRow) const {
        for (int k = 0; k < kPatternPeriod; ++k)
            if (std::memcmp(rgbaTopRow, rows[size_t(k)].data(), rowBytes()) == 0) return k;
        return -1;
    }

private:
    unsigned width;
    std::vector<std::vector<uint8_t>> rows;
};

// Frame number -> CLOCK_MONOTONIC ns of each camera's frames in its last stream.
using SentFrames = std::map<uint64_t, uint64_t>;

inline std::vector<SentFrames> readSentFrames(const std::string& logPath, int cameras) {
    auto sent = std::vector<SentFrames>(size_t(cameras));
    std::ifstream log(logPath);
    for (std::string line; std::getline(log, line);) {
        int camera = -1, rest = 0;
        unsigned long long k = 0, ns = 0;
        if (std::sscanf(line.c_str(), "cam%d %n", &camera, &rest) < 1 || camera < 0 || camera >= cameras) continue;
        const std::string event = line.substr(size_t(rest));
        if (std::sscanf(event.c_str(), "frame %llu sent %llu", &k, &ns) == 2)
            sent[size_t(camera)][k] = ns;
        else if (event.rfind("stream on ", 0) == 0)
            sent[size_t(camera)].clear();  // frame numbers restart with each stream
    }
    return sent;
}

// The newest frame with this pattern number sent no later than `seenNs`, or -1.
inline int64_t matchSent(const SentFrames& sent, int patternFrame, uint64_t seenNs) {
    int64_t match = -1;
    if (patternFrame < 0) return match;
    for (auto it = sent.begin(); it != sent.end() && it->second <= seenNs; ++it)
        if (int(it->first % kPatternPeriod) == patternFrame) match = int64_t(it->first);
    return match;
}
