/*
 * Drives the emulated camera's control endpoint from the host side and compares three views of it:
 * what the host gets back, the register values the camera holds, and its logs. Bridge registers
 * are reached by one vendor request each, while sensor registers are reached through a sequence of
 * bridge register accesses. The fixture starts the bus, then opens its first camera, and the tests
 * work through that one open handle.
 */
#include <fstream>
#include <string>
#include <unistd.h>

#include "EmulatedCameraFixture.h"
#include "UsbHost.h"

using pseye_emu::BusOptions;
using pseye_emu::ControlTransfer;

class RegisterTest : public EmulatedCameraTest {
protected:
    // Uses EXPECT for the open because gtest's ASSERT macros can't be used in a function that
    // returns a value.
    pseye_emu::EmulatedCamera& openCamera(const BusOptions& options = BusOptions()) {
        auto& bus = startBus(options);
        auto& camera = bus.camera(0);
        EXPECT_EQ(host.open(camera.busNumber(), camera.deviceNumber()), 0);
        return camera;
    }
    UsbHost host;
};

TEST_F(RegisterTest, BridgeRegistersKeepWhatTheHostWrites) {
    auto& camera = openCamera();
    const std::pair<uint8_t, uint8_t> writes[] = {{0x00, 0x5A}, {0x21, 0xF0}, {0x97, 0x20}, {0xFF, 0x01}};
    // All writes come before the first read, so a write that spilled into another of these
    // registers would show. The addresses include both ends of the range, 0x00 and 0xFF.
    for (const auto& w : writes) ASSERT_EQ(host.writeRegister(w.first, w.second), 1);
    for (const auto& w : writes) {
        uint8_t v = 0;
        ASSERT_EQ(host.readRegister(w.first, v), 1);
        EXPECT_EQ(v, w.second);
        EXPECT_EQ(camera.bridgeRegister(w.first), w.second);
    }
    const auto log = camera.controlLog();
    // Four writes and four reads. Looking at a register through the camera object is not a
    // transfer and adds no entry.
    ASSERT_EQ(log.size(), 8u);
    EXPECT_EQ(log[0].requestType, 0x40);
    EXPECT_EQ(log[0].request, 0x01);
    EXPECT_EQ(log[0].index, 0x00);
    EXPECT_EQ(log[0].data, 0x5A);
    EXPECT_EQ(log[7].requestType, 0xC0);
    EXPECT_EQ(log[7].index, 0xFF);
    EXPECT_EQ(log[7].data, 0x01);
    EXPECT_FALSE(log[7].stalled);
}

TEST_F(RegisterTest, AnyOtherRequestOnTheDefaultEndpointStalls) {
    auto& camera = openCamera();
    struct Case {
        uint8_t type, request;
        uint16_t value, index, length;
    } cases[] = {
        {0x40, 0x02, 0, 0x10, 1},       // another vendor request
        {0x40, 0x01, 1, 0x10, 1},       // wValue not 0
        {0xC0, 0x01, 0, 0x10, 2},       // two bytes
        {0x41, 0x01, 0, 0x10, 1},       // addressed to an interface
        {0x80, 0x06, 0x0300, 0, 4},     // standard GET_DESCRIPTOR
        {0x40, 0x01, 0, 0x0100, 1},     // no register 0x100
    };
    for (const Case& c : cases) {
        uint8_t data[4] = {0x11, 0x22, 0x33, 0x44};
        // libusb reports a stalled control transfer as a pipe error.
        EXPECT_EQ(host.control(c.type, c.request, c.value, c.index, data, c.length), LIBUSB_ERROR_PIPE);
    }
    const auto log = camera.controlLog();
    ASSERT_EQ(log.size(), std::size(cases));
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_TRUE(log[i].stalled);
        EXPECT_EQ(log[i].request, cases[i].request);
        EXPECT_EQ(log[i].index, cases[i].index);
    }
    // Several refused requests aimed at register 0x10 with 0x11 as first byte; none may have
    // stored it.
    EXPECT_EQ(camera.bridgeRegister(0x10), 0x00);
}

TEST_F(RegisterTest, SccbMasterWritesAndReadsTheSensor) {
    auto& camera = openCamera();
    EXPECT_EQ(host.sccbRead(0x0A), 0x77);
    EXPECT_EQ(host.sccbRead(0x0B), 0x21);
    host.sccbWrite(0x9B, 0x14);
    host.sccbWrite(0x0C, 0x10);
    EXPECT_EQ(host.sccbRead(0x9B), 0x14);
    EXPECT_EQ(camera.sensorRegister(0x0C), 0x10);

    // Bit 7 of register 0x12 resets the sensor: 0x9B falls from 0x14 to 0x00 and 0x0C returns from
    // 0x10 to 0xC0.
    host.sccbWrite(0x12, 0x80);  // reset
    EXPECT_EQ(camera.sensorRegister(0x9B), 0x00);
    EXPECT_EQ(camera.sensorRegister(0x0C), 0xC0);
    EXPECT_EQ(host.sccbRead(0x0A), 0x77);

    const auto log = camera.sensorLog();
    // The log outlives the reset, and direct looks through sensorRegister leave no entry.
    const pseye_emu::SensorAccess expected[] = {{false, 0x0A, 0x77}, {false, 0x0B, 0x21}, {true, 0x9B, 0x14},
                                                {true, 0x0C, 0x10},  {false, 0x9B, 0x14}, {true, 0x12, 0x80},
                                                {false, 0x0A, 0x77}};
    ASSERT_EQ(log.size(), std::size(expected));
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].write, expected[i].write) << i;
        EXPECT_EQ(log[i].reg, expected[i].reg) << i;
        EXPECT_EQ(log[i].value, expected[i].value) << i;
    }
}

TEST_F(RegisterTest, TheLogFileHasOneLinePerTransferAndDecodedSensorAccess) {
    // The process id keeps test processes running at the same time out of each other's log.
    const std::string path = "/tmp/emulator_log_" + std::to_string(getpid()) + ".txt";
    BusOptions options;
    options.logPath = path;
    openCamera(options);
    host.writeRegister(0xE7, 0x3A);
    host.sccbWrite(0x12, 0x80);
    uint8_t data[2] = {};
    host.control(0x40, 0x02, 0, 0, data, 1);

    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // One sensor write takes four transfers: address to f2, value to f3, command to f5, then a
    // read of f6. The decoded line follows the f5 write because that is what carries the access
    // out. The bus is still running, so the lines must already have reached the file.
    const std::vector<std::string> expected = {
        "cam0 ctrl 40 01 0000 00e7 1 3a", "cam0 ctrl 40 01 0000 00f2 1 12", "cam0 ctrl 40 01 0000 00f3 1 80",
        "cam0 ctrl 40 01 0000 00f5 1 37", "cam0 sccb write 12 80",          "cam0 ctrl c0 01 0000 00f6 1 00",
        "cam0 ctrl 40 02 0000 0000 1 00 STALL",
    };
    EXPECT_EQ(lines, expected);
    unlink(path.c_str());
}
