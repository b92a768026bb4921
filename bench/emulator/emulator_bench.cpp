// Frames per second the emulated cameras deliver to a real libusb host,
// unpaced (as fast as umockdev carries them) and paced at 60 frames/s, and the
// CPU the whole process spends per second of streaming (emulator, umockdev's
// ioctl worker and the host together).
// Run: umockdev-wrapper build/bin/bench_emulator
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "UsbHost.h"
#include "pseye_emulator/EmulatedBus.h"

namespace {

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

void BM_Frames(benchmark::State& state) {
    const unsigned width = unsigned(state.range(1));
    pseye_emu::BusOptions options;
    options.cameras = int(state.range(0));
    options.paced = state.range(2) != 0;
    pseye_emu::EmulatedBus bus(options);
    std::vector<std::unique_ptr<UsbHost>> hosts;
    for (size_t i = 0; i < bus.cameraCount(); ++i) {
        hosts.push_back(std::make_unique<UsbHost>());
        UsbHost& h = *hosts.back();
        if (h.open(bus.camera(i).busNumber(), bus.camera(i).deviceNumber()) != 0) {
            state.SkipWithError("cannot open the emulated camera");
            return;
        }
        if (width == 640)
            h.programStart(640, 0x01, 0xC1, 0x04);
        else
            h.programStart(320, 0x01, 0xC1, 0x02);
        h.startStreaming();
    }

    constexpr size_t kFramesPerCamera = 10;
    double frames = 0, wall = 0, cpu = 0;
    for (auto _ : state) {
        const double cpu0 = cpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<std::thread> pumps;
        for (auto& h : hosts) {
            pumps.emplace_back([&h] {
                h->frames.clear();
                h->pumpUntil([&h] { return h->frames.size() >= kFramesPerCamera; }, 60);
            });
        }
        for (auto& t : pumps) t.join();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(seconds);
        wall += seconds;
        cpu += cpuSeconds() - cpu0;
        frames += double(kFramesPerCamera * hosts.size());
    }
    for (auto& h : hosts) h->close();
    state.counters["frames_per_s"] = frames / wall;
    state.counters["cpu_cores"] = cpu / wall;  // CPU seconds per second of streaming
    state.counters["cpu_ms_per_frame"] = 1000 * cpu / frames;
}

BENCHMARK(BM_Frames)
    ->ArgNames({"cameras", "width", "paced"})
    ->Args({1, 640, 0})
    ->Args({2, 640, 0})
    ->Args({1, 320, 0})
    ->Args({1, 640, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
