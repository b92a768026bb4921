// OSC control of the real application with real peers: oscsend (liblo) as the
// controller, oscdump and a plain UDP socket as the configured peer, the
// emulated camera's register log as the camera.
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "../osc/OscWire.h"
#include "../osc/UdpPort.h"
#include "AppFixture.h"
#include "ChildProcess.h"
#include "FrameShareReader.h"

using namespace std::chrono_literals;

namespace {

// Sends one message with liblo's oscsend: "oscsend localhost PORT ADDRESS TYPES VALUES...".
void oscsend(int port, const std::vector<std::string>& message) {
    std::vector<std::string> argv = {"oscsend", "localhost", std::to_string(port)};
    argv.insert(argv.end(), message.begin(), message.end());
    ChildProcess sender(argv);
    ASSERT_EQ(sender.wait(10s), 0) << sender.output();
}

std::vector<uint8_t> sensorWritesTo(const pseye_emu::EmulatedCamera& camera, uint8_t reg) {
    std::vector<uint8_t> values;
    for (const auto& access : camera.sensorLog())
        if (access.write && access.reg == reg) values.push_back(access.value);
    return values;
}

// An outbound datagram decoded: one message alone in a bundle with time tag 1.
struct StateMessage {
    std::string address;
    int value = 0;
    bool wellFormed = false;
};

StateMessage decodeState(const wire::Bytes& d) {
    StateMessage m;
    const wire::Bytes head = wire::str("#bundle") + wire::i32(0) + wire::i32(1);
    if (d.compare(0, head.size(), head) != 0 || d.size() < head.size() + 4) return m;
    size_t pos = head.size() + 4;
    const size_t end = d.find('\0', pos);
    m.address = d.substr(pos, end - pos);
    pos = (end + 4) & ~size_t(3);
    if (d.compare(pos, 4, wire::str(",i")) != 0) return m;
    pos += 4;
    const auto* b = reinterpret_cast<const unsigned char*>(d.data() + pos);
    m.value = int32_t(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
    m.wellFormed = pos + 4 == d.size();
    return m;
}

const std::vector<std::string> kStateLeaves = {"draw",     "gain", "exposure",    "sharpness",  "brightness",
                                               "contrast", "hue",  "blueBalance", "redBalance", "autoGain"};

}  // namespace

class OscTest : public AppTest {
protected:
    // The application with its OSC peer on `peer` (a socket of the test),
    // receiving on a port of the system's choosing (RECIEVEPORT 0).
    ObservedApp& launchWithPeer(int cameras, int peerPort) {
        writeSettings(keys(640, 480, 0, peerPort));
        ObservedApp& a = launch(cameras);
        EXPECT_GT(a.receiver.getPort(), 0);
        return a;
    }

    // Sends with oscsend, then steps until the message has been handled.
    void send(const std::vector<std::string>& message) {
        const uint64_t before = app->receiver.getReceivedCount();
        oscsend(app->receiver.getPort(), message);
        ASSERT_TRUE(stepUntil([&] { return app->receiver.getReceivedCount() > before && !app->receiver.hasWaitingMessages(); }));
    }

    // The latest state the peer received for an address, reading all that waits.
    std::map<std::string, int> drainState(const wire::Socket& peer) {
        wire::Bytes datagram;
        while (peer.receive(datagram, 0ms)) {
            const StateMessage m = decodeState(datagram);
            EXPECT_TRUE(m.wellFormed) << "one message alone in an immediate bundle";
            latest[m.address] = m.value;
        }
        return latest;
    }

