// The web server on its own, given camera lists as the application gives
// them: cameras that come and go appear and disappear for every page, live.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "ChildProcess.h"
#include "LogCapture.h"
#include "PasswordGuesses.h"

#include <json-glib/json-glib.h>

#include "WebClient.h"
#include "WebSocketClient.h"
#include "camControls.h"
#include "web/webConnections.h"
#include "web/webServer.h"

namespace {

// Numbers run from 1 to count without gaps, so publishing cameras(3) after cameras(2) adds camera
// 3, and cameras(1) then takes 2 and 3 away.
std::vector<webServer::Camera> cameras(int count) {
    std::vector<webServer::Camera> list;
    for (int n = 1; n <= count; ++n) {
        webServer::Camera camera;
        camera.number = n;
        camera.name = "Camera " + std::to_string(n) + " Output";
        camera.line = "cannot be used: emulated nowhere";
        // The values follow the order of camControls(), so a value's index is the index of its
        // control.
        for (const camControl& control : camControls()) camera.values.push_back(control.initial);
        list.push_back(camera);
    }
    return list;
}

// A WebSocket client (python3-websocket) that prints each state it gets,
// one line each, as the numbers of its cameras, and acknowledges it.
struct EventsReader {
    explicit EventsReader(int port) {
        const std::string script =
            "import json, sys, websocket\n"
            "ws = websocket.create_connection('ws://127.0.0.1:" + std::to_string(port) + "/api/events', timeout=20)\n"
            "for _ in range(3):\n"
            "    state = json.loads(ws.recv())\n"
            "    print(' '.join(str(c['number']) for c in state['cameras']) or '-', flush=True)\n"
            "    ws.send(json.dumps({'type': 'ack', 'state': state['seq']}))\n";
        pipe = popen(("/usr/bin/python3 -c " + quoted(script)).c_str(), "r");
    }
    ~EventsReader() {
        if (pipe) pclose(pipe);
    }
    std::string next() {
        char line[256] = "";
        if (!pipe || !fgets(line, sizeof line, pipe)) return "(nothing)";
        std::string text = line;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    FILE* pipe = nullptr;
};

}  // namespace

TEST(WebServerTest, CamerasThatComeAndGoAppearAndDisappearLive) {
    webServer server;
    webServer::Options options;
    options.address.host = "127.0.0.1";
    options.pageFolder = webPageFolder();
    options.commands = std::make_shared<appCommandQueue>();
    std::string why;
    ASSERT_TRUE(server.start(options, why)) << why;
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port());
    EXPECT_EQ(server.pageAddress(), url + "/");

    server.publish(cameras(2));
    EventsReader page(server.port());
    EXPECT_EQ(page.next(), "1 2");

    server.publish(cameras(3));
    EXPECT_EQ(page.next(), "1 2 3") << "a camera that arrives";
    EXPECT_EQ(curl({url + "/api/cameras/3/snapshot.png"}).status, 503) << "known, with no frame";

    server.publish(cameras(1));
    EXPECT_EQ(page.next(), "1") << "cameras that went away";
    EXPECT_EQ(curl({"-d", "{}", url + "/api/cameras/2/controls"}).status, 404);

    // A change for a camera there is waiting for the application's loop,
    // which answers it by finishing it.
    server.publish(cameras(2));
    std::atomic<bool> answered{false};
    auto answer = std::async(std::launch::async, [&] {
        HttpAnswer a = curl({"-d", "{\"gain\": 70, \"flipVertical\": true}", url + "/api/cameras/2/controls"});
        answered = true;
        return a;
    });
    appCommandQueue::Entry request;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!options.commands->take(request) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(request.commands.size(), 2u);
    for (const appCommand& command : request.commands) {
        EXPECT_EQ(command.kind, appCommand::Kind::SetControl);
        EXPECT_EQ(command.camera, 2);
    }
    EXPECT_STREQ(request.commands[0].control->name, "gain");
    EXPECT_EQ(request.commands[0].value, 63) << "clamped to the panel's range";
    EXPECT_STREQ(request.commands[1].control->name, "flipVertical");
    EXPECT_EQ(request.commands[1].value, 1);
    EXPECT_FALSE(answered) << "answered only once handled";
    request.finished({});
    EXPECT_EQ(answer.get().status, 200);

