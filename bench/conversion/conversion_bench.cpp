// Speed of the YUYV to RGBA conversion on one 640x480 frame, against the
// memory floor (read 614,400 bytes, write 1,228,800) and libyuv, all measured
// in the same run. Columns x_floor and x_libyuv are CPU-time ratios: each
// benchmark's time over the floor's and over libyuv's single pass. CPU time,
// not wall time, because the machine is shared and wall time counts the
// periods this process waited for a core.
//
//   build/bin/bench_conversion --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// The same source is the arm64 benchmark (NEON against libyuv's NEON code);
// kernels this CPU cannot run are left out.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "YuyvConversion.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr size_t kYuvBytes = 2 * kWidth * kHeight;
constexpr size_t kRgbaBytes = 4 * kWidth * kHeight;

struct Buffers {
    std::vector<uint8_t> yuv = std::vector<uint8_t>(kYuvBytes);
    std::vector<uint8_t> rgba = std::vector<uint8_t>(kRgbaBytes);
    Buffers() {
        std::mt19937 rng(1);
        for (auto& b : yuv) b = static_cast<uint8_t>(rng());
    }
};

Buffers& buffers() {
    static Buffers b;
    return b;
}

template <class Convert>
void run(benchmark::State& state, Convert convert) {
    auto& b = buffers();
    for (auto _ : state) {
        convert(b.yuv.data(), b.rgba.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (kYuvBytes + kRgbaBytes));
}

// Each 64 input bytes read once and stored twice: the traffic of the
// conversion with none of its arithmetic.
void BM_MemoryFloor(benchmark::State& state) {
    run(state, [](const uint8_t* in, uint8_t* out) {
        for (size_t i = 0; i < kYuvBytes; i += 64) {
            uint8_t chunk[64];
            std::memcpy(chunk, in + i, 64);
            std::memcpy(out + 2 * i, chunk, 64);
            std::memcpy(out + 2 * i + 64, chunk, 64);
        }
    });
}

void BM_LibyuvSinglePass(benchmark::State& state) {  // B G R A in memory
    run(state, [](const uint8_t* in, uint8_t* out) { libyuv::YUY2ToARGB(in, 2 * kWidth, out, 4 * kWidth, kWidth, kHeight); });
}

void BM_LibyuvInOurByteOrder(benchmark::State& state) {  // R G B A, row by row so the swap hits L1
    run(state, [](const uint8_t* in, uint8_t* out) {
        for (int row = 0; row < kHeight; ++row) {
            uint8_t* line = out + 4 * kWidth * row;
            libyuv::YUY2ToARGB(in + 2 * kWidth * row, 2 * kWidth, line, 4 * kWidth, kWidth, 1);
            libyuv::ARGBToABGR(line, 4 * kWidth, line, 4 * kWidth, kWidth, 1);
        }
    });
}

void BM_Reference(benchmark::State& state) {
    run(state, [](const uint8_t* in, uint8_t* out) { yuyv::yuv422_to_rgba_reference(in, 2 * kWidth, out, kWidth, kHeight); });
}

void BM_Kernel(benchmark::State& state, yuyv::Kernel kernel) {
    run(state, [kernel](const uint8_t* in, uint8_t* out) { yuyv::convertWith(kernel, in, 2 * kWidth, out, kWidth, kHeight); });
}

// Adds the ratio columns; the floor and libyuv are registered first, so
// they are known when the others are reported. With repetitions, each
// statistic (mean, median, min...) is compared with the same statistic.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> withRatios = runs;
        for (auto& r : withRatios) {
            if (r.error_occurred) continue;
            const std::string& run = r.run_name.function_name;
            const std::string statistic = r.run_type == Run::RT_Aggregate ? r.aggregate_name : "";
            const double t = r.GetAdjustedCPUTime();
            if (run == "BM_MemoryFloor") floor[statistic] = t;
            if (run == "BM_LibyuvSinglePass") libyuv[statistic] = t;
            if (floor.count(statistic)) r.counters["x_floor"] = t / floor[statistic];
            if (libyuv.count(statistic)) r.counters["x_libyuv"] = t / libyuv[statistic];
        }
        ConsoleReporter::ReportRuns(withRatios);
    }

private:
    std::map<std::string, double> floor, libyuv;
};

// On a shared machine the fastest repetition is the best estimate of the
// code's own cost: run with --benchmark_repetitions=N to get it.
void addMinimum(benchmark::internal::Benchmark* b) {
    b->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

// The CPU the ratios were measured on: x86 names its model; arm64 kernels
// give the implementer and part numbers instead (or a board name).
std::string cpuName() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::map<std::string, std::string> fields;
    for (std::string line; std::getline(cpuinfo, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        key.erase(key.find_last_not_of(" \t") + 1);
        const auto start = line.find_first_not_of(" \t", colon + 1);
        if (!fields.count(key)) fields[key] = start == std::string::npos ? "" : line.substr(start);
    }
    if (fields.count("model name")) return fields["model name"];
    if (fields.count("CPU part"))
        return "implementer " + fields["CPU implementer"] + ", part " + fields["CPU part"] +
               (fields.count("Hardware") ? ", " + fields["Hardware"] : "");
    return fields.count("Hardware") ? fields["Hardware"] : "unknown";
}

}  // namespace

int main(int argc, char** argv) {
    addMinimum(benchmark::RegisterBenchmark("BM_MemoryFloor", BM_MemoryFloor));
    addMinimum(benchmark::RegisterBenchmark("BM_LibyuvSinglePass", BM_LibyuvSinglePass));
    addMinimum(benchmark::RegisterBenchmark("BM_LibyuvInOurByteOrder", BM_LibyuvInOurByteOrder));
    addMinimum(benchmark::RegisterBenchmark("BM_Reference", BM_Reference));
    for (auto k : yuyv::kAllKernels)
        if (yuyv::kernelSupported(k))
            addMinimum(benchmark::RegisterBenchmark((std::string("BM_Kernel/") + yuyv::kernelName(k)).c_str(), BM_Kernel, k));
    benchmark::AddCustomContext("cpu", cpuName());
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
