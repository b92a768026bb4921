// Where the emulated cameras are plugged in, as libusb reads it from sysfs,
// and a camera plugged in again at the same port.
#include <algorithm>
#include <map>

#include "EmulatedCameraFixture.h"
#include "UsbHost.h"

using pseye_emu::BusOptions;

namespace {

struct Seen {
    int bus = 0, devnum = 0;
    std::vector<uint8_t> ports;
    int speed = LIBUSB_SPEED_UNKNOWN;
};

// The cameras as libusb lists them, with their port numbers and speed.
std::vector<Seen> camerasSeen(libusb_context* ctx) {
    std::vector<Seen> seen;
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor d;
        if (libusb_get_device_descriptor(list[i], &d) != 0 || d.idVendor != 0x1415 || d.idProduct != 0x2000) continue;
        Seen s;
        s.bus = libusb_get_bus_number(list[i]);
        s.devnum = libusb_get_device_address(list[i]);
        uint8_t ports[8];
        const int count = libusb_get_port_numbers(list[i], ports, sizeof ports);
        if (count > 0) s.ports.assign(ports, ports + count);
        s.speed = libusb_get_device_speed(list[i]);
        seen.push_back(s);
    }
    if (list) libusb_free_device_list(list, 1);
    return seen;
}

}  // namespace

TEST_F(EmulatedCameraTest, LibusbReadsEachCamerasPortPathAndSpeed) {
    BusOptions options;
    options.cameras = 3;
    options.ports = {"1.4", "2.3", "2.1.2"};
    options.speeds = {"480", "12"};
    auto& bus = startBus(options);
    UsbHost host;
    const auto seen = camerasSeen(host.context());
    ASSERT_EQ(seen.size(), 3u);
    const std::map<std::string, std::pair<std::vector<uint8_t>, int>> byPort{
        {"1.4", {{1, 4}, LIBUSB_SPEED_HIGH}}, {"2.3", {{2, 3}, LIBUSB_SPEED_FULL}}, {"2.1.2", {{2, 1, 2}, LIBUSB_SPEED_HIGH}}};
    // The bus's camera indices follow libusb's order, whatever the order made.
    for (size_t i = 0; i < 3; ++i) {
        const auto& want = byPort.at(bus.camera(i).portPath());
        EXPECT_EQ(seen[i].devnum, bus.camera(i).deviceNumber()) << i;
        EXPECT_EQ(seen[i].ports, want.first) << i;
        EXPECT_EQ(seen[i].speed, want.second) << i;
    }
    // Descending sysfs names ("1-2.3" > "1-2.1.2" > "1-1.4"), not the order given.
    EXPECT_EQ(bus.camera(0).portPath(), "2.3");
    EXPECT_EQ(bus.camera(2).portPath(), "1.4");
}

TEST_F(EmulatedCameraTest, CamerasWithoutPortsTakeFreeRootHubPorts) {
    BusOptions options;
    options.cameras = 2;
    auto& bus = startBus(options);
    UsbHost host;
    const auto seen = camerasSeen(host.context());
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].ports.size(), 1u);
    EXPECT_EQ(seen[1].ports.size(), 1u);
    EXPECT_NE(seen[0].ports, seen[1].ports);
    EXPECT_EQ(bus.camera(0).portPath(), std::to_string(seen[0].ports[0]));
    EXPECT_EQ(seen[0].speed, LIBUSB_SPEED_HIGH);
}

TEST_F(EmulatedCameraTest, MalformedOrTakenPortsAreRefused) {
    for (const auto& ports : std::vector<std::vector<std::string>>{{"0"}, {"2..3"}, {"256"}, {"x"}, {"3", "3"}}) {
        BusOptions options;
        options.cameras = int(ports.size());
        options.ports = ports;
        EXPECT_THROW(startBus(options), std::invalid_argument) << ports.back();
    }
}

// The same port, a new device number, the camera at its power-on state.
TEST_F(EmulatedCameraTest, AReplugGivesANewDeviceAtTheSamePort) {
    BusOptions options;
    options.cameras = 2;
    options.ports = {"3.1", "3.2"};
    auto& bus = startBus(options);
    UsbHost host;
    auto& cam = bus.camera(1);
    const int before = cam.deviceNumber();
    const std::string port = cam.portPath();
    const std::vector<uint8_t> portNumbers{3, uint8_t(port == "3.1" ? 1 : 2)};
    ASSERT_EQ(host.open(cam.busNumber(), before), 0);
    ASSERT_EQ(host.writeRegister(0x21, 0x80), 1);

    for (int round = 0; round < 3; ++round) {
        cam.unplug();
        EXPECT_TRUE(cam.unplugged());
        uint8_t value = 0;
        EXPECT_EQ(host.readRegister(0x21, value), LIBUSB_ERROR_NO_DEVICE);
        host.close();
        cam.replug();
        EXPECT_FALSE(cam.unplugged());
        EXPECT_NE(cam.deviceNumber(), before);
        EXPECT_EQ(cam.portPath(), port);
        EXPECT_EQ(cam.bridgeRegister(0x21), 0x00) << "registers start at their power-on values";
        EXPECT_TRUE(cam.controlLog().empty());

        const auto seen = camerasSeen(host.context());
        ASSERT_EQ(seen.size(), 2u);
        const auto it = std::find_if(seen.begin(), seen.end(), [&](const Seen& s) { return s.ports == portNumbers; });
        ASSERT_NE(it, seen.end());
        EXPECT_EQ(it->devnum, cam.deviceNumber());
        ASSERT_EQ(host.open(cam.busNumber(), cam.deviceNumber()), 0);
        ASSERT_EQ(host.writeRegister(0x21, 0x80), 1);
        EXPECT_EQ(cam.bridgeRegister(0x21), 0x80);
    }
    // Replugging a camera that is still plugged in unplugs it first.
    cam.replug();
    EXPECT_EQ(camerasSeen(host.context()).size(), 2u);
}

TEST_F(EmulatedCameraTest, OpenDeniedRefusesTheNodeEvenToRoot) {
    auto& bus = startBus(BusOptions());
    bus.camera(0).setFault("open-denied");
    UsbHost host;
    EXPECT_EQ(host.open(bus.camera(0).busNumber(), bus.camera(0).deviceNumber()), LIBUSB_ERROR_ACCESS);
}
