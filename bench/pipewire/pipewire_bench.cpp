// Publishing camera frames to PipeWire readers, against a private daemon:
//  - the time one publish() takes with a reader connected, per format, beside
//    a plain copy of the same bytes timed the same way (the anchor: the least
//    any shared-memory publish can cost), as a ratio;
//  - the latency from publish() (the frame's time stamp) to the frame in a
//    reader's hands, median and 95th percentile;
//  - the share of frames sent that readers received, two cameras at once.
// Frames are published at the camera's rate (60 per second), as the camera does.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <time.h>

#include "../app/Percentile.h"
#include "PipeWireReader.h"
#include "PipeWireDaemon.h"
#include "ofxPipeWire.h"
#include "ofxPipeWireConnection.h"

namespace {

constexpr int frameRate = 60;
constexpr int framesPerRun = 240;

struct Format {
    const char* name;
    spa_video_format spa;
    int bytesPerPixel;
    bool fromYuyv;
};
const Format formats[] = {
    {"YUY2", SPA_VIDEO_FORMAT_YUY2, 2, true},
    {"RGBA", SPA_VIDEO_FORMAT_RGBA, 4, false},
    {"BGRx", SPA_VIDEO_FORMAT_BGRx, 4, false},
};

uint64_t clockNs(clockid_t clock) {
    timespec now;
    clock_gettime(clock, &now);
    return uint64_t(now.tv_sec) * 1000000000u + now.tv_nsec;
}
uint64_t nowNs() { return clockNs(CLOCK_MONOTONIC); }
// The calling thread's own CPU time: what a publish costs the camera's thread,
// not counting the PipeWire threads it wakes, which may run on the same core first.
uint64_t cpuNs() { return clockNs(CLOCK_THREAD_CPUTIME_ID); }

struct Picture {
    Picture(int width, int height) : yuyv(size_t(width) * height * 2), rgba(size_t(width) * height * 4) {
        for (size_t i = 0; i < yuyv.size(); ++i) yuyv[i] = uint8_t(i * 7);
        for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i * 13);
        frame.yuyv = yuyv.data();
        frame.yuyvStride = width * 2;
        frame.rgba = rgba.data();
        frame.rgbaStride = width * 4;
        frame.width = width;
        frame.height = height;
    }
    std::vector<uint8_t> yuyv, rgba;
    ofxPS3EyeFrame frame;
};

bool waitStreaming(const ofxPipeWireSource& source) {
    return PipeWireDaemon::waitFor([&] { return source.isStreaming(); }, std::chrono::seconds(15));
}

void publishAndAnchor(int width, int height, const Format& format) {
    const std::string name = "Bench Camera " + std::to_string(width);
    ofxPipeWireSource source;
    source.setup(name, width, height, frameRate);
    if (!PipeWireDaemon::waitFor([&] { return PipeWireDaemon::nodeExists(name); }, std::chrono::seconds(10))) {
        std::printf("%dx%d %s: the source did not appear\n", width, height, format.name);
        return;
    }
    PipeWireReader reader(name, format.spa, width, height, frameRate);
    if (!waitStreaming(source)) {
        std::printf("%dx%d %s: the reader did not link\n", width, height, format.name);
        return;
    }
    Picture picture(width, height);
    const uint8_t* bytes = format.fromYuyv ? picture.yuyv.data() : picture.rgba.data();
    const size_t size = size_t(width) * height * format.bytesPerPixel;
    // As many copy targets as the stream has buffers, so the anchor's caches are no warmer.
    std::vector<std::vector<uint8_t>> targets(8, std::vector<uint8_t>(size));
    std::vector<double> publishUs, copyUs;
    const uint64_t sentBefore = source.getFramesSent(), droppedBefore = source.getFramesDropped();
    reader.clear();
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < framesPerRun; ++i) {
        uint64_t start = cpuNs();
        std::memcpy(targets[i % targets.size()].data(), bytes, size);
        copyUs.push_back(double(cpuNs() - start) / 1e3);
        start = cpuNs();
        picture.frame.captureNs = nowNs();
        source.publish(picture.frame);
        publishUs.push_back(double(cpuNs() - start) / 1e3);
        next += std::chrono::nanoseconds(1000000000 / frameRate);
        std::this_thread::sleep_until(next);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the last frames' way to the reader
    const auto latencies = reader.latenciesMs();
    const double publishMedian = percentile(publishUs, 0.5), copyMedian = percentile(copyUs, 0.5);
    std::printf("%4dx%-4d %-4s publish %7.1f us (p95 %7.1f)  copy %7.1f us  ratio %5.2fx  "
                "latency median %5.2f ms p95 %5.2f ms  received %zu/%llu (dropped %llu)\n",
                width, height, format.name, publishMedian, percentile(publishUs, 0.95), copyMedian,
                publishMedian / copyMedian, percentile(latencies, 0.5), percentile(latencies, 0.95), latencies.size(),
                static_cast<unsigned long long>(source.getFramesSent() - sentBefore),
                static_cast<unsigned long long>(source.getFramesDropped() - droppedBefore));
}