    std::map<std::string, int> latest;
};

TEST_F(OscTest, GainReachesTheCameraOnTheNextFrameAndTheStateFollows) {
    wire::Socket peer;
    ObservedApp& a = launchWithPeer(1, peer.port());
    send({"/1/autoGain", "i", "0"});
    step(1);
    pseye_emu::EmulatedCamera& camera = bus->camera(0);
    camera.clearLog();
    send({"/1/gain", "i", "30"});
    EXPECT_EQ(a.camGroups[0].gain.get(), 30);
    EXPECT_TRUE(sensorWritesTo(camera, 0x00).empty()) << "the frame that handled the message had 20 to apply, held already";
    drainState(peer);
    EXPECT_EQ(latest["/1/gain"], 20) << "the state sent in the same frame still shows the old value";
    camera.clearLog();
    step(1);
    EXPECT_EQ(sensorWritesTo(camera, 0x00).front(), (30 & 0x0F) | 0x30);
    step(1);
    EXPECT_EQ(drainState(peer)["/1/gain"], 30);

    // 100 is stored although the panel's maximum is 63; the camera gets 100's register value.
    send({"/1/gain", "i", "100"});
    EXPECT_EQ(a.camGroups[0].gain.get(), 100);
    camera.clearLog();
    step(1);
    EXPECT_EQ(sensorWritesTo(camera, 0x00).front(), (100 & 0x0F) | 0x70);
    step(1);
    EXPECT_EQ(drainState(peer)["/1/gain"], 100);
}

TEST_F(OscTest, SharpnessRunsOppositeOnTheCameraAndComesBackAsSent) {
    wire::Socket peer;
    ObservedApp& a = launchWithPeer(2, peer.port());
    send({"/2/sharpness", "i", "200"});
    EXPECT_EQ(a.camGroups[1].sharpness.get(), 200);
    bus->camera(1).clearLog();
    step(2);
    EXPECT_EQ(sensorWritesTo(bus->camera(1), 0x91).front(), 55);
    EXPECT_EQ(drainState(peer)["/2/sharpness"], 200);
    EXPECT_EQ(latest["/1/sharpness"], 255);
}

TEST_F(OscTest, ArgumentsAreReadAsIntegersByPosition) {
    wire::Socket peer;
    ObservedApp& a = launchWithPeer(1, peer.port());
    camParameterGroup& g = a.camGroups[0];

    send({"/1/flip", "ii", "1", "0"});
    EXPECT_TRUE(g.flipVertical.get()) << "the first argument is the vertical flip";
    EXPECT_FALSE(g.flipHorizontal.get());
    g.flipVertical = false;
    send({"/1/flip", "i", "1"});
    EXPECT_TRUE(g.flipVertical.get());
    EXPECT_FALSE(g.flipHorizontal.get());
    step(2);
    EXPECT_EQ(bus->camera(0).sensorRegister(0x0C) & 0xC0, 0x40) << "vertical flip clears bit 7 only";

    send({"/1/autoGain", "f", "0.9"});
    EXPECT_FALSE(g.autoGain.get()) << "0.9 truncates to 0";
    g.autoGain = true;
    send({"/1/autoGain", "T"});
    EXPECT_FALSE(g.autoGain.get()) << "true is not an integer and reads 0";
    send({"/1/draw"});
    EXPECT_FALSE(g.drawCam.get()) << "a missing argument reads 0";
}

TEST_F(OscTest, GlobalAddressesMinimiseSaveAndRecall) {
    wire::Socket peer;
    ObservedApp& a = launchWithPeer(1, peer.port());
    const int width = ofGetWindowWidth();
    send({"/minimise", "i", "1"});
    EXPECT_TRUE(a.minimised);
    EXPECT_EQ(ofGetWindowWidth(), width) << "only the flag changes";
    send({"/minimise", "i", "0"});
    EXPECT_FALSE(a.minimised);

    a.camGroups[0].hue = 77;
    send({"/saveSettings"});
    EXPECT_NE(readSettings().find("\t\t<Hue_Cam_1>77</Hue_Cam_1>\n"), std::string::npos);
    a.camGroups[0].hue = 5;
    send({"/recallSaved"});
    EXPECT_EQ(a.camGroups[0].hue.get(), 77);
}

TEST_F(OscTest, AddressesMatchExactlyOrNotAtAll) {
    wire::Socket peer;
    ObservedApp& a = launchWithPeer(2, peer.port());
    for (const char* address : {"/3/gain", "/01/gain", "/1/Gain", "/1/gain/", "/0/gain", "/1/gain/x", "//1/gain"}) {
        SCOPED_TRACE(address);
        send({address, "i", "33"});
        EXPECT_EQ(a.camGroups[0].gain.get(), 20);
        EXPECT_EQ(a.camGroups[1].gain.get(), 20);
    }
}

TEST_F(OscTest, ABundleIsHandledInFullAndInOrderInOneFrame) {
    wire::Socket peer, controller;
    ObservedApp& a = launchWithPeer(1, peer.port());
    controller.sendTo(a.receiver.getPort(), wire::bundle({wire::message("/1/gain", "i", wire::i32(5)),
                                                   wire::message("/1/exposure", "i", wire::i32(6)),
                                                   wire::message("/1/gain", "i", wire::i32(7))}));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (a.receiver.getWaitingCount() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(a.receiver.getWaitingCount(), 3u);
    step(1);
    EXPECT_EQ(a.camGroups[0].gain.get(), 7);
    EXPECT_EQ(a.camGroups[0].exposure.get(), 6);
    EXPECT_FALSE(a.receiver.hasWaitingMessages());
}

// Each camera's ten, then whether a take runs.
TEST_F(OscTest, EachFrameSendsTheTenStateMessagesInOrder) {
    wire::Socket peer;
    launchWithPeer(1, peer.port());
    step(1);
    wire::Bytes datagram;
    while (peer.receive(datagram, 0ms)) {
    }
    step(3);
    std::vector<std::string> addresses;
    while (peer.receive(datagram, 0ms)) addresses.push_back(decodeState(datagram).address);
    ASSERT_EQ(addresses.size(), 33u);
    for (size_t i = 0; i < addresses.size(); ++i)
        EXPECT_EQ(addresses[i], i % 11 == 10 ? std::string("/recording") : "/1/" + kStateLeaves[i % 11]);
    EXPECT_EQ(drainState(peer).size(), 0u);
}

TEST_F(OscTest, OscdumpSeesTheState) {
    int peerPort;
    {
        wire::Socket probe;
        peerPort = probe.port();
    }
    ChildProcess oscdump({"oscdump", "-L", std::to_string(peerPort)});
    ASSERT_TRUE(oscdump.started());
    launchWithPeer(1, peerPort);
    EXPECT_TRUE(stepUntil([&] { return oscdump.output().find("/1/autoGain i 1") != std::string::npos; }))
        << oscdump.output();
    for (const char* line : {"/1/draw i 1", "/1/gain i 20", "/1/exposure i 120", "/1/sharpness i 255",
                             "/1/brightness i 20", "/1/contrast i 37", "/1/hue i 143", "/1/blueBalance i 128",
                             "/1/redBalance i 128"})
        EXPECT_NE(oscdump.output().find(line), std::string::npos) << line;
}

TEST_F(OscTest, NoCameraReadsNothingAndSendsNothing) {
    wire::Socket peer, controller;
    ObservedApp& a = launchWithPeer(0, peer.port());
    controller.sendTo(a.receiver.getPort(), wire::message("/minimise", "i", wire::i32(1)));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!a.receiver.hasWaitingMessages() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    step(5);
    EXPECT_FALSE(a.minimised);
    EXPECT_TRUE(a.receiver.hasWaitingMessages()) << "nothing empties the queue without a camera";
    wire::Bytes datagram;
    EXPECT_FALSE(peer.receive(datagram, 100ms));
}

TEST_F(OscTest, FloodsAndGarbageNeitherStopFramesNorGrowMemory) {
    wire::Socket peer, controller;
    ObservedApp& a = launchWithPeer(1, peer.port());
    frameshare::Reader reader;
    ASSERT_TRUE(openOwn(reader, "Camera 1 Output"));
    const wire::Bytes good = wire::message("/1/brightness", "i", wire::i32(21));
    const std::vector<wire::Bytes> garbage = {"", "x", "/1/gain", wire::str("/1/gain") + ",i", "#bundle",
                                              wire::str("#bundle") + wire::i32(0) + wire::i32(1) + wire::i32(999),
                                              wire::message("/1/gain", "i", "")};
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 2000; ++i) controller.sendTo(a.receiver.getPort(), good);
        for (const auto& g : garbage) controller.sendTo(a.receiver.getPort(), g);
        step(1);
        EXPECT_LE(a.receiver.getWaitingCount(), ofxOscReceiver::maxWaitingMessages);
    }
    const uint64_t frames = reader.frameCount();
    EXPECT_TRUE(stepUntil([&] { return reader.frameCount() > frames + 2; })) << "frames keep flowing";
    // A slow receiver (a sanitizer's) may have lost every garbage datagram of
    // the flood in the kernel's full socket buffer: garbage once more, alone.
    controller.sendTo(a.receiver.getPort(), garbage[1]);
    EXPECT_TRUE(stepUntil([&] { return a.receiver.getMalformedCount() > 0; }));
    EXPECT_EQ(a.camGroups[0].brightness.get(), 21);
}

