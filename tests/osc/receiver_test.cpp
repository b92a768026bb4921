#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "LogCapture.h"
#include "OscWire.h"
#include "WaitFor.h"
#include "ofxOsc.h"

namespace {

using namespace std::chrono_literals;

class Receiver : public ::testing::Test {
protected:
    // Port 0 lets the system pick a free port, so tests must ask getPort() where to send.
    void SetUp() override { ASSERT_TRUE(receiver.setup(0)); }

    // The next message, waiting for it to arrive.
    ofxOscMessage next() {
        ofxOscMessage m;
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. After a timeout the caller gets a message without address or arguments.
        EXPECT_TRUE(waitFor([&] { return receiver.hasWaitingMessages(); })) << "no message arrived";
        receiver.getNextMessage(m);
        return m;
    }

    // The ASSERT leaves only this helper when oscsend fails; the calling test goes on and then
    // also fails in next() once its wait runs out.
    void oscsend(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"oscsend", "127.0.0.1", std::to_string(receiver.getPort())};
        argv.insert(argv.end(), args.begin(), args.end());
        ChildProcess p(argv);
        ASSERT_EQ(p.wait(10s), 0) << p.output();
    }

    // Declared before the receiver and so destroyed after it: entries written while the receiver
    // shuts down still have somewhere to go.
    LogCapture log;
    ofxOscReceiver receiver;
    wire::Socket peer;
};

// What getArgAsInt32 reads from each kind of argument that oscsend can send.
struct ArgCase {
    const char* what;
    std::vector<std::string> oscsendArgs;  // address, type tags, values
    // The argument to read, from 0; it may lie past the last one sent.
    size_t index;
    int32_t expected;
    ofLogLevel logged;  // OF_LOG_SILENT: nothing logged
};

// The table follows three rules: an int32 is read silently, a float32 is truncated or saturated
// with a warning, and everything else reads as 0 with an error. That includes T, which does not
// read as 1, and the string "12", which is not parsed.
const ArgCase argCases[] = {
    {"int32", {"/1/gain", "i", "30"}, 0, 30, OF_LOG_SILENT},
    {"negative int32", {"/1/gain", "i", "-7"}, 0, -7, OF_LOG_SILENT},
    {"second int32", {"/1/flip", "ii", "1", "0"}, 1, 0, OF_LOG_SILENT},
    {"int32 minimum", {"/1/sharpness", "i", "-2147483648"}, 0, INT32_MIN, OF_LOG_SILENT},
    {"int32 maximum", {"/1/sharpness", "i", "2147483647"}, 0, INT32_MAX, OF_LOG_SILENT},
    {"float beyond int32", {"/1/sharpness", "f", "-3e9"}, 0, INT32_MIN, OF_LOG_WARNING},
    {"float truncated", {"/1/autoGain", "f", "0.9"}, 0, 0, OF_LOG_WARNING},
    {"float truncated toward zero", {"/1/gain", "f", "-2.7"}, 0, -2, OF_LOG_WARNING},
    {"large float", {"/1/gain", "f", "3.99"}, 0, 3, OF_LOG_WARNING},
    {"true", {"/1/autoGain", "T"}, 0, 0, OF_LOG_ERROR},
    {"false", {"/1/autoGain", "F"}, 0, 0, OF_LOG_ERROR},
    {"string", {"/1/gain", "s", "12"}, 0, 0, OF_LOG_ERROR},
    {"double", {"/1/gain", "d", "12.5"}, 0, 0, OF_LOG_ERROR},
    {"int64", {"/1/gain", "h", "12"}, 0, 0, OF_LOG_ERROR},
    {"no argument", {"/1/draw"}, 0, 0, OF_LOG_ERROR},
    {"missing second argument", {"/1/flip", "i", "1"}, 1, 0, OF_LOG_ERROR},
};

class ArgsFromOscsend : public Receiver, public ::testing::WithParamInterface<ArgCase> {};

