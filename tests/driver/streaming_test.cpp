// Ending a stream in every way it can end: a stop with transfers in flight,
// an unplug, a stalled endpoint; and two cameras streaming side by side while
// the main thread writes controls.
#include <gtest/gtest.h>

#include "DriverFixture.h"

namespace {

class Streaming : public DriverTest {
protected:
    const std::vector<CameraPtr>& startStreaming(int cameras, uint32_t width = 320, uint32_t height = 240,
                                                 const std::vector<std::string>& faults = {}) {
        pseye_emu::BusOptions options;
        options.cameras = cameras;
        options.faults = faults;
        const auto& cams = startCameras(options);
        for (const auto& cam : cams) {
            cam->init(width, height, 60);
            cam->start();
        }
        return cams;
    }
    static bool framesArrive(const CameraPtr& cam, uint64_t count) {
        return eventually(15, [&] { return cam->getStream().framesPublished.load() >= count; });
    }
    // One camera that has delivered `frames` frames; no pump is left running.
    CameraPtr warmCamera(uint64_t frames) {
        const auto& cams = startStreaming(1);
        if (cams.size() != 1) return nullptr;
        EventPump warmUp;
        return framesArrive(cams[0], frames) ? cams[0] : nullptr;
    }
    static bool transfersEnd(const CameraPtr& cam) {
        return eventually(5, [&] { return cam->getStream().activeTransfers.load() == 0; });
    }
};

class StopInFlight : public Streaming, public ::testing::WithParamInterface<bool> {};

// With or without a pump thread handling events beside the stop.
TEST_P(StopInFlight, EndsBothTransfers) {
    const bool withPump = GetParam();
    CameraPtr cam = warmCamera(2);
    ASSERT_TRUE(cam);
    EXPECT_EQ(cam->getStream().activeTransfers.load(), 2);
    std::unique_ptr<EventPump> pump;
    if (withPump) pump = std::make_unique<EventPump>();
    ASSERT_TRUE(returnsWithin(2.0, [&] { cam->stop(); }));
    EXPECT_EQ(cam->getStream().activeTransfers.load(), 0);
    EXPECT_FALSE(cam->isStreaming());
    EXPECT_FALSE(emulated().streaming());
}

INSTANTIATE_TEST_SUITE_P(PumpOrNot, StopInFlight, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "WithPump" : "WithoutPump"; });

TEST_F(Streaming, RepeatedStartStopWhilePumpingNeverLeavesATransferBehind) {
    const auto& cams = startStreaming(1);
    ASSERT_EQ(cams.size(), 1u);
    CameraPtr cam = cams[0];
    EventPump pump;
    for (int round = 0; round < 10; ++round) {
        ASSERT_TRUE(framesArrive(cam, cam->getStream().framesPublished.load() + 1)) << "round " << round;
        ASSERT_TRUE(returnsWithin(2.0, [&] { cam->stop(); })) << "round " << round;
        ASSERT_EQ(cam->getStream().activeTransfers.load(), 0) << "round " << round;
        cam->start();
    }
    ASSERT_TRUE(returnsWithin(2.0, [&] { cam->stop(); }));
}

class Unplug : public Streaming, public ::testing::WithParamInterface<bool> {};

// Unplugged mid-stream: the transfers end by themselves, no frame follows, and
// stop and destruction return at once, whether a pump thread saw the failure
// or the stop itself meets it.
TEST_P(Unplug, EndsTheStreamAndNothingHangs) {
    const bool withPump = GetParam();
    CameraPtr cam = warmCamera(3);
    ASSERT_TRUE(cam);
    std::unique_ptr<EventPump> pump;
    if (withPump) pump = std::make_unique<EventPump>();
    emulated().unplug();
    if (withPump) {
        ASSERT_TRUE(transfersEnd(cam));
        cam->getLastFramePointer();
        const uint64_t published = cam->getStream().framesPublished.load();
        EXPECT_FALSE(cam->isNewFrame());
        EXPECT_EQ(cam->getStream().framesPublished.load(), published);
    }
    ASSERT_TRUE(returnsWithin(2.0, [&] { cam->stop(); }));
    EXPECT_EQ(cam->getStream().activeTransfers.load(), 0);
    PS3EYECam::devices.clear();
    ASSERT_TRUE(returnsWithin(2.0, [&] { cam.reset(); }));
    if (pump) {
        ASSERT_TRUE(returnsWithin(2.0, [&] { pump->stop(); }));
    }
}