// Two cameras, each published from its own thread, each with its reader.
void twoCameras(int width, int height) {
    struct Camera {
        std::string name;
        ofxPipeWireSource source;
        std::unique_ptr<PipeWireReader> reader;
    };
    Camera cameras[2];
    for (int c = 0; c < 2; ++c) {
        cameras[c].name = "Bench Camera " + std::to_string(c + 1);
        cameras[c].source.setup(cameras[c].name, width, height, frameRate);
    }
    for (auto& camera : cameras) {
        if (!PipeWireDaemon::waitFor([&] { return PipeWireDaemon::nodeExists(camera.name); }, std::chrono::seconds(10)))
            return (void)std::printf("two cameras: a source did not appear\n");
        camera.reader = std::make_unique<PipeWireReader>(camera.name, SPA_VIDEO_FORMAT_YUY2, width, height, frameRate);
    }
    for (auto& camera : cameras)
        if (!waitStreaming(camera.source)) return (void)std::printf("two cameras: a reader did not link\n");
    std::vector<std::thread> threads;
    for (auto& camera : cameras)
        threads.emplace_back([&camera, width, height] {
            Picture picture(width, height);
            auto next = std::chrono::steady_clock::now();
            for (int i = 0; i < framesPerRun * 2; ++i) {
                picture.frame.captureNs = nowNs();
                camera.source.publish(picture.frame);
                next += std::chrono::nanoseconds(1000000000 / frameRate);
                std::this_thread::sleep_until(next);
            }
        });
    for (auto& thread : threads) thread.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (auto& camera : cameras) {
        const auto latencies = camera.reader->latenciesMs();
        std::printf("two cameras %dx%d YUY2, %s: received %zu of %d published (%.1f%%), latency median %.2f ms p95 %.2f ms\n",
                    width, height, camera.name.c_str(), latencies.size(), framesPerRun * 2,
                    100.0 * double(latencies.size()) / (framesPerRun * 2), percentile(latencies, 0.5),
                    percentile(latencies, 0.95));
    }
}

// Latency after one long stall: the source's loop thread (every camera's
// way to the daemon) or the reader held back for 100 ms once, at 60 frames
// per second. The latency of each of the frames after the stall, and the
// median of the rest of the run, against the median before it.
void heldBackOnce(bool holdSource) {
    const std::string name = holdSource ? "Bench Held Source" : "Bench Held Reader";
    constexpr int width = 320, height = 240;
    ofxPipeWireSource source;
    source.setup(name, width, height, frameRate);
    if (!PipeWireDaemon::waitFor([&] { return PipeWireDaemon::nodeExists(name); }, std::chrono::seconds(10)))
        return (void)std::printf("held back: the source did not appear\n");
    PipeWireReader reader(name, SPA_VIDEO_FORMAT_YUY2, width, height, frameRate);
    if (!waitStreaming(source)) return (void)std::printf("held back: the reader did not link\n");
    Picture picture(width, height);
    std::thread stall;
    uint64_t stalledAt = 0;
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < 240; ++i) {
        if (i == 120) {
            stalledAt = i + 1;
            stall = std::thread([&] {
                if (!holdSource) return reader.holdBack(std::chrono::milliseconds(100));
                auto connection = ofxPipeWireConnect();
                ofxPipeWireConnection::Lock hold(*connection);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            });
        }
        picture.frame.number = uint64_t(i + 1);
        picture.frame.captureNs = nowNs();
        source.publish(picture.frame);
        next += std::chrono::nanoseconds(1000000000 / frameRate);
        std::this_thread::sleep_until(next);
    }
    stall.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<double> before, after, firstAfter;
    const uint64_t releasedAt = stalledAt + 100 * frameRate / 1000 + 1;  // the first frame published after the stall
    for (const auto& a : reader.arrivals()) {
        const double ms = double(a.arrivedNs - a.pts) / 1e6;
        if (a.seq < stalledAt) before.push_back(ms);
        else if (a.seq >= releasedAt && a.seq < releasedAt + 3) firstAfter.push_back(ms);
        else if (a.seq >= releasedAt + 3) after.push_back(ms);
    }
    std::printf("%s held back 100 ms once (320x240 YUY2, 60/s): latency median before %.2f ms; the 3 frames after:",
                holdSource ? "the source's loop thread" : "the reader", percentile(before, 0.5));
    for (double ms : firstAfter) std::printf(" %.2f", ms);
    std::printf(" ms; median of the rest %.2f ms (p95 %.2f)\n", percentile(after, 0.5), percentile(after, 0.95));
}

}  // namespace

int main() {
    if (!PipeWireDaemon::installed()) {
        std::printf("pipewire is not installed\n");
        return 0;
    }
    PipeWireDaemon daemon;
    if (!daemon.start()) {
        std::printf("the private daemon did not start: %s\n", daemon.error().c_str());
        return 1;
    }
    std::printf("CPU time of publish() with one reader linked, %d frames at %d per second; copy = memcpy of the same bytes\n",
                framesPerRun, frameRate);
    for (const auto& size : {std::pair<int, int>{640, 480}, std::pair<int, int>{320, 240}})
        for (const Format& format : formats) publishAndAnchor(size.first, size.second, format);
    twoCameras(320, 240);
    heldBackOnce(true);
    heldBackOnce(false);
    return 0;
}
