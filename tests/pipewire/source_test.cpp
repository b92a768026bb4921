#include <string>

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

TEST_F(PipeWireTest, EveryFormatArrivesBitExactUprightAtTheCameraSizeAndRate) {
    TestCamera& large = addCamera("Camera 1 Output", 640, 480, 60);
    TestCamera& small = addCamera("Camera 2 Output", 320, 240, 30);
    ASSERT_TRUE(nodeAppears(large.name));
    ASSERT_TRUE(nodeAppears(small.name));
    for (Format format : {Format::Yuy2, Format::Rgba, Format::Bgrx}) {
        SCOPED_TRACE(patternFrames::capsName(format));
        auto first = startReader(large, format, 8);
        auto second = startReader(small, format, 8);
        expectFrames(*first, large, 8);
        expectFrames(*second, small, 8);
    }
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
