/*
 * Takes one snapshot of libusb's device list and answers lookups from it, so later changes show
 * only in a new scan. Returned pointers carry no reference of their own: to keep one past the
 * scan, take one first, as chooseDevice() does.
 */
#include "device_scan.h"

#include <libusb.h>

#include "ps3eye.h"
#include "usb_mgr.h"

namespace ps3eye {

namespace {
bool is_camera(libusb_device* device) {
    libusb_device_descriptor descriptor;
    return libusb_get_device_descriptor(device, &descriptor) == 0 && descriptor.idVendor == kVendorId &&
           descriptor.idProduct == kProductId;
}
}  // namespace

DeviceScan::DeviceScan() {
    auto manager = USBMgr::instance();
    if (!manager->usbContext || libusb_get_device_list(manager->usbContext, &list) < 0 || !list) {
        // A failed listing acts as an empty one: nothing is contained or found.
        list = nullptr;
        return;
    }
    for (libusb_device** entry = list; *entry; ++entry)
        if (is_camera(*entry)) found.push_back(*entry);
}

DeviceScan::~DeviceScan() {
    // The 1 also drops the list's reference on each device.
    if (list) libusb_free_device_list(list, 1);
}

bool DeviceScan::contains(libusb_device* device) const {
    if (!list || !device) return false;
    for (libusb_device** entry = list; *entry; ++entry)
        if (*entry == device) return true;
    return false;
}

libusb_device* DeviceScan::cameraAt(const CameraLocation& place) const {
    for (libusb_device* camera : found)
        if (CameraLocation::of(camera).samePlace(place)) return camera;
    return nullptr;
}

}  // namespace ps3eye