INSTANTIATE_TEST_SUITE_P(PumpOrNot, Unplug, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "WithPump" : "WithoutPump"; });

struct EndingFault {
    std::string fault;
    uint64_t maxFrames;
};

class FaultEndsStream : public Streaming, public ::testing::WithParamInterface<EndingFault> {};

TEST_P(FaultEndsStream, TransfersEndAndStopReturns) {
    const auto& cams = startStreaming(1, 320, 240, {GetParam().fault});
    ASSERT_EQ(cams.size(), 1u);
    CameraPtr cam = cams[0];
    EventPump pump;
    ASSERT_TRUE(transfersEnd(cam));
    EXPECT_LE(cam->getStream().framesPublished.load(), GetParam().maxFrames);
    ASSERT_TRUE(returnsWithin(2.0, [&] { cam->stop(); }));
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultEndsStream,
                         ::testing::Values(EndingFault{"disconnect:5", 5}, EndingFault{"bulk-stall", 0}),
                         [](const auto& info) { return info.index == 0 ? "UnplugAfterFiveFrames" : "StalledEndpoint"; });

// A close whose wait meets failing passes of event handling (reaps that
// fail) while its cancelled transfers are still to be handed back: the stream
// outlives the failures until libusb has called back every transfer, so a
// restart streams with transfers running, and destroying the camera after
// such a close frees nothing libusb still writes into (AddressSanitizer).
TEST_F(Streaming, ACloseWhoseEventHandlingFailsStillEndsEveryTransfer) {
    CameraPtr cam = warmCamera(2);
    ASSERT_TRUE(cam);
    emulated().setFault("reap-error:3");
    ASSERT_TRUE(returnsWithin(10, [cam] { cam->stop(); }));
    EXPECT_EQ(cam->getStream().activeTransfers.load(), 0);
    EXPECT_FALSE(cam->isStreaming());

    // Streaming again is reported only with transfers running and frames coming.
    EXPECT_TRUE(cam->start()) << cam->getLastFailure();
    EXPECT_TRUE(cam->isStreaming());
    EXPECT_EQ(cam->getStream().activeTransfers.load(), 2);
    {
        EventPump pump;
        EXPECT_TRUE(framesArrive(cam, cam->getStream().framesPublished.load() + 2));
    }

    // Destroyed straight from streaming, its close failing the same way.
    emulated().setFault("reap-error:3");
    PS3EYECam::devices.clear();
    ASSERT_TRUE(returnsWithin(10, [held = std::move(cam)]() mutable { held.reset(); }));
}

TEST_F(Streaming, TwoCamerasOnTwoPumpsWhileControlsAreWritten) {
    const auto& cams = startStreaming(2, 320, 240);
    ASSERT_EQ(cams.size(), 2u);
    EventPump pumpA, pumpB;
    uint8_t value = 0;
    // The main thread's control writes meet completions of both cameras.
    while (cams[0]->getStream().framesPublished.load() < 30 || cams[1]->getStream().framesPublished.load() < 30) {
        for (const auto& cam : cams) {
            cam->setGain(value);
            cam->setExposure(value);
            cam->setBrightness(value);
            if (cam->isNewFrame()) {
                const uint8_t* frame = cam->getLastFramePointer();
                ASSERT_NE(frame, nullptr);
                volatile uint8_t sink = frame[0] ^ frame[153599];
                (void)sink;
            }
        }
        ++value;
        ASSERT_LT(value, 250) << "frames stopped arriving";
    }
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(emulated(i).sensorRegister(0x9b), uint8_t(value - 1));
        EXPECT_EQ(cams[i]->getStream().framesDropped.load(), 0u);
    }
    for (const auto& cam : cams) ASSERT_TRUE(returnsWithin(2.0, [&] { cam->stop(); }));
}

}  // namespace
