// The recorder fed by a source of the test's own, read back with ffmpeg,
// ffprobe and json-glib: what a take's files hold, byte for byte.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "TakeReading.h"
#include "ofxTakeFiles.h"
#include "ofxTakes.h"
#include "pseye_emulator/EmulatedBus.h"

using namespace std::chrono_literals;

namespace {

constexpr int kRate = 60;
const std::vector<std::string> kControlNames = {"gain", "exposure"};

// A camera of the test's: frames of its own bytes, numbered by the test.
struct Source {
    int width = 320, height = 240;
    int padding = 64;  // bytes after each row, as a driver's ring may have
    std::shared_ptr<ofxTakeFeed> feed = std::make_shared<ofxTakeFeed>();
    std::mt19937 random{7};
    uint64_t lastRealtimeNs = 0;  // of the frame offered last

    // Frame bytes: noise that no encoder can shorten, or the emulator's pattern.
    std::string picture(uint32_t k, bool noise) {
        std::string yuyv(size_t(width) * height * 2, '\0');
        if (noise)
            for (char& byte : yuyv) byte = char(random());
        else
            pseye_emu::pattern_frame(width, height, k, false, false, reinterpret_cast<uint8_t*>(yuyv.data()));
        return yuyv;
    }

    // Offers `yuyv` (rows packed) as the camera's frame `number`, with rows padded.
    void offer(const std::string& yuyv, uint64_t number, uint64_t captureNs, uint64_t lost = 0,
               bool intact = true) {
        const int stride = width * 2 + padding;
        std::string ring(size_t(stride) * height, '\x55');
        for (int y = 0; y < height; ++y) ring.replace(size_t(y) * stride, size_t(width) * 2, yuyv, size_t(y) * width * 2, size_t(width) * 2);
        ofxPS3EyeFrame frame;
        frame.yuyv = reinterpret_cast<const uint8_t*>(ring.data());
        frame.yuyvStride = stride;
        frame.width = width;
        frame.height = height;
        frame.captureNs = captureNs;
        frame.captureRealtimeNs = lastRealtimeNs = ofxTakeInstantAt(captureNs).realtimeNs;
        frame.number = number;
        frame.lost = lost;
        if (!intact) frame.intactCheck = [](const void*, uint64_t) { return false; };
        feed->setControls({int(number % 64), 120});
        feed->offer(frame);
    }

    ofxTakeCamera camera(int number) const {
        ofxTakeCamera c;
        c.number = number;
        c.name = "Camera " + std::to_string(number) + " Output";
        c.place = "bus 9 port " + std::to_string(number);
        c.width = width;
        c.height = height;
        c.frameRate = kRate;
        c.controls = {20, 120};
        c.feed = feed;
        return c;
    }
};

class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/eyeshare-takes-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        recorder.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    ofxTakeRecorder& make(ofxTakeFormat format = ofxTakeFormat::Lossless) {
        ofxTakeOptions options;
        options.folder = (folder / "takes").string();
        options.format = format;
        options.programVersion = "9.9.9";
        options.controlNames = kControlNames;
        recorder = std::make_unique<ofxTakeRecorder>(options);
        return *recorder;
    }

