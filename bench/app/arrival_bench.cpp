// How soon a camera plugged in while the program runs streams to its frame
// server, and whether the camera already there loses a frame meanwhile.
//   bench_arrival [ROUNDS]
// Runs eyeshare --headless among emulated cameras (one at port 1 from the
// start); each round plugs a camera in at a new port through the emulator's
// control FIFO, which announces it (udev "add") as soon as it answers, times
// the first frame on its server ("Camera N Output"), then unplugs it. At the
// end, the frames Camera 1's server published are set against those the
// emulator sent for it (its log's "cam0 frame k sent" lines).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ControlFifo.h"
#include "DrillApp.h"
#include "Percentile.h"

using namespace std::chrono_literals;

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
    const std::string fifo = controlFifo("arrival-bench");
    DrillOptions options;
    options.cameras = 1;
    options.headless = true;
    options.logRegisters = true;  // the emulator's log: frames sent
    options.launcherArgs = {"--control", fifo, "--ports", "1"};
    DrillApp app(options);
    frameshare::Reader first;
    if (app.waitForProcess() <= 0 || !app.openServer(first, "Camera 1 Output") ||
        !app.waitForOutput("Camera 1 (bus 1 port 1): 320 x 240 at 60 frames per second", 60s)) {
        std::fprintf(stderr, "bench_arrival: the program did not start\n%s", app.output().c_str());
        return 1;
    }
    std::vector<double> seconds;
    for (int round = 1; round <= rounds; ++round) {
        const std::string name = "Camera " + std::to_string(round + 1) + " Output";
        frameshare::Reader reader;
        const auto plugged = std::chrono::steady_clock::now();
        emulatorCommand(fifo, "plug " + std::to_string(round + 1));
        const bool streaming = waitFor([&] { return app.openServer(reader, name, 0ms) && reader.frameCount() > 0; }, 30s);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - plugged).count();
        if (!streaming) {
            std::fprintf(stderr, "bench_arrival: %s never streamed\n%s", name.c_str(), app.output().c_str());
            return 1;
        }
        seconds.push_back(took);
        std::printf("round %d: %.3f s\n", round, took);
        emulatorCommand(fifo, "unplug " + std::to_string(round));
        app.waitForOutput("Camera " + std::to_string(round + 1) + " (bus 1 port " + std::to_string(round + 1) +
                              "): cannot be used: unplugged",
                          20s);
    }
    // Let the last frames through, then compare.
    std::this_thread::sleep_for(500ms);
    const uint64_t published = first.frameCount();
    kill(app.processId(), SIGTERM);
    app.exitStatus();
    std::ifstream log(app.registerLogPath());
    uint64_t sent = 0;
    for (std::string line; std::getline(log, line);)
        if (line.rfind("cam0 frame ", 0) == 0) ++sent;
    std::printf("arrival to first frame over %d arrivals: median %.3f s, 95th percentile %.3f s, max %.3f s\n",
                rounds, percentile(seconds, 0.5), percentile(seconds, 0.95), percentile(seconds, 1.0));
    std::printf("Camera 1: %llu frames sent, %llu published (%lld not published, the last ones in flight at exit "
                "included)\n",
                (unsigned long long)sent, (unsigned long long)published, (long long)sent - (long long)published);
    return 0;
}
