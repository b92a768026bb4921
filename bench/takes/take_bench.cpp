// The recorder fed by synthetic cameras at a camera's pace, for rates the
// emulated cameras cannot serve (umockdev's round trips: four cameras at 187
// frames a second, or two at 640 x 480 on a slow machine), and pictures
// other than the emulator's pattern:
//   bench_takes CAMERAS WIDTH HEIGHT FPS SECONDS [pattern|noisy|noise] [lossless|h264] [FOLDER]
// Each camera is a thread of its own that offers a frame every 1/FPS s as a
// frame thread would; the pictures are the emulator's pattern, the pattern
// with a sensor's noise (a few levels on every sample), or noise throughout.
// Prints frames offered, written, dropped per camera, the CPU the whole
// process took (the cameras' own threads, the writers, GStreamer), the CPU a
// camera thread spent offering a frame, and MB/s written.
#include <json-glib/json-glib.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ofxTakeFiles.h"
#include "ofxTakes.h"
#include "pseye_emulator/EmulatedBus.h"

namespace {

// Pictures each camera cycles through: made before the run, so making them
// costs the run nothing.
constexpr int kPictures = 32;

uint64_t threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return uint64_t(t.tv_sec) * 1000000000ull + uint64_t(t.tv_nsec);
}

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::vector<std::string> pictures(int width, int height, const std::string& content, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::string> made;
    for (int k = 0; k < kPictures; ++k) {
        std::string yuyv(size_t(width) * height * 2, '\0');
        auto* bytes = reinterpret_cast<uint8_t*>(yuyv.data());
        pseye_emu::pattern_frame(width, height, uint32_t(k), false, false, bytes);
        for (size_t i = 0; i < yuyv.size(); ++i) {
            if (content == "noise") bytes[i] = uint8_t(random());
            else if (content == "noisy") bytes[i] = uint8_t(bytes[i] + int(random() % 7) - 3);
        }
        made.push_back(std::move(yuyv));
    }
    return made;
}

