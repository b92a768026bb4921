#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "pseye_emulator/EmulatedBus.h"

// Gives a test its own emulated bus, torn down (devices unplugged with a
// "remove" uevent) after the test. All buses of a process share one umockdev
// testbed and device numbers are never reused, so a libusb context kept for the
// whole process (the driver's) sees each test's cameras arrive and leave
// through hotplug, and never mistakes a new camera for an old one. What the
// driver keeps in its own static camera list is the driver's concern: refresh
// it (getDevices(true)) after starting a bus.
// Link the test with pseye_emulator and register it EMULATED.
class EmulatedCameraTest : public ::testing::Test {
protected:
    pseye_emu::EmulatedBus& startBus(const pseye_emu::BusOptions& options) {
        bus.reset();
        bus = std::make_unique<pseye_emu::EmulatedBus>(options);
        return *bus;
    }
    void TearDown() override { bus.reset(); }

    std::unique_ptr<pseye_emu::EmulatedBus> bus;
};