TEST_P(ArgsFromOscsend, ReadAsInt32) {
    const ArgCase& c = GetParam();
    oscsend(c.oscsendArgs);
    const ofxOscMessage m = next();
    EXPECT_EQ(m.getAddress(), c.oscsendArgs[0]);
    // Drops whatever setup and reception logged, so that the entries counted below come from the
    // one read.
    log.clear();
    EXPECT_EQ(m.getArgAsInt32(c.index), c.expected) << c.what;
    const auto entries = log.entries();
    if (c.logged == OF_LOG_SILENT) {
        EXPECT_TRUE(entries.empty()) << c.what;
    } else {
        ASSERT_EQ(entries.size(), 1u) << c.what;
        EXPECT_EQ(entries[0].level, c.logged) << c.what;
        EXPECT_EQ(entries[0].module, "ofxOscMessage") << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ArgsFromOscsend, ::testing::ValuesIn(argCases));

TEST_F(Receiver, KeepsArgumentTypesAndValues) {
    oscsend({"/mixed", "ifsTF", "5", "1.5", "hi"});
    const ofxOscMessage m = next();
    ASSERT_EQ(m.getNumArgs(), 5u);
    const ofxOscArgType types[] = {OFXOSC_TYPE_INT32, OFXOSC_TYPE_FLOAT, OFXOSC_TYPE_STRING, OFXOSC_TYPE_TRUE,
                                   OFXOSC_TYPE_FALSE};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(m.getArgType(i), types[i]) << i;
    // Index 5 is one past the last argument and gives the out-of-bounds type.
    EXPECT_EQ(m.getArgType(5), OFXOSC_TYPE_INDEXOUTOFBOUNDS);
    EXPECT_EQ(m.getArgAsFloat(1), 1.5f);
    EXPECT_EQ(m.getArgAsString(2), "hi");
}

TEST_F(Receiver, MessagesComeOutInArrivalOrder) {
    // All fifty are sent before the first is read, so the queue has to keep them in order.
    for (int i = 0; i < 50; ++i) peer.sendTo(receiver.getPort(), wire::message("/n", "i", wire::i32(i)));
    for (int i = 0; i < 50; ++i) EXPECT_EQ(next().getArgAsInt32(0), i);
    EXPECT_FALSE(receiver.hasWaitingMessages());
}

TEST_F(Receiver, UnpacksBundlesNestedInOrderWhateverTheirTimeTags) {
    using namespace wire;
    // The inner bundle has a time tag other than the default, which must neither delay nor reorder
    // its messages.
    const Bytes inner = bundle({message("/1/contrast", "i", i32(2)), message("/1/hue", "i", i32(3))}, 0xdeadbeef00000000ull);
    peer.sendTo(receiver.getPort(),
                bundle({message("/1/gain", "i", i32(1)), inner, message("/1/exposure", "i", i32(4)), bundle({})}));
    // Each message carries its expected position as its argument, 1 to 4, so address and value
    // together prove the depth-first order. The empty bundle at the end adds nothing.
    const char* expected[] = {"/1/gain", "/1/contrast", "/1/hue", "/1/exposure"};
    for (int i = 0; i < 4; ++i) {
        const ofxOscMessage m = next();
        EXPECT_EQ(m.getAddress(), expected[i]);
        EXPECT_EQ(m.getArgAsInt32(0), i + 1);
    }
    // A later single message still follows the bundle's.
    peer.sendTo(receiver.getPort(), message("/after", ""));
    EXPECT_EQ(next().getAddress(), "/after");
    // Messages are counted, not datagrams: four from the bundle and one sent alone, out of two
    // datagrams.
    EXPECT_EQ(receiver.getReceivedCount(), 5u);
}

// Datagrams that are not well-formed OSC: each is dropped whole and counted.
struct MalformedCase {
    const char* what;
    wire::Bytes datagram;
};

// Literals with embedded NULs are given an explicit length, as they would otherwise end at the
// first one. In the overlong element the size says 64 while only 8 bytes follow. The bundle with a
// good message first shows that decoding must finish before anything is queued: "/good" may not
// come out.
const MalformedCase malformedCases[] = {
    {"empty", ""},
    {"text", "hello"},
    {"address not padded", std::string("/1/gain\0", 8).substr(0, 7)},
    {"no type tags", wire::str("/1/gain") + wire::i32(3)},
    {"int32 missing its bytes", wire::message("/1/gain", "i")},
    {"int32 cut short", wire::message("/1/gain", "i").append("\0\0", 2)},
    {"string not terminated", wire::message("/a", "s") + "abcd"},
    {"bundle header cut", std::string("#bundle\0\0\0\0", 11)},
    {"bundle element longer than the datagram",
     wire::str("#bundle") + wire::i32(0) + wire::i32(1) + wire::i32(64) + wire::message("/a", "")},
    {"bundle with a good message then a broken one",
     wire::bundle({wire::message("/good", "i", wire::i32(1)), wire::message("/bad", "i")})},
    {"nested bundle broken", wire::bundle({wire::bundle({wire::message("/bad", "f")})})},
    {"negative element size", wire::str("#bundle") + wire::i32(0) + wire::i32(1) + wire::i32(-8)},
};

class MalformedDatagrams : public Receiver, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedDatagrams, AreDroppedCountedAndReported) {
    const MalformedCase& c = GetParam();
    peer.sendTo(receiver.getPort(), c.datagram);
    // The valid message acts as a marker: it leaves the same socket after the broken datagram, so
    // once it has arrived the broken one has been dealt with and the counters can be read without
    // a further wait.
    peer.sendTo(receiver.getPort(), wire::message("/still/alive", "i", wire::i32(7)));
    const ofxOscMessage m = next();
    EXPECT_EQ(m.getAddress(), "/still/alive") << c.what;
    // Together with the marker coming out first, this shows that the broken datagram put nothing
    // in the queue.
    EXPECT_FALSE(receiver.hasWaitingMessages()) << c.what;
    EXPECT_EQ(receiver.getMalformedCount(), 1u) << c.what;
    EXPECT_TRUE(log.contains(OF_LOG_WARNING, "ofxOscReceiver", "dropped 1 datagrams that were not OSC")) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Table, MalformedDatagrams, ::testing::ValuesIn(malformedCases));

