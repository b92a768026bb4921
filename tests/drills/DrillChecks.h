#pragma once

// What drills look for in a program's output and on its frame servers.

#include <chrono>
#include <cstdint>
#include <string>

#include "FrameShareReader.h"
#include "PatternFrames.h"

inline size_t occurrences(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// Frames of a server that hold an emulator frame byte for byte, within a bound.
inline bool exactFrames(frameshare::Reader& reader, PatternFrames& patterns, int count, std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    uint64_t lastSeen = reader.frameCount();
    frameshare::Frame frame;
    for (int seen = 0; seen < count;) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (reader.waitForFrame(lastSeen, std::chrono::seconds(1), frame) != frameshare::Reader::Status::frame) continue;
        lastSeen = frame.frameNumber;
        if (patterns.identify(frame) < 0) return false;
        ++seen;
    }
    return true;
}

