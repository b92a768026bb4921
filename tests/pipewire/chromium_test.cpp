// A browser reads the cameras: headless Chromium with its PipeWire camera
// code, through xdg-desktop-portal's Camera portal in a private session bus,
// lists both cameras by their description and takes a frame of each, which
// it hands on as I420.
#include <cstdlib>
#include <sstream>

#include "FfmpegReader.h"
#include "SourceFixture.h"

namespace {

// Both sizes are even, so the 2x2 pixel blocks that share a chroma sample in I420 cover the
// picture exactly.
constexpr int kWidth = 320, kHeight = 240;

bool chromiumInstalled() {
    return std::system("command -v chromium >/dev/null 2>&1 && test -x /usr/libexec/xdg-desktop-portal && "
                       "/usr/bin/python3 -c 'import dbus, gi, websocket' >/dev/null 2>&1") == 0;
}

// I420 from the camera's YUY2: the luma plane unchanged, each chroma sample
// from two rows (averaged, or the upper row's).
bool chromaClose(uint8_t got, uint8_t upper, uint8_t lower) {
    // Rounds halves up, and one step either way is allowed for a converter that rounds
    // differently. In frame 0, the U bytes at column 9 of rows 0 and 1 are 27 and 38: the average
    // is 33, so 32 to 34 pass, and so does 27.
    const int average = (upper + lower + 1) / 2;
    return std::abs(got - average) <= 1 || got == upper;
}

// Which published frame the I420 picture is (-1: none, or not within tolerance).
int64_t identify(const std::string& i420, const std::vector<int>& offsets, uint32_t published, std::string& problem) {
    // The offsets say where each plane starts in the file; within a plane the rows are read as
    // packed, with no padding between them.
    const auto* y = reinterpret_cast<const uint8_t*>(i420.data()) + offsets[0];
    const auto* u = reinterpret_cast<const uint8_t*>(i420.data()) + offsets[1];
    const auto* v = reinterpret_cast<const uint8_t*>(i420.data()) + offsets[2];
    // The end is inclusive because the producer raises its count after publish() returns, so a
    // reader may already hold the frame whose number equals the count.
    for (uint32_t frame = 0; frame <= published; ++frame) {
        bool same = true;
        // YUY2 stores pixel x's luma at byte 2 * x. The first differing byte ends both loops, so
        // frames that don't match cost little.
        for (int row = 0; row < kHeight && same; ++row)
            for (int x = 0; x < kWidth && same; ++x)
                same = y[row * kWidth + x] == patternFrames::yuyvByte(frame, row, 2 * x);
        if (!same) continue;
        for (int row = 0; row < kHeight; row += 2)
            for (int x = 0; x < kWidth / 2; ++x) {
                // Four YUY2 bytes (Y, U, Y, V) cover two pixels, hence U at 4 * x + 1 and V at 4 *
                // x + 3. Chroma rows are half as many and half as wide: row 2, x 3 is sample 1 *
                // 160 + 3 = 163.
                const int at = (row / 2) * (kWidth / 2) + x;
                if (!chromaClose(u[at], patternFrames::yuyvByte(frame, row, 4 * x + 1),
                                 patternFrames::yuyvByte(frame, row + 1, 4 * x + 1)) ||
                    !chromaClose(v[at], patternFrames::yuyvByte(frame, row, 4 * x + 3),
                                 patternFrames::yuyvByte(frame, row + 1, 4 * x + 3))) {
                    problem = "frame " + std::to_string(frame) + ": chroma at row " + std::to_string(row) +
                              ", column " + std::to_string(x) + " is off";
                    return -1;
                }
            }
        return frame;
    }
    problem = "the luma plane is no published frame";
    return -1;
}

}  // namespace

class ChromiumTest : public PipeWireTest {
protected:
    // The portal is reached over D-Bus, so the daemon needs a session bus here.
    bool sessionBus() const override { return true; }
};

TEST_F(ChromiumTest, ListsBothCamerasByDescriptionAndReadsTheirFrames) {
    if (!chromiumInstalled()) GTEST_SKIP() << "chromium, xdg-desktop-portal or the python modules are not installed";
    TestCamera& first = addCamera("Camera 1 Output", kWidth, kHeight, 30);
    TestCamera& second = addCamera("Camera 2 Output", kWidth, kHeight, 30);
    ASSERT_TRUE(nodeAppears(first.name));
    ASSERT_TRUE(nodeAppears(second.name));

    const std::string out = daemon->runtimeDir();
    // The inner limit of 90 seconds runs out before the wait of 120, so a stuck browser ends with
    // a non-zero status and its logs are printed.
    ChildProcess browser({"timeout", "90", "/usr/bin/python3", EYESHARE_CHROMIUM_READER, out, "2"});
    ASSERT_EQ(browser.wait(std::chrono::seconds(120)), 0)
        << browser.output() << PipeWireDaemon::capture("grep -v dbus/ '" + out + "/portal.log' | tail -n 60; tail -n 30 '" + out + "/wireplumber.log'");

    // Makes one line per camera, such as "Camera 1 Output|I420 320 240 0 76800 96000" when the
    // planes are packed. Labels contain spaces, so a bar parts them from the fields that >>
    // splits.
    std::istringstream listed(PipeWireDaemon::capture(
        "jq -r '.[] | \"\\(.label)|\\(.format) \\(.width) \\(.height) \\(.layout[0].offset) \\(.layout[1].offset) "
        "\\(.layout[2].offset)\"' '" + out + "/cameras.json'"));
    std::vector<std::string> labels;
    std::string line;
    // Counting starts at 1 to match the names of the picture files, camera-1.i420 onwards.
    for (int n = 1; std::getline(listed, line); ++n) {
        SCOPED_TRACE(line);
        labels.push_back(line.substr(0, line.find('|')));
        std::istringstream fields(line.substr(line.find('|') + 1));
        std::string format;
        int width = 0, height = 0;
        std::vector<int> offsets(3);
        fields >> format >> width >> height >> offsets[0] >> offsets[1] >> offsets[2];
        EXPECT_EQ(format, "I420");
        EXPECT_EQ(width, kWidth);
        EXPECT_EQ(height, kHeight);
        std::string problem;
        // Both cameras publish the same pattern, so a picture doesn't tell which one it came from,
        // and the larger of the two counts bounds the search. The counts are read after the
        // browser has ended, so they cover whatever it captured.
        EXPECT_GE(identify(ffmpegReader::fileBytes(out + "/camera-" + std::to_string(n) + ".i420"), offsets,
                           std::max(first.producer->published(), second.producer->published()), problem),
                  0)
            << problem;
    }
    // The order of listing doesn't matter. This comparison also catches an empty list, for which
    // the loop above checks nothing.
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, (std::vector<std::string>{"Camera 1 Output", "Camera 2 Output"}));
}
