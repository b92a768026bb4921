/*
 * Describes where a camera sits on the USB tree, as a snapshot taken from a libusb device. Bus and
 * port path name the physical place, while the address names the current device node and changes
 * when the camera is plugged in again.
 */
#include "camera_location.h"

#include <libusb.h>

#include <cstdio>
#include <tuple>

namespace ps3eye {

namespace {
constexpr int kMaxPortDepth = 8;
}

CameraLocation CameraLocation::of(libusb_device* device) {
    CameraLocation where;
    // A null device gives a default location.
    if (!device) return where;
    where.bus = libusb_get_bus_number(device);
    where.address = libusb_get_device_address(device);
    uint8_t ports[kMaxPortDepth];
    const int count = libusb_get_port_numbers(device, ports, kMaxPortDepth);
    // An error is negative and a root hub has no ports; both leave the list empty, shown as "?".
    if (count > 0) where.ports.assign(ports, ports + count);
    where.speed = libusb_get_device_speed(device);
    return where;
}

std::string CameraLocation::portPath() const {
    if (ports.empty()) return "?";
    std::string path;
    // Ports 1, 4 and 2 become "1.4.2".
    for (uint8_t port : ports) path += (path.empty() ? "" : ".") + std::to_string(port);
    return path;
}

std::string CameraLocation::text() const { return "bus " + std::to_string(bus) + " port " + portPath(); }

std::string CameraLocation::nodePath() const {
    char path[32];
    // Bus 1, address 5 gives /dev/bus/usb/001/005.
    std::snprintf(path, sizeof path, "/dev/bus/usb/%03d/%03d", bus & 0xff, address & 0xff);
    return path;
}

std::string CameraLocation::speedText() const {
    switch (speed) {
        case LIBUSB_SPEED_LOW: return "low speed (1.5 Mbit/s)";
        case LIBUSB_SPEED_FULL: return "full speed (12 Mbit/s)";
        case LIBUSB_SPEED_HIGH: return "high speed (480 Mbit/s)";
        case LIBUSB_SPEED_SUPER: return "super speed (5 Gbit/s)";
        case LIBUSB_SPEED_SUPER_PLUS: return "super speed plus (10 Gbit/s)";
        default: return "unknown speed";
    }
}

// An unknown speed does not count as slow.
bool CameraLocation::slowLink() const { return speed == LIBUSB_SPEED_LOW || speed == LIBUSB_SPEED_FULL; }

// Ports come before the bus: port 1.2 on bus 2 sorts ahead of port 3 on bus 1.
bool port_order(const CameraLocation& a, const CameraLocation& b) {
    return std::tie(a.ports, a.bus) < std::tie(b.ports, b.bus);
}

}  // namespace ps3eye
