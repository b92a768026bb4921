// One of two streaming cameras unplugged (its transfers failing before its
// removal is announced, as on Linux) and plugged in again at the same port,
// five times: each time it comes back under its number and server name and
// publishes exact frames, the other never stops, and the program's file
// descriptors, threads and memory stay flat. Then a stream that ended in
// other ways before the unplug.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "ControlFifo.h"
#include "DrillApp.h"
#include "DrillChecks.h"
#include "DrillReport.h"
#include "FrameShareReader.h"
#include "PatternFrames.h"

using namespace std::chrono_literals;

namespace {

struct Usage {
    long descriptors = 0, threads = 0, residentKb = 0;
};

Usage usageOf(pid_t pid) {
    Usage u;
    const std::string proc = "/proc/" + std::to_string(pid);
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(proc + "/fd", ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
        ++u.descriptors;
    std::ifstream status(proc + "/status");
    std::string key;
    while (status >> key) {
        if (key == "Threads:") status >> u.threads;
        else if (key == "VmRSS:") status >> u.residentKb;
        status.ignore(1 << 16, '\n');
    }
    return u;
}

// Two cameras at ports 1.1 and 1.2 (libusb lists 1.2 first: it is Camera 1,
// emulator camera 0), unplugged and plugged in again through `fifo`.
DrillOptions replugOptions(const std::string& fifo) {
    DrillOptions options;
    options.cameras = 2;
    options.launcherArgs = {"--ports", "1.1,1.2", "--control", fifo};
    return options;
}

std::string controlFifo() { return ::controlFifo("replug"); }

}  // namespace

// Waits for the grabber to set a camera that is not streaming up again
// (init, then start) every half second.
TEST(ReplugDrill, ACameraPluggedInAgainComesBackAndNothingLeaks) {
    const std::string fifo = controlFifo();
    DrillApp app(replugOptions(fifo));
    ASSERT_GT(app.waitForProcess(), 0);

    frameshare::Reader replugged, other;
    ASSERT_TRUE(app.openServer(replugged, "Camera 1 Output"));
    ASSERT_TRUE(app.openServer(other, "Camera 2 Output"));
    PatternFrames patterns(320, 240);
    ASSERT_TRUE(exactFrames(replugged, patterns, 5, 60s));
    ASSERT_TRUE(waitFor([&] { return other.frameCount() > 0; }, 60s));

    const std::string unpluggedLine = "Camera 1 (bus 1 port 1.2): cannot be used: unplugged";
    const std::string backLine = "Camera 1 (bus 1 port 1.2): 320 x 240 at 60 frames per second";
    // Start-up is over once both cameras are reported.
    ASSERT_TRUE(app.waitForOutput(backLine, 30s)) << app.output();
    ASSERT_TRUE(app.waitForOutput("Camera 2 (bus 1 port 1.1): 320 x 240 at 60 frames per second", 30s))
        << app.output();
    Usage first;
    for (int round = 1; round <= 5; ++round) {
        // As on Linux: the transfers fail half a second before udev hears of it.
        ASSERT_TRUE(emulatorCommand(fifo, "unplug 0 500"));
        ASSERT_TRUE(waitFor([&] { return occurrences(app.output(), unpluggedLine) >= size_t(round); }, 20s))
            << "round " << round << "\n" << app.output();

        const uint64_t otherBefore = other.frameCount();
        const auto plugged = std::chrono::steady_clock::now();
        ASSERT_TRUE(emulatorCommand(fifo, "replug 0"));
        const uint64_t before = replugged.frameCount();
        ASSERT_TRUE(waitFor([&] { return replugged.frameCount() > before; }, 20s))
            << "round " << round << ": the camera did not come back\n" << app.output();
        reportFigure("back_seconds_round_" + std::to_string(round),
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - plugged).count());
        EXPECT_TRUE(exactFrames(replugged, patterns, 10, 60s)) << "round " << round;
        EXPECT_TRUE(waitFor([&] { return occurrences(app.output(), backLine) == size_t(round) + 1; }, 20s))
            << "round " << round << ": no line says the camera is back\n" << app.output();
        EXPECT_GT(other.frameCount(), otherBefore) << "round " << round << ": the other camera stopped";

        // The first round may set up what later rounds reuse.
        const Usage now = usageOf(app.processId());
        if (round == 1) first = now;
        reportFigure("descriptors_round_" + std::to_string(round), now.descriptors);
        reportFigure("threads_round_" + std::to_string(round), now.threads);
        reportFigure("resident_kb_round_" + std::to_string(round), now.residentKb);
        if (round > 1) {
            EXPECT_EQ(now.descriptors, first.descriptors) << "round " << round;
            EXPECT_EQ(now.threads, first.threads) << "round " << round;
#if !defined(__SANITIZE_ADDRESS__)
            // AddressSanitizer keeps freed memory in quarantine (up to 256 MB),
            // so resident memory grows with all that is freed, the emulated
            // bus's traffic included: there it measures nothing. What that
            // run checks is that no freed memory is touched as cameras go and
            // come back.
            // Rounds after the first vary by a few hundred kB: 2 MB over four
            // rounds lets no leak of half a MB a round (a frame ring is 10 MB) pass.
            EXPECT_LT(now.residentKb, first.residentKb + 2 * 1024) << "round " << round;
#endif
        }
    }
    EXPECT_TRUE(app.alive());
    EXPECT_GE(app.signalAndTimeExit(SIGTERM).count(), 0);
    EXPECT_EQ(app.exitStatus(), 0) << app.output();
}

