// The program's PipeWire sources read as another program would, beside its
// frame servers: the share of the frames each camera published that a
// connected reader received, and the latency from the frame's completion in
// the driver (its time stamp) to the reader's hands.
//   bench_pipewire_reader SECONDS CAMERAS WIDTH HEIGHT FPS -- COMMAND...
// Starts a private PipeWire daemon and WirePlumber, then COMMAND (the program
// among emulated cameras, see bench/app/whole_program.sh) in its environment.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <csignal>

#include "../app/Percentile.h"
#include "PipeWireReader.h"
#include "ChildProcess.h"
#include "FrameShareReader.h"
#include "PipeWireDaemon.h"

int main(int argc, char** argv) {
    int separator = 1;
    while (separator < argc && std::string(argv[separator]) != "--") ++separator;
    if (separator != 6 || separator + 1 >= argc) {
        std::fprintf(stderr, "usage: bench_pipewire_reader SECONDS CAMERAS WIDTH HEIGHT FPS -- COMMAND...\n");
        return 2;
    }
    const int seconds = std::atoi(argv[1]), cameras = std::atoi(argv[2]);
    const int width = std::atoi(argv[3]), height = std::atoi(argv[4]), fps = std::atoi(argv[5]);
    PipeWireDaemon daemon;
    if (!daemon.start()) {
        std::fprintf(stderr, "bench_pipewire_reader: %s\n", daemon.error().c_str());
        return 1;
    }
    pw_init(nullptr, nullptr);
    ChildProcess program(std::vector<std::string>(argv + separator + 1, argv + argc));
    auto name = [](int camera) { return "Camera " + std::to_string(camera + 1) + " Output"; };
    for (int camera = 0; camera < cameras; ++camera) {
        if (!PipeWireDaemon::waitFor([&] { return PipeWireDaemon::nodeExists(name(camera)); }, std::chrono::seconds(60))) {
            std::fprintf(stderr, "bench_pipewire_reader: no source %s\n%s\n", name(camera).c_str(),
                         program.output().c_str());
            return 1;
        }
    }
    std::vector<std::unique_ptr<PipeWireReader>> readers;
    std::vector<frameshare::Reader> servers(cameras);
    for (int camera = 0; camera < cameras; ++camera) {
        readers.push_back(std::make_unique<PipeWireReader>(name(camera), SPA_VIDEO_FORMAT_YUY2, width, height, fps));
        servers[camera].open(name(camera));
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));  // linking
    std::vector<uint64_t> before(cameras);
    for (int camera = 0; camera < cameras; ++camera) {
        readers[camera]->clear();
        before[camera] = servers[camera].frameCount();
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    for (int camera = 0; camera < cameras; ++camera) {
        const uint64_t published = servers[camera].frameCount() - before[camera];
        const std::vector<double> latencies = readers[camera]->latenciesMs();
        std::printf("%s as a PipeWire source (YUY2, %dx%d): published %llu, received by a reader %zu (%.1f%%); "
                    "latency from the frame's completion: median %.2f ms, p95 %.2f ms\n",
                    name(camera).c_str(), width, height, static_cast<unsigned long long>(published),
                    latencies.size(), published ? 100.0 * double(latencies.size()) / double(published) : 0.0,
                    percentile(latencies, 0.5), percentile(latencies, 0.95));
    }
    readers.clear();
    program.signal(SIGTERM);
    program.wait(std::chrono::seconds(20));
    return 0;
}
