#include <string>

#include "FfmpegReader.h"
#include "LogCapture.h"
#include "SourceFixture.h"

using patternFrames::Format;

TEST_F(PipeWireTest, TwoSourcesCarryTheirNamesRoleAndExtraProperties) {
    addCamera("Camera 1 Output", 640, 480, 60, {{"eyeshare.usb-port", "1-1.2"}});
    addCamera("Camera 2 Output", 320, 240, 30, {{"eyeshare.usb-port", "1-1.3"}});
    for (const auto& [name, port] : {std::pair<std::string, std::string>{"Camera 1 Output", "1-1.2"},
                                     std::pair<std::string, std::string>{"Camera 2 Output", "1-1.3"}}) {
        ASSERT_TRUE(nodeAppears(name)) << name;
        const std::string props = PipeWireDaemon::nodeProperties(name);
        for (const std::string& expected :
             {"\"node.description\":\"" + name + "\"", std::string("\"media.class\":\"Video/Source\""),
              std::string("\"media.role\":\"Camera\""), std::string("\"media.category\":\"Capture\""),
              "\"eyeshare.usb-port\":\"" + port + "\""})
            EXPECT_NE(props.find(expected), std::string::npos) << expected << " in " << props;
    }
}

// The readers people use cameras with, each against two cameras of
// different sizes and rates: GStreamer in each format, and ffmpeg as a V4L2
// program under pw-v4l2 (which shows the first camera as device 0, and which
// needs a plain format at a fixed size to list anything).
struct ReaderCase {
    const char* name;
    Format format;
    bool v4l2;  // ffmpeg under pw-v4l2 instead of pipewiresrc
};

class ReaderTest : public PipeWireTest, public ::testing::WithParamInterface<ReaderCase> {};

TEST_P(ReaderTest, ReadsEveryCameraBitExactUprightAtItsSizeAndRate) {
    const ReaderCase& reader = GetParam();
    if (reader.v4l2 && !ffmpegReader::installed()) GTEST_SKIP() << "ffmpeg or pw-v4l2 is not installed";
    TestCamera& large = addCamera("Camera 1 Output", 640, 480, 60);
    TestCamera& small = addCamera("Camera 2 Output", 320, 240, 30);
    ASSERT_TRUE(nodeAppears(large.name));
    ASSERT_TRUE(nodeAppears(small.name));
    if (!reader.v4l2) {
        auto first = startReader(large, reader.format, 8);
        auto second = startReader(small, reader.format, 8);
        expectFrames(*first, large, 8);
        expectFrames(*second, small, 8);
        return;
    }
    bool ended = false;
    const std::string formats = ffmpegReader::listFormats(ended);
    EXPECT_TRUE(ended) << formats;
    EXPECT_NE(formats.find("yuyv422 :           YUYV 4:2:2 : 640x480"), std::string::npos) << formats;
    const std::string path = daemon->runtimeDir() + "/ffmpeg.raw";
    std::string log;
    ASSERT_TRUE(ffmpegReader::readFrames(path, 8, {}, log)) << log;
    std::string problem;
    EXPECT_EQ(patternFrames::identifyFrames(Format::Yuy2, ffmpegReader::fileBytes(path), 640, 480, problem).size(), 8u)
        << problem;
}

INSTANTIATE_TEST_SUITE_P(Readers, ReaderTest,
                         ::testing::Values(ReaderCase{"pipewiresrc_YUY2", Format::Yuy2, false},
                                           ReaderCase{"pipewiresrc_RGBA", Format::Rgba, false},
                                           ReaderCase{"pipewiresrc_BGRx", Format::Bgrx, false},
                                           ReaderCase{"ffmpeg_under_pw_v4l2", Format::Yuy2, true}),
                         [](const ::testing::TestParamInfo<ReaderCase>& info) { return info.param.name; });

// PipeWire 0.3.65 converts nothing: the readers of a camera share the first
// one's format, and a reader asking for another format or size is refused
// while the first reads on.
TEST_F(PipeWireTest, AReaderInAnotherFormatIsRefusedWhileTheFirstReadsOn) {
    TestCamera& camera = addCamera("Camera 1 Output", 320, 240, 60);
    ASSERT_TRUE(nodeAppears(camera.name));
    auto first = startReader(camera, Format::Yuy2, 90);
    ASSERT_TRUE(PipeWireDaemon::waitFor([&] { return camera.source.isStreaming(); }, std::chrono::seconds(15)))
        << first->log();
    auto second = startReader(camera, Format::Rgba, 5);
    EXPECT_FALSE(second->finish());
    EXPECT_NE(second->log().find("not-negotiated"), std::string::npos) << second->log();
    expectFrames(*first, camera, 90);
}

