/*
 * Runs emulated cameras with faults injected and checks, through a libusb host, that each fault
 * does what its text asks and that the camera recovers where it should. A test names its faults in
 * the bus options or arms them later with setFault, then streams or sends register requests. The
 * host's records of frames, transfers and libusb results are compared with the emulator's own
 * counters, registers and control log. Frame contents are judged against the generated pattern of
 * the same frame number. Cases that differ only in fault text and outcome are tables run by one
 * parameterised test.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "EmulatedCameraFixture.h"
#include "UsbHost.h"

using pseye_emu::BusOptions;

namespace {

constexpr size_t kFrameBytes = 320 * 240 * 2;

// The picture the camera sends as frame k, counted from 0. Time stamps run one ahead: in an
// undisturbed stream frame 0 carries stamp 1.
std::vector<uint8_t> patternOf(uint32_t k) {
    std::vector<uint8_t> f(kFrameBytes);
    pseye_emu::pattern_frame(320, 240, k, false, false, f.data());
    return f;
}

}  // namespace

// Joins the emulated bus with one libusb host. A test opens a camera first, then streams or writes
// registers through host.
class FaultTest : public EmulatedCameraTest {
protected:
    // Starts a bus with these faults and opens the camera at index, which must be below cameras.
    // The result of opening is kept in openResult instead of being asserted, because some faults
    // are meant to make opening fail; a test that needs the camera checks it itself.
    pseye_emu::EmulatedCamera& openCamera(std::vector<std::string> faults, int cameras = 1, size_t index = 0) {
        BusOptions options;
        options.cameras = cameras;
        options.paced = false;
        options.faults = std::move(faults);
        auto& camera = startBus(options).camera(index);
        openResult = host.open(camera.busNumber(), camera.deviceNumber());
        return camera;
    }
    // True once the host holds at least this many frames, false if the start fails or 20 seconds
    // pass. Damaged frames count too. The stream is left running, so host.frames can go on growing
    // whenever events are handled, until the caller cancels. The count includes frames from an
    // earlier stream unless they were cleared.
    bool stream320(size_t frames) {
        host.programStart(320, 0x04, 0x41, 0x04);
        return host.startStreaming() && host.pumpUntil([&] { return host.frames.size() >= frames; }, 20);
    }
    UsbHost host;
    int openResult = 0;
};

// A fault that spoils an early frame, and the checks on what the host then received. The test body
// itself checks frame 2, so check only has to look at frames 0 and 1.
struct FrameFaultCase {
    std::string fault;
    std::function<void(const std::vector<UsbHost::Frame>&)> check;
};

class FrameFaults : public FaultTest, public ::testing::WithParamInterface<FrameFaultCase> {};

// Frame 2 must arrive whole and equal to its pattern in every row, which shows that the damage
// does not spread past the named frame. Indexing up to 2 is in range because stream320(3) was
// asserted.
TEST_P(FrameFaults, OnlyTheNamedFrameIsSpoilt) {
    openCamera({GetParam().fault});
    ASSERT_EQ(openResult, 0);
    ASSERT_TRUE(stream320(3));
    host.cancelStreaming();
    GetParam().check(host.frames);
    EXPECT_TRUE(host.frames[2].valid);
    EXPECT_TRUE(host.frames[2].data == patternOf(2));
}

INSTANTIATE_TEST_SUITE_P(
    Table, FrameFaults,
    ::testing::Values(
        FrameFaultCase{"error-bit:1,3",
                       [](const std::vector<UsbHost::Frame>& f) {
                           EXPECT_TRUE(f[0].valid);
                           EXPECT_FALSE(f[1].valid);
                           // The packet with the error bit still brings its payload, so the frame
                           // has its full size and only the valid flag tells it apart.
                           EXPECT_EQ(f[1].data.size(), kFrameBytes);
                       }},
        FrameFaultCase{"bad-header:1,2",
                       [](const std::vector<UsbHost::Frame>& f) {
                           EXPECT_TRUE(f[0].valid);
                           EXPECT_FALSE(f[1].valid);
                       }},
        FrameFaultCase{"short-frame:1",
                       [](const std::vector<UsbHost::Frame>& f) {
                           // valid speaks of headers and the end of frame, not of size, so a short
                           // or long frame is still valid. One packet's payload, 2048 - 12 = 2036
                           // bytes, is missing here: 153,600 - 2036 = 151,564.
                           EXPECT_TRUE(f[1].valid);
                           EXPECT_EQ(f[1].data.size(), kFrameBytes - 2036);
                       }},
        FrameFaultCase{"long-frame:1",
                       [](const std::vector<UsbHost::Frame>& f) {
                           EXPECT_TRUE(f[1].valid);
                           EXPECT_EQ(f[1].data.size(), kFrameBytes + 2036);
                       }},
        FrameFaultCase{"mid-frame-start", [](const std::vector<UsbHost::Frame>& f) {
                           // The stream opens inside frame 0: its stamp is right, but only part of
                           // its data comes. Frame 1 is the first whole one.
                           EXPECT_EQ(f[0].pts, 1u);
                           EXPECT_LT(f[0].data.size(), kFrameBytes);
                           EXPECT_GT(f[0].data.size(), 0u);
                           EXPECT_TRUE(f[1].data == patternOf(1));
                       }}));

// A skipped frame is never sent; the next one carries its own frame's
// picture and time stamp, so the gap shows in the stamps.
TEST_F(FaultTest, SkipFrameLeavesItsPeriodEmpty) {
    openCamera({"skip-frame:1"});
    ASSERT_EQ(openResult, 0);
    ASSERT_TRUE(stream320(3));
    host.cancelStreaming();
    EXPECT_EQ(host.frames[0].pts, 1u);
    EXPECT_TRUE(host.frames[0].data == patternOf(0));
    // Frames 0, 2 and 3 are sent, so the stamps read 1, 3, 4. Had the camera merely renumbered its
    // frames, this would be 2.
    EXPECT_EQ(host.frames[1].pts, 3u);
    EXPECT_TRUE(host.frames[1].valid);
    EXPECT_TRUE(host.frames[1].data == patternOf(2));
    EXPECT_EQ(host.frames[2].pts, 4u);
}

// A camera's phase puts the start of its frames at one point of every
// period of the machine's monotonic clock, wherever its stream began: a
// frame's last packet leaves soon after that point (the packets of a
// 320 x 240 frame take a few milliseconds; on a loaded machine, under a
// sanitizer, up to 15 ms of the 33), so the earliest of a stream's frames
// leaves within half a period after it. Without the phase every frame of a
// stream would lie at one chance point of the period: a phase misplaced
// fails one time in two, one of the four phases tried nearly always.
TEST_F(FaultTest, PhasePlacesFramesInEveryPeriodOfTheClock) {
    const double period = 1e9 / 30;  // 320 x 240 at 30 frames a second
    for (int permille : {0, 250, 500, 750}) {
        SCOPED_TRACE(permille);
        const std::string log = ::testing::TempDir() + "phase-" + std::to_string(permille) + ".log";
        // paced keeps its default here, unlike in openCamera, since this test depends on when
        // frames leave.
        BusOptions options;
        options.faults = {"phase:" + std::to_string(permille)};
        options.logPath = log;
        auto& camera = startBus(options).camera(0);
        // Hides the fixture's host, so that each of the four buses gets a fresh one.
        UsbHost host;
        ASSERT_EQ(host.open(camera.busNumber(), camera.deviceNumber()), 0);
        host.programStart(320, 0x04, 0x41, 0x04);
        ASSERT_TRUE(host.startStreaming());
        ASSERT_TRUE(host.pumpUntil([&] { return host.frames.size() >= 6; }, 20));
        host.cancelStreaming();
        std::ifstream lines(log);
        std::string line;
        int frames = 0;
        // Every remainder below is less than one period, so the first frame found replaces this
        // start value. If the log had no matching line, it would stay and fail the last check.
        double earliest = period;
        std::string earliestLine;
        while (std::getline(lines, line)) {
            const size_t sent = line.find(" sent ");
            if (sent == std::string::npos) continue;
            // " sent " is six characters long, so the time in nanoseconds begins six past the
            // match; stod stops at the first character after the number.
            const double at = std::stod(line.substr(sent + 6));
            // How far into its period, counted from the phase point, the frame left. For phase 250
            // the point lies at 8.33 ms; a frame sent at 5 ms gives 5 - 8.33 + 333.33 = 330, and
            // modulo 33.33 that is 30 ms. The added ten periods keep the dividend positive, as
            // fmod would otherwise return a negative remainder, which would pass as the earliest.
            const double into = std::fmod(at - period * permille / 1000.0 + 10 * period, period);
            if (into < earliest) {
                earliest = into;
                earliestLine = line;
            }
            ++frames;
        }
        EXPECT_GE(frames, 6);
        EXPECT_LT(earliest, period / 2) << earliestLine;
    }
}

TEST_F(FaultTest, BadHeaderCarriesALengthOtherThan12) {
    openCamera({"bad-header:0,1"});
    ASSERT_TRUE(stream320(1));
    host.cancelStreaming();
    // A 16,384-byte transfer holds eight packets of 2048 bytes, so packets 1 and 2 of frame 0 are
    // both in the first transfer. The neighbour's 12 shows that only the named packet was changed.
    EXPECT_EQ(host.transfers[0].packets[1].header[0], 11);
    EXPECT_EQ(host.transfers[0].packets[2].header[0], 12);
}

TEST_F(FaultTest, BulkStallEndsTheStreamUntilTheHaltIsCleared) {
    openCamera({"bulk-stall:2"});
    ASSERT_TRUE(stream320(2));
    // The host resubmits a transfer only on success, so the stall leaves none in flight without
    // any cancelling.
    ASSERT_TRUE(host.pumpUntil([&] { return host.transfersInFlight() == 0; }, 5));
    EXPECT_EQ(host.frames.size(), 2u);
    EXPECT_EQ(host.transfers.back().status, LIBUSB_TRANSFER_STALL);

    EXPECT_EQ(host.clearHalt(), 0);
    // The two old frames would satisfy the wait below at once, before the restarted stream had
    // delivered anything.
    host.frames.clear();
    ASSERT_TRUE(host.startStreaming());
    ASSERT_TRUE(host.pumpUntil([&] { return host.frames.size() >= 2; }, 20));
    EXPECT_TRUE(host.frames[1].valid);
}

TEST_F(FaultTest, DisconnectAfterKFramesEndsTransfersWithNoDevice) {
    auto& camera = openCamera({"disconnect:2"});
    ASSERT_TRUE(stream320(2));
    ASSERT_TRUE(host.pumpUntil([&] { return host.transfersInFlight() == 0; }, 5));
    EXPECT_EQ(host.frames.size(), 2u);
    EXPECT_EQ(camera.framesSent(), 2u);
    // Each of the two transfers ends with "no device": the one waiting at the
    // camera by its status, one coming back for resubmission by a refusal.
    const auto noDevice = std::count_if(host.transfers.begin(), host.transfers.end(), [](const UsbHost::Transfer& t) {
        return t.status == LIBUSB_TRANSFER_NO_DEVICE;
    });
    const auto refused = std::count(host.resubmitErrors.begin(), host.resubmitErrors.end(), LIBUSB_ERROR_NO_DEVICE);
    // Which way each transfer ends depends on where it was when the camera vanished, so only the
    // sum is fixed.
    EXPECT_EQ(noDevice + refused, 2);
    uint8_t v;
    EXPECT_EQ(host.readRegister(0x00, v), LIBUSB_ERROR_NO_DEVICE);
    EXPECT_FALSE(camera.streaming());
}

// Linux fails a device's transfers before udev announces its removal: for that
// while libusb still lists it, and a host must not take "listed" for "there".
TEST_F(FaultTest, LateRemovalFailsTransfersWhileTheDeviceIsStillListed) {
    auto& camera = openCamera({"disconnect:2,2000"});
    ASSERT_TRUE(stream320(2));
    ASSERT_TRUE(host.pumpUntil([&] { return host.transfersInFlight() == 0; }, 5));
    uint8_t v;
    EXPECT_EQ(host.readRegister(0x00, v), LIBUSB_ERROR_NO_DEVICE);
    // Asks libusb for a new list on each call and matches both bus and device number, the pair
    // that identifies this camera.
    auto listed = [&] {
        for (const auto& a : host.devices(0x1415, 0x2000))
            if (a.bus == camera.busNumber() && a.devnum == camera.deviceNumber()) return true;
        return false;
    };
    EXPECT_TRUE(listed()) << "the removal was announced with the failures";
    // The wait goes through pumpUntil so that libusb events are handled between looks at the list.
    EXPECT_TRUE(host.pumpUntil([&] { return !listed(); }, 20)) << "the removal was never announced";
}

TEST_F(FaultTest, ControlTimeoutLeavesTransfersUnansweredUntilCleared) {
    auto& camera = openCamera({"control-timeout"});
    // The request is counted as unanswered while the host waits in it, and
    // no longer once the host has given up on it.
    auto write = std::async(std::launch::async, [&] { return host.writeRegister(0x10, 0x01, 2000); });
    // Ends the spin below if the request is never counted. The write runs on another thread
    // because it blocks for up to its own 2000 ms, and the count has to be read during that time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (camera.unansweredControls() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(camera.unansweredControls(), 1u);
    // get() returns only when the host has given up, so the count of 0 on the next line must be
    // read after it.
    EXPECT_EQ(write.get(), LIBUSB_ERROR_TIMEOUT);
    EXPECT_EQ(camera.unansweredControls(), 0u);
    // The timed-out write left no trace in the register, yet the control log still records the
    // request.
    EXPECT_EQ(camera.bridgeRegister(0x10), 0x00);
    ASSERT_EQ(camera.controlLog().size(), 1u);
    EXPECT_TRUE(camera.controlLog()[0].timedOut);
    camera.setFault("none");
    // A register write that succeeds returns 1, the number of bytes transferred.
    EXPECT_EQ(host.writeRegister(0x10, 0x01, 100), 1);
    EXPECT_EQ(camera.bridgeRegister(0x10), 0x01);
}

struct ControlTimeoutCase {
    std::string fault;
    std::string answers;  // per request in turn: 'a' answered, 't' timed out
};

class ControlTimeoutCounts : public FaultTest, public ::testing::WithParamInterface<ControlTimeoutCase> {};

// Each request is a register write the camera either takes or never sees.
TEST_P(ControlTimeoutCounts, TheNamedRequestsTimeOutAndTheRestAreAnswered) {
    auto& camera = openCamera({GetParam().fault});
    ASSERT_EQ(openResult, 0);
    const std::string& answers = GetParam().answers;
    for (size_t i = 0; i < answers.size(); ++i) {
        // Values start at 1 and differ from request to request, so a register left over from an
        // earlier write cannot pass for this one.
        const uint8_t value = uint8_t(i + 1);
        const bool answered = answers[i] == 'a';
        EXPECT_EQ(host.writeRegister(0x10, value, 100), answered ? 1 : LIBUSB_ERROR_TIMEOUT) << "request " << i;
        const auto log = camera.controlLog();
        ASSERT_EQ(log.size(), i + 1);
        EXPECT_EQ(log.back().timedOut, !answered) << "request " << i;
        if (answered) {
            EXPECT_EQ(camera.bridgeRegister(0x10), value) << "request " << i;
        }
    }
}

// The first number is how many requests time out, the second how many are answered before that:
// "2,3" gives three answered, two timed out, then answers again. A count of 0 times out nothing,
// and no number at all times out every request tried.
INSTANTIATE_TEST_SUITE_P(Table, ControlTimeoutCounts,
                         ::testing::Values(ControlTimeoutCase{"control-timeout:1", "taaa"},
                                           ControlTimeoutCase{"control-timeout:3", "tttaa"},
                                           ControlTimeoutCase{"control-timeout:2,3", "aaattaa"},
                                           ControlTimeoutCase{"control-timeout:0", "aa"},
                                           ControlTimeoutCase{"control-timeout", "tttt"}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// Armed by the stream: until K frames are complete every request is
// answered; then S more are, N time out, and the camera answers again.
TEST_F(FaultTest, ControlTimeoutAtAFrameStrikesOnceTheStreamGotThere) {
    // The numbers stand in the order K, N, S: after 3 frames, 2 requests time out, following 1
    // that is still answered.
    auto& camera = openCamera({"control-timeout-at:3,2,1"});
    ASSERT_EQ(openResult, 0);
    for (uint8_t v = 1; v <= 3; ++v) EXPECT_EQ(host.writeRegister(0x10, v, 100), 1);
    host.programStart(320, 0x04, 0x41, 0x04);
    ASSERT_TRUE(host.startStreaming());
    ASSERT_TRUE(host.pumpUntil([&] { return camera.framesSent() >= 3; }, 20));
    host.cancelStreaming();
    // The count of requests after frame 3 must begin with the loop's first write, so no other
    // register access may come between the wait and the loop. 0x20 is taken, 0x21 and 0x22 are
    // lost, 0x23 is taken.
    const int expected[] = {1, LIBUSB_ERROR_TIMEOUT, LIBUSB_ERROR_TIMEOUT, 1};
    for (size_t i = 0; i < 4; ++i) {
        const uint8_t value = uint8_t(0x20 + i);
        EXPECT_EQ(host.writeRegister(0x10, value, 100), expected[i]) << "request " << i;
        if (expected[i] == 1) {
            EXPECT_EQ(camera.bridgeRegister(0x10), value);
        }
    }
    EXPECT_EQ(camera.bridgeRegister(0x10), 0x23);
}

TEST_F(FaultTest, ReapErrorFailsEventHandlingUntilTheCancelledTransfersAreHandedBack) {
    auto& camera = openCamera({});
    ASSERT_TRUE(stream320(1));
    // The camera stops sending; transfers that had completed are resubmitted and wait.
    ASSERT_EQ(host.writeRegister(0xE0, 0x09), 1);
    // The predicate is never true, so this simply handles events for 0.2 seconds and its false
    // result means nothing. Both transfers must be waiting at the camera before the cancel, or one
    // could end as completed instead of cancelled.
    host.pumpUntil([] { return false; }, 0.2);
    ASSERT_EQ(host.transfersInFlight(), 2);
    const size_t before = host.transfers.size();
    camera.setFault("reap-error:2");
    host.cancelWithoutWaiting();
    std::vector<int> results;
    // Each pass lasts at most 50 ms, so the limit of 100 ends the loop within about five seconds
    // if a transfer never comes back.
    for (int i = 0; i < 100 && host.transfersInFlight() > 0; ++i) results.push_back(host.pumpOnce());
    EXPECT_EQ(host.transfersInFlight(), 0);
    // Exactly two passes fail, as the fault asked, and the transfers are still handed back by the
    // passes around them.
    EXPECT_EQ(std::count(results.begin(), results.end(), LIBUSB_ERROR_IO), 2);
    ASSERT_EQ(host.transfers.size(), before + 2);
    for (size_t i = before; i < host.transfers.size(); ++i) EXPECT_EQ(host.transfers[i].status, LIBUSB_TRANSFER_CANCELLED);
}

TEST_F(FaultTest, StreamReapErrorFailsEventHandlingWhileStreamingAndLosesNoFrame) {
    auto& camera = openCamera({});
    ASSERT_TRUE(stream320(2));
    camera.setFault("stream-reap-error:3");
    std::vector<int> results;
    for (int i = 0; i < 200 && host.frames.size() < 6; ++i) results.push_back(host.pumpOnce());
    EXPECT_EQ(std::count(results.begin(), results.end(), LIBUSB_ERROR_IO), 3);
    ASSERT_GE(host.frames.size(), 6u);
    // Comparing from frame 0 with consecutive patterns also reveals a lost frame, because every
    // later one would then be compared with the wrong picture.
    for (size_t k = 0; k < 6; ++k) EXPECT_TRUE(host.frames[k].valid && host.frames[k].data == patternOf(uint32_t(k))) << k;
}

TEST_F(FaultTest, SccbBusyHoldsTheStatusForNReadsOrForever) {
    auto& camera = openCamera({"sccb-busy:3"});
    host.writeRegister(0xF5, 0x37);
    std::vector<uint8_t> reads;
    for (int i = 0; i < 5; ++i) {
        // Neither 0 nor 1, so a read that stored nothing would show up in the list. The second
        // loop starts from 0 for the same reason, since it expects 1.
        uint8_t v = 0xAA;
        host.readRegister(0xF6, v);
        reads.push_back(v);
    }
    EXPECT_EQ(reads, (std::vector<uint8_t>{1, 1, 1, 0, 0}));
    camera.setFault("sccb-busy");
    host.writeRegister(0xF5, 0x37);
    for (int i = 0; i < 10; ++i) {
        uint8_t v = 0;
        host.readRegister(0xF6, v);
        EXPECT_EQ(v, 1);
    }
}

TEST_F(FaultTest, ClaimBusyHitsOnlyTheNamedCamera) {
    // The part after @ is the camera's index, here the second of two. The host holds one device
    // handle, so it is closed before the first camera is tried.
    openCamera({"claim-busy@1"}, 2, 1);
    EXPECT_EQ(openResult, LIBUSB_ERROR_BUSY);
    host.close();
    auto& first = bus->camera(0);
    EXPECT_EQ(host.open(first.busNumber(), first.deviceNumber()), 0);
}

TEST_F(FaultTest, ClaimSlowGrantsTheClaimLate) {
    const auto start = std::chrono::steady_clock::now();
    openCamera({"claim-slow:300"});
    EXPECT_EQ(openResult, 0);
    // Only a lower bound is checked, so a slow machine cannot fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(host.writeRegister(0xF5, 0x37), 1) << "the camera answers once claimed";
}

TEST_F(FaultTest, OpenFailMakesOpeningFail) {
    openCamera({"open-fail"});
    EXPECT_NE(openResult, 0);
    // A failure to open must be distinguishable from a camera that opens but whose interface is
    // already claimed, which reports busy.
    EXPECT_NE(openResult, LIBUSB_ERROR_BUSY);
}

TEST_F(FaultTest, MalformedFaultsAreRefused) {
    // Covers an unknown name, missing, surplus and non-numeric arguments, a camera index that is
    // no number, and values out of range. A phase of 1000 would be one whole period, the same
    // point as 0. The refusal comes from starting the bus.
    for (const char* faultText : {"no-such-fault", "error-bit", "error-bit:x", "short-frame:1,2", "skip-frame",
                             "skip-frame:3,0", "disconnect:3@z", "control-timeout:1,2,3", "control-timeout:x", "reap-error",
                             "control-timeout-at", "control-timeout-at:1,2,3,4", "claim-slow", "claim-slow:1,2",
                             "phase", "phase:1000", "phase:1,2"}) {
        BusOptions options;
        options.faults = {faultText};
        EXPECT_THROW(startBus(options), std::invalid_argument) << faultText;
    }
    // A fault set on a running camera is checked as well, and a bad one throws in the caller.
    auto& camera = startBus(BusOptions()).camera(0);
    EXPECT_THROW(camera.setFault("sccb-busy:-1"), std::invalid_argument);
}
