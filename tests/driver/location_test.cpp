// Which camera is which: where each one is plugged in, numbering by port,
// what stops a camera from being used, and a camera plugged in again at the
// same port taken back by the camera object that had it.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <atomic>

#include "DriverFixture.h"
#include "camera_arrivals.h"

namespace {

class Location : public DriverTest {};

TEST_F(Location, EachCameraKnowsItsBusPortPathSpeedAndNode) {
    pseye_emu::BusOptions options;
    options.cameras = 3;
    options.ports = {"1.4", "2.3", "2.1.2"};
    options.speeds = {"480", "12", "480"};
    const auto& cams = startCameras(options);
    ASSERT_EQ(cams.size(), 3u);
    for (size_t i = 0; i < cams.size(); ++i) {
        const ps3eye::CameraLocation& where = cams[i]->getLocation();
        EXPECT_EQ(where.portPath(), emulated(i).portPath()) << i;
        EXPECT_EQ(where.bus, emulated(i).busNumber()) << i;
        EXPECT_EQ(where.address, emulated(i).deviceNumber()) << i;
        EXPECT_EQ(where.nodePath(), emulated(i).devicePath()) << i;
        EXPECT_EQ(where.text(), "bus " + std::to_string(emulated(i).busNumber()) + " port " + emulated(i).portPath());
        EXPECT_EQ(where.slowLink(), emulated(i).portPath() == "2.3") << i;
    }
}

TEST_F(Location, NumberingByPortFollowsPortPathsWhateverLibusbsOrder) {
    pseye_emu::BusOptions options;
    options.cameras = 4;
    options.ports = {"2.3", "1.10", "1.4", "1.3.1"};
    const auto& cams = startCameras(options);
    ASSERT_EQ(cams.size(), 4u);
    std::vector<std::string> listed;
    for (const auto& cam : cams) listed.push_back(cam->getLocation().portPath());
    EXPECT_NE(listed, (std::vector<std::string>{"1.3.1", "1.4", "1.10", "2.3"})) << "libusb's order is another";

    const CameraPtr atTwoThree = cams[0];
    PS3EYECam::orderDevicesByPort();
    std::vector<std::string> numbered;
    for (const auto& cam : PS3EYECam::devices) numbered.push_back(cam->getLocation().portPath());
    EXPECT_EQ(numbered, (std::vector<std::string>{"1.3.1", "1.4", "1.10", "2.3"}));
    EXPECT_EQ(PS3EYECam::devices[3], atTwoThree) << "the camera objects move with their places";
}

struct SetUpFailure {
    std::string name;
    std::string fault;  // applied to the camera at port 1.2
    std::string speed;  // of that camera
    // What init() says; NODE stands for its device node, USER for this account.
    std::string failure;
};

class SetUpFailures : public DriverTest, public ::testing::WithParamInterface<SetUpFailure> {};

// The camera that cannot be used says why, the same through init() and
// probe(), and the camera beside it works.
TEST_P(SetUpFailures, SayWhyAndLeaveTheOtherCameraWorking) {
    pseye_emu::BusOptions options;
    options.cameras = 2;
    options.ports = {"1.1", "1.2"};
    options.speeds = {"480", GetParam().speed};
    const auto& cams = startCameras(options);
    ASSERT_EQ(cams.size(), 2u);
    const size_t bad = emulated(0).portPath() == "1.2" ? 0 : 1;
    if (!GetParam().fault.empty()) emulated(bad).setFault(GetParam().fault);
    std::string expected = GetParam().failure;
    const size_t node = expected.find("NODE");
    if (node != std::string::npos) expected.replace(node, 4, emulated(bad).devicePath());
    const size_t user = expected.find("USER");
    if (user != std::string::npos) expected.replace(user, 4, getpwuid(getuid())->pw_name);

    EXPECT_FALSE(cams[bad]->probe());
    EXPECT_EQ(cams[bad]->getLastFailure(), expected);
    EXPECT_FALSE(cams[bad]->init(320, 240, 30));
    EXPECT_EQ(cams[bad]->getLastFailure(), expected);
    EXPECT_TRUE(emulated(bad).controlLog().empty()) << "nothing was sent to it";

    EXPECT_TRUE(cams[1 - bad]->probe());
    ASSERT_TRUE(cams[1 - bad]->init(320, 240, 30));
    EXPECT_EQ(cams[1 - bad]->getLastFailure(), "");
    cams[1 - bad]->start();
    EventPump pump;
    EXPECT_TRUE(eventually(15, [&] { return cams[1 - bad]->getStream().framesPublished.load() >= 2; }));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SetUpFailures,
    ::testing::Values(
        SetUpFailure{"NoPermission", "open-denied", "480",
                     "no permission on NODE; the udev rule gives the cameras to the logged-in user and the group "
                     "plugdev: install it (the package does; by hand: sudo cp udev/70-pseye.rules /etc/udev/rules.d/ "
                     "&& sudo udevadm control --reload && sudo udevadm trigger), or add this account to plugdev (sudo "
                     "usermod -aG plugdev USER), then plug the camera in again (see README)"},
        SetUpFailure{"OpenFails", "open-fail", "480", "cannot open NODE: LIBUSB_ERROR_IO (Input/Output Error)"},
        SetUpFailure{"HeldByAnotherProgram", "claim-busy", "480",
                     "held by another program; find which with: fuser NODE"},
        SetUpFailure{"FullSpeedPort", "", "12",
                     "plugged into a USB 1.1 port, whose full speed (12 Mbit/s) is too slow for its video; plug it "
                     "into a USB 2.0 port"}),
    [](const auto& info) { return info.param.name; });

class Replug : public DriverTest {};

// Unplugged while streaming, plugged in again at the same port: the same
// camera object comes back on the new device with init() and start(), and
// the other camera never stops.
TEST_F(Replug, TheSameCameraObjectTakesTheNewDeviceAtItsPort) {
    pseye_emu::BusOptions options;
    options.cameras = 2;
    options.ports = {"3.1", "3.2"};
    const auto& cams = startCameras(options);
    ASSERT_EQ(cams.size(), 2u);
    for (const auto& cam : cams) {
        ASSERT_TRUE(cam->init(320, 240, 60));
        cam->start();
    }
    EventPump pump;
    const CameraPtr cam = cams[1], other = cams[0];
    auto& device = emulated(1);
    const std::string port = cam->getLocation().portPath();
    auto published = [](const CameraPtr& c) { return c->getStream().framesPublished.load(); };
    ASSERT_TRUE(eventually(15, [&] { return published(cam) >= 2; }));

    for (int round = 0; round < 4; ++round) {
        device.unplug();
        ASSERT_TRUE(eventually(5, [&] { return cam->getStream().activeTransfers.load() == 0; })) << round;
        EXPECT_FALSE(cam->init(320, 240, 60)) << round;
        EXPECT_EQ(cam->getLastFailure(), "unplugged; it is used again when plugged in at the same port");
        EXPECT_FALSE(cam->isStreaming());

        const uint64_t otherBefore = published(other);
        device.replug();
        ASSERT_TRUE(eventually(5, [&] { return cam->init(320, 240, 60); })) << cam->getLastFailure();
        cam->start();
        EXPECT_TRUE(cam->isStreaming());
        EXPECT_TRUE(device.streaming());
        EXPECT_EQ(cam->getLocation().portPath(), port);
        EXPECT_EQ(cam->getLocation().address, device.deviceNumber());
        const uint64_t before = published(cam);
        EXPECT_TRUE(eventually(15, [&] { return published(cam) >= before + 2; })) << round;
        EXPECT_GT(published(other), otherBefore) << "the other camera stopped";
    }
}

// Heard from libusb's hotplug events with no camera streaming (the arrivals'
// own event thread handles them): a camera at a new port is appended to the
// list, one plugged in again where a listed camera was is left to that camera,
// and a device that is not a camera is not heard of.
TEST_F(Replug, ACameraAtANewPortIsHeardAndAppended) {
    pseye_emu::BusOptions options;
    options.ports = {"4.1"};
    const auto& cams = startCameras(options);
    ASSERT_EQ(cams.size(), 1u);
    std::atomic<int> wakes{0};
    ps3eye::CameraArrivals arrivals([&] { ++wakes; });
    ASSERT_TRUE(arrivals.listening());
    EXPECT_TRUE(arrivals.adoptArrivals().empty());

    bus->plugOther("4.3", 0x046d, 0xc52b);
    emulated(0).replug();
    auto& arrived = bus->plug("4.2");
    std::vector<size_t> taken;
    ASSERT_TRUE(eventually(5, [&] {
        for (size_t index : arrivals.adoptArrivals()) taken.push_back(index);
        return !taken.empty() && wakes.load() >= 2;
    }));
    EXPECT_EQ(taken, (std::vector<size_t>{1}));
    const auto& now = PS3EYECam::getDevices(false);
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(now[0]->getLocation().portPath(), "4.1");
    EXPECT_EQ(now[1]->getLocation().portPath(), "4.2");
    EXPECT_EQ(now[1]->getLocation().address, arrived.deviceNumber());
    ASSERT_TRUE(now[1]->init(320, 240, 60)) << now[1]->getLastFailure();
    EXPECT_TRUE(now[1]->start());
    EXPECT_TRUE(arrived.waitForFramesSent(1, 10)) << "the arrival's event thread serves its transfers";
    now[1]->stop();
    EXPECT_TRUE(arrivals.adoptArrivals().empty());
}

}  // namespace