namespace {

// Sends datagrams without outrunning the receiving socket's buffer, then
// waits until all of them wait in the receiver's queue.
void sendPaced(ofxOscReceiver& receiver, const wire::Socket& controller, const std::vector<wire::Bytes>& datagrams,
               size_t messages) {
    const size_t waitingBefore = receiver.getWaitingCount();
    const uint64_t before = receiver.getReceivedCount();
    for (size_t i = 0; i < datagrams.size(); ++i) {
        controller.sendTo(receiver.getPort(), datagrams[i]);
        if (i % 50 == 49) {
            ASSERT_TRUE(waitFor([&] { return receiver.getReceivedCount() > before + i - 49; }));
        }
    }
    ASSERT_TRUE(waitFor([&] { return receiver.getWaitingCount() == waitingBefore + messages; }))
        << receiver.getWaitingCount();
}

wire::Bytes intMessage(const std::string& address, int32_t value) {
    return wire::message(address, "i", wire::i32(value));
}

int savedHue(const std::string& file) {
    const std::string tag = "<Hue_Cam_1>";
    const size_t at = file.find(tag);
    return at == std::string::npos ? -1 : std::atoi(file.c_str() + at + tag.size());
}

}  // namespace

TEST_F(OscTest, ADatagramIsNeverSplitByTheFrameLimit) {
    wire::Socket peer, controller;
    ObservedApp& a = launchWithPeer(1, peer.port());
    // 999 single messages leave room for one more this frame; the bundle of
    // three after them is handled whole in the same frame all the same.
    std::vector<wire::Bytes> datagrams(999, intMessage("/1/hue", 1));
    datagrams.push_back(wire::bundle(
        {intMessage("/1/gain", 5), intMessage("/1/exposure", 6), intMessage("/1/gain", 7)}));
    datagrams.push_back(intMessage("/1/contrast", 8));
    sendPaced(a.receiver, controller, datagrams, 1003);
    step(1);
    EXPECT_EQ(a.camGroups[0].gain.get(), 7);
    EXPECT_EQ(a.camGroups[0].exposure.get(), 6);
    EXPECT_EQ(a.camGroups[0].contrast.get(), 37) << "the next datagram waits for the next frame";
    EXPECT_EQ(a.receiver.getWaitingCount(), 1u);
    step(1);
    EXPECT_EQ(a.camGroups[0].contrast.get(), 8);
}

