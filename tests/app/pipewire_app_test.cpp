// The real application among emulated cameras offers each camera as a
// PipeWire video source: a private daemon (pipewire and WirePlumber) and
// GStreamer's pipewiresrc read what the program publishes, checked against
// the emulator's pattern byte for byte.
#include <cstdlib>
#include <map>

#include "FrameCheck.h"
#include "GstReader.h"
#include "PipeWireAppFixture.h"
#include "PipeWireReader.h"

using namespace std::chrono_literals;
using patternFrames::Format;

namespace {

// What a reader of `format` must see for emulator frame k: the camera's own
// bytes, or our conversion in RGBA or BGRx, rows top to bottom.
std::vector<uint8_t> expectedFrame(Format format, uint32_t k) {
    std::vector<uint8_t> yuv(2 * kWidth * kHeight);
    pseye_emu::pattern_frame(kWidth, kHeight, k, false, false, yuv.data());
    if (format == Format::Yuy2) return yuv;
    std::vector<uint8_t> rgba = expectedRgba(kWidth, kHeight, k);
    if (format == Format::Bgrx) {
        for (size_t i = 0; i < rgba.size(); i += 4) {
            std::swap(rgba[i], rgba[i + 2]);
            rgba[i + 3] = 0;  // x: only the three colours are compared
        }
    }
    return rgba;
}

bool sameFrame(Format format, const uint8_t* read, const std::vector<uint8_t>& expected) {
    if (format != Format::Bgrx) return std::memcmp(read, expected.data(), expected.size()) == 0;
    for (size_t i = 0; i < expected.size(); i += 4)
        if (std::memcmp(read + i, expected.data() + i, 3) != 0) return false;
    return true;
}

// Each frame read is some emulator frame, whole and upright, and they come in
// order without repeats; returns how many were checked.
int checkFrames(Format format, const std::string& bytes) {
    const size_t frameBytes = size_t(kWidth) * kHeight * patternFrames::bytesPerPixel(format);
    EXPECT_EQ(bytes.size() % frameBytes, 0u);
    int checked = 0, lastK = -1;
    for (size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes) {
        const auto* frame = reinterpret_cast<const uint8_t*>(bytes.data() + at);
        int found = -1;
        for (int step = 1; step <= 256 && found < 0; ++step) {
            const uint32_t k = uint32_t(lastK + step) % 256;
            if (sameFrame(format, frame, expectedFrame(format, k))) found = int(k);
        }
        EXPECT_GE(found, 0) << patternFrames::capsName(format) << " frame " << checked << " is no emulator frame";
        if (found < 0) return checked;
        lastK = found;
        ++checked;
    }
    return checked;
}

}  // namespace

TEST_F(PipeWireAppTest, EachCameraIsASourceReadBitExactInEveryFormat) {
    ObservedApp& a = launchWithDaemon();
    ASSERT_TRUE(sourcesUp(true)) << "the sources did not appear";
    for (int cam = 1; cam <= 2; ++cam) {
        SCOPED_TRACE(cam);
        const std::string name = "Camera " + std::to_string(cam) + " Output";
        const std::string props = PipeWireDaemon::nodeProperties(name);
        for (const std::string& expected : std::vector<std::string>{
                 "\"media.class\":\"Video/Source\"", "\"media.role\":\"Camera\"", "\"media.category\":\"Capture\"",
              "\"node.description\":\"" + name + "\"", "\"device.vendor.id\":\"0x1415\"",
              "\"device.product.id\":\"0x2000\"",
              "\"eyeshare.location\":\"" + ps3eye::PS3EYECam::getDevices()[cam - 1]->getLocation().text() + "\""})
            EXPECT_NE(props.find(expected), std::string::npos) << expected << " in " << props;
    }

    // Every format in turn (a source carries one format at a time, the one
    // its readers settled on): both cameras at once, and two readers of one.
    for (Format format : {Format::Yuy2, Format::Rgba, Format::Bgrx}) {
        SCOPED_TRACE(patternFrames::capsName(format));
        std::vector<std::unique_ptr<GstReader>> readers;
        for (const char* node : {"Camera 1 Output", "Camera 1 Output", "Camera 2 Output"})
            readers.push_back(std::make_unique<GstReader>(dataDir.string(), node, format, 20));
        for (auto& reader : readers) {
            ASSERT_TRUE(reader->finish()) << reader->log();
            EXPECT_NE(reader->caps().find("width=(int)320, height=(int)240"), std::string::npos) << reader->caps();
            EXPECT_NE(reader->caps().find("framerate=(fraction)60/1"), std::string::npos) << reader->caps();
            EXPECT_EQ(checkFrames(format, reader->bytes()), 20);
        }
    }
    EXPECT_GT(a.grabbers[0]->getFramesConverted(), 0u);

    // The frame servers went on meanwhile, and the sources go with the program.
    frameshare::Reader server;
    ASSERT_TRUE(openOwn(server, "Camera 1 Output"));
    const uint64_t before = server.frameCount();
    ASSERT_TRUE(stepUntil([&] { return server.frameCount() > before + 5; }));
    finish();
    EXPECT_TRUE(sourcesUp(false, 10s)) << "the sources outlived the program";
}

