// Files that are no frame servers under the cameras' server names, as any
// account can leave in /dev/shm (a FIFO, another account's file): the
// program starts, says for each such camera whose file holds its name and
// what to do, serves it under the name it says (or, when every name it tries
// is held, not at all), serves the other cameras as always, and SIGTERM ends
// it with status 0. The files are left where they were.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DrillApp.h"
#include "DrillChecks.h"
#include "FrameShareFile.h"
#include "FrameShareNames.h"

using namespace std::chrono_literals;

namespace {

std::string fileOf(const std::string& serverName) {
    return frameshare::segmentPath(frameshare::segmentName(serverName));
}

std::string accountOf(uid_t uid) {
    const passwd* entry = getpwuid(uid);
    return entry ? entry->pw_name : "user id " + std::to_string(uid);
}

// Makes what lies under a name; true when made.
using Make = std::function<bool(const std::string& file)>;

const Make fifo = [](const std::string& file) { return mkfifo(file.c_str(), 0600) == 0; };
const Make othersFile = [](const std::string& file) {
    std::ofstream(file) << std::string(8192, '\0');
    return chown(file.c_str(), 65534, 65534) == 0;
};

struct NamesCase {
    const char* name;
    int cameras;
    std::map<std::string, Make> held;     // server name -> what holds it
    std::vector<std::string> served;      // the names the program serves under
    std::vector<std::string> lines;       // what it says (regular expressions)
    bool needsRoot;
};

// A text as a regular expression that matches it alone.
std::string quoted(const std::string& text) {
    return std::regex_replace(text, std::regex(R"re([.^$|()\[\]{}*+?\\])re"), R"(\$&)");
}

std::string heldLine(int camera, const std::string& kind, const std::string& account, const std::string& served) {
    const std::string usual = "Camera " + std::to_string(camera) + " Output";
    const std::string file = quoted(fileOf(usual));
    return R"(\[warning\] ofApp: Camera )" + std::to_string(camera) + R"( \(bus 1 port \d\): its frame server is ")" +
           quoted(served) + R"(", because ")" + usual + R"(" is held by )" + kind + " of the account " + account +
           R"( \()" + file + R"(\), which is no frame server; remove it \(as that account or root: rm )" + file +
           R"(\), then start eyeshare again to have the usual name back)" + "\n";
}

std::map<std::string, Make> everyName(int camera) {
    std::map<std::string, Make> held{{"Camera " + std::to_string(camera) + " Output", fifo}};
    for (int k = 2; k <= 9; ++k) held["Camera " + std::to_string(camera) + " Output (" + std::to_string(k) + ")"] = fifo;
    return held;
}

std::vector<NamesCase> namesCases() {
    const std::string me = accountOf(geteuid());
    return {
        {"AFifoAndAnotherAccountsFile",
         3,
         {{"Camera 1 Output", fifo}, {"Camera 2 Output", othersFile}},
         {"Camera 1 Output (2)", "Camera 2 Output (2)", "Camera 3 Output"},
         {heldLine(1, "a FIFO", me, "Camera 1 Output (2)"),
          heldLine(2, "a file", "nobody", "Camera 2 Output (2)")},
         true},
        {"EveryNameHeld",
         2,
         everyName(1),
         {"Camera 2 Output"},
         {R"re(\[error\] ofApp: Camera 1 \(bus 1 port \d\): no frame server, because "Camera 1 Output" is held by a )re"
          R"re(FIFO .*; no other name could be had either \(the last tried: "Camera 1 Output \(9\)" is held by a FIFO )re"
          R"re(.*\)\n)re"},
         false},
    };
}

class ServerNames : public testing::TestWithParam<NamesCase> {};

}  // namespace

TEST_P(ServerNames, TheProgramSaysWhoseFileHoldsANameServesWhatItCanAndEnds) {
    const NamesCase& c = GetParam();
    if (c.needsRoot && geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
    struct Cleanup {
        std::vector<std::string> files;
        ~Cleanup() {
            for (const auto& f : files) unlink(f.c_str());
        }
    } cleanup;
    for (const auto& [name, make] : c.held) {
        cleanup.files.push_back(fileOf(name));
        ASSERT_TRUE(make(fileOf(name))) << name;
    }

    DrillOptions options;
    options.cameras = c.cameras;
    options.headless = true;
    DrillApp app(options);
    ASSERT_GT(app.waitForProcess(), 0);
    ASSERT_TRUE(app.waitForOutput("Camera " + std::to_string(c.cameras) + " (bus", 60s)) << app.output();

    for (const auto& name : c.served) {
        frameshare::Reader reader;
        ASSERT_TRUE(app.openServer(reader, name, 60s)) << name << "\n" << app.output();
        EXPECT_TRUE(waitFor([&] { return reader.frameCount() >= 10; }, 60s)) << name << " publishes no frames";
    }
    std::vector<std::string> listed;
    for (const auto& server : frameshare::Reader::listServers())
        if (server.ownerPid == app.processId()) listed.push_back(server.name);
    EXPECT_EQ(listed, c.served);

    const std::string out = app.output();
    for (const auto& line : c.lines) EXPECT_TRUE(std::regex_search(out, std::regex(line))) << line << "\n" << out;

    const auto exitTime = app.signalAndTimeExit(SIGTERM);
    EXPECT_GE(exitTime.count(), 0) << "SIGTERM did not end the program within 30 s";
    EXPECT_EQ(app.exitStatus(), 0) << app.output();
    for (const auto& file : cleanup.files) {
        struct stat info;
        EXPECT_EQ(lstat(file.c_str(), &info), 0) << file << " was removed";
    }
}

INSTANTIATE_TEST_SUITE_P(Held, ServerNames, testing::ValuesIn(namesCases()),
                         [](const testing::TestParamInfo<NamesCase>& info) { return std::string(info.param.name); });
