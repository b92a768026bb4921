// The RTSP server against receivers that misbehave and strangers that try
// to crash it, fill it or lock its viewers out, among emulated cameras on
// loopback: receivers that vanish mid-stream, floods of idle connections,
// password guesses, HTTP tunnels from other origins, a receiver that stops
// reading. The program must live, bound what it holds, and go on serving.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include "DrillReport.h"
#include "HostilePeers.h"
#include "PasswordGuesses.h"
#include "RtspFixture.h"
#include "RtspWire.h"

using namespace std::chrono_literals;
using namespace rtspTest;

namespace {

constexpr const char* kUser = "viewer";
constexpr const char* kPassword = "s3cret";

// Loopback addresses other than the viewers' own (127.0.0.1).
std::vector<std::string> strangers(int first, int count) {
    std::vector<std::string> addresses;
    for (int i = 0; i < count; ++i) addresses.push_back("127.0.0." + std::to_string(first + i));
    return addresses;
}

// A UDP port nobody else uses for as long as it lives: RTP the server
// sends there is taken in and dropped.
class UdpSink {
public:
    UdpSink() : fd(boundToFreePort(SOCK_DGRAM, port)) {}
    ~UdpSink() { close(fd); }
    int port = 0;

private:
    int fd;
};

}  // namespace

class RtspHostileTest : public RtspAppTest {
protected:
    ObservedApp& startWithAccount(int cameras) {
        const std::string credentials = file("credentials");
        std::ofstream(credentials) << kUser << ":" << kPassword << "\n";
        chmod(credentials.c_str(), 0600);
        return start(cameras, "<CREDENTIALS>" + credentials + "</CREDENTIALS>\n");
    }

    // Plays `path` on a new connection, again while the server is still
    // letting go of earlier ones (a camera's 16 receivers are counted until
    // their closes have been handled).
    std::unique_ptr<RtspWire> playing(const std::string& path, bool tcp, int udpPort) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        do {
            auto wire = std::make_unique<RtspWire>(port);
            if (wire->play(path, tcp, udpPort)) return wire;
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return nullptr;
    }

    bool serverLetGo(ObservedApp& a) {
        return waitStepping(
            [&] {
                const ofxRtspServer::Connections c = a.rtsp->connections();
                return c.open == 0 && c.closing == 0 && c.held == 0;
            },
            20);
    }
};

// Whole rounds of a camera's 16 receivers play, read for a moment and then
// all vanish at once without TEARDOWN, as a crashed machine of receivers
// does: the stream threads are still writing to them as their connections
// go. gst-rtsp-server 1.22 then runs a close it scheduled without a
// reference on each client already freed (SIGSEGV: every camera and frame
// server goes with it), and the sessions of vanished receivers filled the
// session pool (503 for every SETUP after 128 of them).
TEST_F(RtspHostileTest, ReceiversThatVanishLeaveTheServerServing) {
    ObservedApp& a = start(1);
    frameshare::Reader server;
    ASSERT_TRUE(openOwn(server, "Camera 1 Output"));
    struct Case {
        const char* path;
        bool tcp;
    };
    const std::vector<Case> cases = {
        {"/camera1/raw", true}, {"/camera1", true}, {"/camera1/raw", false}, {"/camera1", false}};
    UdpSink udp;
    constexpr int kRounds = 16;
    int vanished = 0;
    const uint64_t framesBefore = server.frameCount();
    for (int round = 0; round < kRounds; ++round) {
        const Case& c = cases[round % cases.size()];
        SCOPED_TRACE(std::string(c.path) + (c.tcp ? " over TCP" : " over UDP") + ", round " + std::to_string(round));
        std::vector<std::unique_ptr<RtspWire>> wires;
        for (int i = 0; i < ofxRtspServer::maxClientsPerCamera; ++i) {
            wires.push_back(playing(c.path, c.tcp, udp.port));
            ASSERT_NE(wires.back(), nullptr) << "receiver " << i << " could not play";
        }
        for (auto& wire : wires) wire->drain(10);
        // Half reset, half closed in order, all within a moment.
        for (size_t i = 0; i < wires.size(); ++i) wires[i]->vanish(i % 2 == 0);
        vanished += int(wires.size());
    }
    reportFigure("receivers_vanished", vanished);
    // The program lives, its frame server never stopped, and what the
    // vanished receivers held is given back.
    EXPECT_TRUE(serverLetGo(a)) << a.rtsp->connections().open << " open, " << a.rtsp->connections().held << " held";
    EXPECT_GT(server.frameCount(), framesBefore + 60);
    EXPECT_TRUE(frameServerRuns("Camera 1 Output"));
    // A camera's full count of receivers plays again at once, and a real
    // reader gets the camera's exact frames.
    std::vector<std::unique_ptr<RtspWire>> again;
    for (int i = 0; i < ofxRtspServer::maxClientsPerCamera - 1; ++i) {
        again.push_back(std::make_unique<RtspWire>(port));
        EXPECT_TRUE(again.back()->play("/camera1", i % 2, udp.port)) << "receiver " << i;
    }
    RtspReader reader(url("/camera1/raw"), 10, file("after.yuy2"), true);
    EXPECT_TRUE(readExactFrames(reader, 10));
}

