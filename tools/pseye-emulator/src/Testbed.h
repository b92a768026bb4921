#pragma once
// The process's one umockdev testbed. Every EmulatedBus of the process adds
// its devices here and removes them when it ends, and device numbers are never
// reused: a libusb context that lives across tests (a driver's process-wide
// one) then sees each bus's devices come and go by hotplug, as on a real
// machine, and an old device can never be mistaken for a new one.

#include <libusb.h>
#include <umockdev.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "UsbfsNode.h"

namespace pseye_emu {

struct DeviceAddress {
    int bus = 0, devnum = 0;
    std::string syspath, devnode;  // "/sys/devices/...", "/dev/bus/usb/BBB/DDD"
    std::string port;              // "2.3": ports from the root hub down
    std::string speed = "480";     // the sysfs "speed" attribute, in Mbit/s
};

// Where a device is plugged in. Bus 0: the testbed's current bus; no port:
// a free port of the root hub.
struct DevicePlace {
    int bus = 0;
    std::string port;
    std::string speed = "480";
};

// "2.3": numbers 1 to 255 joined by dots, at most seven of them.
bool validPortPath(const std::string& port);

class Testbed {
public:
    // Throws std::runtime_error when the process is not under libumockdev-preload.
    static Testbed& instance();

    std::string rootDir() const { return root; }
    // The bus new devices go to when no bus is asked for.
    int currentBus();
    // Throws std::invalid_argument for a malformed port, or one in use.
    DeviceAddress addDevice(uint16_t vendor, uint16_t product, bool camera, const DevicePlace& place = {});
    // The hubs between the root hub and a port ("2.3" needs the hub at "2"),
    // added when first needed and removed when their last user releases them.
    void acquireHubs(int bus, const std::string& port);
    void releaseHubs(int bus, const std::string& port);
    // Adopts the node for the rest of the process: a client may still hold the
    // device open after its bus has gone, and must keep getting answers (ENODEV).
    // `prepare` runs on the node before the device is announced.
    UsbfsNode& attach(const DeviceAddress& address, std::shared_ptr<CameraModel> camera, bool paced,
                      const std::function<void(UsbfsNode&)>& prepare = {});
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
    // "B-P.P" of every device present, hubs included; hubs with their users.
    std::set<std::string> sysnames;
    std::map<std::string, std::pair<DeviceAddress, int>> hubs;

    // A hub is announced as it is added; any other device by attach(), once it answers.
    DeviceAddress addLocked(uint16_t vendor, uint16_t product, bool camera, const DevicePlace& place, bool hub);
    std::vector<std::unique_ptr<UsbfsNode>> nodes;
};

}  // namespace pseye_emu
