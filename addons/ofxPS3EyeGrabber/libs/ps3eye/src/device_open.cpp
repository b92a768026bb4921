// Opening a camera's device, saying why when it cannot be, and taking over
// the new device of a camera that was plugged in again at the same port.
#include <libusb.h>

#include <utility>

#include "camera_diagnostics.h"
#include "device_scan.h"
#include "ps3eye.h"
#include "urb_desc.h"

namespace ps3eye {

bool PS3EYECam::openAndClaim() {
    DeviceScan scan;
    if (handle && scan.contains(device) && !urb->lost_device()) return true;
    // A handle on a device that went away is only good for ENODEV: let it go.
    if (handle) closeDevice();
    if (!chooseDevice(scan)) return false;
    const int opened = libusb_open(device, &handle);
    if (opened != 0) {
        handle = nullptr;
        setFailure(describe_open_failure(opened, location));
        return false;
    }
    // Linux binds the camera to its own video driver; borrow the interface
    // for as long as we hold it. Other systems do not support this.
    libusb_set_auto_detach_kernel_driver(handle, 1);
    const int claimed = libusb_claim_interface(handle, 0);
    if (claimed != 0) {
        libusb_close(handle);
        handle = nullptr;
        setFailure(describe_claim_failure(claimed, location));
        return false;
    }
    setFailure({});
    return true;
}

void PS3EYECam::closeDevice() {
    stop();
    if (!handle) return;
    libusb_release_interface(handle, 0);
    libusb_close(handle);
    handle = nullptr;
}

// Ours while it is there; once it went away (its stream said so, or it left
// the list), the camera plugged in at the same place, if there is one.
bool PS3EYECam::chooseDevice(const DeviceScan& scan) {
    if (urb->lost_device() || !scan.contains(device)) {
        libusb_device* replugged = scan.cameraAt(location);
        if (!replugged || replugged == device) {
            setFailure(describe_unplugged());
            return false;
        }
        libusb_ref_device(replugged);
        libusb_device* old = nullptr;
        {
            std::lock_guard<std::mutex> lock(placeMutex);
            old = std::exchange(device, replugged);
            location = CameraLocation::of(device);
        }
        if (old) libusb_unref_device(old);
        urb->forget_lost_device();
    }
    if (location.slowLink()) {
        setFailure(describe_slow_link(location));
        return false;
    }
    return true;
}

bool PS3EYECam::isPluggedIn() const {
    if (urb->lost_device()) return false;
    libusb_device* ours = nullptr;
    {
        std::lock_guard<std::mutex> lock(placeMutex);
        ours = device;
    }
    return DeviceScan().contains(ours);
}

CameraLocation PS3EYECam::getLocation() const {
    std::lock_guard<std::mutex> lock(placeMutex);
    return location;
}

std::string PS3EYECam::getLastFailure() const {
    std::lock_guard<std::mutex> lock(placeMutex);
    return lastFailure;
}

void PS3EYECam::setFailure(std::string reason) {
    std::lock_guard<std::mutex> lock(placeMutex);
    lastFailure = std::move(reason);
}

bool PS3EYECam::probe() {
    if (handle) return openAndClaim();
    if (!chooseDevice(DeviceScan())) return false;
    libusb_device_handle* probing = nullptr;
    const int opened = libusb_open(device, &probing);
    if (opened != 0) {
        setFailure(describe_open_failure(opened, location));
        return false;
    }
    // A kernel driver bound to the camera is what the program detaches at
    // start: left alone here, so a listing never takes a camera from it. With
    // none bound (or another program's claim, which libusb reports as none),
    // a claim and release shows whether another program holds it.
    int result = 0;
    if (libusb_kernel_driver_active(probing, 0) != 1) {
        result = libusb_claim_interface(probing, 0);
        if (result == 0) libusb_release_interface(probing, 0);
    }
    libusb_close(probing);
    if (result != 0) {
        setFailure(describe_claim_failure(result, location));
        return false;
    }
    setFailure({});
    return true;
}

}  // namespace ps3eye
