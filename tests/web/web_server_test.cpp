// The web server on its own, given camera lists as the application gives
// them: cameras that come and go appear and disappear for every page, live.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <thread>

#include "WebClient.h"
#include "camControls.h"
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
// one line each, as the numbers of its cameras.
struct EventsReader {
    // popen returns before the script has connected, so a state published earlier may still be its
    // first one. The script ends after three states, and next() has nothing more to give after
    // that.
    explicit EventsReader(int port) {
        // The flush matters: Python buffers output to a pipe in blocks, so without it no line
        // would arrive until the script ended, while the test waits for one before it publishes
        // again. An empty camera list prints as "-".
        const std::string script =
            "import json, sys, websocket\n"
            "ws = websocket.create_connection('ws://127.0.0.1:" + std::to_string(port) + "/api/events', timeout=20)\n"
            "for _ in range(3):\n"
            "    state = json.loads(ws.recv())\n"
            "    print(' '.join(str(c['number']) for c in state['cameras']) or '-', flush=True)\n";
        pipe = popen(("/usr/bin/python3 -c " + quoted(script)).c_str(), "r");
    }
    // pclose waits for the script to end, which is after its third state or when its connection
    // fails or times out.
    ~EventsReader() {
        if (pipe) pclose(pipe);
    }
    // Blocks until a whole line or the end of the output. If the script fails, the caller compares
    // against "(nothing)" and does not hang.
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
    std::string why;
    ASSERT_TRUE(server.start(options, why)) << why;
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port());
    EXPECT_EQ(server.pageAddress(), url + "/");

    server.publish(cameras(2));
    EventsReader page(server.port());
    // Reading this state first proves the page is connected, so the later ones are pushed to an
    // open socket.
    EXPECT_EQ(page.next(), "1 2");

    server.publish(cameras(3));
    EXPECT_EQ(page.next(), "1 2 3") << "a camera that arrives";
    EXPECT_EQ(curl({url + "/api/cameras/3/snapshot.png"}).status, 503) << "known, with no frame";

    server.publish(cameras(1));
    EXPECT_EQ(page.next(), "1") << "cameras that went away";
    // No thread takes requests here, so the server itself has to answer for a camera that is gone.
    EXPECT_EQ(curl({"-d", "{}", url + "/api/cameras/2/controls"}).status, 404);

    // A change for a camera there is waiting for the application's loop,
    // which answers it by finishing it.
    server.publish(cameras(2));
    std::atomic<bool> answered{false};
    // curl needs its own thread, because it waits for the finishRequest that this thread calls
    // further down.
    auto answer = std::async(std::launch::async, [&] {
        HttpAnswer a = curl({"-d", "{\"gain\": 70, \"flipVertical\": true}", url + "/api/cameras/2/controls"});
        answered = true;
        return a;
    });
    webServer::Request request;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!server.takeRequest(request) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // One message for each control changed; a timeout above leaves the request empty and stops the
    // test here, before the indexing.
    ASSERT_EQ(request.datagram.size(), 2u);
    EXPECT_EQ(request.datagram[0].getAddress(), "/2/gain");
    EXPECT_EQ(request.datagram[0].getArgAsInt32(0), 63) << "clamped to the panel's range";
    EXPECT_EQ(request.datagram[1].getAddress(), "/2/flip");
    EXPECT_EQ(request.datagram[1].getArgAsInt32(0), 1) << "vertical first, as OSC has it";
    EXPECT_EQ(request.datagram[1].getArgAsInt32(1), 0) << "horizontal kept";
    EXPECT_FALSE(answered) << "answered only once handled";
    server.finishRequest(request.ticket);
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
