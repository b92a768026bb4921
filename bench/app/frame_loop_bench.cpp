// What one ofApp::update costs among emulated cameras: the real application
// in-process on a real window, the real driver and libusb underneath.
//   tests/support/with-xvfb umockdev-wrapper build/bin/bench_frame_loop [CAMERAS] [WIDTH HEIGHT] [FRAMES]
// Prints per update: wall time, the main thread's CPU time (the program's own
// work plus its side of each USB call; the emulator's serving runs on other
// threads), control transfers per camera, and how many updates took a new
// frame. The wall time includes waiting for the emulated camera to answer
// each control transfer, which a real camera does far faster.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "FrameShareReader.h"
#include "Percentile.h"
#include "ofApp.h"
#include "ofMain.h"
#include "ps3eye.h"
#include "pseye_emulator/EmulatedBus.h"

namespace {

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

class TimedApp : public ofApp {
public:
    void update() override {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = threadCpuSeconds();
        ofApp::update();
        if (!measuring) return;
        wallMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        cpuMs.push_back((threadCpuSeconds() - cpuStart) * 1e3);
    }
    bool measuring = false;
    std::vector<double> wallMs, cpuMs;
};

uint64_t published(int camera) {
    for (const auto& server : frameshare::Reader::listServers())
        if (server.name == "Camera " + std::to_string(camera + 1) + " Output") return server.frameCount;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int cameras = argc > 1 ? std::atoi(argv[1]) : 2;
    const int width = argc > 3 ? std::atoi(argv[2]) : 320;
    const int height = argc > 3 ? std::atoi(argv[3]) : 240;
    const int frames = argc > 4 ? std::atoi(argv[4]) : 100;
    if (!pseye_emu::underPreload()) {
        std::fprintf(stderr, "bench_frame_loop: run it under umockdev-wrapper (and with-xvfb without a display)\n");
        return 2;
    }
    if (cameras < 1 || frames < 1) {
        std::fprintf(stderr, "usage: bench_frame_loop [CAMERAS >= 1] [WIDTH HEIGHT] [FRAMES >= 1]\n");
        return 2;
    }
    if (!frameshare::Reader::listServers().empty()) {
        std::fprintf(stderr, "bench_frame_loop: another program publishes frame servers; end it first\n");
        return 2;
    }

    char folder[] = "/tmp/eyeshare-bench-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const int port = 29000 + int(getpid() % 1000) * 2;  // the state goes out every frame, as it would to a peer
    std::ofstream(std::string(folder) + "/settings.xml")
        << "<CAMWIDTH>" << width << "</CAMWIDTH>\n<CAMHEIGHT>" << height
        << "</CAMHEIGHT>\n<RECIEVEPORT>" << port << "</RECIEVEPORT>\n<SENDPORT>" << port + 1 << "</SENDPORT>\n";
    ofSetDataPathRoot(folder);

    pseye_emu::BusOptions options;
    options.cameras = cameras;
    auto bus = std::make_unique<pseye_emu::EmulatedBus>(options);
    ps3eye::PS3EYECam::getDevices(true);
    ofSetupOpenGL(300, 100, OF_WINDOW);
    auto* app = new TimedApp;
    if (!ofAppRunnerStart(app)) {
        std::fprintf(stderr, "bench_frame_loop: no window (no display?)\n");
        return 1;
    }
    // Warm up until every camera has published.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (bool all = false; !all && std::chrono::steady_clock::now() < deadline;) {
        ofAppRunnerStepFrame();
        all = true;
        for (int c = 0; c < cameras; ++c) all = all && published(c) > 0;
    }

    std::vector<uint64_t> publishedBefore, sentBefore;
    size_t transfersBefore = 0;
    for (int c = 0; c < cameras; ++c) {
        publishedBefore.push_back(published(c));
        sentBefore.push_back(bus->camera(size_t(c)).framesSent());
        transfersBefore += bus->camera(size_t(c)).controlLog().size();
    }
    app->measuring = true;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) ofAppRunnerStepFrame();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    app->measuring = false;

    size_t transfers = 0;
    uint64_t publishedFrames = 0, sentFrames = 0;
    for (int c = 0; c < cameras; ++c) {
        transfers += bus->camera(size_t(c)).controlLog().size();
        publishedFrames += published(c) - publishedBefore[size_t(c)];
        sentFrames += bus->camera(size_t(c)).framesSent() - sentBefore[size_t(c)];
    }
    transfers -= transfersBefore;
    std::printf("%d cameras at %dx%d, %d loop frames in %.2f s (%.1f per second)\n", cameras, width, height, frames,
                seconds, frames / seconds);
    std::printf("update wall: median %.2f ms, p95 %.2f ms, max %.2f ms\n", percentile(app->wallMs, 0.5),
                percentile(app->wallMs, 0.95), percentile(app->wallMs, 1));
    std::printf("update main-thread CPU: median %.3f ms (%.3f ms per camera), p95 %.3f ms\n",
                percentile(app->cpuMs, 0.5), percentile(app->cpuMs, 0.5) / cameras, percentile(app->cpuMs, 0.95));
    std::printf("control transfers per update: %.1f (%.1f per camera)\n", double(transfers) / frames,
                double(transfers) / frames / cameras);
    std::printf("frames published %llu of %llu the cameras sent (%.2f per update per camera)\n",
                static_cast<unsigned long long>(publishedFrames), static_cast<unsigned long long>(sentFrames),
                double(publishedFrames) / frames / cameras);

    ofAppRunnerFinish();
    bus.reset();
    std::filesystem::remove_all(folder);
    return 0;
}
