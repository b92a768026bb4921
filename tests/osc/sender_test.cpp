/*
 * Checks ofxOscSender by what leaves it: raw datagrams at a plain UDP socket, text printed by the
 * oscdump program, messages taken by ofxOscReceiver, and log entries when the host can't be
 * resolved. Where something listens, the listening end comes first, because it gets its port at
 * run time and the sender's setup() needs that number. Delivery takes time, so each wait for a
 * message has a limit and a lost one fails the test instead of hanging it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChildProcess.h"
#include "LogCapture.h"
#include "OscWire.h"
#include "UdpPort.h"
#include "WaitFor.h"
#include "ofxOsc.h"

namespace {

using namespace std::chrono_literals;

ofxOscMessage intMessage(const std::string& address, int32_t value) {
    ofxOscMessage m;
    m.setAddress(address);
    m.addIntArg(value);
    return m;
}

TEST(Sender, EachMessageIsOneDatagramHoldingOneImmediateBundle) {
    wire::Socket peer;
    ofxOscSender sender;
    ASSERT_TRUE(sender.setup("127.0.0.1", peer.port()));
    sender.sendMessage(intMessage("/1/gain", 30));
    sender.sendMessage(intMessage("/1/exposure", -1));

    using namespace wire;
    wire::Bytes got;
    ASSERT_TRUE(peer.receive(got, 5s));
    EXPECT_EQ(got, bundle({message("/1/gain", "i", i32(30))}, 1));
    // The length 16 is given because the text holds zero bytes and would otherwise end after
    // "#bundle". It is 8 bytes of zero-ended name and an 8-byte time tag of value 1, which OSC
    // defines as "immediately".
    EXPECT_EQ(got.substr(0, 16), std::string("#bundle\0\0\0\0\0\0\0\0\1", 16));
    ASSERT_TRUE(peer.receive(got, 5s));
    EXPECT_EQ(got, bundle({message("/1/exposure", "i", i32(-1))}, 1));
    // Two sends must give exactly two datagrams, so a short silence has to follow the second.
    EXPECT_FALSE(peer.receive(got, 50ms));
}

TEST(Sender, UnwrappedMessageAndOtherArgumentTypes) {
    wire::Socket peer;
    ofxOscSender sender;
    ASSERT_TRUE(sender.setup("localhost", peer.port()));
    ofxOscMessage m("/mixed");
    m.addIntArg(1);
    m.addFloatArg(0.5f);
    m.addStringArg("abc");
    m.addBoolArg(true);
    m.addBoolArg(false);
    // With false the message goes out bare, without the bundle around it that the test above
    // expects by default.
    sender.sendMessage(m, false);
    wire::Bytes got;
    ASSERT_TRUE(peer.receive(got, 5s));
    using namespace wire;
    // T and F carry their value in the type tag alone, so five tags have only three payloads of 4
    // bytes each; "abc" fills its four with the closing zero.
    EXPECT_EQ(got, message("/mixed", "ifsTF", i32(1) + f32(0.5f) + str("abc")));
}

TEST(Sender, OscdumpReadsWhatIsSent) {
    // oscdump takes a port of the system's choosing and holds it.
    ChildProcess oscdump({"oscdump", "-L", "0"});
    ASSERT_TRUE(oscdump.started());
    const int port = boundUdpPort(oscdump.processId());
    ASSERT_GT(port, 0) << oscdump.output();
    ofxOscSender sender;
    ASSERT_TRUE(sender.setup("127.0.0.1", port));
    // oscdump prints nothing until it listens, so keep sending until it shows.
    bool seen = false;
    // Up to 250 rounds of at most 20 ms give oscdump about 5 seconds to start listening.
    for (int i = 0; i < 250 && !seen; ++i) {
        sender.sendMessage(intMessage("/1/gain", 30));
        seen = oscdump.waitForOutput("/1/gain i 30\n", 20ms);
    }
    EXPECT_TRUE(seen) << oscdump.output();
    ofxOscMessage m("/2/sharpness");
    m.addIntArg(200);
    sender.sendMessage(m);
    EXPECT_TRUE(oscdump.waitForOutput("/2/sharpness i 200\n", 5s)) << oscdump.output();
}

TEST(Sender, ReachesTheReceiver) {
    ofxOscReceiver receiver;
    ASSERT_TRUE(receiver.setup(0));
    ofxOscSender sender;
    ASSERT_TRUE(sender.setup("127.0.0.1", receiver.getPort()));
    sender.sendMessage(intMessage("/1/hue", 12));
    ofxOscMessage m;
    // getNextMessage() doesn't block, so it is polled for about 5 seconds; the call that succeeds
    // ends the loop with the message in m.
    for (int i = 0; i < 500 && !receiver.getNextMessage(m); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(m.getAddress(), "/1/hue");
    EXPECT_EQ(m.getArgAsInt32(0), 12);
}

TEST(Sender, UnresolvableHostIsAnErrorAndSendsAreIgnored) {
    LogCapture log;
    ofxOscSender sender;
    // The .invalid top-level domain is reserved and never resolves, so this fails on a machine
    // with or without a network.
    EXPECT_FALSE(sender.setup("no-such-host.invalid", 9000));
    EXPECT_FALSE(sender.isReady());
    sender.sendMessage(intMessage("/1/gain", 1));
    // A single entry for both calls means that setup() logged the failure and the send after it
    // stayed silent. It is an ASSERT because the lines below index entry 0.
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].level, OF_LOG_ERROR);
    EXPECT_EQ(log.entries()[0].module, "ofxOscSender");
    EXPECT_NE(log.entries()[0].message.find("no-such-host.invalid"), std::string::npos);
}

// The loopback network's broadcast address reaches a receiver on this
// machine; without the broadcast switch the system refuses to send there.
TEST(Sender, BroadcastAddressIsReachedOnlyWithBroadcastOn) {
    ofxOscReceiver receiver;
    ASSERT_TRUE(receiver.setup(0));
    for (const bool broadcast : {true, false}) {
        SCOPED_TRACE(broadcast);
        ofxOscSender sender;
        ASSERT_TRUE(sender.setup("127.255.255.255", receiver.getPort(), broadcast));
        // The value tells the rounds apart: 1 was sent with broadcast on, 2 with it off. Both
        // rounds share one receiver, so a stray message shows up in the list.
        sender.sendMessage(intMessage("/1/gain", broadcast ? 1 : 2));
        // A message to the receiver itself marks the end of what was sent.
        ofxOscSender direct;
        ASSERT_TRUE(direct.setup("127.0.0.1", receiver.getPort()));
        direct.sendMessage(intMessage("/end", 0));
        std::vector<std::string> got;
        ofxOscMessage m;
        while (got.empty() || got.back() != "/end") {
            // Without this limit a lost end marker would keep the loop running for ever.
            ASSERT_TRUE(waitFor([&] { return receiver.getNextMessage(m); }));
            got.push_back(m.getAddress() + " " + std::to_string(m.getArgAsInt32(0)));
            // Drops the marker's value so that the loop condition and the expected lists can name
            // it plainly.
            if (got.back() == "/end 0") got.back() = "/end";
        }
        const std::vector<std::string> expected =
            broadcast ? std::vector<std::string>{"/1/gain 1", "/end"} : std::vector<std::string>{"/end"};
        EXPECT_EQ(got, expected);
    }
}

}  // namespace
