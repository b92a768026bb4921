// Finding the cameras: which devices are taken, in what order, and when the
// bus is scanned again.
#include <gtest/gtest.h>

#include "DriverFixture.h"

namespace {

// Lists the cameras of an emulated USB bus and compares the result with what was plugged in. The
// table runs one listing per bus, with and without foreign devices; the tests after it cover
// order, caching and forced refresh. All of them work on the driver's one static list, so a bus
// swapped in by startBus shows up only after getDevices(true).
struct BusCase {
    std::string name;
    int cameras;
    std::vector<std::pair<uint16_t, uint16_t>> otherDevices;
};

class Discovery : public DriverTest, public ::testing::WithParamInterface<BusCase> {};

TEST_P(Discovery, ListsEveryCameraAndNothingElse) {
    pseye_emu::BusOptions options;
    options.cameras = GetParam().cameras;
    options.otherDevices = GetParam().otherDevices;
    const auto& cams = startCameras(options);
    // Foreign devices must not add to the count: OtherDevicesIgnored puts four devices on the bus
    // and expects 1.
    EXPECT_EQ(cams.size(), size_t(GetParam().cameras));
    EXPECT_EQ(ps3eye::USBMgr::sTotalDevices, GetParam().cameras);
    EXPECT_TRUE(PS3EYECam::devicesEnumerated);
    // The caller gets the driver's own list, not a copy, so a reference kept across a refresh does
    // not preserve the old cameras.
    EXPECT_EQ(&cams, &PS3EYECam::devices);
    for (const auto& cam : cams) EXPECT_FALSE(cam->isStreaming());
}

INSTANTIATE_TEST_SUITE_P(
    Buses, Discovery,
    ::testing::Values(BusCase{"NoCamera", 0, {}}, BusCase{"OneCamera", 1, {}}, BusCase{"TwoCameras", 2, {}},
                      // Same vendor other product, same product other vendor, unrelated.
                      BusCase{"OtherDevicesIgnored", 1, {{0x1415, 0x2001}, {0x054c, 0x2000}, {0x046d, 0x0825}}}),
    [](const auto& info) { return info.param.name; });

class DiscoveryRules : public DriverTest {};

TEST_F(DiscoveryRules, ListOrderIsLibusbOrder) {
    pseye_emu::BusOptions options;
    options.cameras = 2;
    const auto& cams = startCameras(options);
    ASSERT_EQ(cams.size(), 2u);
    for (size_t index = 0; index < 2; ++index) {
        // Both logs are cleared in each round; otherwise the first camera's init traffic would
        // still be there when the second round expects it silent.
        emulated(0).clearLog();
        emulated(1).clearLog();
        cams[index]->setHue(1);  // unopened: silent
        ASSERT_TRUE(cams[index]->init(640, 480, 60));
        EXPECT_FALSE(emulated(index).controlLog().empty()) << "camera " << index;
        EXPECT_TRUE(emulated(1 - index).controlLog().empty()) << "camera " << index;
    }
}

TEST_F(DiscoveryRules, LaterCallsReturnTheFirstListUntilForced) {
    const auto& first = startCameras({});
    ASSERT_EQ(first.size(), 1u);
    // Holding the pointer itself lets the check below prove that it is the same camera object, not
    // just a list of equal length.
    CameraPtr original = first[0];

    pseye_emu::BusOptions two;
    two.cameras = 2;
    startBus(two);
    const auto& cached = PS3EYECam::getDevices(false);
    ASSERT_EQ(cached.size(), 1u);
    EXPECT_EQ(cached[0], original);
    EXPECT_EQ(ps3eye::USBMgr::sTotalDevices, 1);

    const auto& refreshed = PS3EYECam::getDevices(true);
    EXPECT_EQ(refreshed.size(), 2u);
    EXPECT_EQ(ps3eye::USBMgr::sTotalDevices, 2);
}

TEST_F(DiscoveryRules, NoCameraIsCachedToo) {
    pseye_emu::BusOptions none;
    none.cameras = 0;
    // An empty list counts as a finished scan, so the camera plugged in next stays unseen until a
    // forced call.
    EXPECT_TRUE(startCameras(none).empty());
    startBus({});
    EXPECT_TRUE(PS3EYECam::getDevices(false).empty());
    EXPECT_EQ(PS3EYECam::getDevices(true).size(), 1u);
}

TEST_F(DiscoveryRules, RefreshKeepsACameraThatIsStillHeld) {
    const auto& cams = startCameras({});
    ASSERT_EQ(cams.size(), 1u);
    CameraPtr held = cams[0];
    const auto& refreshed = PS3EYECam::getDevices(true);
    ASSERT_EQ(refreshed.size(), 1u);
    EXPECT_NE(refreshed[0], held);
    // The refresh dropped the list's reference, which leaves this test as the only owner.
    EXPECT_EQ(held.use_count(), 1);
    // The held camera still owns its device and works.
    ASSERT_TRUE(held->init(320, 240, 30));
    emulated().clearLog();
    held->setContrast(0x44);
    EXPECT_EQ(emulated().sensorRegister(0x9c), 0x44);
    EXPECT_FALSE(emulated().controlLog().empty());
}

TEST_F(DiscoveryRules, PumpWithoutStreamingEndsWhenInterrupted) {
    startCameras({});
    EventPump pump;
    EXPECT_TRUE(returnsWithin(stopBound, [&] { pump.stop(); }));
}

}  // namespace
