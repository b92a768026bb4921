// Frame assembly throughput against its anchor, a plain memcpy of the same
// payload bytes into the same rotating ring of 16 slots. Prints the ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "urb_desc.h"

using ps3eye::URBDesc;

namespace {

constexpr uint32_t kFrameSize = 640 * 2 * 480;
constexpr uint32_t kPayload = URBDesc::kPacketSize - URBDesc::kHeaderSize;

// A 640x480 frame as the camera sends it, cut into 16,384-byte transfers.
std::vector<std::vector<uint8_t>> cameraTransfers(uint32_t pts, uint8_t fid) {
    std::vector<uint8_t> stream;
    for (uint32_t offset = 0; offset < kFrameSize; offset += kPayload) {
        const uint32_t payload = std::min(kPayload, kFrameSize - offset);
        const bool last = offset + payload == kFrameSize;
        uint8_t header[12] = {12, uint8_t(0x04 | fid | (last ? 0x02 : 0)), uint8_t(pts), uint8_t(pts >> 8), 0, 0};
        stream.insert(stream.end(), header, header + 12);
        for (uint32_t i = 0; i < payload; ++i) stream.push_back(uint8_t(offset + i));
    }
    std::vector<std::vector<uint8_t>> transfers;
    for (size_t at = 0; at < stream.size(); at += URBDesc::kTransferSize)
        transfers.emplace_back(stream.begin() + at,
                               stream.begin() + std::min<size_t>(stream.size(), at + URBDesc::kTransferSize));
    return transfers;
}

void BM_PktScan(benchmark::State& state) {
    URBDesc urb;
    urb.frameSize = kFrameSize;
    // Touch the ring first, as the anchors' zeroed buffers are: page faults are
    // a cost of the first frames only, not of assembly.
    std::memset(urb.frameRing, 0, URBDesc::kRingBytes);
    // One frame sent again and again: its end-of-frame packet clears framePts,
    // so each repetition starts a new frame, and the source stays as small as
    // the anchors' source.
    const auto transfers = cameraTransfers(1, 0);
    uint64_t frames = 0;
    for (auto _ : state) {
        for (const auto& transfer : transfers)
            urb.pkt_scan(transfer.data(), static_cast<int>(transfer.size()));
        ++frames;
    }
    if (urb.framesPublished.load() != frames) state.SkipWithError("a frame was not published");
    state.SetBytesProcessed(int64_t(frames) * kFrameSize);
}

void BM_MemcpyAnchor(benchmark::State& state) {
    std::vector<uint8_t> payload(kFrameSize, 0x5a);
    std::vector<uint8_t> ring(URBDesc::kRingBytes);
    uint64_t frames = 0;
    for (auto _ : state) {
        std::memcpy(ring.data() + (frames % URBDesc::kSlotCount) * kFrameSize, payload.data(), kFrameSize);
        benchmark::ClobberMemory();
        ++frames;
    }
    state.SetBytesProcessed(int64_t(frames) * kFrameSize);
}

// The same copies as pkt_scan makes, packet by packet, without any parsing:
// separates the cost of the state machine from the cost of copying in pieces.
void BM_MemcpyPerPacket(benchmark::State& state) {
    const auto transfers = cameraTransfers(1, 0);
    std::vector<uint8_t> ring(URBDesc::kRingBytes);
    uint64_t frames = 0;
    for (auto _ : state) {
        uint8_t* out = ring.data() + (frames % URBDesc::kSlotCount) * kFrameSize;
        for (const auto& transfer : transfers) {
            for (size_t at = 0; at < transfer.size(); at += URBDesc::kPacketSize) {
                const size_t n = std::min<size_t>(URBDesc::kPacketSize, transfer.size() - at) - URBDesc::kHeaderSize;
                std::memcpy(out, transfer.data() + at + URBDesc::kHeaderSize, n);
                out += n;
            }
        }
        benchmark::ClobberMemory();
        ++frames;
    }
    state.SetBytesProcessed(int64_t(frames) * kFrameSize);
}

BENCHMARK(BM_MemcpyAnchor);
BENCHMARK(BM_MemcpyPerPacket);
BENCHMARK(BM_PktScan);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // With repetitions, compare medians; otherwise the single runs.
        for (const auto& run : runs) {
            if (!run.aggregate_name.empty() && run.aggregate_name != "median") continue;
            auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end()) rates[run.run_name.function_name] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double scan = rates["BM_PktScan"];
        for (const char* anchor : {"BM_MemcpyAnchor", "BM_MemcpyPerPacket"})
            if (scan > 0 && rates[anchor] > 0)
                std::printf("pkt_scan / %s throughput: %.3f (%.2f GB/s vs %.2f GB/s)\n", anchor, scan / rates[anchor],
                            scan / 1e9, rates[anchor] / 1e9);
    }

private:
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
