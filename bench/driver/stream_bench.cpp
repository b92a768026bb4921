// Two emulated cameras streaming unpaced, as fast as the emulated bus goes:
// frames completed per second, frames the camera sent that we did not
// publish, and CPU per frame (whole process, and the pump threads alone, which
// run libusb's event handling and our assembly but not the emulator's device).
// Run under umockdev-wrapper: umockdev-wrapper build/bin/bench_driver_stream [seconds]
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "ps3eye.h"
#include "pseye_emulator/EmulatedBus.h"
#include "urb_desc.h"

using ps3eye::PS3EYECam;

namespace {

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// How long a pump thread takes to end once asked, with every camera stopped
// (nothing to wake libusb but the interrupt): what a grabber's exit waits for.
void reportPumpExit() {
    std::atomic<bool> running{true};
    std::atomic<bool> pumping{false};
    std::thread pump([&] {
        while (running.load() && PS3EYECam::updateDevices()) pumping.store(true);
    });
    while (!pumping.load()) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let it settle into libusb's wait
    const auto asked = std::chrono::steady_clock::now();
    running.store(false);
    PS3EYECam::interruptEventHandling();
    pump.join();
    std::printf("  pump thread ended %.2f ms after interruptEventHandling (cameras stopped)\n",
                1e3 * std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
}

void run(unsigned width, unsigned height, double seconds) {
    pseye_emu::BusOptions options;
    options.cameras = 2;
    options.paced = false;
    pseye_emu::EmulatedBus bus(options);
    const auto& cams = PS3EYECam::getDevices(true);
    if (cams.size() != 2) {
        std::printf("expected 2 cameras, found %zu\n", cams.size());
        return;
    }
    for (const auto& cam : cams) cam->init(width, height, 255);

    std::atomic<bool> running{true};
    std::atomic<double> pumpCpu{0};
    auto pump = [&] {
        const double start = threadCpuSeconds();
        while (running.load() && PS3EYECam::updateDevices()) {
        }
        pumpCpu.store(pumpCpu.load() + threadCpuSeconds() - start);
    };
    const uint64_t sentBefore = bus.camera(0).framesSent() + bus.camera(1).framesSent();
    for (const auto& cam : cams) cam->start();
    const double cpuBefore = processCpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    std::thread a(pump), b(pump);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    running.store(false);
    PS3EYECam::interruptEventHandling();
    a.join();
    b.join();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    const double cpu = processCpuSeconds() - cpuBefore;
    const uint64_t sent = bus.camera(0).framesSent() + bus.camera(1).framesSent() - sentBefore;
    uint64_t published = 0, dropped = 0;
    for (const auto& cam : cams) {
        published += cam->getStream().framesPublished.load();
        dropped += cam->getStream().framesDropped.load();
        cam->stop();
    }
    std::printf("%ux%u, 2 cameras, %.1f s: %llu frames published (%.1f/s), %llu sent by the cameras, "
                "%llu dropped by assembly; CPU per frame: %.2f ms process, %.2f ms pump threads\n",
                width, height, wall, (unsigned long long)published, published / wall, (unsigned long long)sent,
                (unsigned long long)dropped, published ? 1e3 * cpu / published : 0.0,
                published ? 1e3 * pumpCpu.load() / published : 0.0);
    reportPumpExit();
    PS3EYECam::devices.clear();
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    run(640, 480, seconds);
    run(320, 240, seconds);
    return 0;
}
