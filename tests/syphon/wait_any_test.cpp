// fs_wait_any through libframeshare's C interface: one wait on several
// servers wakes for the first that publishes, for a server that closes or
// whose program dies, and at its time-out; readers already ready return at
// once, NULL entries are passed over.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "FrameShareNames.h"
#include "FrameShareTestSupport.h"
#include "FrameShareWriter.h"
#include "frameshare.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 8, kHeight = 4;
// A wait that should end well before this has hung; generous for a loaded machine.
constexpr int kBoundMs = 10000;
// How long the test's own thread lets a wait begin before it acts.
constexpr auto kLetTheWaitBegin = 50ms;

bool publish(frameshare::Writer& writer, uint32_t seed) {
    const auto picture = testPicture(kWidth, kHeight, kWidth * 4, seed);
    return writer.publish(picture.data(), kWidth, kHeight, kWidth * 4, true);
}

// Three servers, each with a reader that has read every frame so far.
class WaitAny : public ::testing::Test {
protected:
    static constexpr int count = 3;

    void SetUp() override {
        for (int i = 0; i < count; ++i) {
            std::string error;
            const std::string name = uniqueServerName("server " + std::to_string(i));
            ASSERT_TRUE(writers[i].create(name, error)) << error;
            ASSERT_TRUE(publish(writers[i], 1));
            ASSERT_EQ(fs_open(name.c_str(), &readers[i]), FS_OK);
            ASSERT_EQ(drain(i), FS_OK);
        }
    }
    void TearDown() override {
        if (acting.joinable()) acting.join();
        for (fs_reader* reader : readers) fs_close(reader);
    }
    int drain(int i) {
        std::vector<uint8_t> pixels(kWidth * kHeight * 4);
        fs_frame frame{};
        return fs_read(readers[i], 0, pixels.data(), pixels.size(), &frame);
    }
    // Does `act` on a thread of its own once the wait has had time to begin.
    void soon(std::function<void()> act) {
        acting = std::thread([act] {
            std::this_thread::sleep_for(kLetTheWaitBegin);
            act();
        });
    }

    frameshare::Writer writers[count];
    fs_reader* readers[count] = {};
    int ready[count] = {};
    std::thread acting;
};

TEST_F(WaitAny, WakesForTheFirstThatPublishes) {
    soon([&] { publish(writers[1], 2); });
    const auto began = Clock::now();
    EXPECT_EQ(fs_wait_any(readers, count, kBoundMs, ready), 1);
    EXPECT_LT(Clock::now() - began, std::chrono::milliseconds(kBoundMs));
    EXPECT_EQ(std::vector<int>(ready, ready + count), (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(drain(1), FS_OK);
    EXPECT_EQ(drain(0), FS_ERROR_TIMED_OUT);
}

TEST_F(WaitAny, WakesForAServerThatCloses) {
    soon([&] { writers[2].close(); });
    EXPECT_EQ(fs_wait_any(readers, count, kBoundMs, ready), 1);
    EXPECT_EQ(std::vector<int>(ready, ready + count), (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(drain(2), FS_ERROR_SERVER_GONE);
}

TEST_F(WaitAny, EndsAtItsTimeOutWaitedInFull) {
    for (int timeoutMs : {0, 1, 30}) {
        SCOPED_TRACE(timeoutMs);
        const auto began = Clock::now();
        EXPECT_EQ(fs_wait_any(readers, count, timeoutMs, ready), FS_ERROR_TIMED_OUT);
        EXPECT_GE(Clock::now() - began, std::chrono::milliseconds(timeoutMs));
        EXPECT_EQ(std::vector<int>(ready, ready + count), (std::vector<int>{0, 0, 0}));
    }
}

TEST_F(WaitAny, ReadersAlreadyReadyReturnAtOnce) {
    ASSERT_TRUE(publish(writers[0], 2));
    ASSERT_TRUE(publish(writers[2], 2));
    EXPECT_EQ(fs_wait_any(readers, count, -1, ready), 2);
    EXPECT_EQ(std::vector<int>(ready, ready + count), (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(fs_wait_any(readers, count, -1, nullptr), 2) << "ready may be NULL";
}

TEST_F(WaitAny, NullEntriesArePassedOver) {
    fs_reader* some[] = {nullptr, readers[1], nullptr};
    soon([&] { publish(writers[1], 2); });
    EXPECT_EQ(fs_wait_any(some, 3, kBoundMs, ready), 1);
    EXPECT_EQ(std::vector<int>(ready, ready + 3), (std::vector<int>{0, 1, 0}));
    fs_reader* none[] = {nullptr, nullptr};
    EXPECT_EQ(fs_wait_any(none, 2, 10, ready), FS_ERROR_TIMED_OUT);
}

TEST_F(WaitAny, RefusesWhatIsNoList) {
    EXPECT_EQ(fs_wait_any(nullptr, 1, 0, ready), FS_ERROR_INVALID);
    std::vector<fs_reader*> many(FS_WAIT_MAX + 1, readers[0]);
    EXPECT_EQ(fs_wait_any(many.data(), many.size(), 0, nullptr), FS_ERROR_INVALID);
    EXPECT_EQ(fs_wait_any(many.data(), FS_WAIT_MAX, 0, nullptr), FS_ERROR_TIMED_OUT);
}

// A server whose process died wakes nobody: the wait finds it gone by its
// own look at the server's liveness.
TEST_F(WaitAny, WakesForAServerWhoseProgramDied) {
    const std::string name = uniqueServerName("dies");
    const pid_t child = serverInAChild(name, [](frameshare::Writer& writer) { return publish(writer, 1); });
    ASSERT_GT(child, 0);
    fs_reader* dying = nullptr;
    ASSERT_EQ(fs_open(name.c_str(), &dying), FS_OK);
    std::vector<uint8_t> pixels(kWidth * kHeight * 4);
    fs_frame frame{};
    ASSERT_EQ(fs_read(dying, 0, pixels.data(), pixels.size(), &frame), FS_OK);
    fs_reader* some[] = {readers[0], dying};
    soon([child] { kill(child, SIGKILL); });
    EXPECT_EQ(fs_wait_any(some, 2, kBoundMs, ready), 1);
    EXPECT_EQ(ready[1], 1);
    EXPECT_EQ(fs_read(dying, 0, pixels.data(), pixels.size(), &frame), FS_ERROR_SERVER_GONE);
    waitpid(child, nullptr, 0);
    fs_close(dying);
    shm_unlink(frameshare::segmentName(frameshare::storedName(name)).c_str());
}

}  // namespace
