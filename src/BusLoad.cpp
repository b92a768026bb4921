/*
 * Turns a list of cameras into warning lines, one for each bus whose cameras together exceed
 * kUsb2BulkBytesPerSecond. busOverloads groups the cameras by bus and sums their data rates, and
 * the helpers above it word the result. An empty result means no bus is over the limit.
 */
#include "BusLoad.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace {

std::string mode(const CameraLoad& c) {
    return std::to_string(c.width) + " x " + std::to_string(c.height) + ", " + std::to_string(c.frameRate) +
           " frames per second";
}

// "1", "1 and 2", "1, 2 and 3"
std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return text;
}

// "cameras 1 and 2 at 640 x 480, 60 frames per second" when they share a
// mode, else each with its own: "cameras 1 (640 x 480, 60 ...) and 2 (...)".
std::string whoAndHow(const std::vector<CameraLoad>& cameras) {
    // Needs at least one camera for front(); busOverloads makes a group only when it has a camera
    // to put in it.
    const bool oneMode = std::all_of(cameras.begin(), cameras.end(),
                                     [&](const CameraLoad& c) { return mode(c) == mode(cameras.front()); });
    std::vector<std::string> names;
    for (const CameraLoad& c : cameras)
        names.push_back(std::to_string(c.number) + (oneMode ? "" : " (" + mode(c) + ")"));
    const std::string noun = cameras.size() == 1 ? "camera " : "cameras ";
    return noun + joined(names) + (oneMode ? " at " + mode(cameras.front()) : "");
}

}  // namespace

std::vector<std::string> busOverloads(const std::vector<CameraLoad>& cameras) {
    // The map's key order puts the lines in ascending bus number, whatever order the cameras come
    // in.
    std::map<int, std::vector<CameraLoad>> byBus;
    for (const CameraLoad& c : cameras) byBus[c.bus].push_back(c);
    std::vector<std::string> lines;
    for (auto& [bus, onBus] : byBus) {
        std::sort(onBus.begin(), onBus.end(), [](const CameraLoad& a, const CameraLoad& b) { return a.number < b.number; });
        double bytes = 0;
        // Two bytes per pixel; the leading double keeps the product from overflowing int. One
        // camera at 640 x 480 and 60 gives 36864000, two give "73.7".
        for (const CameraLoad& c : onBus) bytes += double(c.width) * c.height * 2 * c.frameRate;
        // A load exactly at the limit gives no line.
        if (bytes <= kUsb2BulkBytesPerSecond) continue;
        char total[32];
        std::snprintf(total, sizeof total, "%.1f", bytes / 1e6);
        lines.push_back("bus " + std::to_string(bus) + " carries " + whoAndHow(onBus) + ": " + total +
                        " MB/s, more than one USB 2.0 bus delivers (about 40 MB/s); frames will be lost: move a "
                        "camera to a port on another bus, or lower the rate or size");
    }
    return lines;
}
