// The floor of the work the program does per camera frame on its way out:
// one YUYV to RGBA conversion and one copy of the frame into its server.
//   bench_frame_floor WIDTH HEIGHT FRAME_WIDTH FRAME_HEIGHT [MEASURED_US]
// With MEASURED_US, the frame threads' CPU per frame, it prints that over each floor.
// Prints the thread CPU time per frame of each step, the anchor against which
// the frame threads' measured CPU per frame is read (whole_program.sh). The
// source frames rotate over a ring of 16 as the driver's do, so the
// conversion reads them from memory, not from a warm cache. Then the same
// work as a thread does it that sleeps between frames and is woken for each
// by another thread, 60 times a second: what the machine charges for one
// sleep and wake-up, and for working on a core just woken.
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FrameShareWriter.h"
#include "Percentile.h"
#include "YuyvConversion.h"
#include "pseye_emulator/EmulatedBus.h"

namespace {
double threadMicros() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: bench_frame_floor WIDTH HEIGHT FRAME_WIDTH FRAME_HEIGHT [MEASURED_US]\n");
        return 2;
    }
    const int width = std::atoi(argv[1]), height = std::atoi(argv[2]);
    const int frameWidth = std::atoi(argv[3]), frameHeight = std::atoi(argv[4]);
    if (width < 2 || height < 1 || frameWidth < width || frameHeight < height) {
        std::fprintf(stderr, "bench_frame_floor: the picture must fit the frame\n");
        return 2;
    }
    constexpr int kRing = 16;
    const size_t frameBytes = size_t(2) * width * height;
    std::vector<uint8_t> ring(kRing * frameBytes), rgba(size_t(4) * width * height);
    for (int k = 0; k < kRing; ++k)
        pseye_emu::pattern_frame(unsigned(width), unsigned(height), k, false, false, ring.data() + k * frameBytes);
    frameshare::Writer writer;
    std::string error;
    if (!writer.create("bench frame floor " + std::to_string(getpid()), error)) {
        std::fprintf(stderr, "bench_frame_floor: %s\n", error.c_str());
        return 1;
    }
    constexpr int kFrames = 2000;
    const auto convertFrame = [&](int i) {
        yuyv::yuv422_to_rgba_fast(ring.data() + (i % kRing) * frameBytes, 2 * width, rgba.data(), width, height);
    };
    const auto publishFrame = [&] {
        writer.publishInFrame(rgba.data(), width, height, 4 * width, frameWidth, frameHeight, true);
    };
    std::vector<double> convert, publish;
    for (int i = 0; i < kFrames; ++i) {
        const double t0 = threadMicros();
        convertFrame(i);
        const double t1 = threadMicros();
        publishFrame();
        const double t2 = threadMicros();
        convert.push_back(t1 - t0);
        publish.push_back(t2 - t1);
    }
    const double c = percentile(convert, 0.5), p = percentile(publish, 0.5);
    std::printf("floor per frame (%dx%d in %dx%d, thread CPU, median of %d): conversion %.1f us + copy into the server "
                "%.1f us = %.1f us\n",
                width, height, frameWidth, frameHeight, kFrames, c, p, c + p);

    // Woken for each frame, as the driver wakes a frame thread.
    constexpr int kWoken = 300;
    std::mutex mutex;
    std::condition_variable ready;
    int due = 0;  // guarded by mutex
    std::thread camera([&] {
        for (int i = 1; i <= kWoken; ++i) {
            std::this_thread::sleep_for(std::chrono::microseconds(16667));
            {
                std::lock_guard<std::mutex> lock(mutex);
                due = i;
            }
            ready.notify_all();
        }
    });
    std::vector<double> woken, working;
    for (int i = 1; i <= kWoken; ++i) {
        const double t0 = threadMicros();
        {
            std::unique_lock<std::mutex> lock(mutex);
            ready.wait(lock, [&] { return due >= i; });
        }
        const double t1 = threadMicros();
        convertFrame(i);
        publishFrame();
        const double t2 = threadMicros();
        woken.push_back(t2 - t0);
        working.push_back(t2 - t1);
    }
    camera.join();
    std::printf("the same woken for each frame at 60 a second (thread CPU with its wait, median of %d): %.1f us, "
                "of which the conversion and copy %.1f us\n",
                kWoken, percentile(woken, 0.5), percentile(working, 0.5));
    if (argc == 6) {
        const double measured = std::atof(argv[5]);
        std::printf("frame threads per frame %.1f us: %.2fx the floor, %.2fx the floor woken for each frame\n", measured,
                    measured / (c + p), measured / percentile(woken, 0.5));
    }
    return 0;
}
