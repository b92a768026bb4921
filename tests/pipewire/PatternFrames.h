#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

#include "ofxPipeWire.h"

// Frames whose every byte tells which frame it belongs to and where it sits,
// so a frame read back proves it is whole, upright and in its place in the
// sequence. The two planes follow different rules: a reader given the other
// plane's bytes fails.
namespace patternFrames {

// The first four bytes of the top row hold the frame number itself, so the
// pattern never repeats within a run: a frame sent twice, or one from 256
// frames later, is told apart.
inline bool numberByte(int row, int column) { return row == 0 && column < 4; }
inline uint8_t numberOf(uint32_t frame, int column) { return static_cast<uint8_t>(frame >> (8 * column)); }

inline uint8_t yuyvByte(uint32_t frame, int row, int column) {
    if (numberByte(row, column)) return numberOf(frame, column);
    return static_cast<uint8_t>(frame * 37u + row * 11u + column * 3u);
}
inline uint8_t rgbaByte(uint32_t frame, int row, int column) {
    if (numberByte(row, column)) return numberOf(frame, column);
    return static_cast<uint8_t>(frame * 53u + row * 7u + column * 5u + 101u);
}

enum class Format { Yuy2, Rgba, Bgrx };

inline const char* capsName(Format format) {
    switch (format) {
        case Format::Yuy2: return "YUY2";
        case Format::Rgba: return "RGBA";
        case Format::Bgrx: return "BGRx";
    }
    return "";
}
inline int bytesPerPixel(Format format) { return format == Format::Yuy2 ? 2 : 4; }

// The byte a reader of `format` must see.
inline uint8_t expectedByte(Format format, uint32_t frame, int row, int column) {
    switch (format) {
        case Format::Yuy2: return yuyvByte(frame, row, column);
        case Format::Rgba: return rgbaByte(frame, row, column);
        case Format::Bgrx: {
            const int pixel = column & ~3, channel = column & 3;
            const int fromChannel = channel == 0 ? 2 : channel == 2 ? 0 : channel;
            return rgbaByte(frame, row, pixel + fromChannel);
        }
    }
    return 0;
}

inline bool frameMatches(Format format, uint32_t frame, const uint8_t* bytes, int width, int height) {
    const int rowBytes = width * bytesPerPixel(format);
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < rowBytes; ++column)
            if (bytes[static_cast<size_t>(row) * rowBytes + column] != expectedByte(format, frame, row, column))
                return false;
    return true;
}

// Which frames a reader's file holds, in order; empty with `problem` set when
// any frame is none of the published ones (torn, flipped, the wrong plane) or
// out of order.
inline std::vector<uint32_t> identifyFrames(Format format, const std::string& bytes, int width, int height,
                                            std::string& problem) {
    const size_t frameBytes = static_cast<size_t>(width) * height * bytesPerPixel(format);
    std::vector<uint32_t> frames;
    if (bytes.empty() || bytes.size() % frameBytes != 0) {
        problem = "the file holds " + std::to_string(bytes.size()) + " bytes, not whole frames of " +
                  std::to_string(frameBytes);
        return {};
    }
    int64_t last = -1;
    for (size_t offset = 0; offset < bytes.size(); offset += frameBytes) {
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data() + offset);
        // The number its top-left bytes claim (BGRx holds them as B, G, R, x
        // of the RGBA plane's bytes), then every byte checked against it.
        uint32_t number = 0;
        for (int column = 3; column >= 0; --column) {
            const int at = format == Format::Bgrx && column != 1 && column != 3 ? 2 - column : column;
            number = number << 8 | data[at];
        }
        if (int64_t(number) <= last || !frameMatches(format, number, data, width, height)) {
            problem = "frame " + std::to_string(frames.size()) + " of the file is no published frame after " +
                      std::to_string(last) + " (its first bytes say frame " + std::to_string(number) + ")";
            return {};
        }
        frames.push_back(number);
        last = number;
    }
    return frames;
}

// Publishes pattern frames at the camera's rate from a thread of its own, as
// a camera's frame thread does, until destroyed.
class Producer {
public:
    Producer(ofxPipeWireSource& source, int width, int height, int frameRate)
        : source(source), width(width), height(height), period(std::chrono::nanoseconds(1000000000 / frameRate)) {
        thread = std::thread([this] { run(); });
    }
    ~Producer() {
        stopping = true;
        thread.join();
    }
    Producer(const Producer&) = delete;
    Producer& operator=(const Producer&) = delete;

    uint32_t published() const { return count.load(); }

private:
    void run() {
        std::vector<uint8_t> yuyv(static_cast<size_t>(width) * height * 2), rgba(static_cast<size_t>(width) * height * 4);
        auto next = std::chrono::steady_clock::now();
        for (uint32_t frame = 0; !stopping; ++frame) {
            for (int row = 0; row < height; ++row) {
                for (int column = 0; column < width * 2; ++column)
                    yuyv[static_cast<size_t>(row) * width * 2 + column] = yuyvByte(frame, row, column);
                for (int column = 0; column < width * 4; ++column)
                    rgba[static_cast<size_t>(row) * width * 4 + column] = rgbaByte(frame, row, column);
            }
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            ofxPS3EyeFrame picture;
            picture.yuyv = yuyv.data();
            picture.yuyvStride = width * 2;
            picture.rgba = rgba.data();
            picture.rgbaStride = width * 4;
            picture.width = width;
            picture.height = height;
            picture.captureNs = static_cast<uint64_t>(now.tv_sec) * 1000000000u + now.tv_nsec;
            picture.number = frame;
            source.publish(picture);
            count = frame + 1;
            // The camera's clock: a frame every period, whatever the publish cost.
            next += period;
            std::this_thread::sleep_until(next);
        }
    }

    ofxPipeWireSource& source;
    const int width, height;
    const std::chrono::nanoseconds period;
    std::atomic<bool> stopping{false};
    std::atomic<uint32_t> count{0};
    std::thread thread;
};

}  // namespace patternFrames
