// Each camera over RTSP, read by real receivers on loopback among emulated
// cameras: what they see, when each frame was captured, several clients and
// a camera that goes and comes back, and what the server does with requests
// it must refuse.
#include <sys/stat.h>

#include <cmath>
#include <map>
#include <thread>

#include "DrillReport.h"
#include "frameshare.h"
#include "FrameCheck.h"
#include "HostilePeers.h"
#include "RtspFixture.h"

using namespace std::chrono_literals;
using namespace rtspTest;

namespace {

// What the program may grow by while a raw 320 x 240 reader is stopped:
// about 2 s of the stream (9.2 MB a second) until it is dropped, and the
// kernel's socket buffers, with room; the library alone would keep 10 s.
constexpr long kStoppedReaderBoundKb = 48 * 1024;
// AddressSanitizer keeps freed memory aside for a while (its quarantine):
// there, resident memory tells nothing of what the program still holds.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentMemoryTells = false;
#else
constexpr bool kResidentMemoryTells = true;
#endif

// The luma PSNR of a decoded frame's luma plane against the emulator frame it shows
// best (the decoder may show any frame of the 256).
double bestLumaPsnr(const uint8_t* luma) {
    double best = 0;
    for (uint32_t k = 0; k < 256; ++k) {
        const std::vector<uint8_t> yuv = patternYuyv(k);
        double squares = 0;
        for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i) {
            const double d = double(luma[i]) - yuv[2 * i];
            squares += d * d;
        }
        const double mse = squares / (double(kWidth) * kHeight);
        best = std::max(best, mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse));
    }
    return best;
}

// What the program said about its RTSP server.
std::vector<std::string> rtspLines(const LogCapture& logs) {
    std::vector<std::string> lines;
    for (const auto& e : logs.entries())
        if (e.message.rfind("RTSP: ", 0) == 0) lines.push_back(e.message);
    return lines;
}

}  // namespace

TEST_F(RtspAppTest, RealReadersSeeEachCamera) {
    start(2);
    const std::vector<std::string> lines = rtspLines(logs);
    for (int cam = 1; cam <= 2; ++cam) {
        const std::string at = url("/camera" + std::to_string(cam));
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            "RTSP: Camera " + std::to_string(cam) + " Output at " + at + " (H.264), " + at +
                                "/raw (exact YUYV)"),
                  lines.end());
    }

    // All three at once: GStreamer bit-exact on the raw mount, ffmpeg and
    // OpenCV decoding H.264.
    RtspReader raw(url("/camera2/raw"), 30, file("raw.yuy2"), true);
    ChildProcess ffmpeg({"env", "-u", "LD_PRELOAD", "timeout", "60", "ffmpeg", "-hide_banner", "-loglevel", "error",
                         "-rtsp_transport", "tcp", "-i", url("/camera2"), "-frames:v", "60", "-f", "rawvideo",
                         "-pix_fmt", "yuv420p", "-y", file("h264.yuv")});
    ChildProcess opencv({"env", "-u", "LD_PRELOAD", "OPENCV_FFMPEG_CAPTURE_OPTIONS=rtsp_transport;tcp", "timeout",
                         "60", "/usr/bin/python3", "-c",
                         "import cv2, sys\n"
                         "c = cv2.VideoCapture(sys.argv[1], cv2.CAP_FFMPEG)\n"
                         "for _ in range(10):\n"
                         "    ok, f = c.read()\n"
                         "    if not ok: sys.exit('no frame')\n"
                         "print('shape', f.shape, 'mean', int(f.mean()))\n",
                         url("/camera1")});

    ASSERT_TRUE(raw.finish()) << raw.log();
    std::string problem;
    const std::vector<uint32_t> frames = exactFrames(raw.bytes(), problem);
    EXPECT_EQ(frames.size(), 30u) << problem;

    ASSERT_EQ(ffmpeg.wait(60s), 0) << ffmpeg.output();
    // The luma plane of each frame as decoded, untouched (a grey output
    // would stretch the video range).
    const std::string decoded = fileText(file("h264.yuv"));
    const size_t frameBytes = size_t(kWidth) * kHeight * 3 / 2;
    ASSERT_EQ(decoded.size(), 60 * frameBytes);
    // The last frame: the receiver has had its key frame, the encoder has settled.
    const double psnr = bestLumaPsnr(reinterpret_cast<const uint8_t*>(decoded.data()) + 59 * frameBytes);
    EXPECT_GE(psnr, 35.0);

    ASSERT_EQ(opencv.wait(60s), 0) << opencv.output();
    EXPECT_NE(opencv.output().find("shape (240, 320, 3)"), std::string::npos) << opencv.output();
}

