#include <string>

#include "LogCapture.h"
#include "SourceFixture.h"

using patternFrames::Format;

// No daemon at start-up: one line says so and why, however many cameras;
// the cameras publish on; the sources appear when a daemon starts.
class NoDaemonAtStartTest : public PipeWireTest {
protected:
    bool startDaemon() const override { return false; }
};

TEST_F(NoDaemonAtStartTest, OneLineSaysWhyAndTheSourcesAppearWhenADaemonStarts) {
    LogCapture log;
    TestCamera& camera = addCamera("Camera 1 Output", 320, 240, 60);
    addCamera("Camera 2 Output", 320, 240, 60);
    const std::string socket = daemon->runtimeDir() + "/pipewire-0";
    const auto unreachableLines = [&] {
        std::vector<std::string> lines;
        for (const auto& e : log.entries())
            if (e.module == "ofxPipeWire" && e.level >= OF_LOG_WARNING) lines.push_back(e.message);
        return lines;
    };
    ASSERT_TRUE(PipeWireDaemon::waitFor([&] { return camera.producer->published() > 10; }, std::chrono::seconds(10)));
    auto lines = unreachableLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("no PipeWire server is reachable"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("no socket at " + socket), std::string::npos) << lines[0];

    ASSERT_TRUE(daemon->start()) << daemon->error();
    EXPECT_TRUE(nodeAppears("Camera 1 Output"));
    EXPECT_TRUE(nodeAppears("Camera 2 Output"));
    auto reader = startReader(camera, Format::Rgba, 5);
    expectFrames(*reader, camera, 5);
    EXPECT_EQ(unreachableLines().size(), 1u);
}