// At most one save and one recall a frame, in arrival order with the
// controls around them; within one datagram its last save and last recall.
TEST_F(OscTest, OneSaveAndOneRecallAFrameInArrivalOrder) {
    wire::Socket peer, controller;
    ObservedApp& a = launchWithPeer(1, peer.port());
    const wire::Bytes save = wire::message("/saveSettings", ""), recall = wire::message("/recallSaved", "");
    sendPaced(a.receiver, controller,
              {intMessage("/1/hue", 10), save, intMessage("/1/hue", 11), save, intMessage("/1/hue", 12),
               wire::bundle({save, intMessage("/1/hue", 13), save, intMessage("/1/hue", 14)})},
              9);
    const struct {
        int hue, fileHue;
        size_t waiting;
    } frames[] = {{11, 10, 5}, {12, 11, 0}, {14, 13, 0}};  // a held datagram has left the queue
    for (const auto& f : frames) {
        step(1);
        EXPECT_EQ(a.camGroups[0].hue.get(), f.hue);
        EXPECT_EQ(savedHue(readSettings()), f.fileHue);
        EXPECT_EQ(a.receiver.getWaitingCount(), f.waiting);
    }

    sendPaced(a.receiver, controller,
              {intMessage("/1/hue", 1), recall, intMessage("/1/hue", 2), recall, intMessage("/1/gain", 3)}, 5);
    step(1);
    EXPECT_EQ(a.camGroups[0].hue.get(), 2) << "the control after the recall stands";
    step(1);
    EXPECT_EQ(a.camGroups[0].hue.get(), 13) << "the second recall came in the next frame";
    EXPECT_EQ(a.camGroups[0].gain.get(), 3);
    EXPECT_FALSE(a.receiver.hasWaitingMessages());
}