// A buffer's pts is the camera's capture time and its seq the camera's frame
// number: the same the frame server gives for that frame.
TEST_F(PipeWireAppTest, BuffersCarryTheCaptureTimeAndNumberTheServerGives) {
    launchWithDaemon();
    ASSERT_TRUE(sourcesUp(true));
    PipeWireReader video("Camera 1 Output", SPA_VIDEO_FORMAT_RGBA, kWidth, kHeight, 60);
    frameshare::Reader server;
    ASSERT_TRUE(openOwn(server, "Camera 1 Output"));
    std::map<uint64_t, uint64_t> captureOf;  // frame number -> capture time, from the server
    frameshare::Frame frame;
    uint64_t lastSeen = 0;
    ASSERT_TRUE(stepUntil([&] {
        if (server.waitForFrame(lastSeen, 0ms, frame) == frameshare::Reader::Status::frame) {
            lastSeen = frame.frameNumber;
            captureOf[frame.number] = frame.captureNs;
        }
        int common = 0;
        for (const auto& a : video.arrivals()) common += captureOf.count(a.seq) ? 1 : 0;
        return common >= 5;
    })) << video.arrivals().size() << " buffers, " << captureOf.size() << " server frames";
    for (const auto& a : video.arrivals()) {
        if (!captureOf.count(a.seq)) continue;
        EXPECT_EQ(uint64_t(a.pts), captureOf[a.seq]) << "frame " << a.seq;
        EXPECT_LE(a.pts, a.arrivedNs);
    }
}

// The connection is made at start-up, not on a camera's first frame: with no
// camera at all, the program is a client of the daemon.
TEST_F(PipeWireAppTest, TheProgramConnectsAtStartUpBeforeAnyCameraFrame) {
    if (const char* p = std::getenv("LD_PRELOAD")) preload = p;
    unsetenv("LD_PRELOAD");
    daemon = std::make_unique<PipeWireDaemon>();
    ASSERT_TRUE(daemon->start()) << daemon->error();
    writeSettings(keys(kWidth, kHeight, 0, 0));
    launch(0);
    EXPECT_TRUE(PipeWireDaemon::waitFor([] { return PipeWireDaemon::clientOfProcess(getpid()); }, 10s));
}

TEST_F(PipeWireAppTest, TheProgramOutlivesTheDaemonAndItsSourcesComeBack) {
    launchWithDaemon();
    ASSERT_TRUE(sourcesUp(true));
    daemon->kill();
    frameshare::Reader server;
    ASSERT_TRUE(openOwn(server, "Camera 2 Output"));
    const uint64_t before = server.frameCount();
    ASSERT_TRUE(stepUntil([&] { return server.frameCount() > before + 30; })) << "the frame servers stopped";
    ASSERT_TRUE(daemon->start()) << daemon->error();
    ASSERT_TRUE(sourcesUp(true)) << "the sources did not come back";
    GstReader reader(dataDir.string(), "Camera 2 Output", Format::Yuy2, 10);
    ASSERT_TRUE(reader.finish()) << reader.log();
    EXPECT_EQ(checkFrames(Format::Yuy2, reader.bytes()), 10);
}
