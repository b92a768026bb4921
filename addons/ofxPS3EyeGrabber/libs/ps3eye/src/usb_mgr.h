#pragma once
// The process-wide libusb state that every camera shares.
#include <cstdint>
#include <memory>
#include <vector>

struct libusb_context;

namespace ps3eye {

class PS3EYECam;

class USBMgr {
public:
    USBMgr();
    ~USBMgr();
    USBMgr(const USBMgr&) = delete;
    USBMgr& operator=(const USBMgr&) = delete;

    // Not locked: the first call must happen before a second thread uses the driver.
    static std::shared_ptr<USBMgr> instance();
    // Appends every PlayStation Eye on the bus, in libusb's order; returns how many.
    static int listDevices(std::vector<std::shared_ptr<PS3EYECam>>& list);

    // Null when libusb could not start: then there are no cameras and no events.
    libusb_context* usbContext = nullptr;

    static std::shared_ptr<USBMgr> sInstance;
    static int32_t sTotalDevices;
};

}  // namespace ps3eye