// Receivers that come and go politely (SETUP, PLAY, TEARDOWN) on the mount
// a viewer watches. gst-rtsp-server then at moments has two pipelines of
// the mount (one ending, one made for a newcomer): the camera fed only the
// newest, and a viewer left on the other got no frame from then on.
TEST_F(RtspHostileTest, ReceiversComingAndGoingLeaveAViewerItsFrames) {
    start(1);
    std::atomic<bool> churning{true};
    std::atomic<int> came{0};
    std::thread churn([&] {
        while (churning) {
            RtspWire wire(port);
            if (!wire.play("/camera1/raw", true)) continue;
            ++came;
            wire.drain(20);
            wire.request("TEARDOWN", "/camera1/raw");
        }
    });
    RtspReader viewer(url("/camera1/raw"), 30, file("viewer.yuy2"), true);
    EXPECT_TRUE(readExactFrames(viewer, 30));
    churning = false;
    churn.join();
    reportFigure("receivers_came_and_went", came.load());
}

// Strangers hold every connection they can and open another the moment one
// is closed: five addresses with 32 idle connections each (more than the
// whole bound), one address with twice its bound, and receivers that play
// and vanish over and over. A viewer with an account still connects and
// gets its frames. Before, 128 idle connections shut every viewer out.
TEST_F(RtspHostileTest, AFloodLeavesAViewerItsFrames) {
    ObservedApp& a = startWithAccount(1);
    const hostile::ProcessCounts before = hostile::processCounts();
    hostile::ConnectionFlood idle(port, strangers(2, 5), 32, true);
    hostile::ConnectionFlood oneAddress(port, strangers(7, 1), 2 * ofxRtspServer::maxConnectionsPerPeer, true);
    std::atomic<bool> flooding{true};
    std::atomic<int> vanishedPlaying{0};
    std::thread vanishing([&] {
        while (flooding) {
            RtspWire wire(port, "127.0.0.8");
            wire.login(kUser, kPassword);
            if (wire.play("/camera1/raw", true)) ++vanishedPlaying, wire.drain(20);
            wire.vanish(true);
        }
    });
    hostile::ProcessCounts peak;
    int peakOpen = 0, peakClosing = 0;
    std::thread sampling([&] {
        while (flooding) {
            const hostile::ProcessCounts now = hostile::processCounts();
            // The server's own descriptors: the flood's are in this process too.
            const int own = now.descriptors - idle.held() - oneAddress.held();
            peak.descriptors = std::max(peak.descriptors, own);
            peak.threads = std::max(peak.threads, now.threads);
            peak.residentKb = std::max(peak.residentKb, now.residentKb);
            const ofxRtspServer::Connections connections = a.rtsp->connections();
            peakOpen = std::max(peakOpen, connections.open);
            peakClosing = std::max(peakClosing, connections.closing);
            std::this_thread::sleep_for(50ms);
        }
    });
    // The viewer comes once the flood is in full swing.
    EXPECT_TRUE(waitStepping([&] { return vanishedPlaying >= 5 && idle.closedByServer() > 0; }, 20));
    RtspReader viewer(url("/camera1/raw"), 30, file("viewer.yuy2"), true, kUser, kPassword);
    EXPECT_TRUE(readExactFrames(viewer, 30));
    flooding = false;
    vanishing.join();
    sampling.join();
    EXPECT_LE(peakOpen, ofxRtspServer::maxConnections);
    reportFigure("flood_connections_opened", idle.opened() + oneAddress.opened());
    reportFigure("flood_closed_by_server", idle.closedByServer() + oneAddress.closedByServer());
    reportFigure("flood_receivers_vanished", vanishedPlaying.load());
    reportFigure("descriptors_before", before.descriptors);
    reportFigure("descriptors_peak_without_the_flood_s_own", peak.descriptors);
    reportFigure("threads_before", before.threads);
    reportFigure("threads_peak", peak.threads);
    reportFigure("open_connections_peak", peakOpen);
    reportFigure("closing_connections_peak", peakClosing);
    reportFigure("resident_mb_before", before.residentKb / 1024);
    reportFigure("resident_mb_peak", peak.residentKb / 1024);
}