// A receiver's reference timestamps (the sender's reports, followed) are
// each frame's capture time on the sender's wall clock: the capture time the
// frame server gives for the same frame.
TEST_F(RtspAppTest, EachFrameCarriesItsCaptureTime) {
    start(2);
    // The frame server's frames, by pattern index, with their wall-clock time.
    std::map<uint32_t, std::vector<int64_t>> published;
    std::map<std::vector<uint8_t>, uint32_t> indexOfRow;
    for (uint32_t k = 0; k < 256; ++k) {
        const std::vector<uint8_t> row = expectedRgba(kWidth, 1, k);
        indexOfRow[std::vector<uint8_t>(row.begin(), row.begin() + 64)] = k;
    }
    std::atomic<bool> reading{true}, opened{false};
    std::thread serverReader([&] {
        frameshare::Reader server;
        if (!openOwn(server, "Camera 2 Output")) return;
        opened = true;
        frameshare::Frame frame;
        uint64_t last = 0;
        while (reading) {
            if (server.waitForFrame(last, 200ms, frame) != frameshare::Reader::Status::frame) continue;
            last = frame.frameNumber;
            auto it = indexOfRow.find(std::vector<uint8_t>(frame.pixels.begin(), frame.pixels.begin() + 64));
            if (it != indexOfRow.end()) published[it->second].push_back(int64_t(frame.captureRealtimeNs));
        }
    });
    // Sender reports come every few seconds: frames before the first have no time.
    RtspReader reader(url("/camera2/raw"), 420, file("timed.yuy2"), true);
    const bool finished = reader.finish();
    reading = false;
    serverReader.join();
    ASSERT_TRUE(finished) << reader.log();
    ASSERT_TRUE(opened) << "the frame server \"Camera 2 Output\" is another program's";

    std::string problem;
    const std::vector<uint32_t> frames = exactFrames(reader.bytes(), problem);
    ASSERT_EQ(frames.size(), 420u) << problem;
    const std::vector<int64_t> times = reader.captureTimes();
    ASSERT_EQ(times.size(), frames.size());
    int timed = 0, matched = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (times[i] < 0) continue;
        ++timed;
        // The capture of the same pattern frame nearest to the receiver's time.
        int64_t nearest = INT64_MAX;
        for (int64_t at : published[frames[i]])
            if (std::llabs(at - times[i]) < std::llabs(nearest)) nearest = at - times[i];
        // The pattern repeats every 256 frames: a capture over 2 s away is the
        // same picture at another time, and the frame itself was not read.
        if (nearest == INT64_MAX || std::llabs(nearest) > 2000000000) continue;
        ++matched;
        EXPECT_LE(std::llabs(nearest), 1000000) << "frame " << i << ": the receiver's capture time is "
                                                << nearest / 1e6 << " ms from the frame server's";
    }
    EXPECT_GE(timed, 100);
    EXPECT_GE(matched, timed / 2);
}

