// The application records its emulated cameras in-process: takes started and
// stopped over OSC and by key, read back with ffmpeg and OpenCV, with frames
// the cameras damaged or skipped, a camera unplugged and back, and one
// arriving during the take.
#include <gtest/gtest.h>

#include <cstdlib>

#include "AppFixture.h"
#include "LogCapture.h"
#include "OscWire.h"
#include "ScreenCheck.h"
#include "TakeChecks.h"

using namespace std::chrono_literals;
using namespace takeChecks;

namespace {

// The OSC state's "/recording" value in the datagrams waiting, or -1 without one.
int recordingState(const wire::Socket& peer) {
    const wire::Bytes address = wire::str("/recording") + wire::str(",i");
    int last = -1;
    wire::Bytes datagram;
    while (peer.receive(datagram, 0ms)) {
        const size_t at = datagram.find(address);
        if (at != std::string::npos && at + address.size() + 4 <= datagram.size())
            last = int(uint8_t(datagram[at + address.size() + 3]));
    }
    return last;
}

class TakeAppTest : public AppTest {
protected:
    // Steps until every camera has delivered `frames` frames.
    bool streaming(uint64_t frames) {
        return stepUntil([&] {
            for (const auto& grabber : app->grabbers)
                if (grabber->getFramesConverted() < frames) return false;
            return !app->grabbers.empty();
        });
    }
    bool recordedFor(double seconds) {
        return stepUntil([&] { return app->takeStatus().seconds >= seconds; }, 60);
    }
    // The lowest row camera 1's white texts reach over its picture in the
    // window (sized to show it), or -1 when something else covers the picture.
    int camera1TextBottom() {
        const int left = int(app->gui.getWidth()) + 80;
        ofSetWindowShape(left + 2 * kWidth, 600);
        ofPixels shown;
        for (int i = 0; i < 200 && int(shown.getWidth()) != left + 2 * kWidth; ++i) shown = drawnFrame();
        const ofPixels& pixels = app->grabbers[0]->getPixels();
        const std::vector<uint8_t> picture(pixels.getData(), pixels.getData() + pixels.size());
        bool allWhite = false;
        const Box text = whiteDifferences(shown, left, 0, picture, kWidth, {left, 0, left + kWidth, kHeight}, allWhite);
        return allWhite && !text.empty() ? text.y1 : -1;
    }
    bool takeEnded() {
        return stepUntil([&] { return !app->takes->isRunning(); }, 60);
    }
    std::filesystem::path onlyTake() {
        const auto takes = takeFolders(dataDir / "takes");
        EXPECT_EQ(takes.size(), 1u);
        return takes.empty() ? dataDir : takes.front();
    }
};

}  // namespace