    server.stop();
    EXPECT_FALSE(server.isRunning());
}

TEST(WebServerTest, AnAddressItCannotTakeSaysWhy) {
    webServer first, second;
    webServer::Options options;
    options.address.host = "127.0.0.1";
    std::string why;
    ASSERT_TRUE(first.start(options, why)) << why;
    // The first server still holds this port, so the second start must fail and fill in why.
    options.address.port = first.port();
    EXPECT_FALSE(second.start(options, why));
    EXPECT_NE(why.find("cannot listen on 127.0.0.1:" + std::to_string(first.port())), std::string::npos) << why;
}

// What no client may do to the server: keep descriptors, fill the table,
// hold it with idle or slow connections, make it read a body it refused,
// stop it accepting, or lock out another peer. The hostile clients are
// tests/web/hostile_clients.py, run as programs of their own.
namespace {

size_t openDescriptors() {
    size_t n = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir)) ++n;
        closedir(dir);
    }
    return n;
}

std::string descriptorNames() {
    std::string names;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(dir)) {
            char target[256] = "";
            const ssize_t n = readlinkat(dirfd(dir), e->d_name, target, sizeof target - 1);
            names += std::string(" ") + e->d_name + "=" + (n > 0 ? std::string(target, n) : "");
        }
        closedir(dir);
    }
    return names;
}

size_t residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0) return std::stoul(line.substr(6));
    return 0;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds guard) {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::vector<std::string> hostile(const std::string& mode, int port, const std::vector<std::string>& rest) {
    std::vector<std::string> argv = {"/usr/bin/python3", HOSTILE_CLIENTS, mode, "127.0.0.1", std::to_string(port)};
    argv.insert(argv.end(), rest.begin(), rest.end());
    return argv;
}

// The server alone on a loopback port with two cameras; smaller bounds and
// shorter times when given.
struct RunningServer {
    explicit RunningServer(webConnectionLimits limits = {}, Credentials credentials = {},
                           std::shared_ptr<PasswordGuesses> guesses = nullptr) {
        webServer::Options options;
        options.address.host = "127.0.0.1";
        options.pageFolder = webPageFolder();
        options.connectionLimits = limits;
        options.credentials = std::move(credentials);
        options.passwordGuesses = std::move(guesses);
        options.commands = commands;
        std::string why;
        started = server.start(options, why);
        EXPECT_TRUE(started) << why;
        server.publish(cameras(2));
        url = "http://127.0.0.1:" + std::to_string(server.port());
    }
    std::shared_ptr<appCommandQueue> commands = std::make_shared<appCommandQueue>();
    webServer server;
    bool started = false;
    std::string url;
};

}  // namespace

// Clients that close kept-alive connections (libsoup 3.2 kept each one's
// descriptor): http.client opening a connection for every third request,
// and curl run once a request.
TEST(WebServerConnectionsTest, KeptAliveConnectionsTheirClientsCloseLeaveNoDescriptor) {
    RunningServer s;
    ASSERT_TRUE(s.started);
    const size_t before = openDescriptors();
    ChildProcess python(hostile("keepalive", s.server.port(), {"600", "3", "/api/cameras"}));
    ChildProcess curls({"sh", "-c", "for i in $(seq 200); do curl -s -o /dev/null -w '%{http_code}\\n' " + s.url + "/page.js; done"});
    ASSERT_EQ(python.wait(std::chrono::seconds(120)), 0) << python.output();
    ASSERT_EQ(curls.wait(std::chrono::seconds(120)), 0) << curls.output();
    EXPECT_NE(python.output().find("statuses 200:600"), std::string::npos) << python.output();
    size_t answered = 0;
    for (size_t at = 0; (at = curls.output().find("200\n", at)) != std::string::npos; ++at) ++answered;
    EXPECT_EQ(answered, 200u) << curls.output().substr(0, 400);
    EXPECT_TRUE(waitUntil([&] { return openDescriptors() <= before + 1; }, std::chrono::seconds(10)))
        << openDescriptors() << " descriptors open, " << before << " before 800 requests on 400 connections";
}

