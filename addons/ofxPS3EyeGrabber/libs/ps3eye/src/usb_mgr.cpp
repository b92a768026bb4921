#include "usb_mgr.h"

#include <libusb.h>

#include "ps3eye.h"

namespace ps3eye {

namespace {
constexpr uint16_t kVendorSony = 0x1415;
constexpr uint16_t kProductPlayStationEye = 0x2000;
}  // namespace

USBMgr::USBMgr() {
    if (libusb_init(&usbContext) != 0) {
        usbContext = nullptr;
        return;
    }
    // Level 1: libusb reports its own errors on standard error.
    libusb_set_option(usbContext, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_ERROR);
}

USBMgr::~USBMgr() {
    if (usbContext) libusb_exit(usbContext);
}

std::shared_ptr<USBMgr> USBMgr::instance() {
    if (!sInstance) sInstance = std::make_shared<USBMgr>();
    return sInstance;
}

int USBMgr::listDevices(std::vector<std::shared_ptr<PS3EYECam>>& list) {
    auto manager = instance();
    if (!manager->usbContext) return 0;
    libusb_device** deviceList = nullptr;
    if (libusb_get_device_list(manager->usbContext, &deviceList) < 0 || !deviceList) return 0;
    int count = 0;
    for (libusb_device** entry = deviceList; *entry; ++entry) {
        libusb_device_descriptor descriptor;
        if (libusb_get_device_descriptor(*entry, &descriptor) != 0) continue;
        if (descriptor.idVendor != kVendorSony || descriptor.idProduct != kProductPlayStationEye) continue;
        list.push_back(std::make_shared<PS3EYECam>(*entry));
        libusb_ref_device(*entry);
        ++count;
    }
    libusb_free_device_list(deviceList, 1);
    return count;
}

}  // namespace ps3eye
