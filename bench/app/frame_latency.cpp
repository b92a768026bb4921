// How long a camera's frame takes to become readable from the program's
// frame server, and which of the frames the cameras sent were published.
//   bench_frame_latency EMULATOR_LOG CAMERAS WIDTH SECONDS
// Run beside eyeshare among emulated cameras (bench/app/whole_program.sh does
// it): each camera's server is read on a thread of its own, every published
// picture is identified as an emulator frame by its top row, and set against
// the emulator's log line for that frame ("camI frame k sent NS"). Both time
// stamps are CLOCK_MONOTONIC, so latency = published - sent.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "EmulatorFrames.h"
#include "FrameShareReader.h"
#include "Percentile.h"

namespace {

struct Published {
    uint64_t serverFrame;  // the server's own count
    uint64_t publishedNs;
    int patternFrame;      // k modulo 256, or -1 when the top row matches no frame
};

std::vector<Published> readServer(const std::string& name, const PatternTopRows& rows,
                                  std::chrono::steady_clock::time_point end) {
    std::vector<Published> seen;
    frameshare::Reader reader;
    while (!reader.open(name)) {
        if (std::chrono::steady_clock::now() > end) return seen;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the program is still starting
    }
    frameshare::Frame frame;
    uint64_t last = reader.frameCount();  // frames from before the window are not counted
    while (std::chrono::steady_clock::now() < end) {
        const auto status = reader.waitForFrame(last, std::chrono::milliseconds(100), frame);
        if (status == frameshare::Reader::Status::serverGone) break;
        if (status != frameshare::Reader::Status::frame) continue;
        last = frame.frameNumber;
        const bool whole = frame.pixels.size() >= rows.rowBytes();
        seen.push_back({frame.frameNumber, frame.timestampNs, whole ? rows.identify(frame.pixels.data()) : -1});
    }
    return seen;
}

void report(int camera, const std::vector<Published>& seen, const SentFrames& sent) {
    std::printf("camera %d:", camera + 1);
    if (seen.size() < 2) {
        std::printf(" fewer than two frames published in the window\n");
        return;
    }
    // Each picture is the newest frame with its pattern number sent before it was published.
    std::vector<double> latencyMs;
    std::vector<int64_t> frames;
    int unidentified = 0;
    for (const Published& p : seen) {
        const int64_t match = matchSent(sent, p.patternFrame, p.publishedNs);
        if (match < 0) {
            ++unidentified;
            continue;
        }
        frames.push_back(match);
        latencyMs.push_back(double(p.publishedNs - sent.at(uint64_t(match))) / 1e6);
    }
    if (frames.size() < 2) {
        std::printf(" %zu pictures, %d unidentified\n", seen.size(), unidentified);
        return;
    }
    int repeated = 0;
    for (size_t i = 1; i < frames.size(); ++i) repeated += frames[i] <= frames[i - 1];
    // Between the first and last picture seen: every frame the camera sent, every
    // frame the server published (by its own count, including any this reader
    // missed), and the difference, which the loop skipped because a newer frame
    // had arrived by the time it took one.
    const int64_t cameraFrames = frames.back() - frames.front() + 1;
    const int64_t published = int64_t(seen.back().serverFrame - seen.front().serverFrame + 1);
    const int64_t missedByReader = published - int64_t(seen.size());
    std::printf(
        "\n  camera frames sent %lld, published %lld (%.1f%%), skipped by the loop %lld, seen here %zu"
        " (missed by this reader %lld, unidentified %d, repeated %d)\n",
        static_cast<long long>(cameraFrames), static_cast<long long>(published),
        100.0 * double(published) / double(cameraFrames), static_cast<long long>(cameraFrames - published),
        seen.size(), static_cast<long long>(missedByReader), unidentified, repeated);
    std::printf("  latency sent -> readable: min %.2f ms, median %.2f ms, p95 %.2f ms, max %.2f ms (%zu frames)\n",
                percentile(latencyMs, 0), percentile(latencyMs, 0.5), percentile(latencyMs, 0.95),
                percentile(latencyMs, 1), latencyMs.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: bench_frame_latency EMULATOR_LOG CAMERAS WIDTH SECONDS\n");
        return 2;
    }
    const std::string logPath = argv[1];
    const int cameras = std::atoi(argv[2]);
    const unsigned width = unsigned(std::atoi(argv[3]));
    const double seconds = std::atof(argv[4]);
    if (cameras < 1 || width < 2 || seconds <= 0) {
        std::fprintf(stderr, "bench_frame_latency: CAMERAS >= 1, WIDTH >= 2 and SECONDS > 0\n");
        return 2;
    }
    const PatternTopRows rows(width);
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    auto seen = std::vector<std::vector<Published>>(size_t(cameras));
    std::vector<std::thread> readers;
    for (int c = 0; c < cameras; ++c)
        readers.emplace_back([&, c] { seen[size_t(c)] = readServer("Camera " + std::to_string(c + 1) + " Output", rows, end); });
    for (auto& t : readers) t.join();
    const auto sent = readSentFrames(logPath, cameras);
    for (int c = 0; c < cameras; ++c) report(c, seen[size_t(c)], sent[size_t(c)]);
    return 0;
}