// Two cameras, the first damaging frame 200 and the second skipping frame
// 230: a take started and stopped over OSC holds both files per camera, the
// camera's exact bytes, a row per frame, the cameras' first and last frames
// within a frame period of each other, and gaps only where frames were lost.
// OpenCV reads it as the docs show.
TEST_F(TakeAppTest, ATakeStartedAndStoppedOverOscHoldsEveryCameraExactly) {
    wire::Socket peer, controller;
    writeSettings(keys(kWidth, kHeight, 0, peer.port()));
    pseye_emu::BusOptions options;
    options.faults = {"error-bit:200@0", "skip-frame:230@1"};
    ObservedApp& a = launch(2, options, false);
    ASSERT_TRUE(streaming(20));
    // A socket left full drops the newest state: what waits is read first.
    recordingState(peer);
    step();
    EXPECT_EQ(recordingState(peer), 0);

    controller.sendTo(a.receiver.getPort(), wire::message("/record", "i", wire::i32(1)));
    ASSERT_TRUE(stepUntil([&] { return a.takes->isRunning(); }));
    ASSERT_TRUE(recordedFor(3.5));
    ASSERT_TRUE(streaming(240)) << "both faults in the take";
    recordingState(peer);
    step();
    EXPECT_EQ(recordingState(peer), 1);
    controller.sendTo(a.receiver.getPort(), wire::message("/record", "i", wire::i32(0)));
    ASSERT_TRUE(takeEnded());
    recordingState(peer);
    step();
    EXPECT_EQ(recordingState(peer), 0);

    const auto take = onlyTake();
    TakeJson json(take / "take.json");
    ASSERT_TRUE(json.ok());
    EXPECT_EQ(json.cameraCount(), 2u);
    EXPECT_EQ(json.text("stopped_by"), "request");
    const uint64_t start = uint64_t(json.integer("start.monotonic_ns"));
    const uint64_t stop = uint64_t(json.integer("stop.monotonic_ns"));
    EXPECT_EQ(TakeJson::text(json.camera(1), "place"), "bus 1 port 2");
    EXPECT_EQ(TakeJson::integer(json.camera(1), "controls.brightness"), 20);
    const CameraFile first = readCamera(take, json, 1), second = readCamera(take, json, 2);
    EXPECT_EQ(expectExactAndAccounted(first, 1), 1u) << "the damaged frame";
    EXPECT_EQ(expectExactAndAccounted(second, 2), 1u) << "the skipped period";
    ASSERT_FALSE(first.csv.rows.empty());
    ASSERT_FALSE(second.csv.rows.empty());
    expectFirstAndLastWithinAPeriod({&first, &second}, start, stop);
    // The frames each camera took during the take, written or lost, are as
    // many but one on either edge where their phases differ (the take's
    // length is no whole number of periods).
    const auto taken = [](const CameraFile& f) { return int64_t(f.csv.rows.size()) + f.lost; };
    if (keptItsRate(first) && keptItsRate(second)) {
        EXPECT_LE(std::abs(taken(first) - taken(second)), 1);
    }

    std::string out;
    ASSERT_TRUE(runToEnd({EYESHARE_PYTHON3, READ_TAKE_PY, take.string()}, &out)) << out;
    const std::string expected = std::to_string(first.csv.rows.size()) + ", " + std::to_string(second.csv.rows.size());
    EXPECT_NE(out.find("\"frames_read\": [" + expected + "]"), std::string::npos) << out;
    EXPECT_NE(out.find("\"rows\": [" + expected + "]"), std::string::npos) << out;
}

// Camera 1 goes dark for a second as a take starts: the frames it missed
// after the start are the take's lost frames, and its first frame, that many
// periods after the start, is still its first after the start.
TEST_F(TakeAppTest, FramesLostAtTheStartAreTheTakes) {
    constexpr int kDarkFrom = 90, kDark = 60;
    writeSettings(keys(kWidth, kHeight, 0, 0));
    pseye_emu::BusOptions options;
    options.faults = {"skip-frame:" + std::to_string(kDarkFrom) + "," + std::to_string(kDark) + "@0"};
    ObservedApp& a = launch(2, options, false);
    // The camera numbers from 1: its frame kDarkFrom is the emulator's last before the dark.
    ASSERT_TRUE(stepUntil([&] { return a.grabbers[0]->getFramesConverted() >= uint64_t(kDarkFrom); }));
    ofAppRunnerSendKey('t');
    ASSERT_TRUE(stepUntil([&] { return a.takes->isRunning(); }));
    ASSERT_TRUE(stepUntil([&] { return a.grabbers[0]->getFramesConverted() > uint64_t(kDarkFrom) + 30; }, 60));
    ofAppRunnerSendKey('t');
    ASSERT_TRUE(takeEnded());

    const auto take = onlyTake();
    TakeJson json(take / "take.json");
    ASSERT_TRUE(json.ok());
    const CameraFile first = readCamera(take, json, 1), second = readCamera(take, json, 2);
    EXPECT_EQ(expectExactAndAccounted(first, 1), 0u) << "no loss between the take's frames";
    EXPECT_EQ(expectExactAndAccounted(second, 2), 0u);
    ASSERT_FALSE(first.csv.rows.empty());
    EXPECT_EQ(first.csv.rows.front().number, uint64_t(kDarkFrom + kDark + 1)) << "the first frame after the dark";
    EXPECT_GT(first.lost, 0) << "the dark after the start is the take's";
    EXPECT_LE(first.lost, kDark) << "no more than the dark";
    expectFirstAndLastWithinAPeriod({&first, &second}, uint64_t(json.integer("start.monotonic_ns")),
                                    uint64_t(json.integer("stop.monotonic_ns")));
}