// Every frame a receiver reads carries its capture time, from the first:
// the payloaders date each frame in an RFC 6051 header extension, where the
// sender reports (until then the only dates) come a few seconds into a stream.
TEST_F(RtspAppTest, EveryFrameIsDatedFromTheFirst) {
    start(1);
    for (bool raw : {true, false}) {
        SCOPED_TRACE(raw ? "raw" : "H.264");
        RtspReader reader(url(raw ? "/camera1/raw" : "/camera1"), 30, file("dated"), raw);
        ASSERT_TRUE(reader.finish()) << reader.log();
        const std::vector<int64_t> times = reader.captureTimes();
        ASSERT_EQ(times.size(), 30u);
        for (size_t i = 0; i < times.size(); ++i) EXPECT_GE(times[i], 0) << "frame " << i << " has no capture time";
    }
}

// Each client's SDP says how RTP time follows the capture time, exactly:
// a=mediaclk:direct=OFFSET, a frame's RTP time being its capture time in
// 90 kHz ticks since the NTP epoch plus OFFSET, modulo 2^32. Eight clients
// set up together on mounts nobody watched, each first in turn or at once.
TEST_F(RtspAppTest, TheSdpMediaClockIsExactForEveryClient) {
    start(1);
    constexpr int kTogether = 8;
    std::vector<std::unique_ptr<RtspReader>> readers;
    for (int i = 0; i < kTogether; ++i)
        readers.push_back(std::make_unique<RtspReader>(url(i % 2 ? "/camera1/raw" : "/camera1"), 20,
                                                       file("clock" + std::to_string(i)), false, "", "", 40, true));
    for (int i = 0; i < kTogether; ++i) {
        SCOPED_TRACE(i);
        RtspReader& reader = *readers[size_t(i)];
        ASSERT_TRUE(reader.finish()) << reader.log();
        const std::string clock = reader.mediaClock();
        ASSERT_EQ(clock.rfind("direct=", 0), 0u) << clock;
        const uint32_t offset = uint32_t(std::stoull(clock.substr(7)));
        int dated = 0;
        for (const auto& [captured, rtp] : reader.rtpTimes()) {
            if (captured < 0) continue;
            ++dated;
            const uint64_t ntp = uint64_t(captured) + 2208988800ull * 1000000000ull;
            const uint32_t ticks = uint32_t(ntp / 1000000000ull * 90000ull + ntp % 1000000000ull * 90000ull / 1000000000ull);
            EXPECT_LE(std::abs(int32_t(rtp - (ticks + offset))), 1) << "RTP time " << rtp << ", capture " << captured;
        }
        EXPECT_EQ(dated, 20);
    }
}