// Every "dropped N ..." warning, summed.
uint64_t droppedInWarnings(const LogCapture& log) {
    uint64_t sum = 0;
    for (const auto& e : log.entries())
        if (e.module == "ofxOscReceiver" && e.message.find("the queue was full") != std::string::npos)
            sum += std::stoull(e.message.substr(std::string("dropped ").size()));
    return sum;
}

TEST(ReceiverFlood, QueueStaysBoundedAndDropsAreCountedAndReported) {
    LogCapture log;
    wire::Socket peer;
    uint64_t sent = 0;
    {
        // The inner scope ends the receiver's life before the log, so the last expectation can
        // include what its destructor reports.
        ofxOscReceiver receiver;
        ASSERT_TRUE(receiver.setup(0));
        // Parentheses make this one hundred copies of the message. Bundled, they form a datagram
        // of 16 + 100 * 20 = 2016 bytes.
        std::vector<wire::Bytes> hundred(100, wire::message("/1/gain", "i", wire::i32(9)));
        const wire::Bytes datagram = wire::bundle(hundred);
        // Paced by arrival, so the kernel's socket buffer never drops any:
        // every message sent reaches the receiver's own accounting.
        for (int i = 0; i < 60; ++i) {
            peer.sendTo(receiver.getPort(), datagram);
            sent += 100;
            // A message is counted either as received or as dropped, so the two counters add up to
            // what was sent once the datagram has been handled.
            ASSERT_TRUE(waitFor([&] { return receiver.getReceivedCount() + receiver.getDroppedCount() == sent; }));
        }
        // Datagrams are taken whole: 40 of them fill the queue to 4000, and
        // each later one would go beyond 4096, so it is dropped whole.
        const uint64_t whole = ofxOscReceiver::maxWaitingMessages / 100 * 100;
        EXPECT_EQ(receiver.getWaitingCount(), whole);
        EXPECT_EQ(receiver.getReceivedCount(), whole);
        EXPECT_EQ(receiver.getDroppedCount(), sent - whole);
        // Only a lower bound, because warnings are rate limited and some drops may not have been
        // reported yet.
        EXPECT_GE(droppedInWarnings(log), 1u);

        // A datagram that just fits is taken; one message more is not.
        const uint64_t room = ofxOscReceiver::maxWaitingMessages - whole;
        peer.sendTo(receiver.getPort(), wire::bundle(std::vector<wire::Bytes>(room, wire::message("/fits", ""))));
        sent += room;
        ASSERT_TRUE(waitFor([&] { return receiver.getReceivedCount() + receiver.getDroppedCount() == sent; }));
        EXPECT_EQ(receiver.getWaitingCount(), ofxOscReceiver::maxWaitingMessages);
        // With the queue full, even a single message is dropped, which brings the total to 2001.
        peer.sendTo(receiver.getPort(), wire::message("/full", ""));
        sent += 1;
        ASSERT_TRUE(waitFor([&] { return receiver.getReceivedCount() + receiver.getDroppedCount() == sent; }));
        EXPECT_EQ(receiver.getWaitingCount(), ofxOscReceiver::maxWaitingMessages);

        // They come out a datagram at a time, each whole.
        std::vector<ofxOscMessage> taken;
        for (int i = 0; i < 40; ++i) {
            ASSERT_TRUE(receiver.getNextDatagram(taken));
            ASSERT_EQ(taken.size(), 100u);
        }
        // The 41st datagram is the one that just fitted, with its 96 messages.
        ASSERT_TRUE(receiver.getNextDatagram(taken));
        EXPECT_EQ(taken.size(), room);
        EXPECT_EQ(taken.back().getAddress(), "/fits");

        // Emptying the queue makes room again.
        ofxOscMessage m;
        while (receiver.getNextMessage(m)) {}
        peer.sendTo(receiver.getPort(), wire::message("/room", ""));
        ASSERT_TRUE(waitFor([&] { return receiver.hasWaitingMessages(); }));
        ASSERT_TRUE(receiver.getNextMessage(m));
        EXPECT_EQ(m.getAddress(), "/room");
    }
    // Whatever the rate limit held back is told when the receiver goes.
    EXPECT_EQ(droppedInWarnings(log), sent - ofxOscReceiver::maxWaitingMessages);
}

