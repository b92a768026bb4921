// Where the emulated cameras are plugged in, as libusb reads it from sysfs,
// and a camera plugged in again at the same port.
#include <algorithm>
#include <map>
#include <mutex>

#include "EmulatedCameraFixture.h"
#include "UsbHost.h"

using pseye_emu::BusOptions;

namespace {

// Holds plain copies of what libusb reported, so it stays usable after the device list is freed.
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
        // A device whose descriptor can't be read is skipped, like one with other ids, so the
        // result's size counts cameras alone.
        if (libusb_get_device_descriptor(list[i], &d) != 0 || d.idVendor != 0x1415 || d.idProduct != 0x2000) continue;
        Seen s;
        s.bus = libusb_get_bus_number(list[i]);
        s.devnum = libusb_get_device_address(list[i]);
        uint8_t ports[8];
        // A negative count is an error from libusb. The ports then stay empty instead of being
        // built from an unset buffer.
        const int count = libusb_get_port_numbers(list[i], ports, sizeof ports);
        if (count > 0) s.ports.assign(ports, ports + count);
        s.speed = libusb_get_device_speed(list[i]);
        seen.push_back(s);
    }
    // The 1 also drops the reference the list holds on each device. Nothing in the result points
    // at a device, so none is needed afterwards.
    if (list) libusb_free_device_list(list, 1);
    return seen;
}

}  // namespace

