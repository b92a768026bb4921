/*
 * Times how long one RGBA frame takes to go into a frame server and to come back out, next to a
 * plain memcpy of the same number of bytes. Each benchmark prepares its picture, and any writer or
 * reader it needs, before the timed loop, so set-up stays out of the figures. The memcpy result is
 * the anchor that the reporter divides the results of the same size by.
 */
#include <cstring>
#include <vector>

#include "BenchSizes.h"
#include "FrameShareReader.h"
#include "FrameShareWriter.h"

namespace {

std::vector<uint8_t> picture(int width, int height) {
    std::vector<uint8_t> p(static_cast<size_t>(width) * height * 4);
    // The product is cut to a byte, so the pattern wraps: byte 36 is 252 and byte 37 is 259 - 256
    // = 3.
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 7);
    return p;
}

void BM_Anchor_memcpy(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const auto source = picture(width, height);
    std::vector<uint8_t> target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        // Makes the compiler treat the copied bytes as read; without it the memcpy could be
        // dropped as having no effect.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_Anchor_memcpy)->Apply(frameSizes);

void BM_PublishPixels(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const auto source = picture(width, height);
    frameshare::Writer writer;
    std::string error;
    if (!writer.create(benchServerName("publish"), error)) return state.SkipWithError(error.c_str());
    for (auto _ : state) writer.publish(source.data(), width, height, width * 4, true);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_PublishPixels)->Apply(frameSizes);

void BM_ReaderCopyNewest(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const auto source = picture(width, height);
    const std::string name = benchServerName("read");
    frameshare::Writer writer;
    std::string error;
    if (!writer.create(name, error)) return state.SkipWithError(error.c_str());
    // One publish before the loop is enough, because the loop asks for the same newest frame again
    // on each pass.
    writer.publish(source.data(), width, height, width * 4, true);
    frameshare::Reader reader;
    if (!reader.open(name)) return state.SkipWithError("cannot open the server");
    frameshare::Frame frame;
    for (auto _ : state) benchmark::DoNotOptimize(reader.copyNewest(frame));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_ReaderCopyNewest)->Apply(frameSizes);

}  // namespace

int main(int argc, char** argv) {
    runWithRatios(&argc, argv);
    return 0;
}
