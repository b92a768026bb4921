/*
 * Tests Writer and Reader directly, from a frame's exact bytes to what happens when the owner
 * dies. A writer creates the named segment and publishes into it; a reader opens the same name and
 * waits for a frame numbered above the last one it saw. The concurrent tests publish from a second
 * thread, and the dead-owner tests fork a child that exits with its server still open. listed
 * shows what readers can find, while segmentFileExists looks at the file itself, and a leftover is
 * where the two differ.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "FrameShareNames.h"
#include "FrameShareReader.h"
#include "FrameShareTestSupport.h"
#include "FrameShareWriter.h"

namespace {

using namespace frameshare;
using namespace std::chrono_literals;

// When info is given it is filled only on a match, so a caller must check the result before using
// it.
bool listed(const std::string& name, ServerInfo* info = nullptr) {
    for (const auto& s : Reader::listServers())
        if (s.name == name) {
            if (info) *info = s;
            return true;
        }
    return false;
}

bool segmentFileExists(const std::string& name) {
    struct stat st;
    // The folder and name are joined with no separator, so segmentFolder has to end with a slash.
    return stat((std::string(segmentFolder) + segmentName(name).substr(1)).c_str(), &st) == 0;
}

// A failure is recorded but doesn't stop the test, and the same writer is returned either way.
Writer& created(Writer& writer, const std::string& name) {
    std::string error;
    EXPECT_TRUE(writer.create(name, error)) << error;
    return writer;
}

TEST(Transport, ServerIsVisibleAsSoonAsItExistsAndGoneWhenDestroyed) {
    const std::string name = uniqueServerName("visible");
    {
        Writer writer;
        created(writer, name);
        ServerInfo info;
        ASSERT_TRUE(listed(name, &info));
        EXPECT_EQ(info.width, 0);
        EXPECT_EQ(info.frameCount, 0u);
        EXPECT_EQ(info.ownerPid, getpid());
        Reader reader;
        EXPECT_TRUE(reader.open(name));
        Frame frame;
        // An open server with no frames is a normal state: opening works and the copy reports that
        // there is nothing yet.
        EXPECT_FALSE(reader.copyNewest(frame));
    }
    EXPECT_FALSE(listed(name));
    // The file has to be gone as well; a leftover could be hidden from the list and still take up
    // memory.
    EXPECT_FALSE(segmentFileExists(name));
    Reader reader;
    EXPECT_FALSE(reader.open(name));
}

struct FrameCase {
    int width, height, rowBytes;
    bool flipped;
};

TEST(Transport, FramesArriveBitExactWithTheirSizeFlagAndNumber) {
    const std::string name = uniqueServerName("exact");
    Writer writer;
    created(writer, name);
    Reader reader;
    ASSERT_TRUE(reader.open(name));
    // Sizes that grow and shrink, padded source rows, both flip values.
    const FrameCase cases[] = {{64, 48, 256, false}, {640, 480, 2560, true}, {33, 7, 33 * 4 + 12, false},
                               {1920, 1080, 7680, false}, {1, 1, 4, true}, {320, 240, 1280, false}};
    uint64_t number = 0;
    for (const auto& c : cases) {
        const auto picture = testPicture(c.width, c.height, c.rowBytes, static_cast<uint32_t>(number));
        ASSERT_TRUE(writer.publish(picture.data(), c.width, c.height, c.rowBytes, c.flipped));
        ++number;
        Frame frame;
        // Waiting from number - 1 accepts nothing but the frame just published, as frames are
        // numbered from 1.
        ASSERT_EQ(reader.waitForFrame(number - 1, 5s, frame), Reader::Status::frame);
        EXPECT_EQ(frame.frameNumber, number);
        EXPECT_EQ(frame.width, c.width);
        EXPECT_EQ(frame.height, c.height);
        EXPECT_EQ(frame.rowBytes, c.width * 4);
        EXPECT_EQ(frame.flipped, c.flipped);
        // Padding is dropped on the way. The 33-pixel rows are 144 bytes at the source and 132 in
        // the frame, so the source is packed before comparing.
        EXPECT_TRUE(frame.pixels == packed(picture, c.width, c.height, c.rowBytes)) << c.width << "x" << c.height;
        ServerInfo info;
        ASSERT_TRUE(listed(name, &info));
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.frameCount, number);
    }
    EXPECT_EQ(writer.getFrameCount(), number);
}

TEST(Transport, RefusesFramesThatAreNotFrames) {
    Writer writer;
    created(writer, uniqueServerName("refuse"));
    // 64 bytes cover the real size of these pictures, so the refusals must come from checking the
    // arguments.
    const std::vector<uint8_t> p(64, 1);
    EXPECT_FALSE(writer.publish(nullptr, 2, 2, 8, false));
    EXPECT_FALSE(writer.publish(p.data(), 0, 2, 8, false));
    EXPECT_FALSE(writer.publish(p.data(), 2, -1, 8, false));
    // Four pixels need 16 bytes a row and only 8 are given; accepting that would make rows
    // overlap.
    EXPECT_FALSE(writer.publish(p.data(), 4, 2, 8, false));  // rows shorter than the width
    EXPECT_EQ(writer.getFrameCount(), 0u);
}

TEST(Transport, WaitingTimesOutWithoutANewFrame) {
    const std::string name = uniqueServerName("timeout");
    Writer writer;
    created(writer, name);
    Reader reader;
    ASSERT_TRUE(reader.open(name));
    Frame frame;
    EXPECT_EQ(reader.waitForFrame(0, 50ms, frame), Reader::Status::timedOut);
    const auto p = testPicture(4, 4, 16, 1);
    writer.publish(p.data(), 4, 4, 16, false);
    // Frame 1 is already there, but the caller says it has seen it, so the wait runs out.
    EXPECT_EQ(reader.waitForFrame(1, 50ms, frame), Reader::Status::timedOut);
    // With lastSeen back at 0, the same frame counts as new and needs no further publish.
    EXPECT_EQ(reader.waitForFrame(0, 50ms, frame), Reader::Status::frame);
}

TEST(Transport, AWaitingReaderWakesForTheFrameAndWhenTheServerCloses) {
    const std::string name = uniqueServerName("wake");
    Writer writer;
    created(writer, name);
    Reader reader;
    ASSERT_TRUE(reader.open(name));
    // Holds the server thread back: 1 lets it publish and 2 lets it close. If it closed any
    // earlier, the first wait could report the server gone instead of the frame.
    std::atomic<int> step{0};
    std::thread server([&] {
        while (step.load() == 0) std::this_thread::yield();
        const auto p = testPicture(8, 8, 32, 5);
        writer.publish(p.data(), 8, 8, 32, false);
        while (step.load() == 1) std::this_thread::yield();
        writer.close();
    });
    Frame frame;
    step = 1;
    EXPECT_EQ(reader.waitForFrame(0, 30s, frame), Reader::Status::frame);
    step = 2;
    // No second frame is published, so only the close can end this wait before its 30 s.
    EXPECT_EQ(reader.waitForFrame(1, 30s, frame), Reader::Status::serverGone);
    server.join();
}

// Every frame is one byte value throughout; a torn copy would mix two.
TEST(Transport, ReadersNeverSeeATornFrame) {
    const std::string name = uniqueServerName("torn");
    Writer writer;
    created(writer, name);
    constexpr int frames = 1000;
    std::thread server([&] {
        for (int i = 0; i < frames; ++i) {
            // Each third frame, starting with the first, is 320x240 and the others 160x120, so a
            // copy that mixed two frames could also show in its size.
            const int width = i % 3 == 0 ? 320 : 160;  // and the size keeps changing
            const int height = i % 3 == 0 ? 240 : 120;
            std::vector<uint8_t> p(static_cast<size_t>(width) * height * 4, static_cast<uint8_t>(i));
            writer.publish(p.data(), width, height, width * 4, false);
        }
    });
    Reader reader;
    ASSERT_TRUE(reader.open(name));
    uint64_t lastSeen = 0;
    int copies = 0;
    Frame frame;
    // The writer doesn't wait for the reader, so frames may be skipped. The last one stays the
    // newest, which is why the loop can still reach 1000.
    while (lastSeen < frames && reader.waitForFrame(lastSeen, 10s, frame) == Reader::Status::frame) {
        ++copies;
        // Frame numbers start at 1 and i at 0: frame 4 was made with i = 3, so it is filled with 3
        // and has the big size. Values wrap at 256, so frame 257 is filled with 0 again.
        const uint8_t value = static_cast<uint8_t>(frame.frameNumber - 1);
        const bool big = (frame.frameNumber - 1) % 3 == 0;
        ASSERT_EQ(frame.width, big ? 320 : 160);
        ASSERT_EQ(frame.pixels.size(), static_cast<size_t>(frame.width) * frame.height * 4);
        const std::vector<uint8_t> uniform(frame.pixels.size(), value);
        ASSERT_TRUE(frame.pixels == uniform) << "frame " << frame.frameNumber << " is torn";
        ASSERT_GT(frame.frameNumber, lastSeen);
        lastSeen = frame.frameNumber;
    }
    server.join();
    EXPECT_EQ(lastSeen, static_cast<uint64_t>(frames));
    // A reader that got just the final frame would have tested nothing about concurrent copies.
    EXPECT_GT(copies, 1);
}

TEST(Transport, ALiveNameIsNotTakenTwice) {
    const std::string name = uniqueServerName("twice");
    Writer first;
    created(first, name);
    Writer second;
    std::string error;
    EXPECT_FALSE(second.create(name, error));
    EXPECT_EQ(error, "a server named \"" + name + "\" is already running");
    // A refused create must not remove the live server that caused the refusal.
    EXPECT_TRUE(listed(name));
}

// A server whose process died without closing: readers recognise it, and the
// next server of that name takes its place.
// The owner dead and reaped, or dead but not yet reaped by its parent (a
// zombie, which still answers kill(pid, 0)).
class DeadOwner : public ::testing::TestWithParam<bool> {};

TEST_P(DeadOwner, ALeftoverOfADeadProcessIsRecognisedAndReplaced) {
    const bool reaped = GetParam();
    const std::string name = uniqueServerName("dead");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // Forked before any Writer exists here, so the segment records the child as its owner.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto* writer = new Writer;  // never destroyed: the process dies with it open
        std::string error;
        if (!writer->create(name, error)) _exit(1);
        const auto p = testPicture(16, 16, 64, 3);
        writer->publish(p.data(), 16, 16, 64, false);
        (void)!write(ready[1], "x", 1);
        // Skips destructors and exit handlers, which leaves the segment behind as a crash would.
        _exit(0);
    }
    // With the parent's write end closed, a child that fails early makes the read below return 0
    // instead of blocking.
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    siginfo_t info{};
    // Both cases wait until the child has exited. WNOWAIT leaves it unreaped, so in that case its
    // process id still exists during the checks.
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | (reaped ? 0 : WNOWAIT)), 0);
    ASSERT_EQ(info.si_code, CLD_EXITED);
    ASSERT_EQ(info.si_status, 0);

    // The file is still there but the name is neither listed nor opened, so readers must judge by
    // the owner and not by the file.
    EXPECT_TRUE(segmentFileExists(name));
    EXPECT_FALSE(listed(name));
    Reader reader;
    EXPECT_FALSE(reader.open(name));

    Writer replacement;
    created(replacement, name);
    EXPECT_TRUE(listed(name));
    // The replacement starts counting at 0 and doesn't carry on from the dead server's one frame.
    EXPECT_EQ(replacement.getFrameCount(), 0u);
    replacement.close();
    EXPECT_FALSE(segmentFileExists(name));
    // Collects the zombie that WNOWAIT left.
    if (!reaped) waitpid(child, nullptr, 0);
}

INSTANTIATE_TEST_SUITE_P(Transport, DeadOwner, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Reaped" : "NotYetReaped"; });

TEST(Transport, AReaderSeesItsServerDieWhileWaiting) {
    const std::string name = uniqueServerName("dies");
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto* writer = new Writer;
        std::string error;
        if (!writer->create(name, error)) _exit(1);
        char c;
        (void)!read(go[0], &c, 1);  // until the parent has opened it
        _exit(0);
    }
    Reader reader;
    // Nothing tells the parent when the server exists, so it retries about once a millisecond, up
    // to 5000 times.
    for (int i = 0; i < 5000 && !reader.open(name); ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(reader.isOpen());
    (void)!write(go[1], "x", 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    Frame frame;
    // Nothing was ever published, so the owner's death is what has to end this wait before its 30
    // s.
    EXPECT_EQ(reader.waitForFrame(0, 30s, frame), Reader::Status::serverGone);
    close(go[0]);
    close(go[1]);
    // Creating the name again replaces the dead child's segment, and the destructor then removes
    // the file.
    Writer cleanup;  // takes the leftover over, then removes it
    created(cleanup, name);
}

}  // namespace
