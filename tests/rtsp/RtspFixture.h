#pragma once
// The real application among emulated cameras with its RTSP server on a
// loopback port, and real receivers run as other programs would run them:
// GStreamer's rtspsrc (rtsp_reader.py), ffmpeg and OpenCV.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "AppFixture.h"
#include "ChildProcess.h"
#include "LogCapture.h"

namespace rtspTest {

constexpr unsigned kWidth = 320, kHeight = 240;

// A socket of `type` bound to a loopback port of the system's choosing,
// and that port.
inline int boundToFreePort(int type, int& port) {
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
    return fd;
}

// A port nobody listens on now, for the server to take.
inline int freePort() {
    int port = 0;
    close(boundToFreePort(SOCK_STREAM, port));
    return port;
}

// A connection to 127.0.0.1:port whose every wait ends within two seconds;
// -1 when nothing accepts it.
inline int connectTo(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    timeval wait{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    return fd;
}

inline bool listening(int port) {
    const int fd = connectTo(port);
    if (fd >= 0) close(fd);
    return fd >= 0;
}

// Sends a request and returns what came back first ("" when nothing did).
inline std::string ask(int fd, const std::string& request) {
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char answer[2048];
    const ssize_t got = recv(fd, answer, sizeof answer - 1, 0);
    return got > 0 ? std::string(answer, size_t(got)) : "";
}

inline std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The emulator frame whose first luma byte is `y0` (it is 3k there, and 3 has
// an inverse, 171, modulo 256).
inline uint32_t patternIndexOf(uint8_t y0) { return uint32_t(171u * y0) & 255u; }

inline std::vector<uint8_t> patternYuyv(uint32_t k) {
    std::vector<uint8_t> yuv(2 * kWidth * kHeight);
    pseye_emu::pattern_frame(kWidth, kHeight, k, false, false, yuv.data());
    return yuv;
}

// The first process whose parent is `parent`, or -1.
inline pid_t childOf(pid_t parent) {
    DIR* proc = opendir("/proc");
    if (!proc) return -1;
    pid_t found = -1;
    while (dirent* e = readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t name = line.rfind(')');
        if (name == std::string::npos) continue;
        std::istringstream fields(line.substr(name + 2));
        char state = 0;
        int ppid = 0;
        if (fields >> state >> ppid && ppid == parent) {
            found = std::atoi(e->d_name);
            break;
        }
    }
    closedir(proc);
    return found;
}

// GStreamer's rtspsrc in a program of its own (without the emulator's
// preload library), reading `frames` frames into `out` and each frame's
// sender capture time into `out`.times; with `rtp`, the first RTP packet of
// each frame, undecoded (its RTP time instead of its size), and the SDP's
// media clock into `out`.sdp.
class RtspReader {
public:
    RtspReader(const std::string& url, int frames, const std::string& out, bool raw, const std::string& user = "",
               const std::string& password = "", int timeoutSeconds = 40, bool rtp = false)
        : out(out) {
        std::vector<std::string> argv = {"env", "-u", "LD_PRELOAD", "timeout", std::to_string(timeoutSeconds + 20),
                                         "/usr/bin/python3", EYESHARE_RTSP_READER, url, std::to_string(frames), out,
                                         "--timeout", std::to_string(timeoutSeconds)};
        if (raw) argv.push_back("--raw");
        if (rtp) argv.push_back("--rtp");
        if (!user.empty()) argv.insert(argv.end(), {"--user", user, "--password", password});
        process = std::make_unique<ChildProcess>(argv);
    }
    // True when it read all its frames in time.
    bool finish() { return process->wait(std::chrono::seconds(90)) == 0; }
    std::string log() { return process->output(); }
    std::string bytes() const { return fileText(out); }
    // Frames written so far.
    int framesRead() const {
        std::ifstream in(out + ".times");
        return int(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
    }
    // Each frame's sender capture time (ns since the Unix epoch; -1: none yet).
    std::vector<int64_t> captureTimes() const {
        std::istringstream in(fileText(out + ".times"));
        std::vector<int64_t> times;
        int64_t t = 0, arrived = 0;
        size_t size = 0;
        while (in >> t >> size >> arrived) times.push_back(t);
        return times;
    }
    // With `rtp`: each frame's sender capture time and RTP time.
    std::vector<std::pair<int64_t, uint32_t>> rtpTimes() const {
        std::istringstream in(fileText(out + ".times"));
        std::vector<std::pair<int64_t, uint32_t>> times;
        int64_t t = 0, arrived = 0;
        uint32_t rtp = 0;
        while (in >> t >> rtp >> arrived) times.emplace_back(t, rtp);
        return times;
    }
    std::string mediaClock() const { return fileText(out + ".sdp"); }
    ChildProcess& child() { return *process; }
    // Signals the reader itself: the child runs it under timeout(1), which
    // passes no stop on.
    void signalReader(int number) {
        const pid_t reader = childOf(process->processId());
        if (reader > 0) kill(reader, number);
    }

private:
    std::string out;
    std::unique_ptr<ChildProcess> process;
};

// Each whole YUY2 frame read is an emulator frame, byte for byte: their
// pattern indices, or a failure for the first that is not.
inline std::vector<uint32_t> exactFrames(const std::string& bytes, std::string& problem) {
    const size_t frameBytes = size_t(kWidth) * kHeight * 2;
    std::vector<uint32_t> found;
    for (size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes) {
        const auto* frame = reinterpret_cast<const uint8_t*>(bytes.data() + at);
        const uint32_t k = patternIndexOf(frame[0]);
        if (std::memcmp(frame, patternYuyv(k).data(), frameBytes) != 0) {
            problem = "frame " + std::to_string(found.size()) + " is not emulator frame " + std::to_string(k);
            return found;
        }
        found.push_back(k);
    }
    if (bytes.size() % frameBytes) problem = "a partial frame at the end";
    return found;
}

// Whether the reader read all its frames in time, each an emulator frame
// byte for byte (raw readers).
inline testing::AssertionResult readExactFrames(RtspReader& reader, size_t frames) {
    if (!reader.finish()) return testing::AssertionFailure() << reader.log();
    std::string problem;
    const size_t exact = exactFrames(reader.bytes(), problem).size();
    if (exact != frames) return testing::AssertionFailure() << exact << " exact frames of " << frames << ": " << problem;
    return testing::AssertionSuccess();
}

}  // namespace rtspTest

class RtspAppTest : public AppTest {
protected:
    // The program without a window, its server on a free loopback port, or
    // with `keys` given, on what they say.
    ObservedApp& start(int cameras, const std::string& extraKeys = "") {
        port = rtspTest::freePort();
        const std::string rtsp = extraKeys.find("<RTSP>") == std::string::npos
                                     ? "<RTSP>127.0.0.1:" + std::to_string(port) + "</RTSP>\n"
                                     : "";
        writeSettings(keys(rtspTest::kWidth, rtspTest::kHeight, 0, 0) + rtsp + extraKeys);
        return launch(cameras, {}, false);
    }

    std::string url(const std::string& path) const {
        return "rtsp://127.0.0.1:" + std::to_string(port) + path;
    }
    std::string file(const std::string& name) const { return (dataDir / name).string(); }

    // Steps the program until done() holds (re-plugged cameras are set up
    // again by its loop).
    bool waitStepping(const std::function<bool()>& done, double seconds = 60) { return stepUntil(done, seconds); }

    // The frame server of a camera keeps getting frames: `frames` more.
    bool frameServerRuns(const std::string& name, uint64_t frames = 30) {
        frameshare::Reader server;
        if (!openOwn(server, name)) return false;
        const uint64_t before = server.frameCount();
        return waitStepping([&] { return server.frameCount() >= before + frames; }, 30);
    }

    LogCapture logs;
    int port = 0;
};
