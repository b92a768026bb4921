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
constexpr int kMaxPortLevels = 7;  // USB allows five hubs between a device and the root hub
constexpr uint16_t kHubVendor = 0x05e3, kHubProduct = 0x0610;

}  // namespace

bool validPortPath(const std::string& port) {
    int levels = 0;
    size_t start = 0;
    while (true) {
        const size_t dot = port.find('.', start);
        const std::string number = port.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (number.empty() || number.size() > 3 || number.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const int value = std::stoi(number);
        if (value < 1 || value > 255 || ++levels > kMaxPortLevels) return false;
        if (dot == std::string::npos) return true;
        start = dot + 1;
    }
}

namespace {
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

int Testbed::currentBus() {
    std::lock_guard<std::mutex> lock(mutex);
    return nextDevnum > kMaxDevnum ? nextBus + 1 : nextBus;
}

namespace {
// A device's udev type, which libusb's monitor and scans match on.
const char* const kUsbDevice = "E: DEVTYPE=usb_device\n";
}  // namespace

DeviceAddress Testbed::addDevice(uint16_t vendor, uint16_t product, bool camera, const DevicePlace& place) {
    std::lock_guard<std::mutex> lock(mutex);
    return addLocked(vendor, product, camera, place, false);
}

DeviceAddress Testbed::addLocked(uint16_t vendor, uint16_t product, bool camera, const DevicePlace& place,
                                 bool hub) {
    if (nextDevnum > kMaxDevnum) {
        ++nextBus;
        nextDevnum = 2;
    }
    DeviceAddress a;
    a.bus = place.bus > 0 ? place.bus : nextBus;
    a.port = place.port;
    a.speed = place.speed;
    if (a.port.empty()) {
        int free = 1;
        while (sysnames.count(std::to_string(a.bus) + "-" + std::to_string(free))) ++free;
        a.port = std::to_string(free);
    } else if (!validPortPath(a.port)) {
        throw std::invalid_argument("pseye_emu: bad port '" + a.port + "' (numbers 1 to 255 joined by dots)");
    }
    const std::string sysname = std::to_string(a.bus) + "-" + a.port;
    if (sysnames.count(sysname)) throw std::invalid_argument("pseye_emu: port " + sysname + " is taken");
    a.devnum = nextDevnum++;
    char node[32], record[2048];
    std::snprintf(node, sizeof node, "bus/usb/%03d/%03d", a.bus, a.devnum);
    // Flat under the root hub: libusb finds parents by name ("1-2.3" hangs
    // off "1-2"), not by where the folder is.
    const std::string sys = "/devices/pci0000:00/0000:00:14.0/usb" + std::to_string(a.bus) + "/" + sysname;
    a.devnode = std::string("/dev/") + node;
    a.syspath = "/sys" + sys;
    std::snprintf(record, sizeof record,
                  "P: %s\nN: %s\nE: SUBSYSTEM=usb\n%sE: DEVNAME=/dev/%s\n"
                  "E: BUSNUM=%03d\nE: DEVNUM=%03d\nE: PRODUCT=%x/%x/100\n"
                  "A: busnum=%d\nA: devnum=%d\nA: devpath=%s\nA: speed=%s\nA: bConfigurationValue=1\n"
                  "A: bNumConfigurations=1\nA: idVendor=%04x\nA: idProduct=%04x\nA: bcdDevice=0100\n"
                  "H: descriptors=%s\n",
                  sys.c_str(), node, hub ? kUsbDevice : "", node, a.bus, a.devnum, vendor, product, a.bus, a.devnum, a.port.c_str(),
                  a.speed.c_str(), vendor, product, hex(usbDescriptors(vendor, product, camera)).c_str());
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed, record, &error)) {
        const std::string why = error ? error->message : "?";
        if (error) g_error_free(error);
        throw std::runtime_error("pseye_emu: cannot add device: " + why);
    }
    sysnames.insert(sysname);
    return a;
}

void Testbed::acquireHubs(int bus, const std::string& port) {
    std::lock_guard<std::mutex> lock(mutex);
    for (size_t dot = port.find('.'); dot != std::string::npos; dot = port.find('.', dot + 1)) {
        const std::string hubPort = port.substr(0, dot);
        const std::string sysname = std::to_string(bus) + "-" + hubPort;
        auto it = hubs.find(sysname);
        if (it != hubs.end()) {
            ++it->second.second;
            continue;
        }
        DevicePlace place;
        place.bus = bus;
        place.port = hubPort;
        const DeviceAddress hub = addLocked(kHubVendor, kHubProduct, false, place, true);
        hubs[sysname] = {hub, 1};
    }
}

void Testbed::releaseHubs(int bus, const std::string& port) {
    std::vector<std::string> gone;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (size_t dot = port.rfind('.'); dot != std::string::npos && dot > 0; dot = port.rfind('.', dot - 1)) {
            auto it = hubs.find(std::to_string(bus) + "-" + port.substr(0, dot));
            if (it == hubs.end() || --it->second.second > 0) continue;
            gone.push_back(it->second.first.syspath);
            hubs.erase(it);
        }
    }
    for (const std::string& syspath : gone) removeDevice(syspath);
}

UsbfsNode& Testbed::attach(const DeviceAddress& a, std::shared_ptr<CameraModel> camera, bool paced,
                           const std::function<void(UsbfsNode&)>& prepare) {
    auto node = std::make_unique<UsbfsNode>(a.devnode, root + a.devnode, std::move(camera), paced, a.speed == "12");
    std::string error;
    if (!node->attach(testbed, error)) throw std::runtime_error("pseye_emu: " + error);
    if (prepare) prepare(*node);
    // Announced only now, so that nobody opens the device before it answers:
    // umockdev announced it as it was added, but without its device type,
    // which libusb's udev monitor and scans look for, so libusb let it pass.
    umockdev_testbed_set_property(testbed, a.syspath.c_str(), "DEVTYPE", "usb_device");
    umockdev_testbed_uevent(testbed, a.syspath.c_str(), "add");
    std::lock_guard<std::mutex> lock(mutex);
    nodes.push_back(std::move(node));
    return *nodes.back();
}

void Testbed::removeDevice(const std::string& syspath) {
    umockdev_testbed_uevent(testbed, syspath.c_str(), "remove");
    umockdev_testbed_remove_device(testbed, syspath.c_str());
    std::lock_guard<std::mutex> lock(mutex);
    sysnames.erase(syspath.substr(syspath.rfind('/') + 1));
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
