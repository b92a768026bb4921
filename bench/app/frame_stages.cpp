// Where a camera frame's time goes on its way to its frame server, stage by
// stage: the real driver, libusb, grabber and outlets of the program, among
// emulated cameras in this process.
//   umockdev-wrapper build/bin/bench_frame_stages [CAMERAS] [WIDTH HEIGHT] [FPS] [SECONDS]
// Each stage is timed on CLOCK_MONOTONIC from the one before it:
//   sent       the emulator's last packet of the frame left (its log)
//   reaped     libusb handed that transfer back to the driver
//   complete   the driver assembled the frame and handed it over
//   awake      the camera's frame thread woke for it
//   converted  its RGBA is ready
//   published  the frame server, the PipeWire source and the web page's slot
//              have it and the window's loop was woken (the program's outlets)
// It also prints each frame thread's CPU per frame, split into its time from
// waking to handing on and the rest (sleeping and waking), to be read against
// the floor of its work that bench_frame_floor measures.
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EmulatorFrames.h"
#include "Percentile.h"
#include "outlets/camOutlets.h"
#include "outlets/frameServerOutlet.h"
#include "outlets/pageOutlet.h"
#include "outlets/pipeWireOutlet.h"
#include "ofxPS3EyeGrabber.h"
#include "ps3eye.h"

namespace {

uint64_t nowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000000000ull + uint64_t(t.tv_nsec);
}

struct Stamped {
    uint64_t reaped, complete, awake, converted, published;
    std::vector<uint8_t> topRow;
};

// One camera as the program wires it: grabber, frame server, PipeWire source,
// web slot, their outlets; each frame's stamps recorded on its way out.
struct Camera {
    ofxSyphonServer server;
    camOutlets outlets;
    ofxPS3EyeGrabber grabber;
    std::mutex mutex;
    std::vector<Stamped> frames;  // guarded by mutex
    bool recording = false;       // guarded by mutex
    clockid_t frameThreadClock{};
    bool knowsThread = false;  // guarded by mutex

    Camera(int index, int width, int height, int fps, size_t rowBytes) {
        const std::string name = "bench stages " + std::to_string(getpid()) + " camera " + std::to_string(index + 1);
        server.setName(name);
        outlets.add(std::make_unique<frameServerOutlet>(server, width, height));
        outlets.add(std::make_unique<pipeWireOutlet>(name, "emulated"));
        outlets.add(std::make_unique<pageOutlet>(std::make_shared<webFrameSlot>()));
        grabber.setFrameListener([this, rowBytes](const ofxPS3EyeFrame& f) {
            outlets.publish(f);
            const uint64_t published = nowNs();
            std::lock_guard<std::mutex> lock(mutex);
            if (!knowsThread) knowsThread = pthread_getcpuclockid(pthread_self(), &frameThreadClock) == 0;
            if (!recording) return;
            frames.push_back({f.reapedNs, f.completedNs, f.awakeNs, f.convertedNs, published,
                              std::vector<uint8_t>(f.rgba, f.rgba + rowBytes)});
        });
        grabber.setDeviceID(index);
        grabber.setDesiredFrameRate(fps);
    }

    double threadCpuUs() {
        std::lock_guard<std::mutex> lock(mutex);
        timespec t{};
        if (!knowsThread || clock_gettime(frameThreadClock, &t) != 0) return 0;
        return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
    }
    void record(bool on) {
        std::lock_guard<std::mutex> lock(mutex);
        recording = on;
    }
};

void printStage(const char* name, std::vector<double> ms) {
    std::printf("  %-22s median %.3f ms, p95 %.3f ms, max %.3f ms\n", name, percentile(ms, 0.5),
                percentile(ms, 0.95), percentile(ms, 1));
}

}  // namespace

