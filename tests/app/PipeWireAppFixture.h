#pragma once

// The real application among emulated cameras at 320 x 240 with a private
// PipeWire daemon (pipewire and WirePlumber) that the program and the test's
// readers share.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "AppFixture.h"
#include "PipeWireDaemon.h"

constexpr unsigned kWidth = 320, kHeight = 240;

class PipeWireAppTest : public AppTest {
protected:
    void SetUp() override {
        if (!PipeWireDaemon::installed()) GTEST_SKIP() << "the pipewire daemon is not installed";
        AppTest::SetUp();
    }
    void TearDown() override {
        AppTest::TearDown();
        daemon.reset();
        if (!preload.empty()) setenv("LD_PRELOAD", preload.c_str(), 1);
    }

    // The program first, then the daemon: its sources appear when one comes.
    // The daemon and the readers run without the emulator's preload library.
    ObservedApp& launchWithDaemon(int cameras = 2) {
        writeSettings(keys(kWidth, kHeight, 0, 0));
        ObservedApp& a = launch(cameras);
        if (const char* p = std::getenv("LD_PRELOAD")) preload = p;
        unsetenv("LD_PRELOAD");
        daemon = std::make_unique<PipeWireDaemon>();
        EXPECT_TRUE(daemon->start()) << daemon->error();
        return a;
    }

    bool sourcesUp(bool up, std::chrono::seconds timeout = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (PipeWireDaemon::nodeExists("Camera 1 Output") == up &&
                PipeWireDaemon::nodeExists("Camera 2 Output") == up)
                return true;
            if (running) step(1);
            else std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    std::unique_ptr<PipeWireDaemon> daemon;
    std::string preload;
};