// Connections that send nothing, or a request's headers a byte at a time,
// from three peers, many more than the bounds: a real client is served at
// once, from a peer of its own and from one of the flooding peers; the
// descriptors stay within the bound; every flooding connection is closed
// once its request's time is up.
TEST(WebServerConnectionsTest, FloodsOfIdleAndSlowConnectionsLeaveRoomForARealClient) {
    webConnectionLimits limits;
    limits.connections = 24;
    limits.perPeer = 12;
    limits.requestReadNs = 1500ull * 1000 * 1000;
    RunningServer s(limits);
    ASSERT_TRUE(s.started);
    const size_t before = openDescriptors();
    ChildProcess idle(hostile("hold", s.server.port(), {"127.0.0.2", "40"}));
    ChildProcess slow(hostile("slow", s.server.port(), {"127.0.0.3", "20"}));
    ChildProcess idleToo(hostile("hold", s.server.port(), {"127.0.0.4", "20"}));
    ASSERT_TRUE(idle.waitForOutput("open 40\n", std::chrono::seconds(20))) << idle.output();
    ASSERT_TRUE(slow.waitForOutput("open 20\n", std::chrono::seconds(20))) << slow.output();
    ASSERT_TRUE(idleToo.waitForOutput("open 20\n", std::chrono::seconds(20))) << idleToo.output();

    EXPECT_EQ(curl({s.url + "/api/cameras"}).status, 200) << "a peer of its own";
    EXPECT_EQ(curl({"--interface", "127.0.0.2", s.url + "/api/cameras"}).status, 200) << "a flooding peer";
    EXPECT_TRUE(waitUntil([&] { return openDescriptors() <= before + limits.connections; }, std::chrono::seconds(5)))
        << openDescriptors() << " descriptors open, " << before << " before";

    for (ChildProcess* flood : {&idle, &slow, &idleToo}) {
        const std::string all = flood == &idle ? "40" : "20";
        EXPECT_TRUE(flood->waitForOutput("closed " + all + "\n", std::chrono::seconds(20))) << flood->output();
    }
    const size_t pipes = 3;  // to the three floods
    EXPECT_TRUE(waitUntil([&] { return openDescriptors() <= before + pipes; }, std::chrono::seconds(10)))
        << openDescriptors() << " descriptors open, " << before << " before, " << pipes << " of them to the floods";
    EXPECT_EQ(curl({s.url + "/api/cameras"}).status, 200);
}

// A body refused on its headers is not read: 1 GB announced, chunked, on a
// GET, and to a path libsoup itself refuses. The client gets its answer
// and a closed connection; the server's memory does not grow.
TEST(WebServerConnectionsTest, ABodyRefusedOnItsHeadersIsNeverRead) {
    RunningServer s;
    ASSERT_TRUE(s.started);
    struct Row {
        const char* name;
        const char* method;
        const char* path;
        const char* kind;
        int status;
    } rows[] = {
        {"1 GB announced", "POST", "/api/cameras/1/controls", "declared", 413},
        {"1 GB chunked", "POST", "/api/save", "chunked", 411},
        {"1 GB on a GET", "GET", "/api/cameras", "declared", 400},
        {"1 GB to a path libsoup refuses", "POST", "/%2e%2e%2fetc%2fpasswd", "declared", 400},
    };
    const size_t residentBefore = residentKiB();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ChildProcess client(hostile("body", s.server.port(), {"127.0.0.1", row.method, row.path, "1000000000", row.kind}));
        ASSERT_EQ(client.wait(std::chrono::seconds(60)), 0) << client.output();
        int status = 0;
        long long sent = 0;
        ASSERT_EQ(std::sscanf(client.output().c_str(), "status %d sent %lld", &status, &sent), 2) << client.output();
        EXPECT_EQ(status, row.status);
        EXPECT_LT(sent, 256ll << 20) << "the connection was read on";
    }
    EXPECT_LT(residentKiB(), residentBefore + 64 * 1024) << "resident memory grew from " << residentBefore << " KiB";
    EXPECT_EQ(curl({s.url + "/api/cameras"}).status, 200);
}