// Wrong passwords are counted per peer, with the web page: past the limit
// every try from that peer is refused unchecked, the right one too, while
// another peer logs in at once; a right password never counts.
TEST_F(RtspHostileTest, PasswordGuessesAreLimitedPerPeer) {
    ObservedApp& a = startWithAccount(1);
    const auto attempt = [&](const std::string& from, const std::string& user, const std::string& password) {
        RtspWire wire(port, from);
        wire.login(user, password);
        return RtspWire::status(wire.authorized("DESCRIBE", "/camera1/raw", "Accept: application/sdp\r\n"));
    };
    const int limit = int(PasswordGuesses::maxFailuresPerPeer);
    for (int i = 0; i < limit; ++i) {
        // Unknown names and wrong passwords alike.
        EXPECT_EQ(attempt("127.0.0.2", i % 2 ? kUser : "nobody", "guess" + std::to_string(i)), 401) << i;
    }
    EXPECT_EQ(attempt("127.0.0.2", kUser, kPassword), 401) << "the right password, past the limit";
    EXPECT_EQ(attempt("127.0.0.3", kUser, kPassword), 200) << "another peer";

    for (int i = 0; i < 2 * limit; ++i) ASSERT_EQ(attempt("127.0.0.4", kUser, kPassword), 200) << i;
    for (int i = 0; i < limit - 1; ++i) EXPECT_EQ(attempt("127.0.0.4", kUser, "wrong"), 401);
    EXPECT_EQ(attempt("127.0.0.4", kUser, kPassword), 200) << "right passwords counted as failures";

    // The web page's failures are the same count.
    for (int i = 0; i < limit; ++i) a.passwordGuesses->failed("127.0.0.5");
    EXPECT_EQ(attempt("127.0.0.5", kUser, kPassword), 401);
    EXPECT_EQ(attempt("127.0.0.6", kUser, kPassword), 200);
}

