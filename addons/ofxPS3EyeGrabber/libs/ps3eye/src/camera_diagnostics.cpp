/*
 * Turns libusb error codes and a camera's location into messages that name the cause and, where
 * there is one, the command or step that helps. Nothing is logged or changed here; the texts are
 * only returned. Cases with a known remedy get their own words, and other errors fall back to
 * libusb's name and description.
 */
#include "camera_diagnostics.h"

#include <libusb.h>
#include <pwd.h>
#include <unistd.h>

namespace ps3eye {

namespace {
// The same command as the udev rule's own instructions and the README.
const char* const kInstallUdevRule =
    "sudo cp udev/70-pseye.rules /etc/udev/rules.d/ && sudo udevadm control --reload && sudo udevadm trigger";
// The udev rule gives the cameras to this group besides the logged-in user.
const char* const kCameraGroup = "plugdev";

// Fills in the usermod command, so that it can be pasted as it stands. A user id without an
// account entry gives no error but leaves `found` null, hence both checks; the placeholder is then
// used.
std::string accountName() {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    // pw_name points into the local buffer, so it must be copied into the returned string.
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found) return found->pw_name;
    return "ACCOUNT";
}

std::string libusbError(int error) {
    return std::string(libusb_error_name(error)) + " (" + libusb_strerror(static_cast<libusb_error>(error)) + ")";
}
}  // namespace

std::string describe_open_failure(int error, const CameraLocation& where) {
    switch (error) {
        case LIBUSB_ERROR_ACCESS:
            return "no permission on " + where.nodePath() + "; the udev rule gives the cameras to the logged-in user " +
                   "and the group " + kCameraGroup + ": install it (the package does; by hand: " + kInstallUdevRule +
                   "), or add this account to " + kCameraGroup + " (sudo usermod -aG " + kCameraGroup + " " +
                   accountName() + "), then plug the camera in again (see README)";
        // The camera can vanish between being listed and being opened.
        case LIBUSB_ERROR_NO_DEVICE: return describe_unplugged();
        default: return "cannot open " + where.nodePath() + ": " + libusbError(error);
    }
}

std::string describe_claim_failure(int error, const CameraLocation& where) {
    switch (error) {
        case LIBUSB_ERROR_BUSY:
            // fuser takes the device node, such as /dev/bus/usb/001/005.
            return "held by another program; find which with: fuser " + where.nodePath();
        case LIBUSB_ERROR_NO_DEVICE: return describe_unplugged();
        default:
            return "the kernel's driver could not be detached from it: " + libusbError(error) +
                   "; unload it with: sudo modprobe -r gspca_ov534";
    }
}

// Meant for a location whose slowLink() is true; at other speeds the sentence would be wrong.
std::string describe_slow_link(const CameraLocation& where) {
    return "plugged into a USB 1.1 port, whose " + where.speedText() +
           " is too slow for its video; plug it into a USB 2.0 port";
}

std::string describe_unplugged() { return "unplugged; it is used again when plugged in at the same port"; }

}  // namespace ps3eye
