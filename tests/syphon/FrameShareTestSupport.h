#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "FrameShareWriter.h"

#include "gtest/gtest.h"

// A server name no other test (or test process) uses at the same time.
inline std::string uniqueServerName(const std::string& what) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return "eyeshare test " + std::to_string(getpid()) + " " + (info ? info->name() : "") + " " + what;
}

// A picture whose every byte depends on its position and a seed, so any
// mix-up of rows, columns, channels or frames shows.
inline std::vector<uint8_t> testPicture(int width, int height, int rowBytes, uint32_t seed) {
    std::vector<uint8_t> p(static_cast<size_t>(rowBytes) * height, 0xEE);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 4; ++x)
            p[static_cast<size_t>(y) * rowBytes + x] = static_cast<uint8_t>(x * 7 + y * 13 + seed * 31 + (x >> 8));
    return p;
}

// The same picture with packed rows.
inline std::vector<uint8_t> packed(const std::vector<uint8_t>& picture, int width, int height, int rowBytes) {
    std::vector<uint8_t> out;
    for (int y = 0; y < height; ++y)
        out.insert(out.end(), picture.begin() + static_cast<long>(y) * rowBytes,
                   picture.begin() + static_cast<long>(y) * rowBytes + width * 4);
    return out;
}

// A server of `name` in a child process of its own, which has published one
// frame with `publishOne` when this returns and then waits to be killed: its
// pid, or -1 when it could not be made.
inline pid_t serverInAChild(const std::string& name, const std::function<bool(frameshare::Writer&)>& publishOne) {
    int started[2];
    if (pipe(started) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        frameshare::Writer writer;
        std::string error;
        if (!writer.create(name, error) || !publishOne(writer)) _exit(1);
        const char one = 1;
        if (write(started[1], &one, 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    char got = 0;
    const bool up = child > 0 && read(started[0], &got, 1) == 1;
    close(started[0]);
    close(started[1]);
    return up ? child : -1;
}
