/*
 * Builds a set of emulated USB devices on the shared Testbed and gives each camera a facade for
 * tests. A CameraSlot ties together a camera's address, its model and its device node; the
 * EmulatedCamera methods reach all three through the slot, so a replug can swap them while the
 * facade stays valid. The constructor checks the options before build adds any device, and plug
 * and replug check their fault text before they touch the testbed. Teardown retires the cameras,
 * then removes the other devices, then releases the hubs.
 */
#include "pseye_emulator/EmulatedBus.h"

#include <algorithm>
#include <stdexcept>

#include "CameraModel.h"
#include "EventLog.h"
#include "Testbed.h"

namespace pseye_emu {

constexpr uint16_t kCameraVendor = 0x1415, kCameraProduct = 0x2000;

// One camera position on the bus. It is held by unique_ptr, because the facade refers back to it
// and that reference must survive growth and reordering of the camera vector. The address, model
// and node are replaced on a replug; the log, pacing, name and facade carry over.
struct CameraSlot {
    DeviceAddress address;
    std::shared_ptr<CameraModel> model;
    UsbfsNode* node = nullptr;
    std::unique_ptr<EmulatedCamera> facade;
    std::shared_ptr<EventLog> log;
    bool paced = true;
    std::string name;  // "cam<I>" in the log
};

struct EmulatedBus::Impl {
    explicit Impl(const BusOptions& options)
        : log(std::make_shared<EventLog>(options.logPath)), paced(options.paced) {}
    std::shared_ptr<EventLog> log;
    bool paced = true;
    std::vector<std::unique_ptr<CameraSlot>> cameras;  // in libusb's order
    // Devices without a camera model; teardown has to remove these itself.
    std::vector<std::pair<DeviceAddress, UsbfsNode*>> others;
    // One entry for each successful or pending acquireHubs, so that teardown releases each exactly
    // once.
    std::vector<std::pair<int, std::string>> hubs;  // bus and port of each camera, for its hubs
};

namespace {

void applyFaultTo(CameraSlot& slot, const std::string& text);

// A camera model behind a new device at the slot's place (a new device
// number each time), announced to the host once it answers, with the fault
// given (if any) from its first request.
void plugIn(CameraSlot& slot, const DevicePlace& place, const std::string& name, const std::string& fault = "") {
    Testbed& bed = Testbed::instance();
    slot.address = bed.addDevice(kCameraVendor, kCameraProduct, true, place);
    // A fresh model each time, so registers, transfer logs and frame counts start over after a
    // replug.
    slot.model = std::make_shared<CameraModel>(slot.log, Faults());
    if (!name.empty()) slot.model->setName(name);
    // The callback stores the node itself because applyFaultTo uses slot.node, and the assignment
    // from attach's return value happens only afterwards.
    slot.node = &bed.attach(slot.address, slot.model, slot.paced, [&](UsbfsNode& node) {
        slot.node = &node;
        if (!fault.empty()) applyFaultTo(slot, fault);
    });
    // Copied by value: slot.address is overwritten by a replug, but this handler must remove the
    // device it was registered for.
    const std::string syspath = slot.address.syspath;
    slot.node->onUnplugged([syspath] { Testbed::instance().removeDevice(syspath); });
}

// Keeps bus, port and speed but not the device number, so a replugged camera returns to the same
// port as a new device.
DevicePlace placeOf(const DeviceAddress& a) {
    DevicePlace place;
    place.bus = a.bus;
    place.port = a.port;
    place.speed = a.speed;
    return place;
}

// Changes the model first and then the device node to match. The faults are compared before and
// after, so the node is made unopenable or unwritable only when that fault turns on, not again
// with each later fault. Throws invalid_argument if the text does not parse. The wake comes last,
// when the new faults are already in place.
void applyFaultTo(CameraSlot& slot, const std::string& text) {
    std::string error;
    const Faults before = slot.model->faults();
    if (!slot.model->setFault(text, error)) throw std::invalid_argument("pseye_emu: " + error);
    if (!before.openFail && slot.model->faults().openFail) slot.node->makeUnopenable();
    if (!before.openDenied && slot.model->faults().openDenied) slot.node->makeUnwritable();
    slot.node->wake();
}

}  // namespace

EmulatedBus::EmulatedBus(const BusOptions& options) : impl(new Impl(options)) {
    if (!impl->log->ok()) throw std::runtime_error("pseye_emu: cannot write log " + options.logPath);
    std::vector<FaultSpec> faults;
    for (const std::string& faultText : options.faults) {
        FaultSpec f;
        std::string error;
        // Faults are tried on a throwaway object, so a bad one throws before any device has been
        // added.
        Faults probe;
        if (!splitFaultCamera(faultText, f, error) || !applyFault(f.text, probe, error))
            throw std::invalid_argument("pseye_emu: " + error);
        faults.push_back(f);
    }

    for (size_t i = 0; i < options.ports.size(); ++i) {
        if (!validPortPath(options.ports[i])) throw std::invalid_argument("pseye_emu: bad port '" + options.ports[i] + "'");
        for (size_t j = 0; j < i; ++j)
            if (options.ports[j] == options.ports[i])
                throw std::invalid_argument("pseye_emu: two cameras at port " + options.ports[i]);
    }

    // A bus that cannot be built leaves nothing behind for the next one.
    try {
        build(options, faults);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the cleanup has
        // to be called here.
        teardown();
        throw;
    }
}

EmulatedCamera& EmulatedBus::plug(const std::string& port, const std::string& faultText, const std::string& speed) {
    if (!validPortPath(port)) throw std::invalid_argument("pseye_emu: bad port '" + port + "'");
    FaultSpec f;
    std::string error;
    Faults probe;
    // An empty fault is allowed and means none. The text may carry an '@' index, but it is not
    // used here, since the fault goes to the new camera.
    if (!splitFaultCamera(faultText, f, error) || (!f.text.empty() && !applyFault(f.text, probe, error)))
        throw std::invalid_argument("pseye_emu: " + error);
    Testbed& bed = Testbed::instance();
    DevicePlace place;
    place.bus = bed.currentBus();
    place.port = port;
    if (!speed.empty()) place.speed = speed;
    auto slot = std::make_unique<CameraSlot>();
    slot->log = impl->log;
    slot->paced = impl->paced;
    // Slots stay in the vector after an unplug, so indices are not reused: with two cameras made,
    // the next is cam2 even if cam0 is unplugged.
    slot->name = "cam" + std::to_string(impl->cameras.size());
    // Hubs first, then the camera, announced once it answers: the order in
    // which Linux enumerates a device plugged in behind a hub.
    bed.acquireHubs(place.bus, place.port);
    try {
        plugIn(*slot, place, slot->name, f.text);
    } catch (...) {
        // The hubs are not yet recorded in impl->hubs, so teardown would not release them.
        bed.releaseHubs(place.bus, place.port);
        throw;
    }
    impl->hubs.emplace_back(place.bus, place.port);
    slot->facade = std::make_unique<EmulatedCamera>(*slot);
    slot->log->line(slot->name + " plugged in at " + std::to_string(slot->address.bus) + "-" + slot->address.port +
                    " as device " + std::to_string(slot->address.devnum));
    impl->cameras.push_back(std::move(slot));
    // The facade belongs to the slot, so this reference stays valid when later plugs make the
    // vector grow.
    return *impl->cameras.back()->facade;
}

void EmulatedBus::plugOther(const std::string& port, uint16_t vendor, uint16_t product) {
    if (!validPortPath(port)) throw std::invalid_argument("pseye_emu: bad port '" + port + "'");
    Testbed& bed = Testbed::instance();
    DevicePlace place;
    place.bus = bed.currentBus();
    place.port = port;
    bed.acquireHubs(place.bus, place.port);
    DeviceAddress a;
    try {
        a = bed.addDevice(vendor, product, false, place);
    } catch (...) {
        bed.releaseHubs(place.bus, place.port);
        throw;
    }
    impl->hubs.emplace_back(place.bus, place.port);
    // A null model marks a device with no camera behind it.
    impl->others.emplace_back(a, &bed.attach(a, nullptr, impl->paced));
}

void EmulatedBus::build(const BusOptions& options, const std::vector<FaultSpec>& faults) {
    Testbed& bed = Testbed::instance();
    // Addresses of all devices made here, cameras or not, for the libusb listing below.
    std::vector<DeviceAddress> expected;
    for (const auto& other : options.otherDevices) {
        const DeviceAddress a = bed.addDevice(other.first, other.second, false);
        impl->others.emplace_back(a, &bed.attach(a, nullptr, options.paced));
        expected.push_back(a);
    }

    // umockdev announces a device as it is added, and a libusb context that
    // scans afresh finds them in the order of their sysfs names: added in that
    // order, a context made before the bus and one made after it list the
    // cameras alike (newest first), whatever the order of the ports given.
    std::vector<DevicePlace> places(size_t(std::max(options.cameras, 0)));
    // Cameras beyond the end of the ports or speeds list keep the defaults of DevicePlace.
    for (size_t i = 0; i < places.size(); ++i) {
        places[i].bus = bed.currentBus();
        if (i < options.ports.size()) places[i].port = options.ports[i];
        if (i < options.speeds.size()) places[i].speed = options.speeds[i];
    }
    // Cameras with a port come first in text order, those without one last in their original
    // order. Three cameras with ports "2" and "1" become "1", "2", none. Each speed moves with its
    // place. The comparison is by character, so "10" sorts before "2".
    std::stable_sort(places.begin(), places.end(), [](const DevicePlace& x, const DevicePlace& y) {
        return !x.port.empty() && (y.port.empty() || x.port < y.port);
    });
    for (const DevicePlace& place : places) {
        auto slot = std::make_unique<CameraSlot>();
        slot->log = impl->log;
        slot->paced = options.paced;
        bed.acquireHubs(place.bus, place.port);
        // Recorded before plugIn, unlike in plug, because a throw here leads to teardown, which
        // releases every recorded hub.
        impl->hubs.emplace_back(place.bus, place.port);
        // No name yet: the index is known only after the libusb ordering below, and until then the
        // model logs under its default name.
        plugIn(*slot, place, "");
        slot->facade = std::make_unique<EmulatedCamera>(*slot);
        expected.push_back(slot->address);
        impl->cameras.push_back(std::move(slot));
    }

    // Camera indices follow libusb's listing, as the driver numbers cameras.
    std::vector<std::unique_ptr<CameraSlot>> made = std::move(impl->cameras);
    // A moved-from vector has no guaranteed content, so it is emptied before being refilled.
    impl->cameras.clear();
    // Addresses of other devices match no slot and are passed over. A slot already moved out is
    // null, which the test below skips.
    for (const DeviceAddress& a : bed.libusbOrder(expected)) {
        for (auto& slot : made) {
            if (slot && slot->address.bus == a.bus && slot->address.devnum == a.devnum)
                impl->cameras.push_back(std::move(slot));
        }
    }
    for (auto& slot : made)
        if (slot) impl->cameras.push_back(std::move(slot));  // not listed in time: keep creation order
    for (size_t i = 0; i < impl->cameras.size(); ++i) {
        impl->cameras[i]->name = "cam" + std::to_string(i);
        impl->cameras[i]->model->setName(impl->cameras[i]->name);
    }

    // Faults come after the numbering because an index such as "@1" means the camera at that place
    // in libusb's order. A negative index means every camera, and an index past the last one
    // matches none.
    for (const FaultSpec& f : faults) {
        for (size_t i = 0; i < impl->cameras.size(); ++i)
            if (f.camera < 0 || size_t(f.camera) == i) applyFaultTo(*impl->cameras[i], f.text);
    }
}

EmulatedBus::~EmulatedBus() { teardown(); }

// Also called when build fails partway, so it works from whatever impl has recorded so far.
void EmulatedBus::teardown() {
    Testbed& bed = Testbed::instance();
    for (auto& slot : impl->cameras) {
        slot->node->retire();
        bed.waitGone(slot->address);
    }
    for (auto& other : impl->others) {
        other.second->unplug();
        // Camera nodes get a removal handler in plugIn; these devices have none, so they are
        // removed explicitly.
        bed.removeDevice(other.first.syspath);
        bed.waitGone(other.first);
    }
    // Hubs go last, once the devices behind them are gone.
    for (const auto& hub : impl->hubs) bed.releaseHubs(hub.first, hub.second);
}

size_t EmulatedBus::cameraCount() const { return impl->cameras.size(); }

// Throws out_of_range for an index with no camera.
EmulatedCamera& EmulatedBus::camera(size_t index) { return *impl->cameras.at(index)->facade; }

std::string EmulatedBus::rootDir() const { return Testbed::instance().rootDir(); }

// These calls look up the model through the slot each time, so after a replug they report on the
// new device, with its counts and logs starting from nothing.
uint8_t EmulatedCamera::bridgeRegister(uint8_t reg) const { return slot.model->bridgeRegister(reg); }
uint8_t EmulatedCamera::sensorRegister(uint8_t reg) const { return slot.model->sensorRegister(reg); }
std::vector<ControlTransfer> EmulatedCamera::controlLog() const { return slot.model->controlLog(); }
std::vector<SensorAccess> EmulatedCamera::sensorLog() const { return slot.model->sensorLog(); }
void EmulatedCamera::clearLog() { slot.model->clearLog(); }
bool EmulatedCamera::streaming() const { return slot.model->streaming(); }
unsigned EmulatedCamera::frameWidth() const { return slot.model->frameWidth(); }
unsigned EmulatedCamera::frameHeight() const { return slot.model->frameHeight(); }
double EmulatedCamera::frameRate() const { return slot.model->frameRate(); }
uint64_t EmulatedCamera::framesSent() const { return slot.model->framesSent(); }
bool EmulatedCamera::waitForFramesSent(uint64_t n, double timeoutSeconds) const {
    return slot.model->waitForFramesSent(n, timeoutSeconds);
}
// An '@' index is parsed but has no effect, as the camera is already chosen. Throws
// invalid_argument on bad text.
void EmulatedCamera::setFault(const std::string& faultText) {
    FaultSpec f;
    std::string error;
    if (!splitFaultCamera(faultText, f, error)) throw std::invalid_argument("pseye_emu: " + error);
    applyFaultTo(slot, f.text);
}
void EmulatedCamera::unplug(std::chrono::milliseconds removalDelay) { slot.node->unplug(removalDelay); }
bool EmulatedCamera::unplugged() const { return slot.node->unplugged(); }
size_t EmulatedCamera::unansweredControls() const { return slot.node->unansweredControls(); }
uint64_t EmulatedCamera::claimRequests() const { return slot.node->claimRequests(); }
void EmulatedCamera::replug(const std::string& faultText) {
    FaultSpec f;
    std::string error;
    Faults probe;
    // Checked before the old device is retired, so a bad fault leaves the camera as it was.
    if (!splitFaultCamera(faultText, f, error) || (!f.text.empty() && !applyFault(f.text, probe, error)))
        throw std::invalid_argument("pseye_emu: " + error);
    // Retiring joins the node's streamer, so an unplug it fired has finished
    // removing the old device before a new one takes the same place.
    slot.node->retire();
    Testbed::instance().waitGone(slot.address);
    // placeOf makes a copy first, which matters because plugIn overwrites slot.address while it
    // still uses the place.
    plugIn(slot, placeOf(slot.address), slot.name, f.text);
    slot.log->line(slot.name + " plugged in at " + std::to_string(slot.address.bus) + "-" + slot.address.port +
                   " as device " + std::to_string(slot.address.devnum));
}
std::string EmulatedCamera::portPath() const { return slot.address.port; }
std::string EmulatedCamera::speed() const { return slot.address.speed; }
int EmulatedCamera::busNumber() const { return slot.address.bus; }
int EmulatedCamera::deviceNumber() const { return slot.address.devnum; }
std::string EmulatedCamera::devicePath() const { return slot.address.devnode; }

}  // namespace pseye_emu
