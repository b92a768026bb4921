#include "Testbed.h"

#include <ftw.h>
#include <sys/prctl.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "Descriptors.h"
#include "pseye_emulator/EmulatedBus.h"

namespace pseye_emu {
namespace {

constexpr int kMaxDevnum = 127;
constexpr auto kListingTimeout = std::chrono::seconds(10);

std::string hex(const std::vector<uint8_t>& bytes) {
    std::string s;
    char b[4];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02x", v);
        s += b;
    }
    return s;
}

bool listed(libusb_context* ctx, const DeviceAddress& a, std::vector<DeviceAddress>* order) {
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    bool found = false;
    for (ssize_t i = 0; i < n; ++i) {
        DeviceAddress d;
        d.bus = libusb_get_bus_number(list[i]);
        d.devnum = libusb_get_device_address(list[i]);
        if (d.bus == a.bus && d.devnum == a.devnum) found = true;
        if (order) order->push_back(d);
    }
    if (list) libusb_free_device_list(list, 1);
    return found;
}

// A libusb context made before the testbed exists looks at the real /sys and
// never hears of emulated devices; creating the testbed before main() keeps
// every context of a test process (the driver's included) on the testbed.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// The testbed lives to the end of the process (clients may close their devices
// during exit); its directory goes with it.
void removeTestbedDir() {
    const std::string dir = Testbed::instance().rootDir();
    nftw(dir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

const bool testbedBeforeMain = [] {
    try {
        if (underPreload()) Testbed::instance();
    } catch (const std::exception&) {
        // Reported again by the first EmulatedBus.
    }
    return true;
}();

}  // namespace

bool underPreload() {
    // umockdev_in_mock_environment() is true only once a testbed exists.
    const char* preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "libumockdev-preload");
}

Testbed& Testbed::instance() {
    static Testbed* bed = new Testbed();  // lives until exit: clients may outlive every bus
    return *bed;
}

Testbed::Testbed() {
    if (!underPreload())
        throw std::runtime_error("pseye_emu: the process must run under libumockdev-preload (umockdev-wrapper)");
    // The preload library sleeps after each emulated ioctl; the default 50 us
    // timer slack would make that the bottleneck of every transfer.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    testbed = umockdev_testbed_new();
    gchar* dir = umockdev_testbed_get_root_dir(testbed);
    root = dir;
    g_free(dir);
    std::atexit(removeTestbedDir);
    if (libusb_init(&probe) != 0) throw std::runtime_error("pseye_emu: libusb_init failed");
}

DeviceAddress Testbed::addDevice(uint16_t vendor, uint16_t product, bool camera) {
    std::lock_guard<std::mutex> lock(mutex);
    if (nextDevnum > kMaxDevnum) {
        ++nextBus;
        nextDevnum = 2;
    }
    DeviceAddress a;
    a.bus = nextBus;
    a.devnum = nextDevnum++;
    char node[32], sys[96], record[2048];
    std::snprintf(node, sizeof node, "bus/usb/%03d/%03d", a.bus, a.devnum);
    std::snprintf(sys, sizeof sys, "/devices/pci0000:00/0000:00:14.0/usb%d/%d-%d", a.bus, a.bus, a.devnum - 1);
    a.devnode = std::string("/dev/") + node;
    a.syspath = std::string("/sys") + sys;
    std::snprintf(record, sizeof record,
                  "P: %s\nN: %s\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=/dev/%s\n"
                  "E: BUSNUM=%03d\nE: DEVNUM=%03d\nE: PRODUCT=%x/%x/100\n"
                  "A: busnum=%d\nA: devnum=%d\nA: speed=480\nA: bConfigurationValue=1\nA: bNumConfigurations=1\n"
                  "A: idVendor=%04x\nA: idProduct=%04x\nA: bcdDevice=0100\nH: descriptors=%s\n",
                  sys, node, node, a.bus, a.devnum, vendor, product, a.bus, a.devnum, vendor, product,
                  hex(usbDescriptors(vendor, product, camera)).c_str());
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed, record, &error)) {
        const std::string why = error ? error->message : "?";
        if (error) g_error_free(error);
        throw std::runtime_error("pseye_emu: cannot add device: " + why);
    }
    return a;
}

UsbfsNode& Testbed::attach(const DeviceAddress& a, std::shared_ptr<CameraModel> camera, bool paced) {
    auto node = std::make_unique<UsbfsNode>(a.devnode, root + a.devnode, std::move(camera), paced);
    std::string error;
    if (!node->attach(testbed, error)) throw std::runtime_error("pseye_emu: " + error);
    // Announced only now, so that nobody opens the device before it answers.
    umockdev_testbed_uevent(testbed, a.syspath.c_str(), "add");
    std::lock_guard<std::mutex> lock(mutex);
    nodes.push_back(std::move(node));
    return *nodes.back();
}

void Testbed::removeDevice(const std::string& syspath) {
    umockdev_testbed_uevent(testbed, syspath.c_str(), "remove");
    umockdev_testbed_remove_device(testbed, syspath.c_str());
}

std::vector<DeviceAddress> Testbed::libusbOrder(const std::vector<DeviceAddress>& expected) {
    const auto deadline = std::chrono::steady_clock::now() + kListingTimeout;
    for (const DeviceAddress& a : expected)
        while (!listed(probe, a, nullptr) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<DeviceAddress> order;
    listed(probe, DeviceAddress(), &order);
    return order;
}

void Testbed::waitGone(const DeviceAddress& a) {
    const auto deadline = std::chrono::steady_clock::now() + kListingTimeout;
    while (listed(probe, a, nullptr) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace pseye_emu