// Every int32 reaches the camera as a defined byte: the low 8 bits of the
// value, and of 255 minus it for sharpness.
TEST_F(OscTest, ExtremeValuesReachTheCameraAsTheirLowBits) {
    wire::Socket peer;
    ObservedApp& a = launchWithPeer(1, peer.port());
    const struct {
        const char* value;
        int32_t stored;
        uint8_t camera;
    } cases[] = {{"-2147483648", INT32_MIN, 255}, {"2147483647", INT32_MAX, 0}, {"-1", -1, 0}, {"256", 256, 255}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        send({"/1/sharpness", "i", c.value});
        EXPECT_EQ(a.camGroups[0].sharpness.get(), c.stored);
        step(1);
        EXPECT_EQ(bus->camera(0).sensorRegister(0x91), c.camera);
    }
}

namespace {

// Index in a control log of the write cycle (bridge 0xF5 <- 0x37) that
// writes sensor register reg; the log's size when there is none.
size_t writeCycleOf(const std::vector<pseye_emu::ControlTransfer>& log, uint8_t reg) {
    bool addressed = false;
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].requestType != 0x40) continue;
        if (log[i].index == 0xF2) addressed = log[i].data == reg;
        if (log[i].index == 0xF5 && log[i].data == 0x37 && addressed) return i;
    }
    return log.size();
}

struct TimedOutWrite {
    std::string name;
    std::function<void(camParameterGroup&)> settle;       // before the change, held already
    std::function<void(camParameterGroup&, bool)> change;  // the panel's new value (true) or the old one
    uint8_t reg;                                           // the sensor register whose write times out
    std::vector<std::pair<uint8_t, uint8_t>> registers;    // what the camera holds once it answers again
    std::map<std::string, int> state;                      // and the OSC state then
    std::function<bool(const ofxPS3EyeGrabber&)> told;     // the grabber's view once it went through
};

const uint8_t kGain30 = (30 & 0x0F) | 0x30, kGain20 = (20 & 0x0F) | 0x30;

