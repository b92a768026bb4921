#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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

// Why no daemon is reachable, each in a process of its own (the line is said
// once per process): the child sets the scene, starts two cameras and exits
// with 0 only when exactly one line came; its standard error carries the line.
struct UnreachableCase {
    const char* scene;
    const char* reason;  // a regular expression the line must match
};

class UnreachableReasonTest : public ::testing::TestWithParam<UnreachableCase> {};

namespace {

void setScene(const std::string& scene, const std::string& dir) {
    unsetenv("PIPEWIRE_RUNTIME_DIR");
    unsetenv("PIPEWIRE_REMOTE");
    if (scene == "no runtime directory") {
        unsetenv("XDG_RUNTIME_DIR");
        return;
    }
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    if (scene == "nobody listening") {
        // A socket file left behind by a daemon that is gone.
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = dir + "/pipewire-0";
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        close(fd);
    }
}

[[noreturn]] void startCamerasAndExit() {
    LogCapture log;
    {
        ofxPipeWireSource first, second;
        first.setup("Camera 1 Output", 320, 240, 60);
        second.setup("Camera 2 Output", 320, 240, 60);
        std::vector<uint8_t> yuyv(320 * 240 * 2), rgba(320 * 240 * 4);
        ofxPS3EyeFrame frame;
        frame.yuyv = yuyv.data(), frame.yuyvStride = 640, frame.rgba = rgba.data(), frame.rgbaStride = 1280;
        frame.width = 320, frame.height = 240;
        first.publish(frame);
        second.publish(frame);
    }
    size_t lines = 0;
    for (const auto& e : log.entries()) {
        std::fprintf(stderr, "%s: %s\n", e.module.c_str(), e.message.c_str());
        if (e.module == "ofxPipeWire" && e.level >= OF_LOG_WARNING) ++lines;
    }
    std::exit(lines == 1 ? 0 : 1);
}

}  // namespace

TEST_P(UnreachableReasonTest, OneLineNamesTheReason) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char pattern[] = "/tmp/eyeshare-no-pipewire.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    EXPECT_EXIT((setScene(GetParam().scene, dir), startCamerasAndExit()), ::testing::ExitedWithCode(0),
                std::string("ofxPipeWire: no PipeWire server is reachable: ") + GetParam().reason);
    std::system(("rm -rf '" + dir + "'").c_str());
}

INSTANTIATE_TEST_SUITE_P(Scenes, UnreachableReasonTest,
                         ::testing::Values(UnreachableCase{"no runtime directory", "XDG_RUNTIME_DIR is not set"},
                                           UnreachableCase{"no socket", "no socket at /tmp/eyeshare-no-pipewire\\.[^ ]*/pipewire-0"},
                                           UnreachableCase{"nobody listening", "/tmp/eyeshare-no-pipewire\\.[^ ]*/pipewire-0: Connection refused"}));
