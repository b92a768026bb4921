#include "pseye_emulator/EmulatedBus.h"

#include <algorithm>
#include <stdexcept>

#include "CameraModel.h"
#include "EventLog.h"
#include "Testbed.h"

namespace pseye_emu {

constexpr uint16_t kCameraVendor = 0x1415, kCameraProduct = 0x2000;

struct CameraSlot {
    DeviceAddress address;
    std::shared_ptr<CameraModel> model;
    UsbfsNode* node = nullptr;
    std::unique_ptr<EmulatedCamera> facade;
};

struct EmulatedBus::Impl {
    explicit Impl(const BusOptions& options) : log(std::make_shared<EventLog>(options.logPath)) {}
    std::shared_ptr<EventLog> log;
    std::vector<std::unique_ptr<CameraSlot>> cameras;  // in libusb's order
    std::vector<std::pair<DeviceAddress, UsbfsNode*>> others;
};

namespace {

void applyFaultTo(CameraSlot& slot, const std::string& text) {
    std::string error;
    const bool wasUnopenable = slot.model->faults().openFail;
    if (!slot.model->setFault(text, error)) throw std::invalid_argument("pseye_emu: " + error);
    if (!wasUnopenable && slot.model->faults().openFail) slot.node->makeUnopenable();
    slot.node->wake();
}

}  // namespace

EmulatedBus::EmulatedBus(const BusOptions& options) : impl(new Impl(options)) {
    if (!impl->log->ok()) throw std::runtime_error("pseye_emu: cannot write log " + options.logPath);
    std::vector<FaultSpec> faults;
    for (const std::string& faultText : options.faults) {
        FaultSpec f;
        std::string error;
        Faults probe;
        if (!splitFaultCamera(faultText, f, error) || !applyFault(f.text, probe, error))
            throw std::invalid_argument("pseye_emu: " + error);
        faults.push_back(f);
    }

    Testbed& bed = Testbed::instance();
    std::vector<DeviceAddress> expected;
    for (const auto& other : options.otherDevices) {
        const DeviceAddress a = bed.addDevice(other.first, other.second, false);
        impl->others.emplace_back(a, &bed.attach(a, nullptr, options.paced));
        expected.push_back(a);
    }
    std::vector<std::unique_ptr<CameraSlot>> made;
    for (int i = 0; i < options.cameras; ++i) {
        auto slot = std::make_unique<CameraSlot>();
        slot->address = bed.addDevice(kCameraVendor, kCameraProduct, true);
        slot->model = std::make_shared<CameraModel>(impl->log, Faults());
        slot->node = &bed.attach(slot->address, slot->model, options.paced);
        const std::string syspath = slot->address.syspath;
        slot->node->onUnplugged([syspath] { Testbed::instance().removeDevice(syspath); });
        slot->facade = std::make_unique<EmulatedCamera>(*slot);
        expected.push_back(slot->address);
        made.push_back(std::move(slot));
    }

    // Camera indices follow libusb's listing, as the driver numbers cameras.
    for (const DeviceAddress& a : bed.libusbOrder(expected)) {
        for (auto& slot : made) {
            if (slot && slot->address.bus == a.bus && slot->address.devnum == a.devnum)
                impl->cameras.push_back(std::move(slot));
        }
    }
    for (auto& slot : made)
        if (slot) impl->cameras.push_back(std::move(slot));  // not listed in time: keep creation order
    for (size_t i = 0; i < impl->cameras.size(); ++i) impl->cameras[i]->model->setName("cam" + std::to_string(i));

    for (const FaultSpec& f : faults) {
        for (size_t i = 0; i < impl->cameras.size(); ++i)
            if (f.camera < 0 || size_t(f.camera) == i) applyFaultTo(*impl->cameras[i], f.text);
    }
}

EmulatedBus::~EmulatedBus() {
    Testbed& bed = Testbed::instance();
    for (auto& slot : impl->cameras) {
        slot->node->retire();
        bed.waitGone(slot->address);
    }
    for (auto& other : impl->others) {
        other.second->unplug();
        bed.removeDevice(other.first.syspath);
        bed.waitGone(other.first);
    }
}

size_t EmulatedBus::cameraCount() const { return impl->cameras.size(); }

EmulatedCamera& EmulatedBus::camera(size_t index) { return *impl->cameras.at(index)->facade; }

std::string EmulatedBus::rootDir() const { return Testbed::instance().rootDir(); }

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
void EmulatedCamera::setFault(const std::string& faultText) {
    FaultSpec f;
    std::string error;
    if (!splitFaultCamera(faultText, f, error)) throw std::invalid_argument("pseye_emu: " + error);
    applyFaultTo(slot, f.text);
}
void EmulatedCamera::unplug() { slot.node->unplug(); }
int EmulatedCamera::busNumber() const { return slot.address.bus; }
int EmulatedCamera::deviceNumber() const { return slot.address.devnum; }
std::string EmulatedCamera::devicePath() const { return slot.address.devnode; }

}  // namespace pseye_emu