const TimedOutWrite kTimedOutWrites[] = {
    {"Brightness", [](camParameterGroup&) {}, [](camParameterGroup& g, bool on) { g.brightness = on ? 50 : 20; },
     0x9B, {{0x9B, 50}}, {{"/1/brightness", 50}},
     [](const ofxPS3EyeGrabber& g) { return g.getBrightness() == 50; }},
    {"GainWithAutomaticGainOff", [](camParameterGroup& g) { g.autoGain = false; },
     [](camParameterGroup& g, bool on) { g.gain = on ? 30 : 20; }, 0x00, {{0x00, kGain30}, {0x13, 0xF0}},
     {{"/1/gain", 30}, {"/1/autoGain", 0}}, [](const ofxPS3EyeGrabber& g) { return g.getGain() == 30; }},
    {"AutomaticGainOff", [](camParameterGroup&) {}, [](camParameterGroup& g, bool on) { g.autoGain = !on; }, 0x13,
     {{0x13, 0xF0}, {0x00, kGain20}, {0x08, 0x00}, {0x10, 0xF0}},
     {{"/1/autoGain", 0}, {"/1/gain", 20}, {"/1/exposure", 120}},
     [](const ofxPS3EyeGrabber& g) { return !g.getAutogain(); }},
    {"Flip", [](camParameterGroup&) {}, [](camParameterGroup& g, bool on) { g.flipHorizontal = on; }, 0x0C,
     {{0x0C, 0x90}}, {}, [](const ofxPS3EyeGrabber& g) { return g.getFlipHorizontal(); }},
};

}  // namespace

class TimedOutWrites : public OscTest, public ::testing::WithParamInterface<TimedOutWrite> {};

// A control write that times out while the camera streams: the camera keeps
// its old value and so do the getters and the OSC state; once the pause after
// the time-out is over the frame loop sends the panel's value again, and the
// register, the grabber and the OSC state agree on it.
TEST_P(TimedOutWrites, AreSentAgainOnceTheCameraAnswers) {
    const TimedOutWrite& c = GetParam();
    wire::Socket peer;
    ObservedApp& a = launchWithPeer(1, peer.port());
    pseye_emu::EmulatedCamera& camera = bus->camera(0);
    camParameterGroup& group = a.camGroups[0];
    ofxPS3EyeGrabber& grabber = *a.grabbers[0];
    c.settle(group);
    step(2);

    // Where the write falls among the frame's transfers, from a clean change.
    camera.clearLog();
    c.change(group, true);
    step(1);
    const size_t at = writeCycleOf(camera.controlLog(), c.reg);
    ASSERT_LT(at, camera.controlLog().size()) << "the change writes no such register";
    ASSERT_TRUE(c.told(grabber));
    c.change(group, false);
    step(2);
    ASSERT_FALSE(c.told(grabber));

    // Armed by the next frame, while nothing is sent.
    const uint8_t before = camera.sensorRegister(c.reg);
    camera.setFault("control-timeout-at:0,1," + std::to_string(at));
    ASSERT_TRUE(camera.waitForFramesSent(camera.framesSent() + 2, 10));
    camera.clearLog();
    c.change(group, true);
    step(1);
    const auto log = camera.controlLog();
    ASSERT_EQ(log.size(), at + 1) << "the frame stopped at the time-out, and the pause held back the rest";
    EXPECT_TRUE(log.back().timedOut);
    EXPECT_FALSE(c.told(grabber)) << "a write that failed is not what the camera holds";
    EXPECT_EQ(camera.sensorRegister(c.reg), before);

    // The peer reads as the frames go by: a socket left full drops the newest state.
    EXPECT_TRUE(stepUntil([&] {
        drainState(peer);
        for (const auto& [reg, value] : c.registers)
            if (camera.sensorRegister(reg) != value) return false;
        return c.told(grabber);
    }, 30)) << "the panel's value never reached the camera";
    drainState(peer);
    step(2);
    for (const auto& [reg, value] : c.registers) EXPECT_EQ(camera.sensorRegister(reg), value) << std::hex << int(reg);
    const auto state = drainState(peer);
    for (const auto& [address, value] : c.state) EXPECT_EQ(state.at(address), value) << address;
}

INSTANTIATE_TEST_SUITE_P(Table, TimedOutWrites, ::testing::ValuesIn(kTimedOutWrites),
                         [](const auto& info) { return info.param.name; });
