#pragma once

// What every take of emulated cameras must hold, checked the same way by the
// in-process tests and the drills: the emulator's frames byte for byte, a
// row per frame, and gaps in the numbers exactly where frames were lost.

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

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

// The rises of the lost count from row to row (a new stream's first row
// rises by all its stream lost before it).
inline uint64_t lostCountRises(const TakeCsv& csv) {
    uint64_t rises = 0;
    for (size_t i = 1; i < csv.rows.size(); ++i) {
        const TakeRow &row = csv.rows[i], &before = csv.rows[i - 1];
        rises += row.number <= before.number ? row.lost : row.lost - before.lost;
    }
    return rises;
}

// Every frame is the emulator's, byte for byte, as its row numbers it; a gap
// in the numbers of one stream is there exactly when the lost count rose by
// as much; the take's lost count is those rises and the frames lost between
// the start and the first frame. Returns the rises.
inline uint64_t expectExactAndAccounted(const CameraFile& f, int number) {
    SCOPED_TRACE("camera " + std::to_string(number));
    EXPECT_TRUE(f.csv.wellFormed);
    EXPECT_EQ(f.frames.size(), f.csv.rows.size()) << "rows equal frames";
    EXPECT_EQ(f.written, int64_t(f.csv.rows.size()));
    EXPECT_EQ(f.dropped, 0);
    for (size_t i = 0; i < f.frames.size() && i < f.csv.rows.size(); ++i) {
        const TakeRow& row = f.csv.rows[i];
        EXPECT_EQ(row.index, i);
        EXPECT_TRUE(f.frames[i] == emulatorFrame(row.number)) << "frame " << i << " (number " << row.number << ")";
        if (i == 0) continue;
        const TakeRow& before = f.csv.rows[i - 1];
        if (row.number <= before.number) {
            // A new stream: what it lost before its first frame is the take's too.
            EXPECT_EQ(row.number - 1, row.lost) << "frame " << i << ", the first of a new stream";
            continue;
        }
        EXPECT_EQ(row.number - before.number - 1, row.lost - before.lost)
            << "frame " << i << ": a gap in the numbers is a rise in the lost count, and only that";
    }
    const uint64_t rises = lostCountRises(f.csv);
    EXPECT_GE(f.lost, int64_t(rises));
    if (!f.csv.rows.empty()) {
        EXPECT_LE(uint64_t(f.lost) - rises, f.csv.rows.front().lost) << "lost before the first frame";
    }
    return rises;
}


// A frame's capture time is when the transfer with its first packet came
// back, so a loaded machine dates some frames late, never early. The camera
// sends on its own clock, one frame a period: a stream's times less each
// frame's whole periods from the stream's first show where that first frame
// was due (the least of them), and how late the latest frame came. Where the
// emulated camera itself could not keep its rate (its threads held back, as
// under a sanitizer on a small machine) there is no such clock to check by.
struct StreamTiming {
    bool steady = false;                     // the frames came at the camera's rate
    uint64_t firstDueNs = 0, lastDueNs = 0;  // the first and last rows' frames
    uint64_t latenessNs = 0;                 // the most any row came after its due time
};
inline StreamTiming timingOf(const std::vector<TakeRow>& rows, size_t from, size_t to) {
    StreamTiming t;
    const uint64_t periods = rows[to - 1].number - rows[from].number;
    const uint64_t span = rows[to - 1].captureNs - rows[from].captureNs;
    t.steady = periods == 0 || (span > periods * kPeriodNs * 19 / 20 && span < periods * kPeriodNs * 21 / 20);
    uint64_t due = UINT64_MAX;
    for (size_t i = from; i < to; ++i)
        due = std::min(due, rows[i].captureNs - (rows[i].number - rows[from].number) * kPeriodNs);
    t.firstDueNs = due;
    t.lastDueNs = due + periods * kPeriodNs;
    for (size_t i = from; i < to; ++i)
        t.latenessNs = std::max(t.latenessNs, rows[i].captureNs - (due + (rows[i].number - rows[from].number) * kPeriodNs));
    return t;
}
// The timing of the take's first stream and of its last (the same but for a
// camera that was unplugged and came back).
inline std::pair<StreamTiming, StreamTiming> firstAndLastStreams(const TakeCsv& csv) {
    const auto& rows = csv.rows;
    size_t firstEnd = 1, lastBegin = 0;
    while (firstEnd < rows.size() && rows[firstEnd].number > rows[firstEnd - 1].number) ++firstEnd;
    for (size_t i = 1; i < rows.size(); ++i)
        if (rows[i].number <= rows[i - 1].number) lastBegin = i;
    return {timingOf(rows, 0, firstEnd), timingOf(rows, lastBegin, rows.size())};
}
inline bool keptItsRate(const CameraFile& f) {
    if (f.csv.rows.empty()) return false;
    const auto streams = firstAndLastStreams(f.csv);
    if (streams.first.steady && streams.second.steady) return true;
    std::cout << "[ note     ] a camera's frames did not come at its rate: its timing is not checked\n";
    return false;
}

// Each camera's first frame is its first captured at or after the start (its
// frame due within a period after it, a period later for each frame lost in
// between), its last the last captured before the stop: the cameras' lie
// within a frame period of each other, but for frames lost at the start and
// what the machine made late.
inline void expectFirstAndLastWithinAPeriod(const std::vector<const CameraFile*>& files, uint64_t start,
                                            uint64_t stop) {
    uint64_t lostAtStart = 0, lateness = 0;
    std::vector<std::pair<StreamTiming, StreamTiming>> timings;
    for (const CameraFile* f : files) {
        ASSERT_FALSE(f->csv.rows.empty());
        EXPECT_GE(f->csv.rows.front().captureNs, start);
        EXPECT_LT(f->csv.rows.back().captureNs, stop);
        EXPECT_EQ(f->csv.header.rfind("index,number,capture_monotonic_ns,capture_realtime_ns,lost,", 0), 0u)
            << f->csv.header;
        if (!keptItsRate(*f)) continue;
        const uint64_t lostFirst = uint64_t(f->lost) - lostCountRises(f->csv);
        lostAtStart = std::max(lostAtStart, lostFirst);
        timings.push_back(firstAndLastStreams(f->csv));
        const StreamTiming &first = timings.back().first, &last = timings.back().second;
        lateness = std::max({lateness, first.latenessNs, last.latenessNs});
        EXPECT_LT(first.firstDueNs, start + kPeriodNs * (1 + lostFirst))
            << "the first frame at or after the start, " << lostFirst << " lost before it";
        EXPECT_GE(last.lastDueNs + kPeriodNs + last.latenessNs, stop) << "the last frame before the stop";
    }
    const auto apart = [](uint64_t x, uint64_t y) { return x > y ? x - y : y - x; };
    for (const auto& t : timings) {
        EXPECT_LT(apart(t.first.firstDueNs, timings[0].first.firstDueNs), kPeriodNs * (1 + lostAtStart) + lateness);
        EXPECT_LT(apart(t.second.lastDueNs, timings[0].second.lastDueNs), kPeriodNs + lateness);
    }
}

}  // namespace takeChecks