// With every descriptor of the process taken, a client is refused (its
// connection closed); once descriptors are free again, one is served.
// (libsoup's own listener stopped accepting for good at the first failure.)
TEST(WebServerConnectionsTest, AcceptsAgainOnceDescriptorsAreFree) {
    RunningServer s;
    ASSERT_TRUE(s.started);
    ChildProcess probe(hostile("probe", s.server.port(), {}));
    ASSERT_TRUE(probe.waitForOutput("ready\n", std::chrono::seconds(20))) << probe.output();

    rlimit before{};
    getrlimit(RLIMIT_NOFILE, &before);
    rlimit low = before;
    low.rlim_cur = openDescriptors() + 16;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> taken;
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
    probe.signal(SIGUSR1);
    const bool refused = probe.waitForOutput("status 0\n", std::chrono::seconds(20));
    for (int fd : taken) close(fd);
    setrlimit(RLIMIT_NOFILE, &before);
    EXPECT_TRUE(refused) << probe.output();

    for (int attempt = 0; attempt < 3 && probe.output().find("status 200\n") == std::string::npos; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(webConnections::descriptorRetryMs * 2));
        probe.signal(SIGUSR1);
        probe.waitForOutput("status 200\n", std::chrono::seconds(10));
    }
    EXPECT_NE(probe.output().find("status 200\n"), std::string::npos) << probe.output();
}

// Wrong passwords count against their own peer only (127.0.0.2 and .3 are
// other peers on loopback); a peer locked out is refused even its right
// password, and that refusal is not counted against it.
TEST(WebServerConnectionsTest, WrongPasswordsLockOutOnlyTheirOwnPeer) {
    Credentials credentials;
    credentials.add("alice", "s3cret");
    auto guesses = std::make_shared<PasswordGuesses>();
    RunningServer s({}, credentials, guesses);
    ASSERT_TRUE(s.started);
    const std::string api = s.url + "/api/cameras";
    for (size_t i = 0; i < PasswordGuesses::maxFailuresPerPeer; ++i)
        EXPECT_EQ(curl({"--interface", "127.0.0.2", "-u", "alice:guess" + std::to_string(i), api}).status, 401);
    EXPECT_EQ(curl({"--interface", "127.0.0.2", "-u", "alice:s3cret", api}).status, 401) << "the guesser is locked out";
    EXPECT_EQ(curl({"-u", "alice:s3cret", api}).status, 200) << "another peer is not";
    EXPECT_EQ(curl({"-u", "alice:wrong", api}).status, 401);
    EXPECT_EQ(curl({"--interface", "127.0.0.4", "-d", std::string(10000, 'x'), s.url + "/api/save"}).status, 401)
        << "refused before its body is read";

    // 127.0.0.3's failures all but a second old: its right password is
    // refused now, and once they are over it is taken, which it would not
    // be had the refused try counted.
    const uint64_t now = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                   std::chrono::steady_clock::now().time_since_epoch())
                                                   .count());
    const uint64_t over = now - PasswordGuesses::windowNs + 1000000000ull;
    for (size_t i = 0; i < PasswordGuesses::maxFailuresPerPeer; ++i) guesses->failed("127.0.0.3", over);
    EXPECT_EQ(curl({"--interface", "127.0.0.3", "-u", "alice:s3cret", api}).status, 401);
    const HttpAnswer form = curl({"--interface", "127.0.0.3", "-i", "-d", "user=alice&password=s3cret", s.url + "/login"});
    EXPECT_NE(form.body.find("/login?failed"), std::string::npos) << "the form refuses it too: " << form.body;
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    EXPECT_EQ(curl({"--interface", "127.0.0.3", "-u", "alice:s3cret", api}).status, 200);
}

// A WebSocket whose page never reads is closed (the page's socket is taken
// nothing it is sent, the connection's peer acknowledges nothing) and its
// descriptor given back; the server goes on for others.
TEST(WebServerConnectionsTest, AWebSocketThatNeverReadsIsClosedOnceItTakesNothing) {
    webConnectionLimits limits;
    limits.sendStallNs = 1000ull * 1000 * 1000;
    RunningServer s(limits);
    ASSERT_TRUE(s.started);
    LogCapture log;
    // A WebSocket opened and closed first: what GLib makes once, on the
    // first close, is not the page's.
    {
        EventsReader first(s.server.port());
        EXPECT_EQ(first.next(), "1 2");
        for (int count : {3, 2}) {
            s.server.publish(cameras(count));
            first.next();
        }
    }
    const size_t before = openDescriptors();
    ChildProcess page(hostile("noread", s.server.port(), {"127.0.0.1"}));
    ASSERT_TRUE(page.waitForOutput("handshake HTTP/1.1 101", std::chrono::seconds(20))) << page.output();
    EXPECT_TRUE(waitUntil(
        [&] {
            static int round = 0;
            s.server.publish(cameras(1 + (++round % 8)));
            return openDescriptors() <= before + 1;
        },
        std::chrono::seconds(30)))
        << openDescriptors() << " descriptors open, " << before << " before, 1 of them to the page"
        << descriptorNames();
    EXPECT_EQ(curl({s.url + "/api/cameras"}).status, 200);
}

