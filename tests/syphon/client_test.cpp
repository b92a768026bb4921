/*
 * Runs the client program as a child process against frame servers that live in this test process,
 * and checks its exit status, its printed text and the images it saves. A test makes a
 * frameshare::Writer under a unique name, publishes through it where frames are needed, starts the
 * client on that name and waits with a bound. The expected exit statuses are 0 for success, 1 for
 * bad arguments or an unknown image format, 2 for a server that cannot be opened and 3 for running
 * out of time. Expected pixels come from testPicture, so the saved files can be compared byte for
 * byte.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include <png.h>

#include <sys/stat.h>

#include "ChildProcess.h"
#include "FrameShareFile.h"
#include "FrameShareNames.h"
#include "FrameShareTestSupport.h"
#include "FrameShareReader.h"
#include "FrameShareWriter.h"

namespace {

using namespace std::chrono_literals;

// Publishes the same picture every few milliseconds until destroyed, so the
// client sees new frames whenever it starts listening and the newest one is known.
class BackgroundPublisher {
public:
    // The rows are packed (width * 4 bytes) and the seed is fixed, so every publish carries the
    // same bytes and it does not matter which frame the client ends on.
    BackgroundPublisher(const std::string& name, int width, int height, bool flipped)
        : picture(testPicture(width, height, width * 4, 9)) {
        std::string error;
        // EXPECT rather than ASSERT, because ASSERT returns from the function and a constructor
        // does not allow that.
        EXPECT_TRUE(writer.create(name, error)) << error;
        // Started last, when the picture and the writer are ready. The lambda holds `this`, so the
        // object must stay where it is while the thread runs.
        thread = std::thread([=] {
            while (!stop) {
                writer.publish(picture.data(), width, height, width * 4, flipped);
                std::this_thread::sleep_for(2ms);
            }
        });
    }
    ~BackgroundPublisher() {
        // The flag must be set before the join, or the loop would not end. The join comes before
        // the members are destroyed, so the thread no longer uses the writer or the picture by
        // then.
        stop = true;
        thread.join();
    }
    // Not changed after construction, so a test may read it while the thread publishes.
    std::vector<uint8_t> picture;

private:
    frameshare::Writer writer;
    // Atomic because the destructor sets it while the publishing thread reads it.
    std::atomic<bool> stop{false};
    std::thread thread;
};

std::vector<std::string> client(std::vector<std::string> args) {
    args.insert(args.begin(), FRAMESHARE_CLIENT);
    return args;
}

// The process id keeps test programs that run at the same time out of each other's files.
std::string tempPath(const std::string& what) {
    return "/tmp/frameshare-client-test-" + std::to_string(getpid()) + "-" + what;
}

// The picture upright, as the client saves it: a frame that is not flipped
// starts at its bottom row.
std::vector<uint8_t> upright(const std::vector<uint8_t>& rgba, int width, int height, bool flipped) {
    if (flipped) return rgba;
    std::vector<uint8_t> out;
    // With three rows the order becomes 2, 1, 0; the bytes within a row keep their order.
    for (int y = height - 1; y >= 0; --y)
        out.insert(out.end(), rgba.begin() + y * width * 4, rgba.begin() + (y + 1) * width * 4);
    return out;
}

TEST(Client, ListsLiveServersWithSizeAndFrames) {
    const std::string named = uniqueServerName("listed");
    const std::string empty = uniqueServerName("empty");
    frameshare::Writer first, second;
    std::string error;
    ASSERT_TRUE(first.create(named, error));
    ASSERT_TRUE(second.create(empty, error));
    const auto p = testPicture(64, 32, 256, 1);
    first.publish(p.data(), 64, 32, 256, false);
    first.publish(p.data(), 64, 32, 256, false);
    ChildProcess list(client({"--list"}));
    ASSERT_EQ(list.wait(30s), 0) << list.output();
    // The newline straight after the lost count also checks that a server without a location gets
    // no further column.
    EXPECT_NE(list.output().find(named + "\t64x32\t2 frames\t0 lost\n"), std::string::npos) << list.output();
    EXPECT_NE(list.output().find(empty + "\t0x0\t0 frames\t0 lost\n"), std::string::npos) << list.output();
}

// A FIFO under a server's name (any account can make one in /dev/shm): the
// listing passes it by and a read of it is refused, both at once.
TEST(Client, AFifoUnderAServersNameIsPassedByAndRefused) {
    const std::string live = uniqueServerName("beside a fifo");
    const std::string squatted = uniqueServerName("fifo");
    const std::string fifo = frameshare::segmentPath(frameshare::segmentName(squatted));
    // Opening a FIFO for reading normally blocks until a writer comes, so a client that opened it
    // plainly would run into the 20 s bounds below.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    frameshare::Writer writer;
    std::string error;
    ASSERT_TRUE(writer.create(live, error)) << error;
    ChildProcess list(client({"--list"}));
    const int listed = list.wait(20s);
    ChildProcess read(client({"--server", squatted, "--frames", "1", "--timeout", "1"}));
    const int refused = read.wait(20s);
    // Removed before the checks, once both clients have ended, so that a failed check does not
    // leave it in /dev/shm.
    unlink(fifo.c_str());
    EXPECT_EQ(listed, 0) << list.output();
    EXPECT_NE(list.output().find(live + "\t"), std::string::npos) << list.output();
    EXPECT_EQ(list.output().find(squatted + "\t"), std::string::npos) << list.output();
    EXPECT_EQ(refused, 2) << read.output();
    EXPECT_NE(read.output().find("is not a regular file"), std::string::npos) << read.output();
}

struct SaveCase {
    const char* extension;
    bool flipped;
};

class ClientSaves : public ::testing::TestWithParam<SaveCase> {};

TEST_P(ClientSaves, TheNewestFrameBitExactAndUpright) {
    const SaveCase c = GetParam();
    const int width = 80, height = 60;
    const std::string name = uniqueServerName(std::string("save ") + c.extension);
    // The extension and the flipped mark give the four cases four different files.
    const std::string file = tempPath(std::string("newest") + (c.flipped ? "-flipped" : "") + c.extension);
    BackgroundPublisher publisher(name, width, height, c.flipped);
    // The client's own limit of 60 s is below the 90 s of the wait, so a slow run ends with the
    // client's message instead of a cut-off child.
    ChildProcess read(client({"--server", name, "--frames", "3", "--timeout", "60", "--save", file}));
    ASSERT_EQ(read.wait(90s), 0) << read.output();
    EXPECT_NE(read.output().find("frames: 3\n"), std::string::npos) << read.output();
    EXPECT_NE(read.output().find("size: 80x60\n"), std::string::npos) << read.output();
    EXPECT_NE(read.output().find("rate: "), std::string::npos) << read.output();
    EXPECT_NE(read.output().find(c.flipped ? "flipped: yes\n" : "flipped: no\n"), std::string::npos);

    const auto expected = upright(publisher.picture, width, height, c.flipped);
    if (std::string(c.extension) == ".png") {
        png_image image{};
        // libpng's simplified API needs the version set before the header is read. The format is
        // chosen afterwards and decides the size: 80 * 60 * 4 = 19200 bytes.
        image.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_file(&image, file.c_str()));
        EXPECT_EQ(image.width, 80u);
        EXPECT_EQ(image.height, 60u);
        image.format = PNG_FORMAT_RGBA;
        std::vector<uint8_t> got(PNG_IMAGE_SIZE(image));
        ASSERT_TRUE(png_image_finish_read(&image, nullptr, got.data(), 0, nullptr));
        // Compared inside EXPECT_TRUE so that a mismatch does not print thousands of bytes.
        EXPECT_TRUE(got == expected);
    } else {
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string head = "P6\n80 60\n255\n";
        ASSERT_EQ(bytes.substr(0, head.size()), head);
        std::string rgb;
        // PPM has no alpha, so three of every four bytes are kept: 19200 bytes become 14400.
        for (size_t i = 0; i < expected.size(); i += 4) rgb.append(reinterpret_cast<const char*>(&expected[i]), 3);
        EXPECT_TRUE(bytes.substr(head.size()) == rgb);
    }
    std::remove(file.c_str());
}

INSTANTIATE_TEST_SUITE_P(Formats, ClientSaves,
                         ::testing::Values(SaveCase{".png", false}, SaveCase{".png", true}, SaveCase{".ppm", false},
                                           SaveCase{".ppm", true}));

TEST(Client, NoSuchServerIsAClearError) {
    const std::string name = uniqueServerName("absent");
    ChildProcess read(client({"--server", name, "--frames", "1", "--timeout", "1"}));
    EXPECT_EQ(read.wait(30s), 2);
    // The whole output is compared, so any additional line fails the test too.
    EXPECT_EQ(read.output(), "frameshare-client: no server named \"" + name + "\" (no live frame server has that name)\n");
}

TEST(Client, RunningOutOfTimeIsAClearError) {
    const std::string name = uniqueServerName("silent");
    frameshare::Writer silent;
    std::string error;
    // The server is live but publishes nothing, which sets this case apart from the absent server
    // and its status 2.
    ASSERT_TRUE(silent.create(name, error));
    ChildProcess read(client({"--server", name, "--frames", "2", "--timeout", "0.2"}));
    EXPECT_EQ(read.wait(30s), 3);
    EXPECT_EQ(read.output(),
              "frameshare-client: timed out after 0.2 s with 0 of 2 frames from \"" + name + "\"\n");
}

TEST(Client, UsageErrors) {
    // In order: no arguments, two modes at once, an option without its value, a frame count of
    // zero, a time-out that is not a number, and an unknown option.
    const std::vector<std::vector<std::string>> cases = {
        {}, {"--list", "--server", "x"}, {"--server"}, {"--server", "x", "--frames", "0"},
        {"--server", "x", "--timeout", "soon"}, {"--bogus"},
    };
    for (const auto& args : cases) {
        ChildProcess run(client(args));
        EXPECT_EQ(run.wait(30s), 1) << run.output();
        EXPECT_NE(run.output().find("usage: frameshare-client --list"), std::string::npos);
    }
}

TEST(Client, UnknownImageFormatIsRefused) {
    const std::string name = uniqueServerName("bmp");
    // A live server with frames rules out statuses 2 and 3, so the refusal can be put down to the
    // file's extension.
    BackgroundPublisher publisher(name, 8, 8, false);
    ChildProcess read(client({"--server", name, "--frames", "1", "--timeout", "60", "--save", tempPath("x.bmp")}));
    EXPECT_EQ(read.wait(90s), 1);
    EXPECT_NE(read.output().find("use .png or .ppm"), std::string::npos) << read.output();
}

}  // namespace

TEST(Client, ListShowsWhereAServersFramesComeFrom) {
    const std::string named = uniqueServerName("located");
    frameshare::Writer writer;
    std::string error;
    ASSERT_TRUE(writer.create(named, error)) << error;
    writer.setLocation("bus 1 port 2.3");
    const auto p = testPicture(16, 8, 64, 2);
    writer.publish(p.data(), 16, 8, 64, false);
    ChildProcess list(client({"--list"}));
    ASSERT_EQ(list.wait(30s), 0) << list.output();
    EXPECT_NE(list.output().find(named + "\t16x8\t1 frames\t0 lost\tbus 1 port 2.3\n"), std::string::npos) << list.output();
    const auto servers = frameshare::Reader::listServers();
    // Searched by name because other servers may be live on the machine at the same time.
    const auto it = std::find_if(servers.begin(), servers.end(), [&](const auto& s) { return s.name == named; });
    ASSERT_NE(it, servers.end());
    EXPECT_EQ(it->location, "bus 1 port 2.3");
}
