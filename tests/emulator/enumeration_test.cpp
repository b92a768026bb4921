/*
 * Checks what a libusb host sees of the emulated bus: the order and numbering of its cameras, the
 * descriptors of one camera, and how the list changes when one bus replaces another. The tests
 * start a bus through the fixture and compare libusb's answers with what the bus reports about its
 * own cameras.
 */
#include <algorithm>

#include "EmulatedCameraFixture.h"
#include "UsbHost.h"

using pseye_emu::BusOptions;

TEST_F(EmulatedCameraTest, LibusbListsTheCamerasInCameraIndexOrderBesideOtherDevices) {
    BusOptions options;
    options.cameras = 3;
    // The second device shares the cameras' vendor id and differs only in its product id, so a
    // match on the vendor alone would count four cameras.
    options.otherDevices = {{0x046d, 0xc52b}, {0x1415, 0x2001}};
    auto& bus = startBus(options);
    UsbHost host;

    const auto cameras = host.devices(0x1415, 0x2000);
    ASSERT_EQ(cameras.size(), 3u);
    ASSERT_EQ(bus.cameraCount(), 3u);
    std::vector<int> numbers;
    for (size_t i = 0; i < cameras.size(); ++i) {
        EXPECT_EQ(cameras[i].bus, bus.camera(i).busNumber());
        EXPECT_EQ(cameras[i].devnum, bus.camera(i).deviceNumber());
        numbers.push_back(cameras[i].devnum);
    }
    // Sorted because only the set of numbers must be consecutive; libusb's order, checked above,
    // need not be ascending.
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers[1], numbers[0] + 1);
    EXPECT_EQ(numbers[2], numbers[0] + 2);
    EXPECT_EQ(host.devices(0x046d, 0xc52b).size(), 1u);
    EXPECT_EQ(host.devices(0x1415, 0x2001).size(), 1u);
}

TEST_F(EmulatedCameraTest, InterfaceZeroHoldsTheBulkVideoEndpointAndMoreInterfacesFollow) {
    auto& bus = startBus(BusOptions());
    UsbHost host;
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(host.context(), &list);
    libusb_config_descriptor* config = nullptr;
    for (ssize_t i = 0; i < n; ++i) {
        if (libusb_get_device_address(list[i]) == bus.camera(0).deviceNumber()) {
            EXPECT_EQ(libusb_get_active_config_descriptor(list[i], &config), 0);
        }
    }
    // The config descriptor is a separate allocation that outlives the device list and is freed at
    // the end. It is still null here if no device matched.
    libusb_free_device_list(list, 1);
    ASSERT_NE(config, nullptr);

    ASSERT_EQ(config->bNumInterfaces, 3);
    const libusb_interface_descriptor& video = config->interface[0].altsetting[0];
    EXPECT_EQ(video.bInterfaceNumber, 0);
    ASSERT_EQ(video.bNumEndpoints, 1);
    EXPECT_EQ(video.endpoint[0].bEndpointAddress, 0x81);
    EXPECT_EQ(video.endpoint[0].bmAttributes & 3, LIBUSB_TRANSFER_TYPE_BULK);
    EXPECT_EQ(video.endpoint[0].wMaxPacketSize, 512);
    EXPECT_EQ(config->interface[1].altsetting[0].bInterfaceNumber, 1);
    EXPECT_EQ(config->interface[2].altsetting[0].bInterfaceNumber, 2);
    EXPECT_EQ(config->interface[2].num_altsetting, 2);
    libusb_free_config_descriptor(config);
}

// A context that lives across buses (as the driver's does) sees each bus's
// cameras arrive and leave, and new cameras never reuse old device numbers.
TEST_F(EmulatedCameraTest, AContextKeptAcrossBusesSeesOnlyTheCurrentCameras) {
    UsbHost host;
    startBus([] {
        BusOptions o;
        o.cameras = 2;
        return o;
    }());
    const auto first = host.devices(0x1415, 0x2000);
    ASSERT_EQ(first.size(), 2u);

    // Starting this bus takes the first one's two cameras away, so the same context must now list
    // one camera and not three.
    auto& second = startBus(BusOptions());
    const auto now = host.devices(0x1415, 0x2000);
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].devnum, second.camera(0).deviceNumber());
    for (const auto& old : first) EXPECT_NE(old.devnum, now[0].devnum);
    EXPECT_EQ(host.open(now[0].bus, now[0].devnum), 0);
}
