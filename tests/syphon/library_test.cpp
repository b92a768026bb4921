// libframeshare through its C interface only, over every state a server can
// be in and every segment a stranger can leave under a server's name.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <new>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "BoundedChild.h"
#include "FrameShareNames.h"
#include "FrameShareTestSupport.h"
#include "FrameShareWriter.h"
#include "frameshare.h"

namespace {

// One frame of this size is 16 * 8 * 4 = 512 bytes.
constexpr int kWidth = 16, kHeight = 8;

// Derives every field from the number, so a test can work out what a reader should report. For 25
// the monotonic time is 25 s, the real time lies 25 s after the fixed base, and `lost` is 25 / 10
// = 2.
frameshare::Capture captureOf(uint64_t number) {
    frameshare::Capture c;
    c.monotonicNs = 1000000000ull * number;
    c.realtimeNs = 1700000000000000000ull + c.monotonicNs;
    c.number = number;
    c.lost = number / 10;
    return c;
}

// The seed is also the capture number, so the pixels and the number identify the same frame. Rows
// are packed and the frame is published as flipped, which readers see as top_first = 1.
bool publish(frameshare::Writer& writer, uint32_t seed, int width = kWidth, int height = kHeight) {
    const auto picture = testPicture(width, height, width * 4, seed);
    return writer.publish(picture.data(), width, height, width * 4, true, captureOf(seed));
}

struct Read {
    int status = 0;
    fs_frame frame{};
    // Room for 64 x 32 pixels (8192 bytes), the largest frame that the tests read through
    // readFrom.
    std::vector<uint8_t> pixels = std::vector<uint8_t>(64 * 32 * 4);
};

// A time-out of 0 looks once without waiting, and -1 waits without a limit.
Read readFrom(fs_reader* reader, int timeoutMs) {
    Read r;
    r.status = fs_read(reader, timeoutMs, r.pixels.data(), r.pixels.size(), &r.frame);
    return r;
}

// Maps a server's segment for writing, as a stranger (or a fault) would.
void* mapSegment(const std::string& name, size_t bytes) {
    // Without O_CREAT, so a missing segment gives null instead of a new, empty one.
    const int fd = shm_open(frameshare::segmentName(frameshare::storedName(name)).c_str(), O_RDWR, 0);
    if (fd < 0) return nullptr;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping stays valid after its descriptor is closed; the caller unmaps it.
    close(fd);
    return p == MAP_FAILED ? nullptr : p;
}

// What a reader sees of a server after something happens to it.
struct ServerCase {
    // Becomes part of the test's name through the generator below, so it may hold only letters,
    // digits and underscores.
    const char* name;
    // Makes the server's state; returns the status fs_read then gives a
    // reader opened before it (a live reader), and fills `reopen` with what
    // a new fs_open gives.
    std::function<void(frameshare::Writer& writer, const std::string& name)> change;
    int readBefore;   // fs_read of a reader opened before the change
    int openAfter;    // fs_open after the change
};

// A change that leaves the old reader working must publish seed 2 as the server's second frame,
// because the test checks for exactly that. Restarted may use seed 3, since the old reader reports
// the server gone and the pixels are not compared.
const ServerCase serverCases[] = {
    {"Live", [](frameshare::Writer& w, const std::string&) { publish(w, 2); }, FS_OK, FS_OK},
    {"Closed", [](frameshare::Writer& w, const std::string&) { w.close(); }, FS_ERROR_SERVER_GONE,
     FS_ERROR_NOT_FOUND},
    {"Resized",
     [](frameshare::Writer& w, const std::string&) { publish(w, 2, 64, 32); }, FS_OK, FS_OK},
    {"Restarted",
     [](frameshare::Writer& w, const std::string& name) {
         std::string error;
         // The new server has the same name but is a new one to a reader still attached to the
         // closed server, so that reader must be told and has to reopen.
         w.close();
         ASSERT_TRUE(w.create(name, error)) << error;
         publish(w, 3);
     },
     FS_ERROR_SERVER_GONE, FS_OK},
};

class ServerStates : public ::testing::TestWithParam<ServerCase> {};

TEST_P(ServerStates, ReadersSeeWhatHappened) {
    const ServerCase& c = GetParam();
    const std::string name = uniqueServerName("state");
    frameshare::Writer writer;
    std::string error;
    ASSERT_TRUE(writer.create(name, error)) << error;
    ASSERT_TRUE(publish(writer, 1));
    fs_reader* reader = nullptr;
    ASSERT_EQ(fs_open(name.c_str(), &reader), FS_OK);
    // Takes frame 1, so a read that succeeds after the change must have got a newer frame.
    ASSERT_EQ(readFrom(reader, 0).status, FS_OK);

    c.change(writer, name);
    const Read r = readFrom(reader, 1000);
    EXPECT_EQ(r.status, c.readBefore) << fs_strerror(r.status);
    if (r.status == FS_OK) {
        // Built from the size the reader reported, so one check serves both 16 x 8 and the resized
        // 64 x 32 frame.
        const auto expected = testPicture(int(r.frame.width), int(r.frame.height), int(r.frame.stride), 2);
        EXPECT_EQ(0, std::memcmp(r.pixels.data(), expected.data(), r.frame.bytes));
        EXPECT_EQ(r.frame.number, 2u);
        EXPECT_EQ(r.frame.capture_ns, captureOf(2).monotonicNs);
        EXPECT_EQ(r.frame.capture_realtime_ns, captureOf(2).realtimeNs);
        // Counts this server's publishes, whereas `number` comes from the capture. Both are 2 here
        // because the seeds start at 1.
        EXPECT_EQ(r.frame.publish_index, 2u);
        EXPECT_EQ(r.frame.top_first, 1u);
        EXPECT_EQ(readFrom(reader, 0).status, FS_ERROR_TIMED_OUT) << "a frame is read once";
    }
    if (c.readBefore == FS_ERROR_SERVER_GONE) {
        // The state must still be reported after the read that first told of it.
        EXPECT_EQ(fs_status_of(reader), FS_ERROR_SERVER_GONE);
    }
    // A server that came back is found again by the same reader.
    const int reopened = fs_reopen(reader);
    EXPECT_EQ(reopened, c.openAfter) << fs_strerror(reopened);
    if (reopened == FS_OK) {
        // Reopening also resets what counts as read: in the Live case frame 2 was read above and
        // is delivered once more.
        EXPECT_EQ(readFrom(reader, 1000).status, FS_OK);
    }
    fs_close(reader);

    fs_reader* fresh = nullptr;
    EXPECT_EQ(fs_open(name.c_str(), &fresh), c.openAfter);
    // A failed open must leave the pointer null, and the fs_close below is then given null.
    EXPECT_EQ(fresh == nullptr, c.openAfter != FS_OK);
    fs_close(fresh);
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerStates, ::testing::ValuesIn(serverCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A server whose process died without closing: a reader waiting for ever
// still returns, and the name is no longer opened.
TEST(ServerOwner, DiedWhileAReaderWaits) {
    const std::string name = uniqueServerName("died");
    // The server needs a process of its own, so that it can be killed without any cleanup while
    // the reader lives on here.
    const pid_t child = serverInAChild(name, [](frameshare::Writer& writer) { return publish(writer, 1); });
    ASSERT_GT(child, 0);
    fs_reader* reader = nullptr;
    ASSERT_EQ(fs_open(name.c_str(), &reader), FS_OK);
    EXPECT_EQ(readFrom(reader, 0).status, FS_OK);
    kill(child, SIGKILL);
    // Until it is reaped, a killed child is a zombie whose process id still exists.
    waitpid(child, nullptr, 0);
    EXPECT_EQ(readFrom(reader, -1).status, FS_ERROR_SERVER_GONE);
    fs_close(reader);
    EXPECT_EQ(fs_open(name.c_str(), &reader), FS_ERROR_NOT_FOUND);
    // A killed process removes nothing, so the test has to take the segment away itself.
    shm_unlink(frameshare::segmentName(frameshare::storedName(name)).c_str());
}

TEST(Buffers, TooSmallSaysTheSizeAndCountsNothingAsRead) {
    const std::string name = uniqueServerName("small");
    frameshare::Writer writer;
    std::string error;
    ASSERT_TRUE(writer.create(name, error)) << error;
    fs_reader* reader = nullptr;
    ASSERT_EQ(fs_open(name.c_str(), &reader), FS_OK);
    fs_frame frame{};
    // With nothing published yet, a copy says that there is no frame, while a read, which waits
    // for one, says that its time ran out.
    EXPECT_EQ(fs_copy_newest(reader, nullptr, 0, &frame), FS_ERROR_NO_FRAME);
    EXPECT_EQ(fs_read(reader, 0, nullptr, 0, &frame), FS_ERROR_TIMED_OUT);
    ASSERT_TRUE(publish(writer, 1));
    uint8_t small[16];
    // 16 bytes against the 512 needed: the call fails, but still fills in frame.bytes so that the
    // caller can allocate.
    EXPECT_EQ(fs_read(reader, 0, small, sizeof small, &frame), FS_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(frame.bytes, size_t(kWidth * kHeight * 4));
    std::vector<uint8_t> enough(frame.bytes);
    // Succeeds with a time-out of 0 and no new publish, which shows that the failed read did not
    // use the frame up.
    EXPECT_EQ(fs_read(reader, 0, enough.data(), enough.size(), &frame), FS_OK);
    fs_close(reader);
}

// A reader that fell behind gets the newest frame; the numbers tell what it missed.
TEST(Buffers, AReaderBehindGetsTheNewest) {
    const std::string name = uniqueServerName("behind");
    frameshare::Writer writer;
    std::string error;
    ASSERT_TRUE(writer.create(name, error)) << error;
    fs_reader* reader = nullptr;
    ASSERT_EQ(fs_open(name.c_str(), &reader), FS_OK);
    // Nothing is read in between, so frames 1 to 24 pass this reader by.
    for (uint32_t n = 1; n <= 25; ++n) ASSERT_TRUE(publish(writer, n));
    const Read r = readFrom(reader, 0);
    ASSERT_EQ(r.status, FS_OK);
    EXPECT_EQ(r.frame.number, 25u);
    // This is the capture's own count (25 / 10 = 2), not the 24 frames that the reader skipped.
    EXPECT_EQ(r.frame.lost, 2u);
    fs_close(reader);
}

// The first layout's readers look at none of the new fields: what they read
// of today's server is what they always read.
struct FirstLayoutSlot {
    // Five 8-byte and four 4-byte fields, 56 bytes in all with lock-free atomics of plain size.
    std::atomic<uint64_t> sequence, frameNumber, timestampNs, offset, capacity;
    std::atomic<uint32_t> width, height, rowBytes, flipped;
};
// Written out here apart from frameshare::Header, so that a moved field in today's header shows up
// as a wrong value. The slots start at byte 304 and take 2 * 56 = 112 bytes, which puts `location`
// at 416. The order and sizes of these fields must stay as they are.
struct FirstLayoutHeader {
    std::atomic<uint32_t> magic;
    uint32_t version, headerBytes, pixelFormat;
    char name[256];
    int32_t ownerPid;
    std::atomic<uint32_t> state, latestSlot, frameSignal;
    std::atomic<uint64_t> frameCount, segmentBytes;
    FirstLayoutSlot slots[2];
    char location[64];
};

TEST(Layouts, AReaderOfTheFirstLayoutReadsTodaysServer) {
    const std::string name = uniqueServerName("first layout");
    frameshare::Writer writer;
    std::string error;
    ASSERT_TRUE(writer.create(name, error)) << error;
    writer.setLocation("bus 1 port 2.3");
    ASSERT_TRUE(publish(writer, 7, 64, 32));
    // Lays the old structure over the start of the live segment; 4096 bytes cover its 480.
    auto* h = static_cast<FirstLayoutHeader*>(mapSegment(name, 4096));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->version, 1u);
    EXPECT_STREQ(h->name, frameshare::storedName(name).c_str());
    EXPECT_STREQ(h->location, "bus 1 port 2.3");
    EXPECT_EQ(h->frameCount.load(), 1u);
    const FirstLayoutSlot& slot = h->slots[h->latestSlot.load()];
    EXPECT_EQ(slot.width.load(), 64u);
    EXPECT_EQ(slot.height.load(), 32u);
    // The old field holds the publish count, 1, and not the capture number 7 that was published
    // with the frame.
    EXPECT_EQ(slot.frameNumber.load(), 1u);
    // An odd sequence marks a slot that is being written, so a finished frame must show an even
    // one.
    EXPECT_EQ(slot.sequence.load() % 2, 0u);
    munmap(h, 4096);
}

// A server of the first layout leaves the capture fields zero: readers take
// its publish count and time.
TEST(Layouts, AServerOfTheFirstLayoutIsNumberedByItsPublishes) {
    const std::string name = uniqueServerName("first server");
    frameshare::Writer writer;
    std::string error;
    ASSERT_TRUE(writer.create(name, error)) << error;
    ASSERT_TRUE(publish(writer, 9));
    auto* h = static_cast<frameshare::Header*>(mapSegment(name, 4096));
    ASSERT_NE(h, nullptr);
    // The cast to void* tells the compiler that overwriting a type with atomics byte by byte is
    // meant. It is done before the reader opens, so the reader sees no capture data at all.
    std::memset(static_cast<void*>(h->captures), 0, sizeof h->captures);
    fs_reader* reader = nullptr;
    ASSERT_EQ(fs_open(name.c_str(), &reader), FS_OK);
    const Read r = readFrom(reader, 0);
    ASSERT_EQ(r.status, FS_OK);
    // Published with capture number 9, but reported as 1: the first publish of this server.
    EXPECT_EQ(r.frame.number, 1u);
    EXPECT_EQ(r.frame.lost, 0u);
    EXPECT_EQ(r.frame.capture_ns, h->slots[h->latestSlot.load()].timestampNs.load());
    // 1600000000 seconds in nanoseconds, a floor that tells a wall-clock time from a time counted
    // since boot.
    EXPECT_GT(r.frame.capture_realtime_ns, 1600000000ull * 1000000000ull);
    fs_close(reader);
    munmap(h, 4096);
}

// The segment file of a server name, as readers and writers find it.
std::string segmentFile(const std::string& name) {
    // Drops the leading slash that shm_open names have, because the folder already ends in one.
    return std::string(frameshare::segmentFolder) + frameshare::segmentName(frameshare::storedName(name)).substr(1);
}

// What a reader's calls come to on a segment, all made in a child process
// with a bound: a signal or a hang fails the case with its reason.
struct Calls {
    // The order must match the order in which callsOn pushes its results. All are long long
    // because that is what the child's pipe carries; `listed` counts the entries with the server's
    // name, and the others are statuses.
    long long open, copy, sizeQuery, firstRead, secondRead, list, listed;
};
constexpr auto callBound = std::chrono::seconds(20);

// `before` is a reader opened before the segment was spoiled (or null).
Calls callsOn(const std::string& name, fs_reader* before, ChildOutcome& outcome) {
    // The fork gives the child its own copy of the reader `before`, with the same shared mapping,
    // so its calls leave the parent's reader object unchanged.
    outcome = runInChild(
        [&](const ChildControl&) {
            std::vector<long long> v;
            fs_reader* after = nullptr;
            v.push_back(fs_open(name.c_str(), &after));
            fs_close(after);
            fs_frame frame{};
            std::vector<uint8_t> pixels(64 * 32 * 4);
            v.push_back(fs_copy_newest(before, pixels.data(), pixels.size(), &frame));
            // A null buffer of size 0 asks only for the size, so even an intact server answers
            // with an error status here.
            v.push_back(fs_copy_newest(before, nullptr, 0, &frame));
            v.push_back(fs_read(before, 20, pixels.data(), pixels.size(), &frame));
            // The second read shows whether the first one used the frame up: on an intact server
            // it times out after 20 ms.
            v.push_back(fs_read(before, 20, pixels.data(), pixels.size(), &frame));
            // The calls that only look at the server.
            (void)fs_frames_published(before);
            (void)fs_owner_pid(before);
            (void)fs_status_of(before);
            fs_server_info* list = nullptr;
            size_t count = 0;
            v.push_back(fs_list_servers(&list, &count));
            long long listed = 0;
            // Adds 1 for each entry with the server's name; the count stays 0 when the listing
            // gave nothing.
            for (size_t i = 0; i < count; ++i) listed += frameshare::storedName(name) == list[i].name;
            fs_free_servers(list);
            v.push_back(listed);
            return v;
        },
        callBound);
    // A child that died or hung sends fewer than seven numbers, and every field then keeps -100.
    // The callers check the outcome before they look at these values.
    Calls c{-100, -100, -100, -100, -100, -100, -100};
    if (outcome.values.size() == 7)
        c = Calls{outcome.values[0], outcome.values[1], outcome.values[2], outcome.values[3],
                  outcome.values[4], outcome.values[5], outcome.values[6]};
    return c;
}

// A live server's segment spoiled in place, as a stranger of the same user
// (or a fault) could: every number in the header is the segment's word only.
struct BadSegment {
    const char* name;
    std::function<void(const std::string& name)> spoil;
    // What a new fs_open gives after the spoiling, which also decides whether the listing should
    // show the server.
    int openStatus;
    int readStatus;  // of a reader opened before (when open succeeded: checked on read)
};

void spoilSlots(const std::string& name, const std::function<void(frameshare::Slot&)>& change) {
    auto* h = static_cast<frameshare::Header*>(mapSegment(name, 4096));
    ASSERT_NE(h, nullptr);
    // Changes every slot, so it does not matter which one holds the newest frame.
    for (auto& slot : h->slots) change(slot);
    munmap(h, 4096);
}

void cutTo(const std::string& name, off_t bytes) {
    const int fd = shm_open(frameshare::segmentName(frameshare::storedName(name)).c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    // Shortens the file under the mappings that exist; touching a mapped page beyond the new end
    // raises SIGBUS, which is why the calls are made in a child.
    ASSERT_EQ(ftruncate(fd, bytes), 0);
    close(fd);
}

// Two results differ between open and read. With AnotherUsers a new open is refused while the
// reader already attached goes on. From CutToTheHeader down, the header still passes at open, and
// the fault shows when the frame is read.
const BadSegment badSegments[] = {
    {"AnotherUsers",
     [](const std::string& name) { ASSERT_EQ(chown(segmentFile(name).c_str(), 65534, 65534), 0); },
     FS_ERROR_ACCESS, FS_OK},
    {"Truncated", [](const std::string& name) { cutTo(name, 100); }, FS_ERROR_CORRUPT, FS_ERROR_CORRUPT},
    {"CutToZero", [](const std::string& name) { cutTo(name, 0); }, FS_ERROR_CORRUPT, FS_ERROR_CORRUPT},
    {"CutToTheHeader", [](const std::string& name) { cutTo(name, 4096); }, FS_OK, FS_ERROR_CORRUPT},
    {"WrongMagic",
     [](const std::string& name) { static_cast<frameshare::Header*>(mapSegment(name, 4096))->magic.store(0xdeadbeef); },
     FS_ERROR_CORRUPT, FS_ERROR_CORRUPT},
    {"LaterVersion",
     [](const std::string& name) { static_cast<frameshare::Header*>(mapSegment(name, 4096))->version = 2; },
     FS_ERROR_VERSION, FS_ERROR_VERSION},
    {"PixelsBeyondTheFile",
     [](const std::string& name) {
         // The offset is 2^40 while the capacity, 2^30, easily holds the 512-byte frame, so the
         // offset has to be held against the file's real size.
         spoilSlots(name, [](frameshare::Slot& slot) {
             slot.offset.store(1ull << 40);
             slot.capacity.store(1ull << 30);
         });
     },
     FS_OK, FS_ERROR_CORRUPT},
    // The frame's 512 bytes from 256 bytes below 2^64: the end wraps round to 256.
    {"WrappedOffset",
     [](const std::string& name) {
         spoilSlots(name, [](frameshare::Slot& slot) { slot.offset.store(~0ull - 255); });
     },
     FS_OK, FS_ERROR_CORRUPT},
    {"HugeFrame",
     [](const std::string& name) {
         // The fields agree with each other: 0x3fffffff * 4 is 0xfffffffc, the row size, and the
         // capacity is the largest there is. The frame would take 2^64 - 5 * 2^32 + 4 bytes, which
         // 32-bit arithmetic would cut down to 4.
         spoilSlots(name, [](frameshare::Slot& slot) {
             slot.width.store(0x3fffffff);
             slot.rowBytes.store(0xfffffffc);
             slot.height.store(0xffffffff);
             slot.capacity.store(~0ull);
         });
     },
     FS_OK, FS_ERROR_CORRUPT},
    {"WrittenForEver",
     [](const std::string& name) { spoilSlots(name, [](frameshare::Slot& slot) { slot.sequence.store(7); }); },
     FS_OK, FS_ERROR_CORRUPT},
};

class BadSegments : public ::testing::TestWithParam<BadSegment> {};

TEST_P(BadSegments, GiveAReasonNeverASignalOrAHang) {
    const BadSegment& c = GetParam();
    // Of these cases only AnotherUsers expects FS_ERROR_ACCESS, and its chown needs root.
    if (c.openStatus == FS_ERROR_ACCESS && geteuid() != 0) GTEST_SKIP() << "giving a segment away needs root";
    const std::string name = uniqueServerName("bad");
    frameshare::Writer writer;
    std::string error;
    ASSERT_TRUE(writer.create(name, error)) << error;
    ASSERT_TRUE(publish(writer, 1));
    fs_reader* before = nullptr;
    ASSERT_EQ(fs_open(name.c_str(), &before), FS_OK);
    struct stat whole;
    // The size is kept because the cutting cases lose it, and it must be put back before the
    // writer closes.
    ASSERT_EQ(stat(segmentFile(name).c_str(), &whole), 0);
    c.spoil(name);
    ChildOutcome outcome;
    const Calls calls = callsOn(name, before, outcome);
    fs_close(before);
    // The server's own mapping whole again, for its close.
    ASSERT_EQ(truncate(segmentFile(name).c_str(), whole.st_size), 0);
    // Checked only after the reader is closed and the size restored, because ASSERT leaves the
    // test at once.
    ASSERT_TRUE(outcome.clean()) << outcome.describe();
    EXPECT_EQ(calls.open, c.openStatus) << fs_strerror(int(calls.open));
    EXPECT_EQ(calls.copy, c.readStatus) << fs_strerror(int(calls.copy));
    // An intact frame answers the size query with "buffer too small"; a broken segment must give
    // its own reason even without a buffer.
    EXPECT_EQ(calls.sizeQuery, c.readStatus == FS_OK ? FS_ERROR_BUFFER_TOO_SMALL : c.readStatus)
        << fs_strerror(int(calls.sizeQuery));
    EXPECT_EQ(calls.firstRead, c.readStatus) << fs_strerror(int(calls.firstRead));
    EXPECT_EQ(calls.secondRead, c.readStatus == FS_OK ? FS_ERROR_TIMED_OUT : c.readStatus)
        << fs_strerror(int(calls.secondRead));
    EXPECT_EQ(calls.list, FS_OK);
    // The listing must succeed beside a spoiled segment, and show just those servers that a new
    // open would accept.
    EXPECT_EQ(calls.listed, c.openStatus == FS_OK ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Segments, BadSegments, ::testing::ValuesIn(badSegments),
                         [](const auto& info) { return std::string(info.param.name); });

// A header as a server writes it, of a live server (this process) named `name`.
std::vector<uint8_t> liveHeader(const std::string& name) {
    std::vector<uint8_t> bytes(frameshare::headerBytes, 0);
    // Constructed in place so that the atomics in the byte buffer are real objects before they are
    // stored to.
    auto* h = new (bytes.data()) frameshare::Header();
    h->version = frameshare::version;
    h->headerBytes = static_cast<uint32_t>(frameshare::headerBytes);
    h->pixelFormat = frameshare::pixelFormatRGBA;
    std::strncpy(h->name, frameshare::storedName(name).c_str(), frameshare::maxNameBytes);
    // This process is alive, so an owner that has died cannot be the reason for a refusal.
    h->ownerPid = getpid();
    h->state.store(frameshare::stateLive);
    // The segment claims to be a header and nothing more, which matches the size of the returned
    // bytes.
    h->segmentBytes.store(frameshare::headerBytes);
    h->magic.store(frameshare::magic);
    return bytes;
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    // O_EXCL makes this fail when the path exists, so the test neither overwrites a file nor
    // writes through a link.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

// Where a link under a server's name points: outside the servers' names.
std::string linkTarget() { return std::string(frameshare::segmentFolder) + "eyeshare-test-target-" + std::to_string(getpid()); }

// Whatever an account can leave under a server's name in /dev/shm, which
// every account may write to.
struct Squatter {
    const char* name;
    // Gets the path to fill and the server name that leads to it, which the cases with a valid
    // header write into that header.
    std::function<void(const std::string& file, const std::string& name)> make;
    int openStatus;
    bool needsRoot;
};

const Squatter squatters[] = {
    {"Fifo", [](const std::string& file, const std::string&) { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); },
     FS_ERROR_ACCESS, false},
    {"AnotherUsersFifo",
     [](const std::string& file, const std::string&) {
         // The umask may take bits away from 0666; what the case depends on is the owner set next.
         ASSERT_EQ(mkfifo(file.c_str(), 0666), 0);
         ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
     },
     FS_ERROR_ACCESS, true},
    {"Folder", [](const std::string& file, const std::string&) { ASSERT_EQ(mkdir(file.c_str(), 0700), 0); },
     FS_ERROR_ACCESS, false},
    {"LinkToAServersSegment",
     [](const std::string& file, const std::string& name) {
         const std::string target = linkTarget();
         // The target belongs to this user and holds a valid live header, so being reached through
         // a link is all that is left to refuse.
         writeFile(target, liveHeader(name));
         ASSERT_EQ(symlink(target.c_str(), file.c_str()), 0);
     },
     FS_ERROR_ACCESS, false},
    {"DanglingLink",
     [](const std::string& file, const std::string&) { ASSERT_EQ(symlink("/nonexistent", file.c_str()), 0); },
     FS_ERROR_ACCESS, false},
    {"Socket",
     [](const std::string& file, const std::string&) {
         const int s = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         // Strictly less, because strcpy also writes the terminating zero.
         ASSERT_LT(file.size(), sizeof address.sun_path);
         std::strcpy(address.sun_path, file.c_str());
         // bind creates the socket file, and it stays in place when the descriptor is closed.
         ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         close(s);
     },
     FS_ERROR_ACCESS, false},
    {"AnotherUsersSegment",
     [](const std::string& file, const std::string& name) {
         // The content is the same as a real server's, so the refusal has to come from the file's
         // owner.
         writeFile(file, liveHeader(name));
         ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
     },
     FS_ERROR_ACCESS, true},
    {"EmptyFile", [](const std::string& file, const std::string&) { writeFile(file, {}); }, FS_ERROR_CORRUPT, false},
    {"HeaderOnly",  // a live server's header in a file shorter than one
     [](const std::string& file, const std::string& name) {
         auto bytes = liveHeader(name);
         // Keeps every field of the structure but cuts the file below the frameshare::headerBytes
         // that the header itself states.
         bytes.resize(sizeof(frameshare::Header));
         writeFile(file, bytes);
     },
     FS_ERROR_CORRUPT, false},
};

class Squatters : public ::testing::TestWithParam<Squatter> {};

TEST_P(Squatters, AreRefusedWithAReasonNeverAHang) {
    const Squatter& c = GetParam();
    if (c.needsRoot && geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
    const std::string name = uniqueServerName("squatted");
    const std::string file = segmentFile(name);
    c.make(file, name);
    ChildOutcome outcome;
    // There was no server to open a reader on, so `before` is null and the copy and read results
    // are left unchecked.
    const Calls calls = callsOn(name, nullptr, outcome);
    unlink(linkTarget().c_str());
    // unlink does not remove a folder, so the Folder case falls through to rmdir. This comes
    // before the checks, so that a failed one leaves nothing behind.
    if (unlink(file.c_str()) != 0) rmdir(file.c_str());
    ASSERT_TRUE(outcome.clean()) << outcome.describe();
    EXPECT_EQ(calls.open, c.openStatus) << fs_strerror(int(calls.open));
    EXPECT_EQ(calls.list, FS_OK);
    EXPECT_EQ(calls.listed, 0);
}

INSTANTIATE_TEST_SUITE_P(Names, Squatters, ::testing::ValuesIn(squatters),
                         [](const auto& info) { return std::string(info.param.name); });

// A reader that reads in a loop while another process of the same user cuts
// the segment short and restores it, over and over: every call ends with a
// status, none with SIGBUS, and some land in the cut.
TEST(Truncation, AReaderReadingWhileItsSegmentIsCutGetsErrorsNeverASignal) {
    // A frame of 640 * 480 * 4 = 1228800 bytes makes a copy long enough for a cut to land in the
    // middle of it.
    constexpr int width = 640, height = 480;
    constexpr int cuts = 3000;
    const std::string name = uniqueServerName("cut");
    frameshare::Writer writer;
    std::string error;
    ASSERT_TRUE(writer.create(name, error)) << error;
    ASSERT_TRUE(publish(writer, 1, width, height));
    const int fd = open(segmentFile(name).c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct stat whole;
    ASSERT_EQ(fstat(fd, &whole), 0);
    std::vector<uint8_t> header(frameshare::headerBytes);
    // Cutting to 0 or 100 bytes destroys the header, and growing the file again fills it with
    // zeros, so a copy is kept to write back after each cut.
    ASSERT_EQ(pread(fd, header.data(), header.size(), 0), static_cast<ssize_t>(header.size()));

    // The reader runs in the child, where a SIGBUS would end only that process and show up in the
    // outcome. The cutting runs in the parent once the child is ready, and the child is asked to
    // stop when the cuts are done.
    const ChildOutcome outcome = runInChild(
        [&](const ChildControl& control) {
            fs_reader* reader = nullptr;
            // Returning no numbers makes the size check after the run fail.
            if (fs_open(name.c_str(), &reader) != FS_OK) return std::vector<long long>{};
            std::vector<uint8_t> pixels(width * height * 4);
            long long ok = 0, failed = 0;
            control.ready();
            while (!control.stop()) {
                fs_frame frame{};
                const int copied = fs_copy_newest(reader, pixels.data(), pixels.size(), &frame);
                const int read = fs_read(reader, 1, pixels.data(), pixels.size(), &frame);
                (void)fs_frames_published(reader);
                (void)fs_owner_pid(reader);
                (void)fs_status_of(reader);
                ok += (copied == FS_OK) + (read == FS_OK);
                // A read that times out is not counted as failed, because that also happens on a
                // whole segment when there is no new frame.
                failed += (copied != FS_OK) + (read != FS_OK && read != FS_ERROR_TIMED_OUT);
                // Opened again, so that every read copies (and some opens land in a cut too).
                fs_reopen(reader);
            }
            fs_close(reader);
            return std::vector<long long>{ok, failed};
        },
        std::chrono::seconds(60),
        [&] {
            for (int i = 0; i < cuts; ++i) {
                // Takes the three lengths in turn: nothing, part of the header, and the header
                // without pixels, 1000 times each.
                const off_t to = i % 3 == 0 ? 0 : i % 3 == 1 ? 100 : static_cast<off_t>(frameshare::headerBytes);
                // Cut, grow back, then restore the header. The pixels are not restored, since the
                // child looks at statuses and not at the picture.
                if (ftruncate(fd, to) != 0 || ftruncate(fd, whole.st_size) != 0 ||
                    pwrite(fd, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size()))
                    break;
                if (i % 8 == 0) std::this_thread::yield();
            }
        });
    close(fd);
    ASSERT_TRUE(outcome.clean()) << outcome.describe();
    ASSERT_EQ(outcome.values.size(), 2u);
    // Without this the test could pass although the reader had not met a single cut.
    EXPECT_GT(outcome.values[1], 0) << "no call landed in a cut";
}

// Time-outs are waited in full, down to the shortest.
TEST(Timeouts, AShortTimeOutIsWaitedInFull) {
    const std::string name = uniqueServerName("timeout");
    frameshare::Writer writer;
    std::string error;
    ASSERT_TRUE(writer.create(name, error)) << error;
    fs_reader* reader = nullptr;
    ASSERT_EQ(fs_open(name.c_str(), &reader), FS_OK);
    // The server publishes nothing, so timing out is the expected end. Waits this short would show
    // a limit rounded down, for example 1 ms to 0.
    for (int ms : {1, 2, 3, 5}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(readFrom(reader, ms).status, FS_ERROR_TIMED_OUT);
        const auto waited = std::chrono::steady_clock::now() - start;
        // Only the lower limit is checked, so a busy machine that wakes the reader late does not
        // fail the test.
        EXPECT_GE(waited, std::chrono::milliseconds(ms)) << ms << " ms";
    }
    fs_close(reader);
}

TEST(Names, MissingAndEmptyNamesAreRefused) {
    // Starts as a non-null value that is not used as a pointer, so the check below shows that a
    // failed open sets it to null.
    fs_reader* reader = reinterpret_cast<fs_reader*>(1);
    EXPECT_EQ(fs_open(uniqueServerName("nobody").c_str(), &reader), FS_ERROR_NOT_FOUND);
    EXPECT_EQ(reader, nullptr);
    EXPECT_EQ(fs_open("", &reader), FS_ERROR_INVALID);
    EXPECT_EQ(fs_open(nullptr, &reader), FS_ERROR_INVALID);
    EXPECT_EQ(fs_read(nullptr, 0, nullptr, 0, nullptr), FS_ERROR_INVALID);
    // Even a number that is no known status must give some text, since callers print it directly.
    EXPECT_STRNE(fs_strerror(-1000), "");
}

}  // namespace
