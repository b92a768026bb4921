// The recipe for sending a camera to another machine, raw over RTP, end to
// end on loopback: the sender reads the source in RGBA and pays it out in
// RTP packets, the receiver takes them with a receive buffer large enough
// for whole frames (the default loses the end of every frame), and what it
// puts together is the published frames, byte for byte.
#include <sys/stat.h>

#include "FfmpegReader.h"
#include "SourceFixture.h"

using patternFrames::Format;

namespace {

constexpr int kWidth = 320, kHeight = 240;

off_t fileSize(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_size : 0;
}

}  // namespace

TEST_F(PipeWireTest, ARawCameraSentOverRtpArrivesBitExact) {
    TestCamera& camera = addCamera("Camera 1 Output", kWidth, kHeight, 30);
    ASSERT_TRUE(nodeAppears(camera.name));
    const std::string path = daemon->runtimeDir() + "/received.rgba";
    const std::string width = std::to_string(kWidth), height = std::to_string(kHeight);
    ChildProcess receiver({"timeout", "60", "gst-launch-1.0", "-q", "udpsrc", "address=127.0.0.1", "port=5004",
                           "buffer-size=8000000",
                           "caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=RAW,sampling=RGBA,"
                           "depth=(string)8,width=(string)" + width + ",height=(string)" + height +
                               ",colorimetry=(string)SMPTE240M,payload=96",
                           "!", "rtpvrawdepay", "!", "filesink", "buffer-mode=unbuffered", "location=" + path});
    ChildProcess sender({"timeout", "60", "gst-launch-1.0", "-q", "pipewiresrc", "target-object=" + camera.name,
                         "stream-properties=props,media.type=Video", "!", "video/x-raw,format=RGBA", "!",
                         "rtpvrawpay", "!", "udpsink", "host=127.0.0.1", "port=5004"});
    const off_t frameBytes = off_t(kWidth) * kHeight * 4;
    const bool received = PipeWireDaemon::waitFor([&] { return fileSize(path) >= 20 * frameBytes; },
                                                  std::chrono::seconds(30));
    sender.signal(SIGINT);
    receiver.signal(SIGINT);
    ASSERT_TRUE(received) << sender.output() << receiver.output();
    receiver.wait(std::chrono::seconds(10));
    std::string bytes = ffmpegReader::fileBytes(path);
    // Whole frames only: the receiver may have been stopped in the middle of one.
    bytes.resize(bytes.size() / size_t(frameBytes) * size_t(frameBytes));
    std::string problem;
    const auto frames = patternFrames::identifyFrames(Format::Rgba, bytes, kWidth, kHeight, problem);
    EXPECT_GE(frames.size(), 20u) << problem;
}
