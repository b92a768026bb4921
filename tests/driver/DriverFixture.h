#pragma once
// Emulated cameras for the driver's tests, with the driver's static camera
// list refreshed for each bus and emptied afterwards.
#include <atomic>
#include <chrono>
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

// Runs `work` on another thread; true when it returned within `seconds`.
// A hung call is left behind (the test fails instead of hanging).
inline bool returnsWithin(double seconds, std::function<void()> work) {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    std::thread([done, work = std::move(work)] {
        work();
        done->set_value();
    }).detach();
    return future.wait_for(std::chrono::duration<double>(seconds)) == std::future_status::ready;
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
