#pragma once
// Where a camera is plugged in: its bus, the chain of hub ports from the root
// hub down (the port path a person can follow with the cable), its link speed
// and its current device number. The port path stays when a camera is
// plugged in again at the same socket; the device number does not.
#include <cstdint>
#include <string>
#include <vector>

struct libusb_device;

namespace ps3eye {

struct CameraLocation {
    int bus = 0;
    int address = 0;             // device number on the bus
    std::vector<uint8_t> ports;  // from the root hub down; empty when unknown
    int speed = 0;               // enum libusb_speed; 0: unknown

    static CameraLocation of(libusb_device* device);

    std::string portPath() const;  // "2.3", or "?" when unknown
    std::string text() const;      // "bus 1 port 2.3"
    std::string nodePath() const;  // "/dev/bus/usb/001/007"
    std::string speedText() const; // "high speed (480 Mbit/s)"
    // Too slow for the camera's video: low or full speed (USB 1.1).
    bool slowLink() const;
    // Same bus and port path: the same socket, whatever the device number.
    bool samePlace(const CameraLocation& other) const { return bus == other.bus && ports == other.ports; }
};

// Port path first, numerically ("1.4" before "1.10" before "2"), then bus.
bool port_order(const CameraLocation& a, const CameraLocation& b);

}  // namespace ps3eye
