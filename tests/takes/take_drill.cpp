// The real eyeshare --headless among two emulated cameras, recording: a take
// from --record, one cut short by kill -9, one on a disk that fills and one
// asked of a folder that cannot be written (each a tmpfs of the drill's own,
// in a mount namespace of its own).
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <time.h>

#include "DrillApp.h"
#include "DrillChecks.h"
#include "DrillReport.h"
#include "TakeChecks.h"
#include "WebClient.h"

using namespace std::chrono_literals;
using namespace takeChecks;

namespace {

uint64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000ull + uint64_t(now.tv_nsec);
}

DrillOptions recording(const std::vector<std::string>& programArgs, const std::string& keys = "") {
    DrillOptions options;
    options.cameras = 2;
    options.headless = true;
    options.programArgs = programArgs;
    options.moreKeys = keys;
    return options;
}

std::filesystem::path takesOf(const DrillApp& app) { return app.settingsPath().parent_path() / "takes"; }

// A folder of the drill's own holding a tmpfs (mount options as given), seen
// by this process and the program it starts alone: the drill moves into a
// mount namespace of its own first. Skips the test where that is not allowed.
class PrivateTmpfs {
public:
    explicit PrivateTmpfs(const std::string& options) {
        char pattern[] = "/tmp/eyeshare-take-disk-XXXXXX";
        if (!mkdtemp(pattern)) return;
        path = pattern;
        static bool ownNamespace = unshare(CLONE_NEWNS) == 0 &&
                                   mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        mounted = ownNamespace && mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~PrivateTmpfs() {
        if (mounted) umount2(path.c_str(), MNT_DETACH);
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    bool ready() const { return mounted; }
    std::filesystem::path path;

private:
    bool mounted = false;
};

}  // namespace

// The same take from the web page's API: started and stopped by POST
// /api/record, both cameras' frames exact and lined up; a body that is not
// the API's is refused and starts nothing.
TEST(TakeDrill, ATakeFromTheWebPage) {
    const int port = freeLoopbackPort();
    DrillApp app(recording({"--http", "127.0.0.1:" + std::to_string(port)}));
    ASSERT_GT(app.waitForProcess(), 0) << app.output();
    ASSERT_TRUE(app.waitForOutput("web page at ", 30s)) << app.output();
    frameshare::Reader reader;
    ASSERT_TRUE(app.openServer(reader, "Camera 2 Output"));
    ASSERT_TRUE(waitFor([&] { return reader.frameCount() > 20; }, 30s)) << "the cameras stream";

    const std::string record = "http://127.0.0.1:" + std::to_string(port) + "/api/record";
    EXPECT_EQ(curl({"-d", "{\"recording\": 1}", record}).status, 400) << "not a boolean";
    EXPECT_TRUE(takeFolders(takesOf(app)).empty());
    EXPECT_EQ(curl({"-d", "{\"recording\": true}", record}).status, 200);
    ASSERT_TRUE(app.waitForOutput(" started: 2 cameras", 30s)) << app.output();
    // The page's state shows the take running; two seconds of it, then the stop.
    ASSERT_TRUE(waitFor(
        [&] {
            const std::string text = curl({"http://127.0.0.1:" + std::to_string(port) + "/api/cameras"}).body;
            const std::string running = "\"take\":{\"running\":true,\"seconds\":";
            const size_t at = text.find(running);
            return at != std::string::npos && std::atof(text.c_str() + at + running.size()) >= 2.0;
        },
        60s))
        << "the page's state never showed two seconds of the take";
    EXPECT_EQ(curl({"-d", "{\"recording\": false}", record}).status, 200);
    ASSERT_TRUE(app.waitForOutput(" ended after ", 60s)) << app.output();

    const auto takes = takeFolders(takesOf(app));
    ASSERT_EQ(takes.size(), 1u) << app.output();
    TakeJson json(takes.front() / "take.json");
    ASSERT_TRUE(json.ok());
    EXPECT_EQ(json.text("stopped_by"), "request");
    const CameraFile first = readCamera(takes.front(), json, 1), second = readCamera(takes.front(), json, 2);
    expectExactAndAccounted(first, 1);
    expectExactAndAccounted(second, 2);
    expectFirstAndLastWithinAPeriod({&first, &second}, uint64_t(json.integer("start.monotonic_ns")),
                                    uint64_t(json.integer("stop.monotonic_ns")));
    EXPECT_GT(first.csv.rows.size(), kRate) << "about two seconds of frames";
    EXPECT_GE(app.signalAndTimeExit(SIGTERM).count(), 0);
    EXPECT_EQ(app.exitStatus(), 0) << app.output();
}

// --record 2: a take of exactly two seconds at start-up, both cameras'
// frames exact and lined up, and the program goes on after it.
TEST(TakeDrill, RecordOptionTakesThatLongAtStartUp) {
    DrillApp app(recording({"--record", "2"}));
    ASSERT_GT(app.waitForProcess(), 0) << app.output();
    ASSERT_TRUE(app.waitForOutput(" ended after ", 60s)) << app.output();
    const auto takes = takeFolders(takesOf(app));
    ASSERT_EQ(takes.size(), 1u) << app.output();
    const auto take = takes.front();
    TakeJson json(take / "take.json");
    ASSERT_TRUE(json.ok());
    EXPECT_EQ(json.text("stopped_by"), "length");
    const uint64_t start = uint64_t(json.integer("start.monotonic_ns"));
    const uint64_t stop = uint64_t(json.integer("stop.monotonic_ns"));
    EXPECT_EQ(stop - start, 2000000000u);
    const CameraFile first = readCamera(take, json, 1), second = readCamera(take, json, 2);
    expectExactAndAccounted(first, 1);
    expectExactAndAccounted(second, 2);
    expectFirstAndLastWithinAPeriod({&first, &second}, start, stop);
    // Two seconds of a camera's frames, but for one on either edge that its
    // capture jitter moves in or out, and those the machine made so late
    // that they came after the stop.
    for (const CameraFile* f : {&first, &second}) {
        if (!keptItsRate(*f)) continue;
        const auto timing = firstAndLastStreams(f->csv);
        const double late = double(std::max(timing.first.latenessNs, timing.second.latenessNs)) / double(kPeriodNs);
        EXPECT_NEAR(double(f->csv.rows.size() + size_t(f->lost)), 2.0 * kRate, 1.0 + late);
    }

    frameshare::Reader reader;
    ASSERT_TRUE(app.openServer(reader, "Camera 1 Output"));
    const uint64_t published = reader.frameCount();
    EXPECT_TRUE(waitFor([&] { return reader.frameCount() > published + 30; }, 30s)) << "the cameras go on";
    EXPECT_GE(app.signalAndTimeExit(SIGTERM).count(), 0);
    EXPECT_EQ(app.exitStatus(), 0) << app.output();
}

// kill -9 in the middle of a take: each camera's file decodes, exact, up to
// about a second before the kill, and so do its rows.
TEST(TakeDrill, AKilledTakeDecodesUpToASecondBeforeTheKill) {
    DrillApp app(recording({"--record", "120"}));
    ASSERT_GT(app.waitForProcess(), 0) << app.output();
    ASSERT_TRUE(app.waitForOutput(" started: ", 60s)) << app.output();
    std::vector<std::filesystem::path> takes;
    ASSERT_TRUE(waitFor([&] { return (takes = takeFolders(takesOf(app))).size() == 1; }, 30s));
    const auto take = takes.front();
    // Three seconds of rows on the disk.
    ASSERT_TRUE(waitFor([&] { return readTakeCsv(take / "camera2.csv").rows.size() >= 3 * kRate; }, 60s));
    const uint64_t killed = monotonicNs();
    ASSERT_GE(app.signalAndTimeExit(SIGKILL).count(), 0);

    TakeJson json(take / "take.json");
    ASSERT_TRUE(json.ok()) << "take.json is whole";
    EXPECT_TRUE(json.isNull("stop")) << "as written at the start";
    const uint64_t start = uint64_t(json.integer("start.monotonic_ns"));
    for (int number : {1, 2}) {
        SCOPED_TRACE("camera " + std::to_string(number));
        const std::string base = "camera" + std::to_string(number);
        const TakeCsv csv = readTakeCsv(take / (base + ".csv"));
        EXPECT_TRUE(csv.wellFormed);
        std::string log;
        const auto frames = decodeYuyv(take / (base + ".mkv"), kWidth, kHeight, &log);
        const auto times = videoTimesNs(take / (base + ".mkv"));
        ASSERT_FALSE(csv.rows.empty());
        ASSERT_FALSE(frames.empty()) << log;
        ASSERT_EQ(times.size(), frames.size());
        EXPECT_GE(frames.size(), csv.rows.size()) << "the file holds every frame its rows name";
        for (size_t i = 0; i < csv.rows.size() && i < frames.size(); ++i)
            EXPECT_TRUE(frames[i] == emulatorFrame(csv.rows[i].number)) << "frame " << i;
        const double videoShort = double(killed - start - uint64_t(times.back())) / 1e9;
        const double rowsShort = double(killed - csv.rows.back().captureNs) / 1e9;
        reportFigure(base + "_video_seconds_before_kill", videoShort);
        reportFigure(base + "_rows_seconds_before_kill", rowsShort);
        // A second's sync period, with room for a loaded machine's late look.
        EXPECT_LT(videoShort, 1.5);
        EXPECT_LT(rowsShort, 1.5);
    }
}

// A disk that fills stops the take cleanly: one line says why, the files are
// closed and readable (whole rows, exact frames), the cameras go on.
TEST(TakeDrill, AFullDiskStopsTheTakeAndNothingElse) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    PrivateTmpfs disk("size=3m");
    if (!disk.ready()) GTEST_SKIP() << "no mount namespace of the drill's own here";
    DrillApp app(recording({"--record", "60"}, "<TAKES>" + disk.path.string() + "</TAKES>\n"));
    ASSERT_GT(app.waitForProcess(), 0) << app.output();
    ASSERT_TRUE(app.waitForOutput(" ended after ", 60s)) << app.output();
    const std::string out = app.output();
    const std::string said = "[error] takes: Take ";
    ASSERT_NE(out.find(said), std::string::npos) << out;
    const std::string line = out.substr(out.find(said), out.find('\n', out.find(said)) - out.find(said));
    EXPECT_NE(line.find("the disk is full"), std::string::npos) << line;
    EXPECT_NE(line.find("its files are closed and readable up to there"), std::string::npos) << line;
    EXPECT_EQ(occurrences(out, "stopped: "), 1u) << out;