// A camera plugged in again while another program holds it cannot be taken
// back: its line says who to look for, and keeps saying it while the panel
// changes its controls (they are asked again once it is back), until it can
// be used.
TEST(ReplugDrill, WhyACameraCannotBeTakenBackStaysSaidUntilItChanges) {
    const std::string fifo = controlFifo();
    DrillApp app(replugOptions(fifo));
    ASSERT_GT(app.waitForProcess(), 0);
    const int port = app.oscPort();
    ASSERT_GT(port, 0) << app.output();
    frameshare::Reader replugged, other;
    ASSERT_TRUE(app.openServer(replugged, "Camera 1 Output"));
    ASSERT_TRUE(app.openServer(other, "Camera 2 Output"));
    const std::string backLine = "Camera 1 (bus 1 port 1.2): 320 x 240 at 60 frames per second";
    ASSERT_TRUE(app.waitForOutput(backLine, 30s)) << app.output();

    ASSERT_TRUE(emulatorCommand(fifo, "unplug 0 500"));
    ASSERT_TRUE(app.waitForOutput("Camera 1 (bus 1 port 1.2): cannot be used: unplugged", 20s)) << app.output();
    ASSERT_TRUE(emulatorCommand(fifo, "replug 0 claim-busy"));
    const std::string held = "Camera 1 (bus 1 port 1.2): cannot be used: held by another program";
    ASSERT_TRUE(app.waitForOutput(held, 20s)) << app.output();

    wire::Socket controller;
    controller.sendTo(port, wire::message("/1/gain", "i", wire::i32(42)));
    controller.sendTo(port, wire::message("/1/brightness", "i", wire::i32(7)));
    // A second of the other camera's frames: the frame loop has run with both
    // messages, and the cameras were looked at twice.
    const uint64_t otherNow = other.frameCount();
    ASSERT_TRUE(waitFor([&] { return other.frameCount() >= otherNow + 60; }, 30s));
    const std::string out = app.output();
    const std::string afterHeld = out.substr(out.find(held));
    EXPECT_EQ(occurrences(afterHeld, "Camera 1 ("), 1u) << out;

    ASSERT_TRUE(emulatorCommand(fifo, "fault none@0"));
    EXPECT_TRUE(waitFor([&] { return occurrences(app.output(), backLine) == 2; }, 60s)) << app.output();
    EXPECT_GE(app.signalAndTimeExit(SIGTERM).count(), 0);
    EXPECT_EQ(app.exitStatus(), 0) << app.output();
}

namespace {

struct EndCase {
    std::string name;
    std::string fault;        // on Camera 1 (emulator camera 0)
    bool live;                // given once the camera streams; otherwise from start-up
    std::string faultSeen;    // the emulator log's line once the fault has acted
    std::string unplug;       // the control command that unplugs it; "" when the fault did
};

}  // namespace

class StreamEndThenReplug : public ::testing::TestWithParam<EndCase> {};

// However a stream ended (a stalled endpoint, a bad packet it lives through,
// an unplug whose removal Linux announces half a second after the transfers
// failed), a camera unplugged and plugged in again is taken back: its line
// says so and its frames resume under its own name. How soon is measured by
// bench_replug; the bound here only guards against a camera never taken back.
TEST_P(StreamEndThenReplug, TheCameraComesBack) {
    const EndCase& c = GetParam();
    const std::string fifo = controlFifo();
    DrillOptions options = replugOptions(fifo);
    options.logRegisters = true;
    if (!c.live) options.faults = {c.fault + "@0"};
    DrillApp app(options);
    ASSERT_GT(app.waitForProcess(), 0);

    frameshare::Reader replugged;
    ASSERT_TRUE(app.openServer(replugged, "Camera 1 Output"));
    const std::string backLine = "Camera 1 (bus 1 port 1.2): 320 x 240 at 60 frames per second";
    ASSERT_TRUE(app.waitForOutput(backLine, 30s)) << app.output();
    if (c.live) {
        ASSERT_TRUE(emulatorCommand(fifo, "fault " + c.fault + "@0"));
    }
    ASSERT_TRUE(waitFor([&] { return app.readFile(app.registerLogPath()).find(c.faultSeen) != std::string::npos; },
                        30s))
        << c.faultSeen;

    if (!c.unplug.empty()) {
        ASSERT_TRUE(emulatorCommand(fifo, c.unplug));
    }
    ASSERT_TRUE(app.waitForOutput("Camera 1 (bus 1 port 1.2): cannot be used: unplugged", 20s)) << app.output();
    // The removal is announced by now: the emulator waits for it before plugging in.
    const uint64_t before = replugged.frameCount();
    ASSERT_TRUE(emulatorCommand(fifo, "replug 0"));
    EXPECT_TRUE(waitFor([&] { return replugged.frameCount() > before; }, 60s))
        << "the camera did not come back\n" << app.output();
    PatternFrames patterns(320, 240);
    EXPECT_TRUE(exactFrames(replugged, patterns, 5, 30s));
    EXPECT_TRUE(waitFor([&] { return occurrences(app.output(), backLine) == 2; }, 20s))
        << "no line says the camera is back\n" << app.output();
    EXPECT_GE(app.signalAndTimeExit(SIGTERM).count(), 0);
    EXPECT_EQ(app.exitStatus(), 0) << app.output();
}

INSTANTIATE_TEST_SUITE_P(
    Ends, StreamEndThenReplug,
    ::testing::Values(EndCase{"Stall", "bulk-stall", true, "cam0 endpoint halted", "unplug 0 500"},
                      EndCase{"ErrorBit", "error-bit:30", false, "cam0 frame 31 sent", "unplug 0 500"},
                      EndCase{"UnplugWithLateRemoval", "disconnect:0,500", true, "cam0 unplugged", ""}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return info.param.name; });
