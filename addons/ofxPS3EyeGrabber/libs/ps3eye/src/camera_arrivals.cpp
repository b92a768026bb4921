/*
 * Turns libusb arrival callbacks into entries of PS3EYECam::devices in two steps: heard() queues
 * the device in `pending` on the thread handling events, and adoptArrivals() later drains that
 * queue. The mutex covers `pending` alone, not the camera list. A reference taken in noteArrival()
 * is handed to a new camera, dropped for a known place, or dropped by the destructor.
 */
#include "camera_arrivals.h"

#include <libusb.h>

#include <algorithm>
#include <chrono>

#include "ps3eye.h"

namespace ps3eye {

namespace {
// A pass that failed (an interrupted poll) loses nothing: breathe, go on.
constexpr std::chrono::milliseconds kFailedPassBreath{10};

int heard(libusb_context*, libusb_device* device, libusb_hotplug_event, void* arrivals) {
    static_cast<CameraArrivals*>(arrivals)->noteArrival(device);
    return 0;  // stay registered
}
}  // namespace

CameraArrivals::CameraArrivals(std::function<void()> wakeUp) : wake(std::move(wakeUp)) {
    auto manager = USBMgr::instance();
    if (!manager->usbContext || !libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) return;
    libusb_hotplug_callback_handle handle = 0;
    // With no flags set, cameras already plugged in are not reported, only later arrivals. A
    // failure leaves `registered` false, so the destructor has no thread to join.
    if (libusb_hotplug_register_callback(manager->usbContext, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED,
                                         LIBUSB_HOTPLUG_NO_FLAGS, kVendorId, kProductId, LIBUSB_HOTPLUG_MATCH_ANY,
                                         heard, this, &handle) != LIBUSB_SUCCESS)
        return;
    callbackHandle = handle;
    registered = true;
    events = std::thread([this] { handleEvents(); });
}

CameraArrivals::~CameraArrivals() {
    if (registered) {
        // First, so that no pump goes on calling back into what ends here.
        libusb_hotplug_deregister_callback(USBMgr::instance()->usbContext, callbackHandle);
        // Set before the interrupt, so the loop sees it as soon as the current pass returns.
        stopping = true;
        PS3EYECam::interruptEventHandling();
        events.join();
    }
    std::lock_guard<std::mutex> lock(mutex);
    for (libusb_device* device : pending) libusb_unref_device(device);
}

void CameraArrivals::noteArrival(libusb_device* device) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        pending.push_back(libusb_ref_device(device));
    }
    // Outside the lock, so a wake that led straight to adoptArrivals() would not deadlock.
    if (wake) wake();
}

void CameraArrivals::handleEvents() {
    while (!stopping) {
        if (PS3EYECam::handleEvents() != 0) std::this_thread::sleep_for(kFailedPassBreath);
    }
}

std::vector<size_t> CameraArrivals::adoptArrivals() {
    std::vector<libusb_device*> heardNow;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Swapping keeps the lock short: arrivals can still queue while cameras are built below.
        heardNow.swap(pending);
    }
    std::vector<size_t> taken;
    auto& cameras = PS3EYECam::devices;
    for (libusb_device* device : heardNow) {
        const CameraLocation place = CameraLocation::of(device);
        // Checked against the list as it grows, including cameras added earlier in this batch.
        const bool known = std::any_of(cameras.begin(), cameras.end(),
                                       [&](const auto& camera) { return camera->getLocation().samePlace(place); });
        if (known) {
            libusb_unref_device(device);
            continue;
        }
        cameras.push_back(std::make_shared<PS3EYECam>(device));  // takes over the reference
        taken.push_back(cameras.size() - 1);
    }
    return taken;
}

}  // namespace ps3eye
