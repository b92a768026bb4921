// OSC at full loopback speed for a bounded time, garbage mixed in: frames
// keep flowing, memory stays bounded, and the receiver reports what it
// dropped and what it could not read. Then saves at full speed: frames keep
// flowing and the settings file is always whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include <tinyxml.h>

#include "DrillApp.h"
#include "DrillReport.h"
#include "FrameShareReader.h"
#include "OscWire.h"

using namespace std::chrono_literals;

namespace {

// What the flood may add to the program's resident memory: the receiver's
// queue is bounded at 4096 messages (well under a megabyte); a queue that grew
// with the flood would hold millions of messages after 30 s.
constexpr long floodGrowthLimitKb = 64 * 1024;

// Sends datagrams from a thread, as fast as the loopback takes them, until stopped.
class Flood {
public:
    Flood(int port, std::function<const wire::Bytes&(uint64_t)> datagram)
        : thread([this, port, datagram] {
              wire::Socket socket;
              for (uint64_t n = 0; flooding; ++n) {
                  socket.sendTo(port, datagram(n));
                  ++sent;
              }
          }) {}
    ~Flood() { stop(); }
    void stop() {
        flooding = false;
        if (thread.joinable()) thread.join();
    }
    std::atomic<uint64_t> sent{0};

private:
    std::atomic<bool> flooding{true};
    std::thread thread;
};

// Waits for a frame at least once every 5 s for the whole duration, calling
// `each` after every one; false when a frame did not come in time.
bool framesKeepFlowing(const frameshare::Reader& reader, std::chrono::seconds duration,
                       const std::function<void()>& each) {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        const uint64_t before = reader.frameCount();
        if (!waitFor([&] { return reader.frameCount() > before; }, 5s)) return false;
        each();
    }
    return true;
}

// Every warning line of the program under that module that holds the text.
bool saidWarning(const std::string& output, const std::string& module, const std::string& text) {
    const std::string head = "[warning] " + module + ": ";
    for (size_t at = output.find(head); at != std::string::npos; at = output.find(head, at + 1)) {
        const std::string line = output.substr(at, output.find('\n', at) - at);
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

TEST(OscFloodDrill, FramesFlowMemoryStaysBoundedDropsAreReported) {
    DrillApp app(DrillOptions{});
    ASSERT_GT(app.waitForProcess(), 0);
    const int port = app.oscPort();
    ASSERT_GT(port, 0) << app.output();
    frameshare::Reader reader;
    ASSERT_TRUE(app.openServer(reader, "Camera 1 Output"));
    ASSERT_TRUE(waitFor([&] { return reader.frameCount() > 0; }, 30s));
    const long rssBefore = app.residentKb();

    const wire::Bytes good = wire::message("/1/brightness", "i", wire::i32(7));
    const wire::Bytes lying = wire::message("/1/gain", "iii", wire::i32(1));  // arguments missing
    const wire::Bytes garbage = "\x01\x02\x03";
    Flood flood(port, [&](uint64_t n) -> const wire::Bytes& { return n % 50 == 0 ? lying : n % 50 == 1 ? garbage : good; });
    long maxRss = rssBefore;
    const bool flowed = framesKeepFlowing(reader, 30s, [&] { maxRss = std::max(maxRss, app.residentKb()); });
    flood.stop();
    EXPECT_TRUE(flowed) << "no frame for 5 s during the flood";
    EXPECT_TRUE(app.alive());
    EXPECT_LE(maxRss - rssBefore, floodGrowthLimitKb) << "resident memory grew with the flood";
    reportFigure("datagrams_sent", flood.sent.load());
    reportFigure("frames_published", reader.frameCount());
    reportFigure("vmrss_kb_before", rssBefore);
    reportFigure("vmrss_kb_max", maxRss);

    const auto exitTime = app.signalAndTimeExit(SIGTERM);
    EXPECT_GE(exitTime.count(), 0);
    reportFigure("sigterm_exit_seconds", exitTime.count());
    EXPECT_EQ(app.exitStatus(), 0);
    const std::string& output = app.output();
    EXPECT_TRUE(saidWarning(output, "ofxOscReceiver", "messages: the queue was full")) << "drops from a full queue";
    EXPECT_TRUE(saidWarning(output, "ofxOscReceiver", "datagrams that were not OSC")) << "malformed datagrams";
    std::cout << output.substr(0, 2000) << std::endl;
}

// A peer asking for saves as fast as the loopback carries them: at most one
// save a frame, so frames keep flowing, and every look at the file finds it
// whole, with its start-up keys and the panel's values.
TEST(OscFloodDrill, SavesAtFullSpeedNeitherStallFramesNorBreakTheFile) {
    DrillApp app(DrillOptions{});
    ASSERT_GT(app.waitForProcess(), 0);
    const int port = app.oscPort();
    ASSERT_GT(port, 0) << app.output();
    frameshare::Reader reader;
    ASSERT_TRUE(app.openServer(reader, "Camera 1 Output"));
    ASSERT_TRUE(waitFor([&] { return reader.frameCount() > 0; }, 30s));
    const uint64_t framesBefore = reader.frameCount();

    std::vector<wire::Bytes> datagrams;
    for (int gain = 0; gain < 64; ++gain) {
        datagrams.push_back(wire::message("/1/gain", "i", wire::i32(gain)));
        datagrams.push_back(wire::message("/saveSettings", ""));
    }
    Flood flood(port, [&](uint64_t n) -> const wire::Bytes& { return datagrams[n % datagrams.size()]; });
    const std::string original = app.readFile(app.settingsPath());
    int looks = 0, whole = 0, saved = 0;
    const auto lookAtTheFile = [&] {
        const std::string text = app.readFile(app.settingsPath());
        TiXmlDocument document;
        document.Parse(text.c_str());
        ++looks;
        saved += text != original;
        whole += text == original || (!document.Error() && document.FirstChildElement("CAMWIDTH") &&
                                      document.FirstChildElement("RECIEVEPORT") && document.FirstChildElement("settings"));
    };
    const bool flowed = framesKeepFlowing(reader, 10s, lookAtTheFile);
    flood.stop();
    EXPECT_TRUE(flowed) << "no frame for 5 s during the saves";
    EXPECT_EQ(whole, looks) << "the file was seen incomplete";
    EXPECT_GT(saved, 0) << "no save was seen during the flood";

    // Saves still work afterwards, and the file holds the last value asked for.
    wire::Socket controller;
    const bool savedAfter = waitFor(
        [&] {
            controller.sendTo(port, wire::message("/1/gain", "i", wire::i32(42)));
            controller.sendTo(port, wire::message("/saveSettings", ""));
            return app.readFile(app.settingsPath()).find("<Gain_Cam_1>42</Gain_Cam_1>") != std::string::npos;
        },
        60s);
    EXPECT_TRUE(savedAfter);
    reportFigure("datagrams_sent", flood.sent.load());
    reportFigure("frames_during_10s", reader.frameCount() - framesBefore);
    reportFigure("file_looks", looks);
    reportFigure("file_looks_after_a_save", saved);
    EXPECT_GE(app.signalAndTimeExit(SIGTERM).count(), 0);
    EXPECT_EQ(app.exitStatus(), 0);
}