// The newest state always reaches an open page: bursts of states published
// from two threads at once, each burst's last state waited for by a page.
// (The server cleared its "update pending" flag after copying the state, so
// a state left between the copy and the clear was never sent; a race, which
// this caught in 4 of 6 runs of that code.)
TEST(WebServerTest, TheNewestStateAlwaysReachesAnOpenPage) {
    RunningServer s;
    ASSERT_TRUE(s.started);
    const std::string script =
        "import json, sys, websocket\n"
        "ws = websocket.create_connection('ws://127.0.0.1:" + std::to_string(s.server.port()) + "/api/events', timeout=20)\n"
        "while True:\n"
        "    state = json.loads(ws.recv())\n"
        "    print(state['cameras'][0]['line'], flush=True)\n"
        "    ws.send(json.dumps({'type': 'ack', 'state': state['seq']}))\n";
    ChildProcess page({"/usr/bin/python3", "-c", script});
    const auto state = [](const std::string& line) {
        std::vector<webServer::Camera> list = cameras(1);
        list[0].line = line;
        return list;
    };
    const int bursts = 2000;
    int missed = 0;
    for (int burst = 0; burst < bursts && missed == 0; ++burst) {
        const std::string last = "burst " + std::to_string(burst) + " end";
        std::thread other([&] {
            for (int i = 0; i < 20; ++i) s.server.publish(state("burst " + std::to_string(burst) + " other " + std::to_string(i)));
        });
        for (int i = 0; i < 20; ++i) s.server.publish(state("burst " + std::to_string(burst) + " " + std::to_string(i)));
        other.join();
        s.server.publish(state(last));
        if (!page.waitForOutput(last + "\n", std::chrono::seconds(5))) ++missed;
    }
    EXPECT_EQ(missed, 0) << page.output().substr(page.output().size() > 2000 ? page.output().size() - 2000 : 0);
}

// The pages' WebSocket: what waits for each socket is bounded.
namespace {

// A server on a free loopback port, given `count` cameras, each with a frame
// slot that a thread of the test's offers frames to at 60 a second (320 x
// 240, frame numbers from 1); the slots keep them only while wanted.
struct ServerWithFrames {
    explicit ServerWithFrames(int count) {
        options.address.host = "127.0.0.1";
        options.pageFolder = webPageFolder();
        std::string why;
        started = server.start(options, why);
        list = cameras(count);
        for (auto& camera : list) camera.frames = std::make_shared<webFrameSlot>();
        server.publish(list);
        feeder = std::thread([this] {
            std::vector<uint8_t> rgba(320 * 240 * 4);
            for (uint64_t n = 1; !stopping; ++n) {
                for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i * 7 + n);
                ofxPS3EyeFrame frame;
                frame.rgba = rgba.data(), frame.rgbaStride = 320 * 4, frame.width = 320, frame.height = 240;
                frame.sequence = n, frame.completedNs = webFrameSlot::nowNs();
                for (auto& camera : list) camera.frames->offer(frame);
                frames = n;
                std::this_thread::sleep_for(std::chrono::milliseconds(16));
            }
        });
    }
    ~ServerWithFrames() {
        stopping = true;
        feeder.join();
        server.stop();
    }
    webServer server;
    webServer::Options options;
    bool started = false;
    std::vector<webServer::Camera> list;
    std::atomic<bool> stopping{false};
    std::atomic<uint64_t> frames{0};
    std::thread feeder;
};

