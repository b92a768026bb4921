#pragma once
// Why a camera cannot be used, in words a user can act on: every such text
// of the driver is made here.
#include <string>

#include "camera_location.h"

namespace ps3eye {

// libusb_open failed with `error` (a libusb error code).
std::string describe_open_failure(int error, const CameraLocation& where);
// Claiming interface 0 (detaching the kernel's driver first) failed.
std::string describe_claim_failure(int error, const CameraLocation& where);
// The link is too slow for the camera's video.
std::string describe_slow_link(const CameraLocation& where);
// The device is no longer on the bus.
std::string describe_unplugged();

}  // namespace ps3eye
