#include "camera_diagnostics.h"

#include <libusb.h>

namespace ps3eye {

namespace {
// The same command as the udev rule's own instructions and the README.
const char* const kInstallUdevRule =
    "sudo cp udev/99-pseye.rules /etc/udev/rules.d/ && sudo udevadm control --reload && sudo udevadm trigger";

std::string libusbError(int error) {
    return std::string(libusb_error_name(error)) + " (" + libusb_strerror(static_cast<libusb_error>(error)) + ")";
}
}  // namespace

std::string describe_open_failure(int error, const CameraLocation& where) {
    switch (error) {
        case LIBUSB_ERROR_ACCESS:
            return "no permission on " + where.nodePath() + "; install the udev rule: " + kInstallUdevRule +
                   ", then plug the camera in again (see README)";
        case LIBUSB_ERROR_NO_DEVICE: return describe_unplugged();
        default: return "cannot open " + where.nodePath() + ": " + libusbError(error);
    }
}

std::string describe_claim_failure(int error, const CameraLocation& where) {
    switch (error) {
        case LIBUSB_ERROR_BUSY:
            return "held by another program; find which with: fuser " + where.nodePath();
        case LIBUSB_ERROR_NO_DEVICE: return describe_unplugged();
        default:
            return "the kernel's driver could not be detached from it: " + libusbError(error) +
                   "; unload it with: sudo modprobe -r gspca_ov534";
    }
}

std::string describe_slow_link(const CameraLocation& where) {
    return "plugged into a USB 1.1 port, whose " + where.speedText() +
           " is too slow for its video; plug it into a USB 2.0 port";
}

std::string describe_unplugged() { return "unplugged; it is used again when plugged in at the same port"; }

}  // namespace ps3eye