// A take started and stopped by key (the window showing it) goes on through
// a camera unplugged and plugged in again: its frames stop and resume in the
// same files, its numbers start again and take.json shows the gap, while the
// other camera's frames never miss a beat. A camera that arrives meanwhile is
// not added, and a line says so.
TEST_F(TakeAppTest, ACameraUnpluggedAndBackGoesOnInTheSameTake) {
    LogCapture log;
    writeSettings(keys(kWidth, kHeight, 0, 0));
    pseye_emu::BusOptions options;
    options.ports = {"1", "2"};
    ObservedApp& a = launch(2, options);
    ASSERT_TRUE(streaming(20));
    // The rate's line alone, its baseline at 20; a take adds one at 40.
    const int rateOnly = camera1TextBottom();
    EXPECT_GT(rateOnly, 0);
    EXPECT_LT(rateOnly, 32);
    ofAppRunnerSendKey('t');
    ASSERT_TRUE(stepUntil([&] { return a.takes->isRunning(); }));
    ASSERT_TRUE(recordedFor(1.0));
    EXPECT_GT(camera1TextBottom(), 32) << "the window shows the take under the camera's rate";

    const auto converted = [&](size_t i) { return a.grabbers[i]->getFramesConverted(); };
    // As on Linux: the transfers fail half a second before udev hears of it.
    bus->camera(0).unplug(500ms);
    ASSERT_TRUE(stepUntil([&] {
        for (const auto& e : log.entries())
            if (e.message.find("Camera 1 (") == 0 && e.message.find("unplugged") != std::string::npos) return true;
        return false;
    }));
    const uint64_t secondMeanwhile = converted(1);
    bus->camera(0).replug();
    const uint64_t before = converted(0);
    ASSERT_TRUE(stepUntil([&] { return converted(0) > before + 30; }, 60)) << "the camera did not come back";
    EXPECT_GT(converted(1), secondMeanwhile);

    bus->plug("3");
    ASSERT_TRUE(stepUntil([&] { return a.grabbers.size() == 3; }));
    const std::string arrived = "Camera 3 arrived during the take in ";
    EXPECT_TRUE(stepUntil([&] {
        for (const auto& e : log.entries())
            if (e.module == "takes" && e.message.rfind(arrived, 0) == 0) return true;
        return false;
    }));
    step(5);
    ofAppRunnerSendKey('t');
    ASSERT_TRUE(takeEnded());
    EXPECT_EQ(camera1TextBottom(), rateOnly);

    const auto take = onlyTake();
    TakeJson json(take / "take.json");
    EXPECT_EQ(json.cameraCount(), 2u) << "the camera that arrived is not in the take";
    EXPECT_FALSE(std::filesystem::exists(take / "camera3.mkv"));
    const CameraFile first = readCamera(take, json, 1), second = readCamera(take, json, 2);
    expectExactAndAccounted(first, 1);
    EXPECT_EQ(expectExactAndAccounted(second, 2), 0u);
    for (size_t i = 1; i < second.csv.rows.size(); ++i)
        EXPECT_EQ(second.csv.rows[i].number, second.csv.rows[i - 1].number + 1) << "camera 2, frame " << i;

    JsonNode* gaps = TakeJson::at(json.camera(1), "gaps");
    ASSERT_TRUE(gaps && JSON_NODE_HOLDS_ARRAY(gaps));
    ASSERT_EQ(json_array_get_length(json_node_get_array(gaps)), 1u);
    JsonObject* gap = json_array_get_object_element(json_node_get_array(gaps), 0);
    const size_t index = size_t(TakeJson::integer(gap, "index"));
    ASSERT_GT(index, 0u);
    ASSERT_LT(index, first.csv.rows.size());
    EXPECT_LE(first.csv.rows[index].number, first.csv.rows[index - 1].number) << "a new stream's numbers start again";
    EXPECT_GT(first.csv.rows[index].captureNs - first.csv.rows[index - 1].captureNs, 500000000u)
        << "the gap lasts as long as the camera was away";
    const auto times = videoTimesNs(take / "camera1.mkv");
    ASSERT_EQ(times.size(), first.csv.rows.size());
    EXPECT_GT(times[index] - times[index - 1], 500000000) << "the file's times show the gap";
    bool said = false;
    for (const auto& e : log.entries())
        said = said || e.message.find("Camera 1 is back in take " + take.filename().string()) == 0;
    EXPECT_TRUE(said);
}
