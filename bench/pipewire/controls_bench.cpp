// How soon a PipeWire reader's set of a camera control reaches the camera.
//   bench_pipewire_controls [ROUNDS]
// Runs eyeshare --headless among two emulated cameras with a private PipeWire
// daemon; a client that sets controls as OBS Studio does sets Camera 1's
// brightness (pw_node_set_param, SPA_PARAM_Props) to a new value each round
// and times, from the set, the sensor's register write in the emulator's log
// ("cam0 sccb write 9b VV"), then the node's Props showing the value back.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "DrillApp.h"
#include "Percentile.h"
#include "PipeWireControlClient.h"
#include "PipeWireDaemon.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The log is read from where the last round left it, in steps this long:
// well under the times measured.
constexpr auto kPollStep = 200us;
// Between rounds, so that each set meets a program at rest, as a user's
// does; plus a share of the loop's frame (woken frames come at most every
// 16.7 ms) drawn at random, so that the sets fall at every point of it rather
// than each at the same place (a fixed pause locks on to the frame's phase).
constexpr auto kPause = 50ms;
constexpr int kFramePhaseUs = 16667;

// Reads what the log gained since the last look until `needle` is in it;
// what follows the needle stays for the next round.
bool waitForLine(std::ifstream& log, std::string& unread, const std::string& needle,
                 std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        log.clear();  // past the end last time: read on from there
        unread.append(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
        const size_t at = unread.find(needle);
        if (at != std::string::npos) {
            unread.erase(0, at + needle.size());
            return true;
        }
        if (unread.size() > needle.size()) unread.erase(0, unread.size() - needle.size());
        std::this_thread::sleep_for(kPollStep);
    }
    return false;
}

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 30;
    PipeWireDaemon daemon;
    if (!daemon.start()) {
        std::fprintf(stderr, "bench_pipewire_controls: no PipeWire daemon\n%s\n", daemon.error().c_str());
        return 1;
    }
    DrillOptions options;
    options.cameras = 2;
    options.headless = true;
    options.logRegisters = true;
    DrillApp app(options);
    if (app.waitForProcess() <= 0 ||
        !app.waitForOutput("Camera 2 (bus 1 port 1): 320 x 240 at 60 frames per second", 60s)) {
        std::fprintf(stderr, "bench_pipewire_controls: the program did not start\n%s", app.output().c_str());
        return 1;
    }
    PipeWireControlClient client("Camera 1 Output");
    if (!client.waitForControls(30s)) {
        std::fprintf(stderr, "bench_pipewire_controls: Camera 1 Output has no controls\n%s", app.output().c_str());
        return 1;
    }
    std::this_thread::sleep_for(1s);  // past the start-up
    std::ifstream log(app.registerLogPath());
    log.seekg(0, std::ios::end);
    std::string unread;

    std::vector<double> toRegister, toProps;
    std::mt19937 random(1);  // the same phases every run
    std::uniform_int_distribution<int> phase(0, kFramePhaseUs);
    for (int i = 0; i < rounds; ++i) {
        const int value = 100 + i % 100;
        char needle[32];
        std::snprintf(needle, sizeof(needle), "cam0 sccb write 9b %02x", value);
        const auto start = Clock::now();
        client.set({{PipeWireControlClient::Set::Int, SPA_PROP_brightness, double(value)}});
        if (!waitForLine(log, unread, needle, 5s)) {
            std::fprintf(stderr, "bench_pipewire_controls: brightness %d never reached the sensor\n", value);
            return 1;
        }
        toRegister.push_back(msSince(start));
        if (!client.waitFor([&](const auto&, const auto& props) {
                const auto found = props.find(SPA_PROP_brightness);
                return found != props.end() && found->second == value;
            }, 5s)) {
            std::fprintf(stderr, "bench_pipewire_controls: Props never showed brightness %d\n", value);
            return 1;
        }
        toProps.push_back(msSince(start));
        std::this_thread::sleep_for(kPause + std::chrono::microseconds(phase(random)));
    }
    kill(app.processId(), SIGTERM);
    app.exitStatus();
    std::printf("set to register write over %d sets: median %.1f ms, 95th percentile %.1f ms, max %.1f ms\n", rounds,
                percentile(toRegister, 0.5), percentile(toRegister, 0.95), percentile(toRegister, 1.0));
    std::printf("set to Props showing it: median %.1f ms, 95th percentile %.1f ms, max %.1f ms\n",
                percentile(toProps, 0.5), percentile(toProps, 0.95), percentile(toProps, 1.0));
    return 0;
}
