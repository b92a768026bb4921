#pragma once
// Emulated cameras for the driver's tests, with the driver's static camera
// list refreshed for each bus and emptied afterwards.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "EmulatedCameraFixture.h"
#include "ps3eye.h"
#include "urb_desc.h"

using ps3eye::PS3EYECam;
using CameraPtr = std::shared_ptr<PS3EYECam>;

class DriverTest : public EmulatedCameraTest {
protected:
    const std::vector<CameraPtr>& startCameras(const pseye_emu::BusOptions& options) {
        startBus(options);
        return PS3EYECam::getDevices(true);
    }
    pseye_emu::EmulatedCamera& emulated(size_t index = 0) { return bus->camera(index); }
    void TearDown() override {
        PS3EYECam::devices.clear();
        EmulatedCameraTest::TearDown();
    }
};

// A grabber's pump thread in miniature: handles libusb events until told to end.
class EventPump {
public:
    EventPump() : thread([this] {
        while (running.load() && PS3EYECam::updateDevices()) {
        }
    }) {}
    ~EventPump() { stop(); }
    void stop() {
        running.store(false);
        PS3EYECam::interruptEventHandling();
        if (thread.joinable()) thread.join();
    }

private:
    std::atomic<bool> running{true};
    std::thread thread;
};

// A stop, a close or an unplug takes milliseconds; the bound only tells a
// hang from slowness, with the margin the suite needs under ThreadSanitizer
// on two busy cores.
constexpr double stopBound = 20;

// Runs `work` on another thread; true when it returned within `seconds`.
// The thread is always joined, as `work` holds the test's locals: a call
// that misses the bound still gets a minute more to end (the test fails),
// and one that hangs past that ends the test program with a message rather
// than leave a thread behind on freed locals.
inline bool returnsWithin(double seconds, std::function<void()> work) {
    std::promise<void> done;
    auto future = done.get_future();
    std::thread thread([&done, &work] {
        work();
        done.set_value();
    });
    const bool inTime = future.wait_for(std::chrono::duration<double>(seconds)) == std::future_status::ready;
    if (!inTime && future.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
        std::fprintf(stderr, "returnsWithin: the call hangs; ending the test program\n");
        std::abort();
    }
    thread.join();
    return inTime;
}

// Polls a condition that has no notification of its own, within a bound.
inline bool eventually(double seconds, const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