TEST(ReceiverSetup, PortInUseIsAnErrorAndTheReceiverStaysQuiet) {
    LogCapture log;
    wire::Socket holder;  // bound without address reuse
    ofxOscReceiver receiver;
    // The holder did not allow address reuse, so the port cannot be shared with it whatever the
    // receiver asks for. The calls below must still work on a receiver whose setup failed.
    EXPECT_FALSE(receiver.setup(holder.port()));
    EXPECT_FALSE(receiver.isListening());
    EXPECT_FALSE(receiver.hasWaitingMessages());
    ofxOscMessage m;
    EXPECT_FALSE(receiver.getNextMessage(m));
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].level, OF_LOG_ERROR);
    EXPECT_EQ(log.entries()[0].module, "ofxOscReceiver");
    // The message has to name the port, so that a user can tell which one is taken.
    EXPECT_NE(log.entries()[0].message.find(std::to_string(holder.port())), std::string::npos);
}

TEST(ReceiverSetup, NotAPortIsAnError) {
    LogCapture log;
    ofxOscReceiver receiver;
    // Ports end at 65535. Cut down to 16 bits, 70000 would become 4464 and the receiver would
    // listen on a port nobody asked for.
    EXPECT_FALSE(receiver.setup(70000));
    EXPECT_EQ(log.entries().size(), 1u);
}

// Bound to one address, the receiver hears nothing sent to another address
// of the machine; bound to every interface, it hears both.
TEST(ReceiverSetup, ListensOnTheAddressItIsGiven) {
    const struct {
        const char* address;
        bool hearsOtherAddress;
    } cases[] = {{"", true}, {"127.0.0.1", false}, {"localhost", false}};
    wire::Socket peer;
    for (const auto& c : cases) {
        ofxOscReceiver receiver;
        ASSERT_TRUE(receiver.setup(0, true, c.address)) << c.address;
        peer.sendTo("127.0.0.2", receiver.getPort(), wire::message("/other", ""));
        peer.sendTo("127.0.0.1", receiver.getPort(), wire::message("/own", ""));
        ofxOscMessage m;
        ASSERT_TRUE(waitFor([&] { return receiver.getWaitingCount() >= (c.hearsOtherAddress ? 2u : 1u); })) << c.address;
        ASSERT_TRUE(receiver.getNextMessage(m));
        EXPECT_EQ(m.getAddress(), c.hearsOtherAddress ? "/other" : "/own") << c.address;
        EXPECT_EQ(receiver.getWaitingCount(), c.hearsOtherAddress ? 1u : 0u) << c.address;
    }
    LogCapture log;
    ofxOscReceiver receiver;
    EXPECT_FALSE(receiver.setup(0, true, "eyes.local"));
    EXPECT_FALSE(receiver.isListening());
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_NE(log.entries()[0].message.find("not a numeric address"), std::string::npos);
    EXPECT_TRUE(receiver.setup(0, true, "::1")) << "IPv6 loopback";
}

TEST(ReceiverSetup, TwoReceiversShareAPortWhenReuseIsAllowed) {
    ofxOscReceiver first;
    ofxOscReceiver second;
    ASSERT_TRUE(first.setup(0));
    // The second receiver asks for the port the first one still holds, so both sockets have to
    // permit reuse.
    EXPECT_TRUE(second.setup(first.getPort()));
}

TEST(ReceiverSetup, SettingUpAgainMovesToTheNewPort) {
    ofxOscReceiver receiver;
    wire::Socket peer;
    ASSERT_TRUE(receiver.setup(0));
    // Setting up again without closing first has to replace the old socket, and getPort() has to
    // give the new port, which is where the message below is sent.
    ASSERT_TRUE(receiver.setup(0));
    peer.sendTo(receiver.getPort(), wire::message("/new", ""));
    ASSERT_TRUE(waitFor([&] { return receiver.hasWaitingMessages(); }));
}

TEST(ReceiverLifetime, DestructionStopsPromptlyEvenUnderTraffic) {
    wire::Socket peer;
    // Repeated because the outcome depends on timing: the receiver may be waiting, decoding or
    // queueing when it is destroyed, and nothing reads its messages first.
    for (int round = 0; round < 20; ++round) {
        auto receiver = std::make_unique<ofxOscReceiver>();
        ASSERT_TRUE(receiver->setup(0));
        for (int i = 0; i < 20; ++i) peer.sendTo(receiver->getPort(), wire::message("/x", "i", wire::i32(i)));
        receiver.reset();  // the test's timeout catches a hang
    }
    ofxOscReceiver idle;  // never set up: destruction has nothing to stop
}

}  // namespace
