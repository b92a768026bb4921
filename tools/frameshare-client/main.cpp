// frameshare-client: lists the frame servers on this machine or reads frames
// from one of them.
//
//   frameshare-client --list
//   frameshare-client --server NAME --frames N [--timeout S] [--save FILE]
//
// --list prints one line per live server: name, size, frames published,
// frames its source lost (a camera's damaged or skipped frames) and, when the
// server says, where its frames come from (a camera's "bus 1 port
// 2.3"), separated by tabs. --server waits for N frames newer than the server's
// newest when the client started, then prints how many arrived, the rate and
// the size, and saves the newest as PNG or PPM (by the file's extension).
// Exit codes: 0 done, 1 usage or saving failed, 2 no such server,
// 3 time ran out, 4 the server went away.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FrameShareReader.h"
#include "frameshare.h"
#include "ImageFile.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    bool list = false;
    std::string server;
    bool haveServer = false;
    long frames = 1;
    double timeoutSeconds = 10;
    std::string save;
};

int usage(const char* message) {
    std::fprintf(stderr, "frameshare-client: %s\n", message);
    std::fprintf(stderr,
                 "usage: frameshare-client --list\n"
                 "       frameshare-client --server NAME --frames N [--timeout SECONDS] [--save FILE.png|FILE.ppm]\n");
    return 1;
}

bool parse(int argc, char** argv, Options& options, std::string& problem) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        char* end = nullptr;
        if (arg == "--list") {
            options.list = true;
        } else if (arg == "--server" && hasValue) {
            options.server = argv[++i];
            options.haveServer = true;
        } else if (arg == "--frames" && hasValue) {
            options.frames = std::strtol(argv[++i], &end, 10);
            if (*end || options.frames < 1) return problem = "--frames needs a whole number of at least 1", false;
        } else if (arg == "--timeout" && hasValue) {
            options.timeoutSeconds = std::strtod(argv[++i], &end);
            if (*end || !(options.timeoutSeconds >= 0)) return problem = "--timeout needs a number of seconds", false;
        } else if (arg == "--save" && hasValue) {
            options.save = argv[++i];
        } else {
            return problem = "unknown or incomplete option " + arg, false;
        }
    }
    if (options.list == options.haveServer) return problem = "give either --list or --server NAME", false;
    return true;
}

int list() {
    for (const auto& server : frameshare::Reader::listServers())
        std::printf("%s\t%dx%d\t%llu frames\t%llu lost%s%s\n", server.name.c_str(), server.width, server.height,
                    static_cast<unsigned long long>(server.frameCount), static_cast<unsigned long long>(server.lost),
                    server.location.empty() ? "" : "\t", server.location.c_str());
    return 0;
}

int read(const Options& options) {
    frameshare::Reader reader;
    if (!reader.open(options.server)) {
        std::fprintf(stderr, "frameshare-client: no server named \"%s\" (%s)\n", options.server.c_str(),
                     fs_strerror(reader.lastStatus()));
        return 2;
    }
    const auto timeout = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.timeoutSeconds));
    const auto start = Clock::now();
    const auto deadline = start + timeout;
    uint64_t lastSeen = reader.frameCount();
    const uint64_t firstSeen = lastSeen;
    frameshare::Frame frame;
    long arrived = 0;
    auto status = frameshare::Reader::Status::frame;
    Clock::time_point firstArrival, lastArrival;
    while (arrived < options.frames) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        status = reader.waitForFrame(lastSeen, std::max(left, std::chrono::milliseconds(0)), frame);
        if (status != frameshare::Reader::Status::frame) break;
        lastArrival = Clock::now();
        if (arrived == 0) firstArrival = lastArrival;
        lastSeen = frame.frameNumber;
        ++arrived;
    }
    const double seconds = std::chrono::duration<double>(lastArrival - firstArrival).count();
    if (arrived > 0) {
        std::printf("frames: %ld\n", arrived);
        std::printf("published: %llu\n", static_cast<unsigned long long>(lastSeen - firstSeen));
        if (arrived > 1 && seconds > 0)
            std::printf("rate: %.2f fps\n", static_cast<double>(arrived - 1) / seconds);
        else
            std::printf("rate: -\n");
        std::printf("size: %dx%d\n", frame.width, frame.height);
        std::printf("flipped: %s\n", frame.flipped ? "yes" : "no");
    }
    if (status == frameshare::Reader::Status::serverGone) {
        std::fprintf(stderr, "frameshare-client: server \"%s\" went away after %ld of %ld frames\n",
                     options.server.c_str(), arrived, options.frames);
        return 4;
    }
    if (arrived < options.frames) {
        std::fprintf(stderr, "frameshare-client: timed out after %g s with %ld of %ld frames from \"%s\"\n",
                     options.timeoutSeconds, arrived, options.frames, options.server.c_str());
        return 3;
    }
    std::string error;
    if (!options.save.empty()) {
        if (!saveFrame(frame, options.save, error)) {
            std::fprintf(stderr, "frameshare-client: %s\n", error.c_str());
            return 1;
        }
        std::printf("saved: %s\n", options.save.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string problem;
    if (!parse(argc, argv, options, problem)) return usage(problem.c_str());
    return options.list ? list() : read(options);
}
