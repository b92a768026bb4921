#pragma once
// Cameras plugged in while the program runs, heard from libusb's hotplug
// events (udev on Linux), never by listing the bus again and again.
//
// Threads. The constructor (on the thread that owns the driver's camera list,
// the main thread) registers a hotplug callback for PlayStation Eyes on the
// driver's context and starts one event thread of its own, which handles
// libusb events for as long as the object lives: so arrivals are heard even
// when no camera streams and no grabber pump runs. The callback runs on
// whichever thread handles libusb events (that thread or a grabber's pump);
// it only keeps a reference on the device, under a lock, and calls `wake`,
// which must be quick and must not call libusb. adoptArrivals() runs on the
// thread that owns the camera list. The destructor stops and joins the event
// thread and lets go of arrivals never adopted.
#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

struct libusb_device;

namespace ps3eye {

class CameraArrivals {
public:
    explicit CameraArrivals(std::function<void()> wake);
    ~CameraArrivals();
    CameraArrivals(const CameraArrivals&) = delete;
    CameraArrivals& operator=(const CameraArrivals&) = delete;

    // False when libusb cannot tell of arrivals (no context, no hotplug).
    bool listening() const { return registered; }
    // Appends to PS3EYECam::devices every camera heard of since the last call
    // that sits at a place (bus and port path) no camera of the list holds,
    // in the order heard; returns the indices it took. One plugged in again
    // where a camera of the list was is that camera coming back: the camera
    // takes it itself on its next init, so it is left alone here.
    std::vector<size_t> adoptArrivals();

    // The hotplug callback's whole work: keeps a reference and wakes.
    void noteArrival(libusb_device* device);

private:
    void handleEvents();

    std::function<void()> wake;
    bool registered = false;
    int callbackHandle = 0;
    std::mutex mutex;
    std::vector<libusb_device*> pending;  // guarded by mutex; one reference each
    std::atomic<bool> stopping{false};
    std::thread events;
};

}  // namespace ps3eye
