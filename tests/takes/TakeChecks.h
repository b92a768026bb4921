#pragma once

// What every take of emulated cameras must hold, checked the same way by the
// in-process tests and the drills: the emulator's frames byte for byte, a
// row per frame, and gaps in the numbers exactly where frames were lost.

#include <gtest/gtest.h>

#include "TakeReading.h"
#include "pseye_emulator/EmulatedBus.h"

namespace takeChecks {

constexpr int kWidth = 320, kHeight = 240, kRate = 60;
constexpr uint64_t kPeriodNs = 1000000000ull / kRate;

inline std::string emulatorFrame(uint64_t number) {
    std::string yuyv(size_t(kWidth) * kHeight * 2, '\0');
    // The camera numbers its frames from 1: number n is the emulator's frame n - 1.
    pseye_emu::pattern_frame(kWidth, kHeight, uint32_t(number - 1), false, false,
                             reinterpret_cast<uint8_t*>(yuyv.data()));
    return yuyv;
}

struct CameraFile {
    TakeCsv csv;
    std::vector<std::string> frames;
    int64_t dropped = -1, lost = -1, written = -1;
};

inline CameraFile readCamera(const std::filesystem::path& take, const TakeJson& json, int number) {
    CameraFile f;
    const std::string base = "camera" + std::to_string(number);
    f.csv = readTakeCsv(take / (base + ".csv"));
    f.frames = decodeYuyv(take / (base + ".mkv"), kWidth, kHeight);
    if (JsonObject* camera = json.camera(number)) {
        f.dropped = TakeJson::integer(camera, "frames_dropped");
        f.lost = TakeJson::integer(camera, "frames_lost");
        f.written = TakeJson::integer(camera, "frames_written");
    }
    return f;
}

// Every frame is the emulator's, byte for byte, as its row numbers it; a gap
// in the numbers of one stream is there exactly when the lost count rose by
// as much. Returns the lost count's rises in the take.
inline uint64_t expectExactAndAccounted(const CameraFile& f, int number) {
    SCOPED_TRACE("camera " + std::to_string(number));
    EXPECT_TRUE(f.csv.wellFormed);
    EXPECT_EQ(f.frames.size(), f.csv.rows.size()) << "rows equal frames";
    EXPECT_EQ(f.written, int64_t(f.csv.rows.size()));
    EXPECT_EQ(f.dropped, 0);
    uint64_t rises = 0;
    for (size_t i = 0; i < f.frames.size() && i < f.csv.rows.size(); ++i) {
        const TakeRow& row = f.csv.rows[i];
        EXPECT_EQ(row.index, i);
        EXPECT_TRUE(f.frames[i] == emulatorFrame(row.number)) << "frame " << i << " (number " << row.number << ")";
        if (i == 0) continue;
        if (row.number <= f.csv.rows[i - 1].number) {
            // A new stream: what it lost before its first frame is the take's too.
            EXPECT_EQ(row.number - 1, row.lost) << "frame " << i << ", the first of a new stream";
            rises += row.lost;
            continue;
        }
        const TakeRow& before = f.csv.rows[i - 1];
        EXPECT_EQ(row.number - before.number - 1, row.lost - before.lost)
            << "frame " << i << ": a gap in the numbers is a rise in the lost count, and only that";
        rises += row.lost - before.lost;
    }
    EXPECT_EQ(f.lost, int64_t(rises));
    return rises;
}


// Each camera's first frame is its first captured at or after the start, its
// last the last captured before the stop: the cameras' lie within a frame
// period of each other.
inline void expectFirstAndLastWithinAPeriod(const std::vector<const CameraFile*>& files, uint64_t start,
                                            uint64_t stop) {
    for (const CameraFile* f : files) {
        ASSERT_FALSE(f->csv.rows.empty());
        EXPECT_GE(f->csv.rows.front().captureNs, start);
        EXPECT_LT(f->csv.rows.front().captureNs, start + kPeriodNs) << "the first frame at or after the start";
        EXPECT_LT(f->csv.rows.back().captureNs, stop);
        EXPECT_GE(f->csv.rows.back().captureNs + kPeriodNs, stop) << "the last frame before the stop";
        EXPECT_EQ(f->csv.header.rfind("index,number,capture_monotonic_ns,capture_realtime_ns,lost,", 0), 0u)
            << f->csv.header;
    }
    const auto apart = [](uint64_t x, uint64_t y) { return x > y ? x - y : y - x; };
    for (const CameraFile* f : files) {
        EXPECT_LT(apart(f->csv.rows.front().captureNs, files[0]->csv.rows.front().captureNs), kPeriodNs);
        EXPECT_LT(apart(f->csv.rows.back().captureNs, files[0]->csv.rows.back().captureNs), kPeriodNs);
    }
}

}  // namespace takeChecks