// libframeshare's remote reader (fs_open_url) on the raw mount: each frame
// the camera's RGBA byte for byte as its frame server publishes it, dated
// from the first, on this machine's clocks too (loopback); one fs_wait_any
// on it and a local server wakes for either; what it answers for URLs it
// cannot read.
TEST_F(RtspAppTest, LibframeshareReadsTheRawMountExactly) {
    start(2);
    std::map<std::vector<uint8_t>, uint32_t> indexOfRow;
    for (uint32_t k = 0; k < 256; ++k) {
        const std::vector<uint8_t> row = expectedRgba(kWidth, 1, k);
        indexOfRow[std::vector<uint8_t>(row.begin(), row.begin() + 64)] = k;
    }
    fs_reader* remote = nullptr;
    ASSERT_EQ(fs_open_url(url("/camera1/raw").c_str(), 10000, &remote), FS_OK);
    EXPECT_STREQ(fs_name(remote), url("/camera1/raw").c_str());
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
    uint64_t lastNumber = 0;
    for (int i = 0; i < 30; ++i) {
        SCOPED_TRACE(i);
        fs_frame frame{};
        ASSERT_EQ(fs_read(remote, 5000, pixels.data(), pixels.size(), &frame), FS_OK);
        ASSERT_EQ(frame.width, kWidth);
        ASSERT_EQ(frame.height, kHeight);
        const auto found = indexOfRow.find(std::vector<uint8_t>(pixels.begin(), pixels.begin() + 64));
        ASSERT_NE(found, indexOfRow.end()) << "not an emulator frame";
        EXPECT_EQ(pixels, expectedRgba(kWidth, kHeight, found->second));
        EXPECT_GT(frame.capture_realtime_ns, 0u);
        EXPECT_GT(frame.capture_ns, 0u);
        EXPECT_LE(frame.capture_ns, frame.publish_ns);
        EXPECT_GT(frame.number, lastNumber);
        lastNumber = frame.number;
    }
    EXPECT_EQ(fs_status_of(remote), FS_OK);

    fs_reader* local = nullptr;
    ASSERT_EQ(fs_open("Camera 2 Output", &local), FS_OK);
    ASSERT_EQ(fs_owner_pid(local), getpid());
    fs_reader* both[] = {local, remote};
    int ready[2] = {};
    bool remoteWoke = false;
    for (int i = 0; i < 100 && !remoteWoke; ++i) {
        ASSERT_GE(fs_wait_any(both, 2, 5000, ready), 1);
        for (int j = 0; j < 2; ++j)
            if (ready[j]) {
                EXPECT_EQ(fs_read(both[j], 0, pixels.data(), pixels.size(), nullptr), FS_OK);
            }
        remoteWoke = ready[1] == 1;
    }
    EXPECT_TRUE(remoteWoke);
    fs_close(local);
    fs_close(remote);

    struct Case {
        std::string url;
        int status;
    };
    for (const Case& c : std::vector<Case>{
             {url("/camera1"), FS_ERROR_UNSUPPORTED},  // H.264
             {url("/camera9/raw"), FS_ERROR_NOT_FOUND},
             {"rtsp://127.0.0.1:" + std::to_string(freePort()) + "/camera1/raw", FS_ERROR_UNREACHABLE},
             {"http://127.0.0.1:" + std::to_string(port) + "/camera1/raw", FS_ERROR_UNSUPPORTED},
             {"", FS_ERROR_INVALID},
         }) {
        SCOPED_TRACE(c.url);
        fs_reader* reader = reinterpret_cast<fs_reader*>(1);
        EXPECT_EQ(fs_open_url(c.url.c_str(), 10000, &reader), c.status) << fs_strerror(fs_open_url(c.url.c_str(), 10000, &reader));
        EXPECT_EQ(reader, nullptr);
    }
}

TEST_F(RtspAppTest, ClientsShareAMountLeaveAndComeBack) {
    ObservedApp& a = start(2);
    {
        RtspReader first(url("/camera1/raw"), 20, file("a.yuy2"), true);
        RtspReader second(url("/camera1/raw"), 20, file("b.yuy2"), true);
        ASSERT_TRUE(first.finish()) << first.log();
        ASSERT_TRUE(second.finish()) << second.log();
        for (RtspReader* r : {&first, &second}) {
            std::string problem;
            EXPECT_EQ(exactFrames(r->bytes(), problem).size(), 20u) << problem;
        }
    }
    // Gone, and back: a new pipeline after the last one ended.
    RtspReader again(url("/camera1/raw"), 20, file("again.yuy2"), true);
    ASSERT_TRUE(again.finish()) << again.log();
    std::string problem;
    EXPECT_EQ(exactFrames(again.bytes(), problem).size(), 20u) << problem;
    EXPECT_GT(a.channel(0).rtsp->framesPushed(), 0u);
    EXPECT_TRUE(frameServerRuns("Camera 2 Output"));
}

