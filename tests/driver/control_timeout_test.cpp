// A camera that leaves some control transfers unanswered (each ends with the
// host's time-out) and then answers again, at several points of init, start
// and the per-frame setters: the one-shot sequences fail and say so, nothing
// half-done counts as done, a retry once the camera answers gives frames, and
// no sensor operation is ever finished with bytes from before the fault.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "DriverFixture.h"

namespace {

using pseye_emu::ControlTransfer;
using Log = std::vector<ControlTransfer>;

bool isWrite(const ControlTransfer& t, uint8_t reg) { return t.requestType == 0x40 && t.index == reg && !t.timedOut; }
bool isRead(const ControlTransfer& t, uint8_t reg) { return t.requestType == 0xc0 && t.index == reg && !t.timedOut; }

// Every SCCB cycle command the camera took came right after the bytes of its
// own operation: a write cycle (0xF5 <- 0x37) after its register (0xF2) and
// data (0xF3), an address cycle (0x33) after its register, a read cycle
// (0xF9) after its address cycle and status reads. Empty when so, otherwise
// the first transfer that breaks it.
std::string sccbOperationsBroken(const Log& log) {
    for (size_t i = 0; i < log.size(); ++i) {
        if (!isWrite(log[i], 0xf5)) continue;
        bool whole = false;
        switch (log[i].data) {
            case 0x37: whole = i >= 2 && isWrite(log[i - 1], 0xf3) && isWrite(log[i - 2], 0xf2); break;
            case 0x33: whole = i >= 1 && isWrite(log[i - 1], 0xf2); break;
            case 0xf9: {
                size_t j = i;
                while (j > 0 && isRead(log[j - 1], 0xf6)) --j;
                whole = j > 0 && isWrite(log[j - 1], 0xf5) && log[j - 1].data == 0x33;
                break;
            }
            default: break;
        }
        if (!whole) return "cycle command at transfer " + std::to_string(i);
    }
    return "";
}

size_t timeOuts(const Log& log) {
    size_t n = 0;
    for (const auto& t : log) n += t.timedOut;
    return n;
}

// Where the fault strikes: the n-th transfer (from 1) of a clean run that
// reads (or writes) a bridge register.
struct Target {
    bool read;
    uint8_t reg;
    int nth;
    size_t in(const Log& log) const {
        int seen = 0;
        for (size_t i = 0; i < log.size(); ++i)
            if ((read ? isRead(log[i], reg) : isWrite(log[i], reg)) && ++seen == nth) return i;
        return log.size();
    }
};

enum class Phase { Init, Start, Setters };

struct TimeoutCase {
    std::string name;
    Phase phase;
    Target target;
    int count;  // consecutive requests left unanswered
};

// The setters the application sends every frame, read-modify-writes included.
// With onChange, as the frame loop does, only what the camera is not known to
// hold; true when something was sent.
bool setterRound(PS3EYECam& cam, uint8_t v, bool onChange = false) {
    using C = PS3EYECam::Control;
    bool sent = false;
    const auto apply = [&](C control, bool holds, const std::function<void()>& set) {
        if (onChange && holds && cam.isHeld(control)) return;
        set();
        sent = true;
    };
    apply(C::Gain, cam.getGain() == (v & 63), [&] { cam.setGain(v & 63); });
    apply(C::Brightness, cam.getBrightness() == v, [&] { cam.setBrightness(v); });
    apply(C::Flip, cam.getFlipHorizontal() == bool(v & 1) && !cam.getFlipVertical(), [&] { cam.setFlip(v & 1, false); });
    apply(C::Autogain, !cam.getAutogain(), [&] { cam.setAutogain(false); });
    apply(C::Exposure, cam.getExposure() == v, [&] { cam.setExposure(v); });
    return sent;
}

class ControlTimeout : public DriverTest, public ::testing::WithParamInterface<TimeoutCase> {
protected:
    static bool framesArrive(const CameraPtr& cam, uint64_t more) {
        const uint64_t target = cam->getStream().framesPublished.load() + more;
        return eventually(15, [&] { return cam->getStream().framesPublished.load() >= target; });
    }
};

TEST_P(ControlTimeout, FailsSaysSoAndStreamsOnceTheCameraAnswers) {
    const TimeoutCase& c = GetParam();
    auto cams = startCameras({});
    ASSERT_EQ(cams.size(), 1u);
    CameraPtr cam = cams[0];
    auto& camera = emulated();
    ASSERT_TRUE(cam->init(320, 240, 60)) << cam->getLastFailure();

    // Where the target falls in a clean run of the same phase.
    camera.clearLog();
    std::unique_ptr<EventPump> pump;
    uint8_t value = 1;
    if (c.phase == Phase::Init) {
        ASSERT_TRUE(cam->init(320, 240, 60));
    } else if (c.phase == Phase::Start) {
        ASSERT_TRUE(cam->start());
        ASSERT_TRUE(cam->stop());
    } else {
        ASSERT_TRUE(cam->start());
        pump = std::make_unique<EventPump>();
        ASSERT_TRUE(framesArrive(cam, 2));
        camera.clearLog();
        setterRound(*cam, value);
    }
    const size_t at = c.target.in(camera.controlLog());
    ASSERT_LT(at, camera.controlLog().size()) << "no such transfer in a clean run";

    camera.clearLog();
    camera.setFault("control-timeout:" + std::to_string(c.count) + "," + std::to_string(at));
    const std::string register_ = "bridge register 0x" + [&] {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", c.target.reg);
        return std::string(hex);
    }();
    if (c.phase == Phase::Init) {
        EXPECT_FALSE(cam->init(320, 240, 60));
        EXPECT_EQ(cam->getLastFailure(),
                  "init: control transfer " + std::string(c.target.read ? "from " : "to ") + register_ + " timed out");
        // Half an init is no init: start refuses, sending nothing.
        EXPECT_FALSE(cam->start());
        EXPECT_FALSE(cam->isStreaming());
    } else if (c.phase == Phase::Start) {
        EXPECT_FALSE(cam->start());
        EXPECT_EQ(cam->getLastFailure(),
                  "start: control transfer " + std::string(c.target.read ? "from " : "to ") + register_ + " timed out");
        EXPECT_FALSE(cam->isStreaming());
        EXPECT_EQ(cam->getStream().activeTransfers.load(), 0);
    } else {
        setterRound(*cam, ++value);
    }
    // The operation stopped at the transfer that timed out, and the pause
    // after it held back everything else.
    Log log = camera.controlLog();
    ASSERT_EQ(log.size(), at + 1);
    EXPECT_TRUE(log.back().timedOut);
    if (c.phase != Phase::Setters) {
        EXPECT_FALSE(camera.streaming());
        EXPECT_FALSE(cam->start()) << "started during the pause";
        EXPECT_EQ(camera.controlLog().size(), at + 1) << "sent during the pause";
    }

    // Tried again (as the grabber does) until the camera answers and the
    // pauses after its time-outs are over.
    if (c.phase == Phase::Init) {
        EXPECT_TRUE(eventually(30, [&] { return cam->init(320, 240, 60) && cam->start(); })) << cam->getLastFailure();
    } else if (c.phase == Phase::Start) {
        EXPECT_TRUE(eventually(30, [&] { return cam->start(); })) << cam->getLastFailure();
    } else {
        // The values of the round that failed are wanted still: rounds back
        // to back, as a frame loop sends them, send what the camera is not
        // known to hold, so that the pause ends in the middle of one (they
        // cost nothing while it lasts), until the camera holds them all.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (setterRound(*cam, value, true) && std::chrono::steady_clock::now() < deadline) {
        }
        EXPECT_FALSE(setterRound(*cam, value, true)) << cam->getLastFailure();
        EXPECT_EQ(cam->getLastFailure(), "");
        EXPECT_EQ(cam->getBrightness(), value);
        EXPECT_EQ(cam->getExposure(), value);
        EXPECT_EQ(camera.sensorRegister(0x9b), value);
        EXPECT_EQ(camera.sensorRegister(0x10), uint8_t(value << 1));
        // Read-modify-writes kept the bits of their own register.
        EXPECT_EQ(camera.sensorRegister(0x0c) & 0x3f, 0xd0 & 0x3f);
        EXPECT_EQ(camera.sensorRegister(0x64), 0xff & 0xfc);
    }
    EXPECT_TRUE(cam->isStreaming());
    EXPECT_TRUE(camera.streaming()) << "bridge 0xE0 <- 0x00 never reached the camera";
    EXPECT_EQ(camera.bridgeRegister(0xe0), 0x00);
    if (!pump) pump = std::make_unique<EventPump>();
    EXPECT_TRUE(framesArrive(cam, 3));

