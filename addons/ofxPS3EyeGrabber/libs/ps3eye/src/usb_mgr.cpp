#include "usb_mgr.h"

#include <libusb.h>

#include "device_scan.h"
#include "ps3eye.h"

namespace ps3eye {

USBMgr::USBMgr() {
    if (libusb_init(&usbContext) != 0) {
        usbContext = nullptr;
        return;
    }
    // Silent: every failure that stops a camera is said once, in words a
    // user can act on, by the camera (getLastFailure()); libusb's own lines
    // ("couldn't open USB device ..., errno=13") would say it again, less
    // usefully, on every retry.
    libusb_set_option(usbContext, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_NONE);
}

USBMgr::~USBMgr() {
    if (usbContext) libusb_exit(usbContext);
}

std::shared_ptr<USBMgr> USBMgr::instance() {
    if (!sInstance) sInstance = std::make_shared<USBMgr>();
    return sInstance;
}

int USBMgr::listDevices(std::vector<std::shared_ptr<PS3EYECam>>& list) {
    DeviceScan scan;
    for (libusb_device* device : scan.cameras()) {
        list.push_back(std::make_shared<PS3EYECam>(device));
        libusb_ref_device(device);
    }
    return static_cast<int>(scan.cameras().size());
}

}  // namespace ps3eye