int main(int argc, char** argv) {
    const int cameras = argc > 1 ? std::atoi(argv[1]) : 2;
    const int width = argc > 3 ? std::atoi(argv[2]) : 320;
    const int height = argc > 3 ? std::atoi(argv[3]) : 240;
    const int fps = argc > 4 ? std::atoi(argv[4]) : 60;
    const double seconds = argc > 5 ? std::atof(argv[5]) : 10;
    if (!pseye_emu::underPreload()) {
        std::fprintf(stderr, "bench_frame_stages: run it under umockdev-wrapper\n");
        return 2;
    }
    if (cameras < 1 || width < 2 || height < 1 || fps < 1 || seconds <= 0) {
        std::fprintf(stderr, "usage: bench_frame_stages [CAMERAS >= 1] [WIDTH HEIGHT] [FPS] [SECONDS]\n");
        return 2;
    }
    char logPath[] = "/tmp/eyeshare-stages-XXXXXX";
    const int logFd = mkstemp(logPath);
    if (logFd < 0) return 1;
    close(logFd);

    pseye_emu::BusOptions options;
    options.cameras = cameras;
    options.logPath = logPath;
    auto bus = std::make_unique<pseye_emu::EmulatedBus>(options);
    ps3eye::PS3EYECam::getDevices(true);
    const PatternTopRows rows{unsigned(width)};
    std::vector<std::unique_ptr<Camera>> set;
    for (int c = 0; c < cameras; ++c) {
        set.push_back(std::make_unique<Camera>(c, width, height, fps, rows.rowBytes()));
        if (!set.back()->grabber.setup(width, height)) {
            std::fprintf(stderr, "bench_frame_stages: camera %d did not start\n", c + 1);
            return 1;
        }
    }
    // As the program's loop does: each camera's newest picture taken about 60 times a second.
    const auto loopFor = [&](double s) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(s);
        while (std::chrono::steady_clock::now() < end) {
            for (auto& camera : set) camera->grabber.update();
            std::this_thread::sleep_for(std::chrono::microseconds(16667));
        }
    };
    loopFor(1.0);  // past the streams' start
    std::vector<double> cpuBefore;
    for (auto& camera : set) {
        cpuBefore.push_back(camera->threadCpuUs());
        camera->record(true);
    }
    loopFor(seconds);
    std::vector<double> cpuUs;
    for (size_t c = 0; c < set.size(); ++c) {
        set[c]->record(false);
        cpuUs.push_back(set[c]->threadCpuUs() - cpuBefore[c]);
    }
    for (auto& camera : set) camera->grabber.close();
    const auto sent = readSentFrames(logPath, cameras);
    bus.reset();
    unlink(logPath);

    std::printf("%d emulated cameras at %dx%d, %d frames/s, %.0f s, in-process\n", cameras, width, height, fps, seconds);
    for (size_t c = 0; c < set.size(); ++c) {
        std::vector<double> toReaped, toComplete, toAwake, toConverted, toPublished, total;
        int unmatched = 0;
        const auto ms = [](uint64_t from, uint64_t to) { return (double(to) - double(from)) / 1e6; };
        for (const Stamped& f : set[c]->frames) {
            const int64_t k = matchSent(sent[c], rows.identify(f.topRow.data()), f.reaped);
            if (k < 0) {
                ++unmatched;
                continue;
            }
            const uint64_t sentNs = sent[c].at(uint64_t(k));
            toReaped.push_back(ms(sentNs, f.reaped));
            toComplete.push_back(ms(f.reaped, f.complete));
            toAwake.push_back(ms(f.complete, f.awake));
            toConverted.push_back(ms(f.awake, f.converted));
            toPublished.push_back(ms(f.converted, f.published));
            total.push_back(ms(sentNs, f.published));
        }
        const size_t n = set[c]->frames.size();
        std::printf("camera %zu: %zu frames (%d unmatched to a sent frame)\n", c + 1, n, unmatched);
        printStage("sent -> reaped", toReaped);
        printStage("reaped -> complete", toComplete);
        printStage("complete -> awake", toAwake);
        printStage("awake -> converted", toConverted);
        printStage("converted -> published", toPublished);
        printStage("sent -> published", total);
        if (!n) continue;
        // While the thread runs from waking to handing on it is on a core, so
        // the rest of its CPU is what its sleeping and waking cost.
        double runningUs = 0;
        for (const Stamped& f : set[c]->frames) runningUs += double(f.published - f.awake) / 1e3;
        const double perFrame = cpuUs[c] / double(n), running = runningUs / double(n);
        std::printf("  frame thread CPU per frame: %.1f us: awake -> published %.1f us, ", perFrame, running);
        if (perFrame >= running)
            std::printf("waiting and waking %.1f us\n", perFrame - running);
        else  // its wall time from waking counts periods it waited for a core
            std::printf("waiting and waking not told apart (the thread waited for a core)\n");
    }
    return 0;
}