    log = camera.controlLog();
    EXPECT_EQ(timeOuts(log), size_t(c.count));
    EXPECT_EQ(sccbOperationsBroken(log), "");
    EXPECT_TRUE(cam->stop());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ControlTimeout,
    ::testing::Values(
        TimeoutCase{"InitFirstBridgeWrite", Phase::Init, {false, 0xe7, 1}, 1},
        TimeoutCase{"InitSensorAddress", Phase::Init, {false, 0xf1, 1}, 1},
        TimeoutCase{"InitSensorTableData", Phase::Init, {false, 0xf3, 40}, 1},
        TimeoutCase{"InitSensorTableCycle", Phase::Init, {false, 0xf5, 60}, 1},
        TimeoutCase{"InitLedTwice", Phase::Init, {true, 0x21, 1}, 2},
        TimeoutCase{"StartBridgeTable", Phase::Start, {false, 0x1c, 1}, 1},
        TimeoutCase{"StartFlipRead", Phase::Start, {true, 0xf4, 2}, 1},
        TimeoutCase{"StartStreamOn", Phase::Start, {false, 0xe0, 1}, 1},
        TimeoutCase{"SetterData", Phase::Setters, {false, 0xf3, 2}, 1},
        TimeoutCase{"SetterFlipRead", Phase::Setters, {true, 0xf4, 1}, 1},
        TimeoutCase{"SetterAutogainStatus", Phase::Setters, {true, 0xf6, 7}, 1}),
    [](const auto& info) { return info.param.name; });

}  // namespace
