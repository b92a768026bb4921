/*
 * Streams frames from the emulated camera over bulk transfers and compares them byte for byte with
 * pattern_frame. A test programs the sensor and bridge, submits transfers, pumps events until
 * enough frames have been put together, then cancels. Programming and submitting may come in
 * either order, since transfers wait while the bridge is stopped. Other tests cover flips,
 * stopping, cancelling, unplugging and the sensor's automatic loops, and several restart the same
 * camera in a loop.
 */
#include <vector>

#include "EmulatedCameraFixture.h"
#include "UsbHost.h"

using pseye_emu::BusOptions;

namespace {

// The three register bytes are what programStart sends to select the mode; size and fps are what
// the camera must then report.
struct Mode {
    unsigned width, height;
    uint8_t sensor11, sensor0D, bridgeE5;
    double fps;
};
const Mode kVga60{640, 480, 0x01, 0xC1, 0x04, 60};
const Mode kQvga205{320, 240, 0x01, 0xC1, 0x02, 205};
const Mode kQvga30{320, 240, 0x04, 0x41, 0x04, 30};

// k counts frames from 0 since the stream was started, not since the camera was opened.
std::vector<uint8_t> expectedFrame(const Mode& m, uint32_t k, bool flipH = false, bool flipV = false) {
    std::vector<uint8_t> f(m.width * m.height * 2);
    pseye_emu::pattern_frame(m.width, m.height, k, flipH, flipV, f.data());
    return f;
}

}  // namespace

class StreamingTest : public EmulatedCameraTest {
protected:
    // The paced argument replaces whatever options.paced held, so pacing has to be asked for here.
    pseye_emu::EmulatedCamera& openCamera(BusOptions options = BusOptions(), bool paced = false) {
        options.paced = paced;
        auto& bus = startBus(options);
        auto& camera = bus.camera(0);
        EXPECT_EQ(host.open(camera.busNumber(), camera.deviceNumber()), 0);
        return camera;
    }
    // Counts frames already collected too, so a test that streams repeatedly clears them first.
    // More than n may be there on return.
    bool receiveFrames(size_t n) {
        return host.pumpUntil([&] { return host.frames.size() >= n; }, 20);
    }
    UsbHost host;
};

class StreamingModes : public StreamingTest, public ::testing::WithParamInterface<Mode> {};

TEST_P(StreamingModes, WholeFramesEqualThePatternAndEachEndsItsTransfer) {
    const Mode m = GetParam();
    auto& camera = openCamera(BusOptions(), m.fps < 100);  // paced at the slow rate, to exercise it
    host.programStart(m.width, m.sensor11, m.sensor0D, m.bridgeE5);
    EXPECT_TRUE(camera.streaming());
    EXPECT_EQ(camera.frameWidth(), m.width);
    EXPECT_EQ(camera.frameHeight(), m.height);
    EXPECT_EQ(camera.frameRate(), m.fps);
    ASSERT_TRUE(host.startStreaming());
    ASSERT_TRUE(receiveFrames(4));
    host.cancelStreaming();

    for (uint32_t k = 0; k < 4; ++k) {
        const auto& f = host.frames[k];
        EXPECT_TRUE(f.valid);
        EXPECT_EQ(f.pts, k + 1);
        // Compared inside EXPECT_TRUE so that a mismatch doesn't print two whole frames, 614400
        // bytes each at 640x480.
        EXPECT_TRUE(f.data == expectedFrame(m, k)) << "frame " << k;
    }
    const size_t frameBytes = m.width * m.height * 2;
    // A 2048-byte packet is a 12-byte header and 2036 bytes of picture. At 640x480 that makes 301
    // full packets and a last one with 1564 bytes, 1576 with its header; at 320x240, 75 full ones
    // and one of 912.
    const size_t packets = frameBytes / 2036 + 1;
    const size_t lastPacket = 12 + frameBytes % 2036;
    // Full transfers of eight packets, then the short one that ends the frame.
    const auto& t = host.transfers;
    // Rounded up: 302 packets need 38 transfers. The last carries five full packets and the short
    // one, 5 * 2048 + 1576 = 11816 bytes.
    const size_t perFrame = (packets + 7) / 8;
    for (size_t i = 0; i < perFrame; ++i) {
        const int want = i + 1 < perFrame ? 16384 : int(((packets - 1) % 8) * 2048 + lastPacket);
        EXPECT_EQ(t[i].status, LIBUSB_TRANSFER_COMPLETED);
        EXPECT_EQ(t[i].length, want) << "transfer " << i;
    }
    const auto& header = t[0].packets[0].header;
    EXPECT_EQ(header[0], 12);
    EXPECT_EQ(header[1], 0x04);  // frame 0: FID 0, PTS present
    // The last packet of the frame adds bit 0x02, end of frame, to the same flags.
    EXPECT_EQ(t[perFrame - 1].packets.back().header[1], 0x06);
    EXPECT_EQ(t[perFrame].packets[0].header[1], 0x05);  // frame 1: FID toggled
    EXPECT_GE(camera.framesSent(), 4u);
}