// A JSON text message's member, read with json-glib; "" when absent.
std::string member(const std::string& json, const char* name) {
    JsonParser* parser = json_parser_new();
    std::string value;
    if (json_parser_load_from_data(parser, json.data(), gssize(json.size()), nullptr)) {
        JsonNode* root = json_parser_get_root(parser);
        if (root && JSON_NODE_HOLDS_OBJECT(root)) {
            JsonNode* node = json_object_get_member(json_node_get_object(root), name);
            if (node && JSON_NODE_HOLDS_VALUE(node))
                value = json_node_get_value_type(node) == G_TYPE_STRING ? json_node_get_string(node)
                                                                       : std::to_string(json_node_get_int(node));
            else if (node && JSON_NODE_HOLDS_ARRAY(node))
                value = std::to_string(json_array_get_length(json_node_get_array(node)));
        }
    }
    g_object_unref(parser);
    return value;
}

struct Picture {
    int type = 0, camera = 0;
    uint32_t frame = 0;
    bool jpeg = false;  // starts with a JPEG's start-of-image marker
};

Picture picture(const WebSocketClient::Message& m) {
    Picture p;
    if (m.text || m.data.size() < 10) return p;
    const auto* b = reinterpret_cast<const uint8_t*>(m.data.data());
    p.type = b[0];
    p.camera = b[2] << 8 | b[3];
    p.frame = uint32_t(b[4]) << 24 | uint32_t(b[5]) << 16 | uint32_t(b[6]) << 8 | b[7];
    p.jpeg = b[8] == 0xFF && b[9] == 0xD8;
    return p;
}

// The state messages among what a client has read, taking them out.
std::vector<std::string> states(WebSocketClient& client) {
    std::vector<std::string> found;
    for (auto it = client.messages.begin(); it != client.messages.end();) {
        if (it->text && member(it->data, "type") == "state") {
            found.push_back(it->data);
            it = client.messages.erase(it);
        } else {
            ++it;
        }
    }
    return found;
}

std::vector<Picture> pictures(WebSocketClient& client) {
    std::vector<Picture> found;
    for (auto it = client.messages.begin(); it != client.messages.end();) {
        if (!it->text) {
            found.push_back(picture(*it));
            it = client.messages.erase(it);
        } else {
            ++it;
        }
    }
    return found;
}

std::string stateAck(const std::string& state) { return "{\"type\":\"ack\",\"state\":" + member(state, "seq") + "}"; }

}  // namespace