TEST_F(RtspAppTest, AWatchedCameraUnpluggedAndBackResumes) {
    start(2);
    RtspReader reader(url("/camera1/raw"), 120, file("replug.yuy2"), true, "", "", 60);
    ASSERT_TRUE(waitStepping([&] { return reader.framesRead() >= 10; }, 40)) << reader.log();
    // Both, so that whichever of them is Camera 1 goes.
    const int atUnplug = reader.framesRead();
    bus->camera(0).unplug();
    bus->camera(1).unplug();
    const auto unplugged = std::chrono::steady_clock::now();
    waitStepping([&] { return std::chrono::steady_clock::now() > unplugged + 2s; }, 10);
    const int beforeReplug = reader.framesRead();
    bus->camera(0).replug();
    bus->camera(1).replug();
    ASSERT_TRUE(waitStepping([&] { return reader.framesRead() >= 120; }, 60))
        << "read " << reader.framesRead() << " frames, " << beforeReplug << " before the camera came back";
    EXPECT_LT(beforeReplug, 120) << atUnplug << " frames read when the cameras went";
    ASSERT_TRUE(reader.finish()) << reader.log();
    std::string problem;
    EXPECT_EQ(exactFrames(reader.bytes(), problem).size(), 120u) << problem;
}

// A client that stops reading (stopped with SIGSTOP) holds nothing up: the
// camera's frames keep reaching its frame server, every one of them, and
// another reader of the same mount keeps up with the camera; the stopped
// one is dropped after stalledClientMs, so what the program holds for it
// stays bounded (gst-rtsp-server alone keeps up to 10 s of the stream for
// it: about 141 MB of a raw 320 x 240 mount); the program ends when asked.
TEST_F(RtspAppTest, AStoppedClientHoldsNothingUp) {
    ObservedApp& a = start(1);
    RtspReader reader(url("/camera1/raw"), 100000, file("stopped.yuy2"), true);
    RtspReader other(url("/camera1/raw"), 100000, file("other.yuy2"), true);
    ASSERT_TRUE(waitStepping([&] { return reader.framesRead() >= 5 && other.framesRead() >= 5; }, 40))
        << reader.log() << other.log();
    ASSERT_EQ(a.rtsp->connections().open, 2);
    const long residentBefore = hostile::processCounts().residentKb;
    reader.signalReader(SIGSTOP);
    frameshare::Reader server;
    ASSERT_TRUE(openOwn(server, "Camera 1 Output"));
    const uint64_t converted = a.grabbers[0]->getFramesConverted(), published = server.frameCount();
    const uint64_t pushed = a.channel(0).rtsp->framesPushed();
    const int otherRead = other.framesRead();
    // Eight seconds at 60 frames a second: well past the drop, and most of
    // the library's own ten.
    long residentPeak = residentBefore;
    ASSERT_TRUE(waitStepping(
        [&] {
            residentPeak = std::max(residentPeak, hostile::processCounts().residentKb);
            return a.grabbers[0]->getFramesConverted() >= converted + 480;
        },
        60));
    // Every frame converted was published (the two counts are read one after
    // the other, a frame may fall between), while the pipeline kept taking them.
    const uint64_t convertedSince = a.grabbers[0]->getFramesConverted() - converted;
    const uint64_t publishedSince = server.frameCount() - published;
    EXPECT_LE(convertedSince, publishedSince + 1);
    EXPECT_LE(publishedSince, convertedSince + 1);
    EXPECT_GT(a.channel(0).rtsp->framesPushed(), pushed + 100);
    // A pipeline held up by the stopped reader would give the other none; a
    // loaded machine may cost it a few.
    const double otherShare = double(other.framesRead() - otherRead) / double(convertedSince);
    EXPECT_GE(otherShare, 0.5) << "the other reader got " << other.framesRead() - otherRead << " of "
                               << convertedSince << " frames";
    EXPECT_EQ(a.rtsp->connections().open, 1) << "the stopped reader was not dropped";
    const long grownKb = residentPeak - residentBefore;
    if (kResidentMemoryTells) {
        EXPECT_LT(grownKb, kStoppedReaderBoundKb);
    }
    reportFigure("resident_growth_mb", grownKb / 1024.0);
    reportFigure("other_reader_share", otherShare);
    // Nor does it hold up the program's exit.
    const auto exiting = std::chrono::steady_clock::now();
    finish();
    EXPECT_LT(std::chrono::steady_clock::now() - exiting, 10s);
    reader.signalReader(SIGCONT);
}