std::string cpuName() {
    std::ifstream info("/proc/cpuinfo");
    for (std::string line; std::getline(info, line);)
        if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
    return "?";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr,
                     "usage: bench_takes CAMERAS WIDTH HEIGHT FPS SECONDS [pattern|noisy|noise] [lossless|h264] "
                     "[FOLDER]\n");
        return 2;
    }
    const int cameras = std::atoi(argv[1]);
    const int width = std::atoi(argv[2]);
    const int height = std::atoi(argv[3]);
    const int fps = std::atoi(argv[4]);
    const double seconds = std::atof(argv[5]);
    const std::string content = argc > 6 ? argv[6] : "noisy";
    ofxTakeOptions options;
    if (argc > 7 && !ofxTakeParseFormat(argv[7], options.format)) return 2;
    const std::filesystem::path folder =
        argc > 8 ? std::filesystem::path(argv[8])
                 : std::filesystem::temp_directory_path() / ("bench-takes-" + std::to_string(getpid()));
    options.folder = folder.string();
    options.programVersion = "bench";
    options.controlNames = {"gain"};
    ofxTakeRecorder recorder(options);

    std::vector<std::vector<std::string>> made;
    std::vector<ofxTakeCamera> described;
    for (int c = 0; c < cameras; ++c) {
        made.push_back(pictures(width, height, content, unsigned(c + 1)));
        ofxTakeCamera camera;
        camera.number = c + 1;
        camera.name = "Camera " + std::to_string(c + 1) + " Output";
        camera.width = width;
        camera.height = height;
        camera.frameRate = fps;
        camera.controls = {20};
        camera.feed = std::make_shared<ofxTakeFeed>();
        camera.feed->setControls({20});
        described.push_back(camera);
    }
    std::string why;
    const double cpuBefore = processCpuSeconds();
    const uint64_t started = ofxTakeMonotonicNs();
    if (!recorder.start(described, uint64_t(seconds * 1e9), why)) {
        std::fprintf(stderr, "bench_takes: %s\n", why.c_str());
        return 1;
    }
    std::vector<uint64_t> offered(size_t(cameras), 0), offerCpuNs(size_t(cameras), 0);
    std::vector<std::thread> threads;
    for (int c = 0; c < cameras; ++c)
        threads.emplace_back([&, c] {
            const uint64_t period = 1000000000ull / uint64_t(fps);
            // Each camera at its own phase, as real ones are.
            uint64_t due = ofxTakeMonotonicNs() + period * uint64_t(c) / uint64_t(cameras);
            const uint64_t end = started + uint64_t(seconds * 1e9) + 200000000ull;
            for (uint64_t number = 1; due < end; ++number, due += period) {
                timespec at{time_t(due / 1000000000ull), long(due % 1000000000ull)};
                clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
                ofxPS3EyeFrame frame;
                frame.yuyv = reinterpret_cast<const uint8_t*>(made[size_t(c)][number % kPictures].data());
                frame.yuyvStride = width * 2;
                frame.width = width;
                frame.height = height;
                frame.captureNs = ofxTakeMonotonicNs();
                frame.captureRealtimeNs = ofxTakeInstantAt(frame.captureNs).realtimeNs;
                frame.number = number;
                const uint64_t before = threadCpuNs();
                described[size_t(c)].feed->offer(frame);
                offerCpuNs[size_t(c)] += threadCpuNs() - before;
                ++offered[size_t(c)];
            }
        });
    for (auto& t : threads) t.join();
    while (recorder.isRunning()) {
        recorder.update();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const double wall = double(ofxTakeMonotonicNs() - started) / 1e9;
    const double cpu = processCpuSeconds() - cpuBefore;

    uint64_t bytes = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) bytes += entry.file_size();
    std::printf("bench_takes: %d cameras at %dx%d, %d frames/s, %.0f s, %s pictures, %s\n", cameras, width, height,
                fps, seconds, content.c_str(), ofxTakeFormatName(options.format));
    cpu_set_t usable;
    CPU_ZERO(&usable);
    sched_getaffinity(0, sizeof usable, &usable);
    std::printf("on %s, %d cores available\n", cpuName().c_str(), CPU_COUNT(&usable));
    // What each camera's part of the take came to, as take.json says.
    const std::string take = std::filesystem::directory_iterator(folder)->path().string();
    JsonParser* parser = json_parser_new();
    JsonArray* list = nullptr;
    if (json_parser_load_from_file(parser, (take + "/take.json").c_str(), nullptr))
        list = json_object_get_array_member(json_node_get_object(json_parser_get_root(parser)), "cameras");
    for (int c = 0; c < cameras; ++c) {
        JsonObject* camera = list ? json_array_get_object_element(list, guint(c)) : nullptr;
        const auto count = [&](const char* key) { return camera ? long(json_object_get_int_member(camera, key)) : -1L; };
        std::printf("camera %d: %lu offered in the run, %ld written, %ld dropped; offering a frame %.1f us of its "
                    "thread's CPU\n",
                    c + 1, (unsigned long)offered[size_t(c)], count("frames_written"), count("frames_dropped"),
                    double(offerCpuNs[size_t(c)]) / 1e3 / double(offered[size_t(c)] ? offered[size_t(c)] : 1));
    }
    g_object_unref(parser);
    const double raw = double(width) * height * 2 * fps * cameras / 1e6;
    std::printf("written: %.1f MB, %.2f MB/s (raw YUYV %.1f MB/s: %.0f%%)\n", double(bytes) / 1e6,
                double(bytes) / 1e6 / seconds, raw, 100.0 * double(bytes) / 1e6 / seconds / raw);
    std::printf("process CPU: %.0f%% of a core over %.1f s (%.0f%% per camera)\n", 100 * cpu / wall, wall,
                100 * cpu / wall / cameras);
    if (argc <= 8) std::filesystem::remove_all(folder);
    return 0;
}
