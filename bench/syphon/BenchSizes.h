#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

// The two sizes that matter: the camera's 640x480 and the textures' default 1920x1080.
inline void frameSizes(benchmark::internal::Benchmark* b) {
    b->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
}

inline std::string benchServerName(const char* what) {
    return "eyeshare bench " + std::to_string(getpid()) + " " + what;
}

// The console table, then per size each benchmark's CPU time as a ratio to
// the anchor of the same size (the benchmark whose name starts "BM_Anchor")
// and as a share of one frame at 60 per second (16.7 ms).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            const std::string name = run.benchmark_name();
            const std::string size = name.substr(name.find('/'));
            const double seconds = run.GetAdjustedCPUTime() * multiplier(run.time_unit);
            if (name.rfind("BM_Anchor", 0) == 0) anchors[size] = seconds;
            results.push_back({name, size, seconds});
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-36s %12s %16s\n", "benchmark (CPU time)", "x anchor", "% of 16.7 ms");
        for (const auto& r : results) {
            const auto anchor = anchors.find(r.size);
            std::printf("%-36s %12.2f %15.2f%%\n", r.name.c_str(),
                        anchor == anchors.end() ? 0.0 : r.seconds / anchor->second, r.seconds * 60.0 * 100.0);
        }
    }

private:
    static double multiplier(benchmark::TimeUnit unit) {
        switch (unit) {
            case benchmark::kNanosecond: return 1e-9;
            case benchmark::kMicrosecond: return 1e-6;
            case benchmark::kMillisecond: return 1e-3;
            default: return 1.0;
        }
    }
    struct Result {
        std::string name, size;
        double seconds;
    };
    std::map<std::string, double> anchors;
    std::vector<Result> results;
};

inline void runWithRatios(int* argc, char** argv) {
    benchmark::Initialize(argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
}