    // Until the take's files are closed (a bound against a hang only).
    bool waitForEnd() {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (recorder->isRunning()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            recorder->update();
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // Stops the take as a camera would: the stop, then a frame after it.
    void stopWith(Source& source, uint64_t nextNumber) {
        recorder->stop();
        source.offer(source.picture(0, false), nextNumber, ofxTakeMonotonicNs() + 1);
        ASSERT_TRUE(waitForEnd());
    }

    std::filesystem::path onlyTake() {
        const auto takes = takeFolders(folder / "takes");
        EXPECT_EQ(takes.size(), 1u);
        return takes.empty() ? folder : takes.front();
    }

    std::filesystem::path folder;
    std::unique_ptr<ofxTakeRecorder> recorder;
};

// Frames a frame period apart on the capture clock, as a camera sends them.
uint64_t paceTo(uint64_t previousNs) {
    const uint64_t due = previousNs + 1000000000ull / kRate;
    while (ofxTakeMonotonicNs() < due) std::this_thread::sleep_for(1ms);
    return ofxTakeMonotonicNs();
}

}  // namespace

struct SizeCase {
    int width, height;
};

class LosslessTake : public RecorderTest, public ::testing::WithParamInterface<SizeCase> {};

// FFV1 keeps the camera's 4:2:2 planar (yuv422p): ffmpeg's yuyv422 out of it
// is the camera's bytes again, every byte of noise included, one frame per
// frame; each frame's time in the file is its capture less the take's start,
// its row says the rest.
TEST_P(LosslessTake, GivesBackEveryByteAtItsCaptureTime) {
    Source source;
    source.width = GetParam().width;
    source.height = GetParam().height;
    ofxTakeRecorder& r = make();
    std::string why;
    ASSERT_TRUE(r.start({source.camera(1)}, 0, why)) << why;
    std::vector<std::string> sent;
    std::vector<uint64_t> captures, realtimes;
    uint64_t capture = ofxTakeMonotonicNs();
    for (uint64_t number = 1; number <= 40; ++number) {
        capture = paceTo(capture);
        sent.push_back(source.picture(uint32_t(number), true));
        captures.push_back(capture);
        source.offer(sent.back(), number, capture, number / 10);
        realtimes.push_back(source.lastRealtimeNs);
    }
    stopWith(source, 41);

    const auto take = onlyTake();
    TakeJson json(take / "take.json");
    ASSERT_TRUE(json.ok());
    EXPECT_EQ(json.text("format"), "lossless");
    EXPECT_EQ(json.text("version"), "9.9.9");
    EXPECT_EQ(json.text("stopped_by"), "request");
    const int64_t start = json.integer("start.monotonic_ns");
    EXPECT_GT(json.integer("stop.monotonic_ns"), start);
    EXPECT_EQ(json.text("start.local"), take.filename().string());
    JsonObject* camera = json.camera(1);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(TakeJson::integer(camera, "width"), source.width);
    EXPECT_EQ(TakeJson::integer(camera, "frame_rate"), kRate);
    EXPECT_EQ(TakeJson::integer(camera, "controls.gain"), 20);
    EXPECT_EQ(TakeJson::text(camera, "place"), "bus 9 port 1");
    EXPECT_EQ(TakeJson::integer(camera, "frames_written"), 40);
    EXPECT_EQ(TakeJson::integer(camera, "frames_dropped"), 0);
    EXPECT_EQ(TakeJson::integer(camera, "frames_lost"), 4) << "the lost count rose from 0 to 4 in the take";

    const TakeCsv csv = readTakeCsv(take / "camera1.csv");
    EXPECT_TRUE(csv.wellFormed);
    EXPECT_EQ(csv.header, "index,number,capture_monotonic_ns,capture_realtime_ns,lost,gain,exposure");
    ASSERT_EQ(csv.rows.size(), 40u);
    EXPECT_EQ(videoCodec(take / "camera1.mkv"), "ffv1");
    std::string log;
    const auto frames = decodeYuyv(take / "camera1.mkv", source.width, source.height, &log);
    ASSERT_EQ(frames.size(), 40u) << log;
    const auto times = videoTimesNs(take / "camera1.mkv");
    ASSERT_EQ(times.size(), 40u);
    for (size_t i = 0; i < frames.size(); ++i) {
        const TakeRow& row = csv.rows[i];
        EXPECT_EQ(row.index, i);
        EXPECT_EQ(row.number, i + 1);
        EXPECT_EQ(row.captureNs, captures[i]);
        EXPECT_EQ(row.realtimeNs, realtimes[i]);
        EXPECT_EQ(row.lost, (i + 1) / 10);
        EXPECT_EQ(row.controls, (std::vector<int>{int((i + 1) % 64), 120}));
        EXPECT_TRUE(frames[i] == sent[i]) << "frame " << i << " is not the camera's bytes";
        // Matroska's block times here count tenths of a millisecond.
        EXPECT_NEAR(double(times[i]), double(captures[i] - uint64_t(start)), 50000.0) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, LosslessTake, ::testing::Values(SizeCase{320, 240}, SizeCase{640, 480}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

// H.264 with the RTSP server's settings, for long takes: every frame in the
// file at its capture time, its row beside it, the picture close to the camera's.
TEST_F(RecorderTest, H264TakeHoldsEveryFrameAtItsTime) {
    Source source;
    ofxTakeRecorder& r = make(ofxTakeFormat::H264);
    std::string why;
    ASSERT_TRUE(r.start({source.camera(2)}, 0, why)) << why;
    std::vector<std::string> sent;
    uint64_t capture = ofxTakeMonotonicNs();
    for (uint64_t number = 1; number <= 90; ++number) {
        capture = paceTo(capture);
        sent.push_back(source.picture(uint32_t(number), false));
        source.offer(sent.back(), number, capture);
    }
    stopWith(source, 91);
    const auto take = onlyTake();
    TakeJson json(take / "take.json");
    EXPECT_EQ(json.text("format"), "h264");
    EXPECT_EQ(videoCodec(take / "camera2.mkv"), "h264");
    const TakeCsv csv = readTakeCsv(take / "camera2.csv");
    const auto frames = decodeYuyv(take / "camera2.mkv", source.width, source.height);
    ASSERT_EQ(csv.rows.size(), 90u);
    ASSERT_EQ(frames.size(), 90u);
    const auto times = videoTimesNs(take / "camera2.mkv");
    ASSERT_EQ(times.size(), 90u);
    const int64_t start = json.integer("start.monotonic_ns");
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_NEAR(double(times[i]), double(csv.rows[i].captureNs - uint64_t(start)), 50000.0) << "frame " << i;
        // The luma's PSNR against the camera's.
        double squares = 0;
        for (size_t at = 0; at < frames[i].size(); at += 2) {
            const double d = double(uint8_t(frames[i][at])) - double(uint8_t(sent[i][at]));
            squares += d * d;
        }
        const double mse = squares / double(frames[i].size() / 2);
        EXPECT_GT(mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse), 30.0) << "frame " << i;
    }
}

// Frames offered faster than a writer encodes them fill the queue: the rest
// are dropped and counted, and show as gaps in the numbers with no rise in
// the lost count, never as a silent hole; every frame written is the one its
// row names.
TEST_F(RecorderTest, AFullQueueDropsFramesAndCountsThem) {
    Source source;
    source.width = 640;
    source.height = 480;
    ofxTakeRecorder& r = make();
    std::string why;
    ASSERT_TRUE(r.start({source.camera(1)}, 0, why)) << why;
    // More than kQueueBytes at once (200 frames of 614,400 bytes are 123 MB),
    // as fast as they can be copied: the pictures are made first.
    const int offered = 200;
    std::vector<std::string> pictures;
    for (uint32_t k = 0; k < 8; ++k) pictures.push_back(source.picture(k, true));
    std::vector<std::string> sent;
    for (int number = 1; number <= offered; ++number) sent.push_back(pictures[size_t(number) % pictures.size()]);
    for (int number = 1; number <= offered; ++number)
        source.offer(sent[size_t(number) - 1], uint64_t(number), ofxTakeMonotonicNs());
    stopWith(source, offered + 1);
    const auto take = onlyTake();
    TakeJson json(take / "take.json");
    const int64_t dropped = TakeJson::integer(json.camera(1), "frames_dropped");
    const TakeCsv csv = readTakeCsv(take / "camera1.csv");
    EXPECT_GT(dropped, 0);
    EXPECT_EQ(int64_t(csv.rows.size()) + dropped, offered);
    EXPECT_EQ(TakeJson::integer(json.camera(1), "frames_written"), int64_t(csv.rows.size()));
    EXPECT_EQ(TakeJson::integer(json.camera(1), "frames_lost"), 0);
    uint64_t gaps = csv.rows.empty() ? 0 : csv.rows.front().number - 1;
    for (size_t i = 1; i < csv.rows.size(); ++i) {
        gaps += csv.rows[i].number - csv.rows[i - 1].number - 1;
        EXPECT_EQ(csv.rows[i].lost, 0u);
    }
    gaps += uint64_t(offered) - (csv.rows.empty() ? 0 : csv.rows.back().number);
    EXPECT_EQ(int64_t(gaps), dropped) << "each frame dropped is a gap in the numbers";
    const auto frames = decodeYuyv(take / "camera1.mkv", source.width, source.height);
    ASSERT_EQ(frames.size(), csv.rows.size());
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_TRUE(frames[i] == sent[csv.rows[i].number - 1]) << "frame " << i << " is not frame " << csv.rows[i].number;
}

// A frame captured before the start is not the take's, even when it arrives
// after it; one captured before the stop is, even when it arrives after it;
// the first captured at the stop ends the camera's part. A copy the driver
// wrote over meanwhile is dropped, not written.
TEST_F(RecorderTest, TheTakeHoldsWhatWasCapturedBetweenItsStartAndItsStop) {
    Source source;
    ofxTakeRecorder& r = make();
    const uint64_t beforeStart = ofxTakeMonotonicNs();
    std::string why;
    ASSERT_TRUE(r.start({source.camera(1)}, 0, why)) << why;
    source.offer(source.picture(1, false), 1, beforeStart);
    source.offer(source.picture(2, false), 2, ofxTakeMonotonicNs());
    source.offer(source.picture(3, false), 3, ofxTakeMonotonicNs(), 0, false);
    source.offer(source.picture(4, false), 4, ofxTakeMonotonicNs());
    const uint64_t beforeStop = ofxTakeMonotonicNs();
    r.stop();
    // A frame captured before the stop still on its way (a loaded machine):
    // well within kStopGraceNs, long after the take thread looked.
    std::this_thread::sleep_for(300ms);
    r.update();
    EXPECT_TRUE(r.isRunning()) << "a stop waits for the frames captured before it";
    source.offer(source.picture(5, false), 5, beforeStop);
    source.offer(source.picture(6, false), 6, ofxTakeMonotonicNs());
    ASSERT_TRUE(waitForEnd());
    source.offer(source.picture(7, false), 7, ofxTakeMonotonicNs());

    const auto take = onlyTake();
    const TakeCsv csv = readTakeCsv(take / "camera1.csv");
    std::vector<uint64_t> numbers;
    for (const TakeRow& row : csv.rows) numbers.push_back(row.number);
    EXPECT_EQ(numbers, (std::vector<uint64_t>{2, 4, 5}));
    TakeJson json(take / "take.json");
    EXPECT_EQ(TakeJson::integer(json.camera(1), "frames_dropped"), 1);
    EXPECT_LE(uint64_t(json.integer("stop.monotonic_ns")), ofxTakeMonotonicNs());
    EXPECT_GE(uint64_t(json.integer("stop.monotonic_ns")), beforeStop);
    EXPECT_EQ(decodeYuyv(take / "camera1.mkv", source.width, source.height).size(), 3u);
}

// A camera unplugged and back starts a new stream: its numbers start again,
// the gap shows in take.json, and only the take's own losses count (not the
// stream's before the start).
TEST_F(RecorderTest, ANewStreamOfTheCameraGoesOnInTheSameTake) {
    Source source;
    ofxTakeRecorder& r = make();
    std::string why;
    ASSERT_TRUE(r.start({source.camera(1)}, 0, why)) << why;
    uint64_t capture = ofxTakeMonotonicNs();
    for (uint64_t number = 50; number < 60; ++number) source.offer(source.picture(0, false), number, capture = paceTo(capture), number < 55 ? 3 : 4);
    const uint64_t lastBefore = capture;
    std::this_thread::sleep_for(100ms);
    const uint64_t firstAfter = capture = ofxTakeMonotonicNs();
    source.offer(source.picture(0, false), 2, firstAfter, 1);
    for (uint64_t number = 3; number <= 6; ++number) source.offer(source.picture(0, false), number, capture = paceTo(capture), 1);
    stopWith(source, 7);

    const auto take = onlyTake();
    TakeJson json(take / "take.json");
    JsonObject* camera = json.camera(1);
    EXPECT_EQ(TakeJson::integer(camera, "frames_written"), 15);
    EXPECT_EQ(TakeJson::integer(camera, "frames_lost"), 2) << "one in the first stream, one in the second";
    JsonNode* gaps = TakeJson::at(camera, "gaps");
    ASSERT_TRUE(gaps && JSON_NODE_HOLDS_ARRAY(gaps));
    ASSERT_EQ(json_array_get_length(json_node_get_array(gaps)), 1u);
    JsonObject* gap = json_array_get_object_element(json_node_get_array(gaps), 0);
    EXPECT_EQ(TakeJson::integer(gap, "index"), 10);
    EXPECT_EQ(uint64_t(TakeJson::integer(gap, "before_monotonic_ns")), lastBefore);
    EXPECT_EQ(uint64_t(TakeJson::integer(gap, "after_monotonic_ns")), firstAfter);
    const TakeCsv csv = readTakeCsv(take / "camera1.csv");
    ASSERT_EQ(csv.rows.size(), 15u);
    EXPECT_EQ(csv.rows[9].number, 59u);
    EXPECT_EQ(csv.rows[10].number, 2u);
    const auto times = videoTimesNs(take / "camera1.mkv");
    ASSERT_EQ(times.size(), 15u);
    EXPECT_GT(times[10] - times[9], 90000000) << "the gap is in the file's times too";
}

// Takes of the same second get _2, _3; a folder that cannot be made is said,
// and nothing starts.
TEST_F(RecorderTest, TakeFoldersAreNamedByTheirStart) {
    const uint64_t instant = ofxTakeNow().realtimeNs;
    std::string first, second, why;
    ASSERT_TRUE(ofxTakeMakeFolder((folder / "t").string(), instant, first, why)) << why;
    ASSERT_TRUE(ofxTakeMakeFolder((folder / "t").string(), instant, second, why)) << why;
    EXPECT_EQ(std::filesystem::path(first).filename().string(), ofxTakeFolderName(instant));
    EXPECT_EQ(second, first + "_2");
    EXPECT_EQ(ofxTakeFolderName(instant).size(), std::string("2024-01-31_23-59-59").size());

    std::ofstream(folder / "file") << "not a folder";
    ofxTakeOptions options;
    options.folder = (folder / "file" / "takes").string();
    ofxTakeRecorder recorder(options);
    Source source;
    EXPECT_FALSE(recorder.start({source.camera(1)}, 0, why));
    EXPECT_NE(why.find("Not a directory"), std::string::npos) << why;
    EXPECT_NE(why.find((folder / "file" / "takes").string()), std::string::npos) << why;
    EXPECT_FALSE(recorder.isRunning());
    EXPECT_FALSE(recorder.start({}, 0, why));
    EXPECT_EQ(why, "there is no camera to record");
}

// A take of a length ends by itself at start + length exactly, and says so.
TEST_F(RecorderTest, ATakeOfALengthStopsAtItsEnd) {
    Source source;
    ofxTakeRecorder& r = make();
    std::string why;
    ASSERT_TRUE(r.start({source.camera(1)}, 200000000ull, why)) << why;
    uint64_t capture = ofxTakeMonotonicNs();
    for (uint64_t number = 1; r.isRunning() && number < 200; ++number) {
        source.offer(source.picture(0, false), number, capture = paceTo(capture));
        r.update();
    }
    ASSERT_TRUE(waitForEnd());
    TakeJson json(onlyTake() / "take.json");
    EXPECT_EQ(json.text("stopped_by"), "length");
    EXPECT_EQ(json.integer("stop.monotonic_ns") - json.integer("start.monotonic_ns"), 200000000);
    const TakeCsv csv = readTakeCsv(onlyTake() / "camera1.csv");
    EXPECT_NEAR(double(csv.rows.size()), 12.0, 1.0);
    ASSERT_FALSE(csv.rows.empty());
    EXPECT_LT(csv.rows.back().captureNs, uint64_t(json.integer("stop.monotonic_ns")));
}