    frameshare::Reader reader;
    ASSERT_TRUE(app.openServer(reader, "Camera 1 Output"));
    const uint64_t published = reader.frameCount();
    EXPECT_TRUE(waitFor([&] { return reader.frameCount() > published + 30; }, 30s)) << "the cameras go on";

    const auto takes = takeFolders(disk.path);
    ASSERT_EQ(takes.size(), 1u);
    TakeJson json(takes.front() / "take.json");
    EXPECT_TRUE(json.ok()) << "take.json is whole";
    EXPECT_FALSE(json.isNull("stop")) << "the room kept for it let the last take.json be written";
    EXPECT_NE(json.text("stopped_by").find("the disk is full"), std::string::npos) << json.text("stopped_by");
    for (int number : {1, 2}) {
        SCOPED_TRACE("camera " + std::to_string(number));
        const std::string base = "camera" + std::to_string(number);
        const TakeCsv csv = readTakeCsv(takes.front() / (base + ".csv"));
        EXPECT_TRUE(csv.wellFormed) << "whole rows only";
        const auto frames = decodeYuyv(takes.front() / (base + ".mkv"), kWidth, kHeight);
        EXPECT_FALSE(frames.empty());
        for (size_t i = 0; i < csv.rows.size() && i < frames.size(); ++i)
            EXPECT_TRUE(frames[i] == emulatorFrame(csv.rows[i].number)) << "frame " << i;
    }
    EXPECT_GE(app.signalAndTimeExit(SIGTERM).count(), 0);
    EXPECT_EQ(app.exitStatus(), 0) << app.output();
}