// A socket that has not taken the last state gets only the newest once it
// does, never the states in between.
TEST(WebSocketTest, TheStateIsNewestWinsForASocketThatHasNotTakenTheLast) {
    ServerWithFrames s(1);
    ASSERT_TRUE(s.started);
    WebSocketClient page(s.server.port());
    ASSERT_TRUE(page.connected());
    WebSocketClient::Message first;
    ASSERT_TRUE(page.next(first));
    ASSERT_EQ(member(first.data, "type"), "state") << first.data;
    EXPECT_EQ(member(first.data, "cameras"), "1");

    // Three changes while the page has not acknowledged the first state.
    const std::string url = "http://127.0.0.1:" + std::to_string(s.server.port()) + "/api/cameras";
    for (int count : {2, 3, 4}) {
        auto list = cameras(count);
        s.server.publish(list);
        const std::string shown = "\"number\":" + std::to_string(count);
        for (int i = 0; i < 200 && curl({url}).body.find(shown) == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    page.read(0.3);
    EXPECT_TRUE(states(page).empty()) << "a state sent before the one in flight was taken";

    page.send(stateAck(first.data));
    page.read(0.5);
    const auto after = states(page);
    ASSERT_EQ(after.size(), 1u) << "only the newest";
    EXPECT_EQ(member(after[0], "cameras"), "4");
    EXPECT_GT(std::stoull(member(after[0], "seq")), std::stoull(member(first.data, "seq")));
}

// Pictures go over the socket to the pages that watch their camera: at most
// two of a camera unacknowledged, the newest winning; a camera nobody
// watches is not encoded, and its slot keeps no frame.
TEST(WebSocketTest, PicturesGoToWatchersAtMostTwoUnacknowledgedTheNewestWinning) {
    ServerWithFrames s(2);
    ASSERT_TRUE(s.started);
    WebSocketClient watcher(s.server.port()), other(s.server.port());
    ASSERT_TRUE(watcher.connected() && other.connected());
    watcher.read(0.5);
    other.read(0.2);
    EXPECT_EQ(s.list[0].frames->newest(), nullptr) << "kept with nobody watching";

    watcher.send("{\"type\":\"watch\",\"cameras\":[1]}");
    watcher.read(1.0);
    auto got = pictures(watcher);
    ASSERT_EQ(got.size(), 2u) << "two in flight, then none until acknowledged";
    for (const Picture& p : got) {
        EXPECT_EQ(p.type, 1);
        EXPECT_EQ(p.camera, 1);
        EXPECT_TRUE(p.jpeg);
        EXPECT_LE(p.frame, s.frames.load());
    }
    EXPECT_LT(got[0].frame, got[1].frame);
    const uint32_t second = got[1].frame;
    watcher.read(0.5);
    EXPECT_TRUE(pictures(watcher).empty());

    // One acknowledged: one more, the newest made meanwhile (half a second
    // of frames after the last one sent, not the one that came next).
    watcher.send("{\"type\":\"ack\",\"camera\":1}");
    watcher.read(0.3);
    got = pictures(watcher);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_GT(got[0].frame, second + 20) << "an older picture than the newest";

    // Acknowledging as they come, the page keeps getting pictures.
    for (int i = 0; i < 3; ++i) watcher.send("{\"type\":\"ack\",\"camera\":1}");
    watcher.read(0.5);
    got = pictures(watcher);
    EXPECT_GE(got.size(), 2u);

    other.read(0.2);
    EXPECT_TRUE(pictures(other).empty()) << "pictures to a page that watches nothing";
    EXPECT_EQ(s.list[1].frames->newest(), nullptr) << "camera 2, which nobody watches, kept frames";

    // Watching nothing: the slot stops keeping frames.
    watcher.send("{\"type\":\"watch\",\"cameras\":[]}");
    watcher.read(1.0);
    const auto kept = s.list[0].frames->newest();
    ASSERT_NE(kept, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(s.list[0].frames->newest(), kept) << "frames kept with nobody watching";
}

// A socket that stops reading is closed: one that leaves its messages
// unacknowledged, and one that has taken everything but answers no ping;
// a page that reads meanwhile goes on getting pictures.
TEST(WebSocketTest, ASocketThatStopsReadingIsClosed) {
    ServerWithFrames s(1);
    ASSERT_TRUE(s.started);
    WebSocketClient unacknowledged(s.server.port(), 4096), silent(s.server.port(), 4096), page(s.server.port());
    ASSERT_TRUE(unacknowledged.connected() && silent.connected() && page.connected());
    unacknowledged.send("{\"type\":\"watch\",\"cameras\":[1]}");
    WebSocketClient::Message state;
    ASSERT_TRUE(silent.next(state));
    silent.send(stateAck(state.data));
    page.send("{\"type\":\"watch\",\"cameras\":[1]}");

    // The page reads and acknowledges for 12 s; the other two read nothing.
    size_t pageGot = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(12);
    while (std::chrono::steady_clock::now() < until) {
        page.read(0.1);
        for (const std::string& taken : states(page)) page.send(stateAck(taken));
        for (const Picture& p : pictures(page)) {
            page.send("{\"type\":\"ack\",\"camera\":" + std::to_string(p.camera) + "}");
            ++pageGot;
        }
    }
    EXPECT_GT(pageGot, 12u * 10) << "the reading page's pictures";

    struct Row {
        const char* name;
        WebSocketClient& client;
        const char* reason;
    } rows[] = {{"unacknowledged", unacknowledged, "took no message for 10 seconds"},
                {"silent", silent, "answered no ping for 10 seconds"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(row.client.waitClosed(10)) << "left open";
        EXPECT_EQ(row.client.closeCode(), SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION);
        EXPECT_EQ(row.client.closeReason(), row.reason);
    }
    page.read(0.5);
    EXPECT_FALSE(page.waitClosed(0)) << "the reading page was closed";
}

// What a page sends that is not the protocol closes its socket, with the
// reason; a type this server does not know is ignored (later versions add
// types).
TEST(WebSocketTest, MalformedMessagesCloseTheSocketAndUnknownTypesAreIgnored) {
    ServerWithFrames s(1);
    ASSERT_TRUE(s.started);
    std::string many = "[";
    for (int n = 1; n <= 65; ++n) many += std::to_string(n) + (n < 65 ? "," : "]");
    struct Row {
        std::string message;
        bool closes;
        const char* says;
    } rows[] = {
        {"{\"type\":\"offer\",\"sdp\":\"v=0\"}", false, ""},
        {"{\"type\":\"watch\",\"cameras\":[1,1,2]}", false, ""},
        {"{\"type\":\"ack\",\"camera\":1}", false, ""},
        {"{\"type\":\"ack\",\"state\":12345}", false, ""},
        {"not JSON", true, "malformed JSON"},
        {"[1]", true, "string \"type\""},
        {"{\"type\":7}", true, "string \"type\""},
        {"{\"type\":\"watch\",\"cameras\":\"1\"}", true, "array \"cameras\""},
        {"{\"type\":\"watch\",\"cameras\":" + many + "}", true, "at most 64"},
        {"{\"type\":\"watch\",\"cameras\":[0]}", true, "1 to 10000"},
        {"{\"type\":\"watch\",\"cameras\":[1.5]}", true, "1 to 10000"},
        {"{\"type\":\"ack\"}", true, "an ack names"},
        {"{\"type\":\"ack\",\"camera\":-1}", true, "an ack names"},
        // A live view's signalling (refused or ended with a viewEnded, never a close, when well-formed).
        {"{\"type\":\"view\",\"camera\":1,\"codecs\":[\"H264\"]}", false, ""},
        {"{\"type\":\"stop\",\"camera\":1}", false, ""},
        {"{\"type\":\"candidate\",\"camera\":1,\"candidate\":\"\",\"sdpMLineIndex\":0}", false, ""},
        {"{\"type\":\"view\",\"camera\":1}", true, "array \"codecs\""},
        {"{\"type\":\"view\",\"camera\":1,\"codecs\":[7]}", true, "a codec is named by a string"},
        {"{\"type\":\"view\",\"camera\":0,\"codecs\":[]}", true, "1 to 10000"},
        {"{\"type\":\"answer\",\"camera\":1,\"sdp\":5}", true, "string \"sdp\""},
        {"{\"type\":\"answer\",\"camera\":1,\"sdp\":\"" + std::string(16 * 1024 + 1, 'a') + "\"}", true,
         "at most 16384 bytes"},
        {"{\"type\":\"candidate\",\"camera\":1,\"candidate\":\"x\"}", true, "sdpMLineIndex"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        WebSocketClient page(s.server.port());
        ASSERT_TRUE(page.connected());
        page.send(row.message);
        EXPECT_EQ(page.waitClosed(row.closes ? 5 : 0.3), row.closes);
        if (!row.closes) continue;
        EXPECT_EQ(page.closeCode(), SOUP_WEBSOCKET_CLOSE_BAD_DATA);
        EXPECT_NE(page.closeReason().find(row.says), std::string::npos) << page.closeReason();
    }
}

// At most 32 pages at once; one that floods the server's thread is closed.
TEST(WebSocketTest, PagesAreBoundedInNumberAndInBytesASecond) {
    ServerWithFrames s(1);
    ASSERT_TRUE(s.started);
    std::vector<std::unique_ptr<WebSocketClient>> pages;
    for (int i = 0; i < 32; ++i) {
        pages.push_back(std::make_unique<WebSocketClient>(s.server.port()));
        WebSocketClient::Message state;
        ASSERT_TRUE(pages.back()->next(state)) << "page " << i + 1;
    }
    WebSocketClient oneMore(s.server.port());
    EXPECT_TRUE(oneMore.waitClosed(5));
    EXPECT_EQ(oneMore.closeReason(), "too many pages open");

    // A page closed makes room.
    pages.pop_back();
    bool room = false;
    for (int attempt = 0; attempt < 50 && !room; ++attempt) {
        WebSocketClient again(s.server.port());
        WebSocketClient::Message state;
        room = again.next(state, 0.5) && state.text;
    }
    EXPECT_TRUE(room) << "no room after a page closed";

    // Messages of a type to come, each near the largest taken: more than
    // 256 KiB within a second.
    WebSocketClient flood(s.server.port());
    const std::string large = "{\"type\":\"offer\",\"sdp\":\"" + std::string(60000, 'v') + "\"}";
    for (int i = 0; i < 8 && !flood.waitClosed(0); ++i) flood.send(large);
    EXPECT_TRUE(flood.waitClosed(5));
    EXPECT_EQ(flood.closeReason(), "sent more than 256 KiB in a second");
}
