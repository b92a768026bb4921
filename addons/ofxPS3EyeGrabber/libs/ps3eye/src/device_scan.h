#pragma once
// One look at the devices libusb lists now (the list is freed with the scan).
#include <vector>

#include "camera_location.h"

struct libusb_device;

namespace ps3eye {

class DeviceScan {
public:
    DeviceScan();
    ~DeviceScan();
    DeviceScan(const DeviceScan&) = delete;
    DeviceScan& operator=(const DeviceScan&) = delete;

    // Every PlayStation Eye listed, in libusb's order.
    const std::vector<libusb_device*>& cameras() const { return found; }
    bool contains(libusb_device* device) const;
    // The PlayStation Eye plugged in at that bus and port path, or null.
    libusb_device* cameraAt(const CameraLocation& place) const;

private:
    libusb_device** list = nullptr;
    std::vector<libusb_device*> found;
};

}  // namespace ps3eye
