#pragma once
// The process's one umockdev testbed. Every EmulatedBus of the process adds
// its devices here and removes them when it ends, and device numbers are never
// reused: a libusb context that lives across tests (a driver's process-wide
// one) then sees each bus's devices come and go by hotplug, as on a real
// machine, and an old device can never be mistaken for a new one.

#include <libusb.h>
#include <umockdev.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "UsbfsNode.h"

namespace pseye_emu {

struct DeviceAddress {
    int bus = 0, devnum = 0;
    std::string syspath, devnode;  // "/sys/devices/...", "/dev/bus/usb/BBB/DDD"
};

class Testbed {
public:
    // Throws std::runtime_error when the process is not under libumockdev-preload.
    static Testbed& instance();

    std::string rootDir() const { return root; }
    DeviceAddress addDevice(uint16_t vendor, uint16_t product, bool camera);
    // Adopts the node for the rest of the process: a client may still hold the
    // device open after its bus has gone, and must keep getting answers (ENODEV).
    UsbfsNode& attach(const DeviceAddress& address, std::shared_ptr<CameraModel> camera, bool paced);
    // Sends the "remove" uevent (umockdev does not) and deletes the device.
    void removeDevice(const std::string& syspath);
    // Devices as a libusb context lists them, once all of `expected` are listed.
    std::vector<DeviceAddress> libusbOrder(const std::vector<DeviceAddress>& expected);
    // Waits until libusb no longer lists the device.
    void waitGone(const DeviceAddress& address);

private:
    Testbed();

    UMockdevTestbed* testbed = nullptr;
    std::string root;
    libusb_context* probe = nullptr;
    std::mutex mutex;
    int nextBus = 1, nextDevnum = 2;
    std::vector<std::unique_ptr<UsbfsNode>> nodes;
};

}  // namespace pseye_emu