INSTANTIATE_TEST_SUITE_P(BothSizes, StreamingModes, ::testing::Values(kVga60, kQvga205, kQvga30));

TEST_F(StreamingTest, FlipBitsClearedInSensorRegister0CMirrorAndTurnThePicture) {
    struct Case {
        // A clear 0x40 bit mirrors the picture and a clear 0x80 bit turns it upside down, so 0xC0
        // is the plain picture.
        uint8_t com3;
        bool flipH, flipV;
    } cases[] = {{0xC0, false, false}, {0x80, true, false}, {0x40, false, true}, {0x00, true, true}};
    openCamera();
    for (const Case& c : cases) {
        host.sccbWrite(0x0C, c.com3);
        host.frames.clear();
        host.programStart(320, 0x04, 0x41, 0x04);
        ASSERT_TRUE(host.startStreaming());
        ASSERT_TRUE(receiveFrames(1));
        host.cancelStreaming();
        // Stops the bridge, so the next round's flip bits are set between streams and its first
        // frame is number 0 again.
        host.writeRegister(0xE0, 0x09);
        EXPECT_TRUE(host.frames[0].data == expectedFrame(kQvga30, 0, c.flipH, c.flipV)) << int(c.com3);
    }
}

TEST_F(StreamingTest, StoppedBridgeSendsNothingAndTransfersWait) {
    auto& camera = openCamera();
    // Submitted before the bridge is started: the transfers must stay pending, then be filled once
    // programStart runs.
    ASSERT_TRUE(host.startStreaming());
    EXPECT_FALSE(host.pumpUntil([&] { return !host.transfers.empty(); }, 0.3));
    host.programStart(640, 0x01, 0xC1, 0x04);
    ASSERT_TRUE(receiveFrames(1));
    host.writeRegister(0xE0, 0x09);
    EXPECT_FALSE(camera.streaming());
    // The condition is never true, so this pumps for the whole time. Without it, late completions
    // would be taken for data sent after the stop.
    host.pumpUntil([] { return false; }, 0.1);  // what was already on its way
    const size_t seen = host.transfers.size();
    EXPECT_FALSE(host.pumpUntil([&] { return host.transfers.size() > seen; }, 0.3));
    // Both transfers are still waiting: a stopped bridge neither completes nor fails them.
    EXPECT_EQ(host.transfersInFlight(), 2);
}

TEST_F(StreamingTest, CancellingEndsInFlightTransfersPromptly) {
    openCamera();
    host.programStart(640, 0x01, 0xC1, 0x04);
    ASSERT_TRUE(host.startStreaming());
    ASSERT_TRUE(receiveFrames(2));
    host.writeRegister(0xE0, 0x09);  // both transfers now wait at the device
    host.pumpUntil([] { return false; }, 0.1);
    const size_t before = host.transfers.size();
    host.cancelStreaming();
    EXPECT_EQ(host.transfersInFlight(), 0);
    // Each of the two waiting transfers must be reported once, as cancelled, not dropped silently.
    ASSERT_EQ(host.transfers.size(), before + 2);
    EXPECT_EQ(host.transfers[before].status, LIBUSB_TRANSFER_CANCELLED);
    EXPECT_EQ(host.transfers[before + 1].status, LIBUSB_TRANSFER_CANCELLED);
}

