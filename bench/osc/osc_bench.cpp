// OSC costs of the frame loop: messages taken in per second through the real
// receiver (socket, thread, decoding, queue) as the frame loop drains it, and
// the outbound state of one camera per frame (ten immediate bundles, one
// datagram each). Anchors measured in the same run: sendto of the same
// datagrams on a bare socket, and the bare decoding of one datagram.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "ofLog.h"
#include "ofxOscMessage.h"
#include "ofxOscPacketCodec.h"
#include "ofxOscReceiver.h"
#include "ofxOscSender.h"

namespace {

const char* const kLeaves[] = {"draw", "gain", "exposure", "sharpness", "brightness",
                               "contrast", "hue", "blueBalance", "redBalance", "autoGain"};

// A UDP socket bound to a free loopback port, read by nobody but the kernel's buffer.
struct Sink {
    Sink() {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        socklen_t n = sizeof(a);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        address = a;
    }
    ~Sink() { close(fd); }
    void drain() {
        char buffer[2048];
        while (recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT) > 0) {
        }
    }
    int fd;
    sockaddr_in address;
};

std::vector<std::string> stateDatagrams() {
    std::vector<std::string> out;
    for (const char* leaf : kLeaves) {
        ofxOscMessage m(std::string("/1/") + leaf);
        m.addIntArg(128);
        char buffer[256];
        const size_t n = ofxOscPacketCodec::encode(m, true, buffer, sizeof(buffer));
        out.emplace_back(buffer, n);
    }
    return out;
}

void BM_AnchorStateSendto(benchmark::State& state) {
    Sink sink;
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const auto datagrams = stateDatagrams();
    for (auto _ : state) {
        for (const auto& d : datagrams)
            sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&sink.address), sizeof(sink.address));
        state.PauseTiming();
        sink.drain();
        state.ResumeTiming();
    }
    close(fd);
}
BENCHMARK(BM_AnchorStateSendto)->Unit(benchmark::kMicrosecond);

void BM_StateOfOneCamera(benchmark::State& state) {
    Sink sink;
    ofxOscSender sender;
    sender.setup("127.0.0.1", ntohs(sink.address.sin_port), true);
    for (auto _ : state) {
        for (const char* leaf : kLeaves) {
            ofxOscMessage m(std::string("/1/") + leaf);
            m.addIntArg(128);
            sender.sendMessage(m, true);
        }
        state.PauseTiming();
        sink.drain();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StateOfOneCamera)->Unit(benchmark::kMicrosecond);

void BM_AnchorDecodeOne(benchmark::State& state) {
    const std::string d = stateDatagrams()[1];
    std::vector<ofxOscMessage> out;
    for (auto _ : state) {
        out.clear();
        ofxOscPacketCodec::decode(d.data(), d.size(), out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AnchorDecodeOne);

// Datagrams sent in batches below the receiver's bound, then drained as the
// frame loop does; items are messages handled.
void BM_InboundThroughReceiver(benchmark::State& state) {
    ofSetLogLevel(OF_LOG_ERROR);
    ofxOscReceiver receiver;
    receiver.setup(0, true);
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(receiver.getPort()));
    const std::string d = stateDatagrams()[1];
    const int batch = 256;
    int64_t handled = 0;
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        int got = 0;
        ofxOscMessage m;
        while (got < batch) {
            if (receiver.getNextMessage(m)) {
                benchmark::DoNotOptimize(m.getArgAsInt32(0));
                ++got;
            }
            if (receiver.getDroppedCount() > 0) break;  // never expected below the bound
        }
        handled += got;
    }
    state.SetItemsProcessed(handled);
    close(fd);
}
BENCHMARK(BM_InboundThroughReceiver)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