TEST_F(EmulatedCameraTest, LibusbReadsEachCamerasPortPathAndSpeed) {
    BusOptions options;
    options.cameras = 3;
    options.ports = {"1.4", "2.3", "2.1.2"};
    // One speed fewer than cameras: the third, at 2.1.2, is expected to come up at high speed
    // without being given one.
    options.speeds = {"480", "12"};
    auto& bus = startBus(options);
    UsbHost host;
    const auto seen = camerasSeen(host.context());
    ASSERT_EQ(seen.size(), 3u);
    // Keyed by port path because the index a camera gets is not its place in the options. Each
    // expected row is looked up from the path the bus reports for that index.
    const std::map<std::string, std::pair<std::vector<uint8_t>, int>> byPort{
        {"1.4", {{1, 4}, LIBUSB_SPEED_HIGH}}, {"2.3", {{2, 3}, LIBUSB_SPEED_FULL}}, {"2.1.2", {{2, 1, 2}, LIBUSB_SPEED_HIGH}}};
    // The bus's camera indices follow libusb's order, whatever the order made.
    for (size_t i = 0; i < 3; ++i) {
        const auto& want = byPort.at(bus.camera(i).portPath());
        // The device number ties the two lists together: entry i from libusb and camera i of the
        // bus must be the same device before ports and speed are compared.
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
    // A single port number means the camera sits directly on the root hub, with no hub in between.
    // Its path is then just that number, without a dot, as checked below.
    EXPECT_EQ(seen[0].ports.size(), 1u);
    EXPECT_EQ(seen[1].ports.size(), 1u);
    EXPECT_NE(seen[0].ports, seen[1].ports);
    EXPECT_EQ(bus.camera(0).portPath(), std::to_string(seen[0].ports[0]));
    EXPECT_EQ(seen[0].speed, LIBUSB_SPEED_HIGH);
}

TEST_F(EmulatedCameraTest, MalformedOrTakenPortsAreRefused) {
    // In turn: port zero, an empty part between dots, a number too big for a byte, a non-number,
    // and one port given twice. In the last case the first "3" is acceptable and the repeat is
    // what must be refused.
    for (const auto& ports : std::vector<std::vector<std::string>>{{"0"}, {"2..3"}, {"256"}, {"x"}, {"3", "3"}}) {
        BusOptions options;
        // The camera count matches the list, so a mismatch between the two can't be what causes
        // the exception.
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
    // Built from the path the camera really has, since index 1 need not be the second port in the
    // options.
    const std::vector<uint8_t> portNumbers{3, uint8_t(port == "3.1" ? 1 : 2)};
    ASSERT_EQ(host.open(cam.busNumber(), before), 0);
    // Moves the register away from its power-on value, so that reading 0x00 after the replug
    // proves a reset.
    ASSERT_EQ(host.writeRegister(0x21, 0x80), 1);

    for (int round = 0; round < 3; ++round) {
        cam.unplug();
        EXPECT_TRUE(cam.unplugged());
        uint8_t value = 0;
        // The handle is still open here; a request on it must report that the device has gone, not
        // stall or time out.
        EXPECT_EQ(host.readRegister(0x21, value), LIBUSB_ERROR_NO_DEVICE);
        // The old handle belongs to the device that left. It is closed before the replug, and the
        // new device is opened by its new number further down.
        host.close();
        cam.replug();
        EXPECT_FALSE(cam.unplugged());
        EXPECT_NE(cam.deviceNumber(), before);
        EXPECT_EQ(cam.portPath(), port);
        EXPECT_EQ(cam.bridgeRegister(0x21), 0x00) << "registers start at their power-on values";
        EXPECT_TRUE(cam.controlLog().empty());

        const auto seen = camerasSeen(host.context());
        ASSERT_EQ(seen.size(), 2u);
        // Searched by port, because the new device number may change where the camera comes in
        // libusb's list.
        const auto it = std::find_if(seen.begin(), seen.end(), [&](const Seen& s) { return s.ports == portNumbers; });
        ASSERT_NE(it, seen.end());
        EXPECT_EQ(it->devnum, cam.deviceNumber());
        ASSERT_EQ(host.open(cam.busNumber(), cam.deviceNumber()), 0);
        // Besides proving the new device usable, this dirties the register again for the next
        // round's power-on check.
        ASSERT_EQ(host.writeRegister(0x21, 0x80), 1);
        EXPECT_EQ(cam.bridgeRegister(0x21), 0x80);
    }
    // Replugging a camera that is still plugged in unplugs it first.
    cam.replug();
    // Still two: the camera's former device must not linger in the list beside its new one.
    EXPECT_EQ(camerasSeen(host.context()).size(), 2u);
}

TEST_F(EmulatedCameraTest, OpenDeniedRefusesTheNodeEvenToRoot) {
    auto& bus = startBus(BusOptions());
    bus.camera(0).setFault("open-denied");
    UsbHost host;
    EXPECT_EQ(host.open(bus.camera(0).busNumber(), bus.camera(0).deviceNumber()), LIBUSB_ERROR_ACCESS);
}

namespace {
// What a host's hotplug callback heard: the port numbers of each arrival.
struct Arrivals {
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> ports;
    // Static because libusb takes a plain function pointer; the object arrives through the user
    // data pointer given at registration.
    static int heard(libusb_context*, libusb_device* device, libusb_hotplug_event, void* self) {
        uint8_t numbers[8];
        const int n = libusb_get_port_numbers(device, numbers, sizeof numbers);
        auto& arrivals = *static_cast<Arrivals*>(self);
        std::lock_guard<std::mutex> lock(arrivals.mutex);
        // On an error n is negative and an empty entry is stored, so the arrival is still counted
        // and the port comparison fails visibly.
        arrivals.ports.emplace_back(numbers, numbers + std::max(n, 0));
        // Zero keeps the callback registered; libusb removes one that returns 1, and the second
        // arrival would go unheard.
        return 0;
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return ports.size();
    }
};
}  // namespace

// A bus with no camera, then cameras plugged in at ports that were empty: a
// host hears each from libusb's hotplug events, at its port, and can use it;
// a device that is not a camera is not announced as one.
TEST_F(EmulatedCameraTest, ACameraPluggedInAtAnEmptyPortIsAnnouncedByHotplug) {
    BusOptions options;
    options.cameras = 0;
    auto& bus = startBus(options);
    UsbHost host;
    ASSERT_TRUE(camerasSeen(host.context()).empty());
    Arrivals arrivals;
    libusb_hotplug_callback_handle handle = 0;
    // Without the enumerate flag libusb reports only devices that arrive from now on. The vendor
    // and product ids filter out other devices.
    ASSERT_EQ(libusb_hotplug_register_callback(host.context(), LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED,
                                               LIBUSB_HOTPLUG_NO_FLAGS, 0x1415, 0x2000, LIBUSB_HOTPLUG_MATCH_ANY,
                                               &Arrivals::heard, &arrivals, &handle),
              LIBUSB_SUCCESS);
    // Callbacks run while libusb handles events, so the wait has to pump them. It ends as soon as
    // n arrivals are in, or after 100 passes of at most 50 ms, about five seconds.
    const auto waitFor = [&](size_t n) {
        for (int pass = 0; pass < 100 && arrivals.count() < n; ++pass) {
            timeval tv{0, 50000};
            libusb_handle_events_timeout_completed(host.context(), &tv, nullptr);
        }
        return arrivals.count() >= n;
    };

    // Plugged in before the camera, so if it were announced as one it would probably be the first
    // arrival and fail the port check.
    bus.plugOther("5", 0x046d, 0xc52b);
    auto& first = bus.plug("2.4");
    ASSERT_TRUE(waitFor(1));
    EXPECT_EQ(arrivals.ports[0], (std::vector<uint8_t>{2, 4}));
    EXPECT_EQ(bus.cameraCount(), 1u);
    EXPECT_EQ(&bus.camera(0), &first);
    EXPECT_EQ(first.portPath(), "2.4");
    ASSERT_EQ(host.open(first.busNumber(), first.deviceNumber()), 0);
    ASSERT_EQ(host.writeRegister(0x21, 0x80), 1);
    EXPECT_EQ(first.bridgeRegister(0x21), 0x80);
    host.close();

    auto& second = bus.plug("3", "claim-busy");
    ASSERT_TRUE(waitFor(2));
    EXPECT_EQ(arrivals.ports[1], (std::vector<uint8_t>{3}));
    EXPECT_EQ(&bus.camera(1), &second);
    EXPECT_EQ(camerasSeen(host.context()).size(), 2u);
    EXPECT_EQ(arrivals.count(), 2u) << "the device that is not a camera is not announced as one";

    // The refused plugs must leave the bus as it was, which the camera count after them confirms.
    EXPECT_THROW(bus.plug("2.4"), std::invalid_argument) << "a port in use";
    EXPECT_THROW(bus.plug("0"), std::invalid_argument);
    EXPECT_THROW(bus.plug("6", "no-such-fault"), std::invalid_argument);
    EXPECT_EQ(bus.cameraCount(), 2u);
    // The callback holds a pointer to the local arrivals, which is destroyed before the host is,
    // so it must be removed first.
    libusb_hotplug_deregister_callback(host.context(), handle);
}