TEST_F(StreamingTest, UnpluggingEndsTransfersWithNoDeviceAndLaterRequestsFail) {
    auto& camera = openCamera();
    host.writeRegister(0xE0, 0x09);
    ASSERT_TRUE(host.startStreaming());  // pending: the bridge is not streaming
    camera.unplug();
    ASSERT_TRUE(host.pumpUntil([&] { return host.transfersInFlight() == 0; }, 5));
    for (const auto& t : host.transfers) EXPECT_EQ(t.status, LIBUSB_TRANSFER_NO_DEVICE);
    uint8_t v = 0;
    EXPECT_EQ(host.readRegister(0x00, v), LIBUSB_ERROR_NO_DEVICE);
    // The device leaves libusb's list only once its removal has been noticed, so this waits
    // instead of looking once.
    EXPECT_TRUE(host.pumpUntil([&] { return host.devices(0x1415, 0x2000).empty(); }, 5));
}

// The sensor's automatic loops rewrite their registers on every frame while
// their bits are on (gain, exposure and white balance in 0x13, the white
// balance's calculation in 0x63) and leave every other register alone.
TEST_F(StreamingTest, SensorLoopsMoveTheirRegistersWhileOn) {
    // In 0x13, bit 0x04 turns on gain, 0x01 exposure and 0x02 white balance. White balance also
    // needs 0x63: with 0xAA there it stays off although 0xF7 has its bit set.
    struct Case {
        uint8_t com8, awbControl;
        bool gain, exposure, balance;
    } cases[] = {{0xF7, 0xE0, true, true, true},    {0xF7, 0xAA, true, true, false},
                 {0xF0, 0xE0, false, false, false}, {0xF4, 0xE0, true, false, false},
                 {0xF1, 0xE0, false, true, false},  {0xF2, 0xE0, false, false, true}};
    auto& camera = openCamera();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.com8) << " " << int(c.awbControl));
        host.sccbWrite(0x13, c.com8);
        host.sccbWrite(0x63, c.awbControl);
        // Starting values the loops don't produce, so a rewritten register can be told from one
        // left alone. 0x9B belongs to no loop and must keep its value in every case.
        const std::pair<uint8_t, uint8_t> written[] = {{0x00, 0x05}, {0x01, 0x22}, {0x02, 0x33},
                                                       {0x08, 0x01}, {0x10, 0x42}, {0x9B, 0x14}};
        for (const auto& w : written) host.sccbWrite(w.first, w.second);
        host.frames.clear();
        host.programStart(320, 0x04, 0x41, 0x04);
        ASSERT_TRUE(host.startStreaming());
        // The loops act per frame, so frames have to flow before their registers are checked.
        ASSERT_TRUE(receiveFrames(2));
        host.cancelStreaming();
        // Stopped before the registers are read, so that no further frame changes them between one
        // read and the next.
        host.writeRegister(0xE0, 0x09);

        const uint8_t gain = camera.sensorRegister(0x00), blue = camera.sensorRegister(0x01),
                      red = camera.sensorRegister(0x02), low = camera.sensorRegister(0x10);
        if (c.gain) EXPECT_EQ(gain & 0xF0, 0x10) << int(gain);
        else EXPECT_EQ(gain, 0x05);
        if (c.exposure) {
            // The value written was 0x42, which is even, so an odd one shows that the loop has
            // been at work.
            EXPECT_EQ(low & 1, 1) << "an odd exposure: " << int(low);
            EXPECT_EQ(camera.sensorRegister(0x08), 0x00);
        } else {
            EXPECT_EQ(low, 0x42);
            EXPECT_EQ(camera.sensorRegister(0x08), 0x01);
        }
        if (c.balance) {
            EXPECT_GE(blue, 0xC0);
            // The difference is taken modulo 64, so it holds whichever is larger: red 0xE0 with
            // blue 0xC0 gives 32, and so does red 0xC5 with blue 0xE5.
            EXPECT_EQ((red - blue) & 0x3F, 32) << int(red) << " " << int(blue);
        } else {
            EXPECT_EQ(blue, 0x22);
            EXPECT_EQ(red, 0x33);
        }
        EXPECT_EQ(camera.sensorRegister(0x9B), 0x14);
    }
}