TEST_F(PipeWireTest, AV4l2ProgramAskingAnotherSizeGetsTheCamerasOwn) {
    if (!ffmpegReader::installed()) GTEST_SKIP() << "ffmpeg or pw-v4l2 is not installed";
    addCamera("Camera 1 Output", 320, 240, 60);
    ASSERT_TRUE(nodeAppears("Camera 1 Output"));
    const std::string path = daemon->runtimeDir() + "/ffmpeg.raw";
    std::string log;
    // As a V4L2 driver does, the device answers the request with the one size it has.
    ASSERT_TRUE(ffmpegReader::readFrames(path, 5, {"-input_format", "yuyv422", "-video_size", "640x480"}, log)) << log;
    std::string problem;
    EXPECT_EQ(patternFrames::identifyFrames(Format::Yuy2, ffmpegReader::fileBytes(path), 320, 240, problem).size(), 5u)
        << problem;
}

TEST_F(PipeWireTest, ReadersJoinAndLeaveWhileOthersRead) {
    TestCamera& camera = addCamera("Camera 1 Output", 640, 480, 60);
    ASSERT_TRUE(nodeAppears(camera.name));
    auto longReader = startReader(camera, Format::Rgba, 120);
    ASSERT_TRUE(PipeWireDaemon::waitFor([&] { return camera.source.isStreaming(); }, std::chrono::seconds(15)))
        << longReader->log();
    // A second reader of the same camera joins and leaves while the first reads on.
    auto shortReader = startReader(camera, Format::Rgba, 10);
    expectFrames(*shortReader, camera, 10);
    expectFrames(*longReader, camera, 120);
    // And one joins after everybody has left.
    auto lateReader = startReader(camera, Format::Yuy2, 5);
    expectFrames(*lateReader, camera, 5);
}

TEST_F(PipeWireTest, SourcesComeBackWhenTheDaemonReturns) {
    LogCapture log;
    TestCamera& camera = addCamera("Camera 1 Output", 320, 240, 60);
    ASSERT_TRUE(nodeAppears(camera.name));
    daemon->kill();
    const auto said = [&](ofLogLevel level, const std::string& words) {
        size_t n = 0;
        for (const auto& e : log.entries())
            if (e.level == level && e.module == "ofxPipeWire" && e.message.find(words) != std::string::npos) ++n;
        return n;
    };
    const auto wentAway = [&] { return said(OF_LOG_WARNING, "went away"); };
    ASSERT_TRUE(PipeWireDaemon::waitFor([&] { return wentAway() > 0; }, std::chrono::seconds(10)));
    // The camera keeps publishing while there is no daemon.
    const uint32_t before = camera.producer->published();
    ASSERT_TRUE(PipeWireDaemon::waitFor([&] { return camera.producer->published() > before + 10; },
                                        std::chrono::seconds(10)));

    ASSERT_TRUE(daemon->start()) << daemon->error();
    ASSERT_TRUE(nodeAppears(camera.name));
    auto reader = startReader(camera, Format::Yuy2, 5);
    expectFrames(*reader, camera, 5);
    EXPECT_EQ(wentAway(), 1u);
    EXPECT_EQ(said(OF_LOG_NOTICE, "is back"), 1u);
}

// The node destroyed while the daemon stays (by a tool, or an error on the
// daemon's side): the source makes it again and reads on.
TEST_F(PipeWireTest, ANodeDestroyedUnderARunningSourceIsMadeAgain) {
    TestCamera& camera = addCamera("Camera 1 Output", 320, 240, 60);
    ASSERT_TRUE(nodeAppears(camera.name));
    const std::string id = PipeWireDaemon::nodeId(camera.name);
    ASSERT_EQ(PipeWireDaemon::run("pw-cli destroy " + id + " >/dev/null 2>&1"), 0);
    ASSERT_TRUE(PipeWireDaemon::waitFor(
        [&] {
            const std::string now = PipeWireDaemon::nodeId(camera.name);
            return !now.empty() && now != id;
        },
        std::chrono::seconds(10)))
        << "the node was not made again";
    auto reader = startReader(camera, Format::Yuy2, 5);
    expectFrames(*reader, camera, 5);
}

TEST_F(PipeWireTest, ClosingOrDestroyingASourceRemovesItsNode) {
    TestCamera& closed = addCamera("Camera 1 Output", 320, 240, 30);
    addCamera("Camera 2 Output", 320, 240, 30);
    ASSERT_TRUE(nodeAppears("Camera 1 Output"));
    ASSERT_TRUE(nodeAppears("Camera 2 Output"));
    const auto gone = [](const std::string& name) {
        return PipeWireDaemon::waitFor([&] { return !PipeWireDaemon::nodeExists(name); }, std::chrono::seconds(3));
    };
    closed.producer.reset();
    closed.source.close();
    EXPECT_TRUE(gone("Camera 1 Output"));
    EXPECT_TRUE(PipeWireDaemon::nodeExists("Camera 2 Output"));
    cameras.pop_back();  // the destructor
    EXPECT_TRUE(gone("Camera 2 Output"));
}
