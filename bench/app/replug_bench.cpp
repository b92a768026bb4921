// How soon a camera plugged in again streams: the time from the emulator
// plugging it in at its port to the first new frame on its server, over ROUNDS
// unplugs and re-plugs, with its median and 95th percentile.
//   bench_replug [ROUNDS]   (default 10)
// The real eyeshare --headless among two emulated cameras at 320 x 240, as the
// re-plug drill runs it: the camera's transfers fail half a second before its
// removal is announced, as on Linux, then it is plugged in again at the same
// port. The other camera streams throughout.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DrillApp.h"
#include "ControlFifo.h"
#include "DrillChecks.h"
#include "FrameShareReader.h"
#include "Percentile.h"

using namespace std::chrono_literals;

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
    const std::string fifo = controlFifo("replug-bench");
    DrillOptions options;
    options.cameras = 2;
    options.headless = true;
    options.launcherArgs = {"--ports", "1.1,1.2", "--control", fifo};
    DrillApp app(options);
    frameshare::Reader replugged;
    const std::string unpluggedLine = "Camera 1 (bus 1 port 1.2): cannot be used: unplugged";
    const std::string backLine = "Camera 1 (bus 1 port 1.2): 320 x 240 at 60 frames per second";
    if (app.waitForProcess() <= 0 || !app.openServer(replugged, "Camera 1 Output") || !app.waitForOutput(backLine, 60s) ||
        !app.waitForOutput("Camera 2 (bus 1 port 1.1): 320 x 240 at 60 frames per second", 60s)) {
        std::fprintf(stderr, "bench_replug: the program did not start\n%s", app.output().c_str());
        return 1;
    }
    std::vector<double> seconds;
    for (int round = 1; round <= rounds; ++round) {
        if (!emulatorCommand(fifo, "unplug 0 500") ||
            !waitFor([&] { return occurrences(app.output(), unpluggedLine) >= size_t(round); }, 60s)) {
            std::fprintf(stderr, "bench_replug: round %d: the unplug was not seen\n%s", round, app.output().c_str());
            return 1;
        }
        const uint64_t before = replugged.frameCount();
        const auto plugged = std::chrono::steady_clock::now();
        if (!emulatorCommand(fifo, "replug 0") || !waitFor([&] { return replugged.frameCount() > before; }, 60s)) {
            std::fprintf(stderr, "bench_replug: round %d: the camera did not come back\n%s", round,
                         app.output().c_str());
            return 1;
        }
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - plugged).count());
        std::printf("round %d: first frame %.3f s after the re-plug\n", round, seconds.back());
        // The next unplug once the program has said the camera is back.
        if (!waitFor([&] { return occurrences(app.output(), backLine) >= size_t(round) + 1; }, 60s)) {
            std::fprintf(stderr, "bench_replug: round %d: no line says the camera is back\n%s", round,
                         app.output().c_str());
            return 1;
        }
    }
    std::printf("re-plug to first frame over %d rounds: median %.3f s, 95th percentile %.3f s\n", rounds,
                percentile(seconds, 0.5), percentile(seconds, 0.95));
    app.signalAndTimeExit(SIGTERM);
    return app.exitStatus() == 0 ? 0 : 1;
}