// Requests nobody should send: each is answered or the connection dropped by
// the server, which then serves the next client as before.
TEST_F(RtspAppTest, BadRequestsLeaveTheServerServing) {
    start(1);
    struct Case {
        const char* what;
        std::string bytes;
        bool served = false;  // a request the library may serve as it is
    };
    const std::string host = "rtsp://127.0.0.1:" + std::to_string(port);
    std::string noise(4096, '\0');
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = char((i * 131 + 7) & 0xff);
    const std::vector<Case> cases = {
        {"noise", noise},
        {"an unknown method", "BREW " + host + "/camera1 RTSP/1.0\r\nCSeq: 1\r\n\r\n"},
        {"a wrong version", "DESCRIBE " + host + "/camera1 RTSP/9.9\r\nCSeq: 1\r\n\r\n"},
        {"no such mount", "DESCRIBE " + host + "/camera99/raw RTSP/1.0\r\nCSeq: 1\r\n\r\n"},
        {"a path out of the tree", "DESCRIBE " + host + "/../../etc/passwd RTSP/1.0\r\nCSeq: 1\r\n\r\n"},
        {"an oversize header", "DESCRIBE " + host + "/camera1 RTSP/1.0\r\nCSeq: 1\r\nX-Pad: " +
                                   std::string(1 << 20, 'a') + "\r\n\r\n",
         true},
        {"a body longer than sent", "SET_PARAMETER " + host +
                                        "/camera1 RTSP/1.0\r\nCSeq: 2\r\nContent-Length: 999999999\r\n\r\nabc"},
        {"a session never set up", "PLAY " + host + "/camera1 RTSP/1.0\r\nCSeq: 3\r\nSession: 12345\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = connectTo(port);
        ASSERT_GE(fd, 0);
        const std::string answer = ask(fd, c.bytes);
        if (!c.served) {
            EXPECT_EQ(answer.find("RTSP/1.0 200"), std::string::npos) << answer;
        }
        close(fd);
    }
    RtspReader reader(url("/camera1/raw"), 10, file("after.yuy2"), true);
    ASSERT_TRUE(reader.finish()) << reader.log();
    EXPECT_TRUE(frameServerRuns("Camera 1 Output"));
}

// Sixteen clients may set up a camera's streams; the seventeenth is told the
// service is unavailable until one of them leaves. Other cameras are counted
// apart.
TEST_F(RtspAppTest, ClientsAreLimitedPerCamera) {
    start(2);
    const auto setup = [&](int fd, const std::string& path) {
        return ask(fd, "SETUP " + url(path) + "/stream=0 RTSP/1.0\r\nCSeq: 1\r\n"
                       "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n");
    };
    std::vector<int> clients;
    for (int i = 0; i < ofxRtspServer::maxClientsPerCamera; ++i) {
        clients.push_back(connectTo(port));
        // Both mounts of a camera count once per client.
        const std::string path = i % 2 ? "/camera1/raw" : "/camera1";
        ASSERT_EQ(setup(clients.back(), path).rfind("RTSP/1.0 200", 0), 0u) << "client " << i;
    }
    EXPECT_EQ(setup(clients[0], "/camera1/raw").rfind("RTSP/1.0 200", 0), 0u);
    const int extra = connectTo(port);
    EXPECT_EQ(setup(extra, "/camera1").rfind("RTSP/1.0 503", 0), 0u);
    EXPECT_EQ(setup(extra, "/camera2/raw").rfind("RTSP/1.0 200", 0), 0u);
    close(clients.back());
    clients.pop_back();
    const int after = connectTo(port);
    EXPECT_TRUE(waitStepping([&] { return setup(after, "/camera1").rfind("RTSP/1.0 200", 0) == 0; }, 10));
    for (int fd : clients) close(fd);
    close(extra);
    close(after);
}

TEST_F(RtspAppTest, AccountsAskedByDigest) {
    const std::string credentials = file("credentials");
    std::ofstream(credentials) << "viewer:s3cret\n";
    chmod(credentials.c_str(), 0600);
    start(1, "<CREDENTIALS>" + credentials + "</CREDENTIALS>\n");
    struct Case {
        const char* what;
        std::string user, password;
        bool reads;
    };
    for (const Case& c : std::vector<Case>{{"no account", "", "", false},
                                           {"a wrong password", "viewer", "s3creT", false},
                                           {"an unknown user", "ana", "s3cret", false},
                                           {"the account", "viewer", "s3cret", true}}) {
        SCOPED_TRACE(c.what);
        RtspReader reader(url("/camera1/raw"), 5, file("auth.yuy2"), true, c.user, c.password, 15);
        EXPECT_EQ(reader.finish(), c.reads) << reader.log();
        if (!c.reads) {
            EXPECT_NE(reader.log().find("Unauthorized"), std::string::npos) << reader.log();
        }
    }
}

// libframeshare's remote reader says wrong credentials at once, and never
// tries them again by itself (each try counts among the peer's guesses).
TEST_F(RtspAppTest, LibframeshareSaysWrongCredentials) {
    const std::string credentials = file("credentials");
    std::ofstream(credentials) << "viewer:s3:cret\n";
    chmod(credentials.c_str(), 0600);
    start(1, "<CREDENTIALS>" + credentials + "</CREDENTIALS>\n");
    const std::string at = "127.0.0.1:" + std::to_string(port) + "/camera1/raw";
    for (const auto& [account, status] : std::vector<std::pair<std::string, int>>{
             {"", FS_ERROR_AUTH}, {"viewer:s3%3AcreT@", FS_ERROR_AUTH}, {"viewer:s3%3Acret@", FS_OK}}) {
        SCOPED_TRACE(account);
        fs_reader* remote = nullptr;
        const int opened = fs_open_url(("rtsp://" + account + at).c_str(), 10000, &remote);
        EXPECT_EQ(opened, status) << fs_strerror(opened);
        if (remote) {
            EXPECT_STREQ(fs_name(remote), ("rtsp://viewer@" + at).c_str());
        }
        fs_close(remote);
    }
}

// Where the access rule keeps the server closed: nothing listens, one line
// says why, and the cameras run on.
TEST_F(RtspAppTest, WithoutUsableCredentialsNothingOpens) {
    struct Case {
        const char* what;
        std::string address;  // "PORT" stands for the test's port
        mode_t credentialsMode;  // 0: no credentials file
        const char* said;
    };
    for (const Case& c : std::vector<Case>{
             {"every interface, no credentials", "0.0.0.0:PORT", 0, "needs credentials"},
             {"credentials others can read", "127.0.0.1:PORT", 0644, "credentials"},
         }) {
        SCOPED_TRACE(c.what);
        logs.clear();
        const int chosen = freePort();
        std::string address = c.address;
        address.replace(address.find("PORT"), 4, std::to_string(chosen));
        std::string extra = "<RTSP>" + address + "</RTSP>\n";
        if (c.credentialsMode) {
            const std::string credentials = file("readable");
            std::ofstream(credentials) << "viewer:s3cret\n";
            chmod(credentials.c_str(), c.credentialsMode);
            extra += "<CREDENTIALS>" + credentials + "</CREDENTIALS>\n";
        }
        ObservedApp& a = start(1, extra);
        EXPECT_FALSE(listening(chosen));
        EXPECT_EQ(a.rtsp, nullptr);
        const std::vector<std::string> lines = rtspLines(logs);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("RTSP: not listening on " + address + ": ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.said), std::string::npos) << lines[0];
        EXPECT_TRUE(frameServerRuns("Camera 1 Output"));
        finish();
        EmulatedCameraTest::TearDown();
    }
}
