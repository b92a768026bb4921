/*
 * Runs each test against a PipeWire daemon of its own, with cameras that publish pattern frames
 * and GStreamer readers whose output is checked byte by byte. SetUp makes the daemon; a test then
 * adds cameras, waits for their nodes to appear, starts readers on them by name and hands each
 * reader to expectFrames. Derived fixtures choose through two virtual methods whether the daemon
 * starts at once and whether it has a session bus. Cameras have to go before the daemon they are
 * connected to.
 */
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "GstReader.h"
#include "PatternFrames.h"
#include "PipeWireDaemon.h"
#include "ofxPipeWire.h"

// A camera as the application makes one: a source and the frames it publishes.
struct TestCamera {
    TestCamera(const std::string& name, int width, int height, int frameRate,
               const std::vector<std::pair<std::string, std::string>>& extra = {})
        : name(name), width(width), height(height), frameRate(frameRate) {
        // A constructor can't return the result, so it is kept for addCamera to check; the
        // producer thread starts either way.
        setupOk = source.setup(name, width, height, frameRate, extra);
        producer = std::make_unique<patternFrames::Producer>(source, width, height, frameRate);
    }
    std::string name;
    int width, height, frameRate;
    bool setupOk = false;
    ofxPipeWireSource source;
    std::unique_ptr<patternFrames::Producer> producer;  // stops before the source closes
};

class PipeWireTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip leaves the daemon pointer null and the test body unrun, but TearDown still runs
        // and copes with null.
        if (!PipeWireDaemon::installed()) GTEST_SKIP() << "the pipewire daemon is not installed";
        daemon = std::make_unique<PipeWireDaemon>(sessionBus());
        // When startDaemon() says no, the daemon object exists but isn't running, and starting it
        // is left to the test.
        if (startDaemon()) {
            ASSERT_TRUE(daemon->start()) << daemon->error();
        }
    }
    void TearDown() override {
        // Joins the producer threads and closes their sources while the daemon is still there.
        cameras.clear();
        daemon.reset();
    }
    virtual bool startDaemon() const { return true; }
    virtual bool sessionBus() const { return false; }

    TestCamera& addCamera(const std::string& name, int width, int height, int frameRate,
                          const std::vector<std::pair<std::string, std::string>>& extra = {}) {
        // The vector holds pointers, so a reference returned here stays valid when later cameras
        // make the vector grow.
        cameras.push_back(std::make_unique<TestCamera>(name, width, height, frameRate, extra));
        EXPECT_TRUE(cameras.back()->setupOk);
        return *cameras.back();
    }

    static bool nodeAppears(const std::string& name) {
        return PipeWireDaemon::waitFor([&] { return PipeWireDaemon::nodeExists(name); }, std::chrono::seconds(10));
    }

    std::unique_ptr<GstReader> startReader(const TestCamera& camera, patternFrames::Format format, int frames) {
        return std::make_unique<GstReader>(daemon->runtimeDir(), camera.name, format, frames);
    }

    // The reader ended by itself with `frames` whole, upright published frames
    // in order, at the camera's size and rate.
    static void expectFrames(GstReader& reader, const TestCamera& camera, size_t frames) {
        // finish() comes first because the log and the file are complete only once the reader has
        // ended. A failure here leaves this helper, not the calling test.
        ASSERT_TRUE(reader.finish()) << reader.log();
        const std::string caps = reader.caps();
        const patternFrames::Format format = reader.readFormat();
        EXPECT_NE(caps.find(std::string("format=(string)") + patternFrames::capsName(format)), std::string::npos) << caps;
        EXPECT_NE(caps.find("width=(int)" + std::to_string(camera.width)), std::string::npos) << caps;
        EXPECT_NE(caps.find("height=(int)" + std::to_string(camera.height)), std::string::npos) << caps;
        EXPECT_NE(caps.find("framerate=(fraction)" + std::to_string(camera.frameRate) + "/1"), std::string::npos) << caps;
        std::string problem;
        // Frame numbers must rise but may skip: 5, 6, 9 passes and 5, 5 does not. On a problem the
        // list is empty, so the size check below fails and prints the reason.
        const auto found = patternFrames::identifyFrames(format, reader.bytes(), camera.width, camera.height, problem);
        EXPECT_EQ(found.size(), frames) << problem;
    }

    std::unique_ptr<PipeWireDaemon> daemon;  // first made, last gone
    std::vector<std::unique_ptr<TestCamera>> cameras;
};