// A folder that cannot be written (a read-only file system, which stops
// root too): no take, one line that says why, the cameras go on.
TEST(TakeDrill, AFolderThatCannotBeWrittenIsSaid) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    PrivateTmpfs disk("ro,size=1m");
    if (!disk.ready()) GTEST_SKIP() << "no mount namespace of the drill's own here";
    const std::string folder = (disk.path / "takes").string();
    DrillApp app(recording({"--record", "5"}, "<TAKES>" + folder + "</TAKES>\n"));
    ASSERT_GT(app.waitForProcess(), 0) << app.output();
    const std::string line = "[error] takes: No take of 5 s: cannot make " + folder + ": Read-only file system";
    EXPECT_TRUE(app.waitForOutput(line, 60s)) << app.output();
    frameshare::Reader reader;
    ASSERT_TRUE(app.openServer(reader, "Camera 1 Output"));
    const uint64_t published = reader.frameCount();
    EXPECT_TRUE(waitFor([&] { return reader.frameCount() > published + 30; }, 30s)) << "the cameras go on";
    EXPECT_TRUE(std::filesystem::is_empty(disk.path));
    EXPECT_GE(app.signalAndTimeExit(SIGTERM).count(), 0);
    EXPECT_EQ(app.exitStatus(), 0) << app.output();
}
