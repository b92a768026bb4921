// The driver's process-wide state. Defined together, in this order, so that at
// exit the camera list is destroyed before the manager handle: the cameras
// still need the libusb context while they stop and close.
#include <libusb.h>

#include <algorithm>

#include "device_scan.h"
#include "ps3eye.h"

namespace ps3eye {

std::shared_ptr<USBMgr> USBMgr::sInstance;
std::vector<std::shared_ptr<PS3EYECam>> PS3EYECam::devices;
bool PS3EYECam::devicesEnumerated = false;
int32_t USBMgr::sTotalDevices = 0;

const std::vector<std::shared_ptr<PS3EYECam>>& PS3EYECam::getDevices(bool forceRefresh) {
    if (devicesEnumerated && !forceRefresh) return devices;
    // Last to first; a camera a grabber still holds lives on with the grabber.
    while (!devices.empty()) devices.pop_back();
    USBMgr::sTotalDevices = USBMgr::listDevices(devices);
    devicesEnumerated = true;
    return devices;
}

void PS3EYECam::orderDevicesByPort() {
    std::stable_sort(devices.begin(), devices.end(),
                     [](const auto& a, const auto& b) { return port_order(a->location, b->location); });
}

bool PS3EYECam::updateDevices() { return handleEvents() == 0; }

int PS3EYECam::handleEvents() {
    auto manager = USBMgr::instance();
    if (!manager->usbContext) return LIBUSB_ERROR_NOT_SUPPORTED;
    // Bounded, so a pump thread notices its stop request even when no camera
    // is streaming and libusb would otherwise wait up to 60 s.
    timeval tv{0, 100000};
    return libusb_handle_events_timeout_completed(manager->usbContext, &tv, nullptr);
}

std::string PS3EYECam::describeEventError(int error) { return libusb_error_name(error); }

void PS3EYECam::interruptEventHandling() {
    auto manager = USBMgr::sInstance;
    if (manager && manager->usbContext) libusb_interrupt_event_handler(manager->usbContext);
}

}  // namespace ps3eye