// The HTTP tunnel follows the web page's rules: a GET whose Host is not
// this server's (a page served from this port's origin after DNS
// rebinding) or whose Origin is another site is refused and closed; one of
// this server's own opens, and a real receiver plays through it.
TEST_F(RtspHostileTest, TheTunnelFollowsTheHostRules) {
    start(1);
    const std::string p = ":" + std::to_string(port);
    struct Case {
        const char* what;
        std::string host, origin;  // "": not sent
        bool opens;
    };
    const std::vector<Case> cases = {
        {"this server's address", "127.0.0.1" + p, "", true},
        {"localhost", "localhost" + p, "", true},
        {"the page's own origin", "127.0.0.1" + p, "http://127.0.0.1" + p, true},
        {"a foreign name, as after DNS rebinding", "attacker.example" + p, "", false},
        {"this server's name in capitals", "LOCALHOST" + p, "", true},
        {"no Host", "", "", false},
        {"another site's page", "127.0.0.1" + p, "http://attacker.example" + p, false},
    };
    int cookie = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = connectTo(port);
        ASSERT_GE(fd, 0);
        std::string request = "GET /camera1/raw HTTP/1.0\r\nx-sessioncookie: eyeshare" + std::to_string(++cookie) +
                              "\r\nAccept: application/x-rtsp-tunnelled\r\n";
        if (!c.host.empty()) request += "Host: " + c.host + "\r\n";
        if (!c.origin.empty()) request += "Origin: " + c.origin + "\r\n";
        const std::string answer = ask(fd, request + "\r\n");
        if (c.opens) {
            EXPECT_EQ(answer.rfind("HTTP/1.0 200", 0), 0u) << answer;
        } else {
            EXPECT_TRUE(answer.empty() || answer.rfind("HTTP/1.0 403", 0) == 0) << answer;
            EXPECT_TRUE(hostile::waitClosedByPeer(fd, 5s));
        }
        close(fd);
    }
    RtspReader tunnelled("rtsph://127.0.0.1" + p + "/camera1/raw", 10, file("tunnel.yuy2"), true);
    EXPECT_TRUE(readExactFrames(tunnelled, 10));
}

// Connections that hold no session are closed after secondsWithoutSession:
// one that never sends, one whose request never ends, one answered that
// goes quiet. A receiver that plays stays.
TEST_F(RtspHostileTest, ConnectionsWithoutASessionAreClosed) {
    ObservedApp& a = start(1);
    RtspReader player(url("/camera1/raw"), 100000, file("player.yuy2"), true);
    ASSERT_TRUE(waitStepping([&] { return player.framesRead() >= 5; }, 40)) << player.log();
    struct Case {
        const char* what;
        std::string sent;
    };
    const std::vector<Case> cases = {
        {"silent", ""},
        {"a request never finished", "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n"},
        {"quiet once answered", "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n"},
    };
    std::vector<int> fds;
    for (const Case& c : cases) {
        fds.push_back(connectTo(port));
        send(fds.back(), c.sent.data(), c.sent.size(), MSG_NOSIGNAL);
    }
    const auto opened = std::chrono::steady_clock::now();
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_TRUE(hostile::waitClosedByPeer(fds[i], std::chrono::seconds(ofxRtspServer::secondsWithoutSession + 5)));
        close(fds[i]);
    }
    reportFigure("closed_after_s", std::chrono::duration<double>(std::chrono::steady_clock::now() - opened).count());
    const int readBefore = player.framesRead();
    EXPECT_TRUE(waitStepping([&] { return player.framesRead() >= readBefore + 30; }, 30));
    EXPECT_EQ(a.rtsp->connections().open, 1);
}

// A flood of idle connections is bounded per peer and in all: past a bound
// a newcomer takes the place of the oldest connection that holds no
// session, and once the flood goes the server answers again.
TEST_F(RtspHostileTest, ConnectionsAreBoundedPerPeerAndInAll) {
    start(1);
    struct Case {
        const char* what;
        std::vector<std::string> from;
        int each;
        int answered;
    };
    const std::vector<Case> cases = {
        {"one address", strangers(2, 1), ofxRtspServer::maxConnectionsPerPeer + 8, ofxRtspServer::maxConnectionsPerPeer},
        {"five addresses", strangers(3, 5), 30, ofxRtspServer::maxConnections},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> flood;
        for (int i = 0; i < c.each; ++i)
            for (const std::string& from : c.from) flood.push_back(hostile::connectFrom(from, port));
        // Every connection stays open until all have asked, newest first:
        // once the newest is answered, the server has taken in every one.
        int answered = 0;
        for (auto fd = flood.rbegin(); fd != flood.rend(); ++fd) {
            ASSERT_GE(*fd, 0);
            if (ask(*fd, "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n").rfind("RTSP/1.0 200", 0) == 0) ++answered;
        }
        for (int fd : flood) close(fd);
        EXPECT_EQ(answered, c.answered);
        EXPECT_TRUE(waitStepping(
            [&] {
                const int fd = connectTo(port);
                const bool ok = ask(fd, "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n").rfind("RTSP/1.0 200", 0) == 0;
                close(fd);
                return ok;
            },
            10));
    }
}
