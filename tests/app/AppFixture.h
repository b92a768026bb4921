#pragma once

// The real application among emulated cameras, in-process: a real window on
// the test's private X server, the real driver and libusb underneath, frames
// stepped one at a time by the test.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "EmulatedCameraFixture.h"
#include "FrameShareReader.h"
#include "ofApp.h"
#include "ofMain.h"
#include "ps3eye.h"

// ofApp with a look at every frame it updates and draws.
class ObservedApp : public ofApp {
public:
    // When set, sampled at the start and at the end of every update.
    std::function<int()> probe;
    std::vector<std::pair<int, int>> probes;
    void update() override {
        const int before = probe ? probe() : 0;
        ofApp::update();
        if (probe) probes.emplace_back(before, probe());
    }

    void draw() override {
        ofApp::draw();
        if (grabNextFrame) {
            ofGrabScreenPixels(shown);
            grabNextFrame = false;
        }
    }
    bool grabNextFrame = false;
    ofPixels shown;
};

// Opens the named frame server only when this process publishes it: another
// program of the same user may run a server of the same name.
inline bool openOwn(frameshare::Reader& reader, const std::string& name) {
    return reader.open(name) && reader.ownerPid() == getpid();
}

class AppTest : public EmulatedCameraTest {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/eyeshare-app-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dataDir = pattern;
        ofSetDataPathRoot(dataDir.string());
    }

    void TearDown() override {
        finish();
        EmulatedCameraTest::TearDown();
        std::error_code ignored;
        std::filesystem::remove_all(dataDir, ignored);
        ofSetDataPathRoot("");
    }

    void writeSettings(const std::string& text) {
        std::ofstream(dataDir / "settings.xml") << text;
    }

    std::string readSettings() const {
        std::ifstream in(dataDir / "settings.xml");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Start-up keys. A receive port of 0 takes one of the system's choosing
    // (read back with app->receiver.getPort()), so no test meets another
    // program on a port; a send port of 0 sends the state nowhere.
    static std::string keys(int width, int height, int receivePort, int sendPort) {
        return "<CAMWIDTH>" + std::to_string(width) + "</CAMWIDTH>\n<CAMHEIGHT>" + std::to_string(height) +
               "</CAMHEIGHT>\n<RECIEVEPORT>" + std::to_string(receivePort) + "</RECIEVEPORT>\n<SENDPORT>" +
               std::to_string(sendPort) + "</SENDPORT>\n";
    }

    // Emulated cameras (none when cameras is 0), then the application's
    // setup, with its window or, as eyeshare --headless runs it, without.
    ObservedApp& launch(int cameras, pseye_emu::BusOptions options = {}, bool windowed = true) {
        options.cameras = cameras;
        if (cameras > 0) startBus(options);
        ps3eye::PS3EYECam::getDevices(true);
        if (windowed) ofSetupOpenGL(300, 100, OF_WINDOW);
        else ofSetupNoWindow();
        app = new ObservedApp;
        EXPECT_TRUE(ofAppRunnerStart(app)) << "no window: is the test running under Xvfb?";
        running = true;
        return *app;
    }

    void step(int frames = 1) {
        for (int i = 0; i < frames; ++i) ASSERT_TRUE(ofAppRunnerStepFrame());
    }

    // Steps frames until done() holds; false after the timeout.
    bool stepUntil(const std::function<bool()>& done, double seconds = 20) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            if (!ofAppRunnerStepFrame()) return false;
        }
        return true;
    }

    // What the next frame draws, read before its buffer swap.
    ofPixels drawnFrame() {
        app->grabNextFrame = true;
        EXPECT_TRUE(ofAppRunnerStepFrame());
        return app->shown;
    }

    void finish() {
        if (!running) return;
        running = false;
        ofAppRunnerFinish();  // exit event, then the application is deleted
        app = nullptr;
    }

    std::filesystem::path dataDir;
    ObservedApp* app = nullptr;
    bool running = false;
};
