#include <vector>

#include "EmulatedCameraFixture.h"
#include "UsbHost.h"

using pseye_emu::BusOptions;

namespace {

struct Mode {
    unsigned width, height;
    uint8_t sensor11, sensor0D, bridgeE5;
    double fps;
};
const Mode kVga60{640, 480, 0x01, 0xC1, 0x04, 60};
const Mode kQvga205{320, 240, 0x01, 0xC1, 0x02, 205};
const Mode kQvga30{320, 240, 0x04, 0x41, 0x04, 30};

std::vector<uint8_t> expectedFrame(const Mode& m, uint32_t k, bool flipH = false, bool flipV = false) {
    std::vector<uint8_t> f(m.width * m.height * 2);
    pseye_emu::pattern_frame(m.width, m.height, k, flipH, flipV, f.data());
    return f;
}

}  // namespace

class StreamingTest : public EmulatedCameraTest {
protected:
    pseye_emu::EmulatedCamera& openCamera(BusOptions options = BusOptions(), bool paced = false) {
        options.paced = paced;
        auto& bus = startBus(options);
        auto& camera = bus.camera(0);
        EXPECT_EQ(host.open(camera.busNumber(), camera.deviceNumber()), 0);
        return camera;
    }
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
        EXPECT_TRUE(f.data == expectedFrame(m, k)) << "frame " << k;
    }
    const size_t frameBytes = m.width * m.height * 2;
    const size_t packets = frameBytes / 2036 + 1;
    const size_t lastPacket = 12 + frameBytes % 2036;
    // Full transfers of eight packets, then the short one that ends the frame.
    const auto& t = host.transfers;
    const size_t perFrame = (packets + 7) / 8;
    for (size_t i = 0; i < perFrame; ++i) {
        const int want = i + 1 < perFrame ? 16384 : int(((packets - 1) % 8) * 2048 + lastPacket);
        EXPECT_EQ(t[i].status, LIBUSB_TRANSFER_COMPLETED);
        EXPECT_EQ(t[i].length, want) << "transfer " << i;
    }
    const auto& header = t[0].packets[0].header;
    EXPECT_EQ(header[0], 12);
    EXPECT_EQ(header[1], 0x04);  // frame 0: FID 0, PTS present
    EXPECT_EQ(t[perFrame - 1].packets.back().header[1], 0x06);
    EXPECT_EQ(t[perFrame].packets[0].header[1], 0x05);  // frame 1: FID toggled
    EXPECT_GE(camera.framesSent(), 4u);
}

INSTANTIATE_TEST_SUITE_P(BothSizes, StreamingModes, ::testing::Values(kVga60, kQvga205, kQvga30));

TEST_F(StreamingTest, FlipBitsClearedInSensorRegister0CMirrorAndTurnThePicture) {
    struct Case {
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
        host.writeRegister(0xE0, 0x09);
        EXPECT_TRUE(host.frames[0].data == expectedFrame(kQvga30, 0, c.flipH, c.flipV)) << int(c.com3);
    }
}

TEST_F(StreamingTest, StoppedBridgeSendsNothingAndTransfersWait) {
    auto& camera = openCamera();
    ASSERT_TRUE(host.startStreaming());
    EXPECT_FALSE(host.pumpUntil([&] { return !host.transfers.empty(); }, 0.3));
    host.programStart(640, 0x01, 0xC1, 0x04);
    ASSERT_TRUE(receiveFrames(1));
    host.writeRegister(0xE0, 0x09);
    EXPECT_FALSE(camera.streaming());
    host.pumpUntil([] { return false; }, 0.1);  // what was already on its way
    const size_t seen = host.transfers.size();
    EXPECT_FALSE(host.pumpUntil([&] { return host.transfers.size() > seen; }, 0.3));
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
    EXPECT_TRUE(host.pumpUntil([&] { return host.devices(0x1415, 0x2000).empty(); }, 5));
}
