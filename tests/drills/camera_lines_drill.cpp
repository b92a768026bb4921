// What the program says about each camera, run as a user runs it among
// emulated cameras: one start-up line per camera, saying where it is plugged
// in and what it runs at or why it cannot be used; the rest carries on.
// eyeshare --list-cameras; numbering by port path.
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "DrillApp.h"
#include "DrillChecks.h"
#include "FrameShareReader.h"

using namespace std::chrono_literals;

namespace {

// Each of the program's frame servers and the place it says its frames come from.
std::map<std::string, std::string> locations(pid_t owner) {
    std::map<std::string, std::string> found;
    // The owner check keeps out servers of other programs on the machine, which may carry the same
    // names. The tests compare the returned map whole, so a missing server, an extra one or a
    // wrong place fails them, while the order of the listing does not matter.
    for (const auto& server : frameshare::Reader::listServers())
        if (server.ownerPid == owner) found[server.name] = server.location;
    return found;
}

// The device node of an emulated camera, whose device number the test does not pin.
const std::string node = R"(/dev/bus/usb/001/\d{3})";
// This is matched as a regular expression, so the literal dots and parentheses are escaped, and
// \S+ takes whatever account name the program prints. The pieces join with nothing between them,
// so each needs its own trailing space where a word follows.
const std::string udevRule =
    R"(the udev rule gives the cameras to the logged-in user and the group plugdev: install it \(the package does; )"
    R"(by hand: sudo cp udev/70-pseye\.rules /etc/udev/rules\.d/ && sudo udevadm control --reload && sudo udevadm )"
    R"(trigger\), or add this account to plugdev \(sudo usermod -aG plugdev \S+\), then plug the camera in again )"
    R"(\(see README\))";

struct LineCase {
    std::string name;
    std::string fault;  // on the camera at port 1.2, which libusb lists first: Camera 1
    std::string speed;  // of that camera
    std::string line;   // what the program says about it (a regular expression)
};

class StartupLines : public ::testing::TestWithParam<LineCase> {};

// Camera 2 is the control: its start-up line and 30 published frames show that the program got
// past the failing camera before the lines about camera 1 are judged.
TEST_P(StartupLines, OneLinePerCameraSaysWhereItIsAndWhyItCannotBeUsed) {
    const LineCase& c = GetParam();
    DrillOptions options;
    options.cameras = 2;
    // Speeds pair with ports by position, so 1.1 runs at 480 and 1.2 at the case's speed. The
    // fault's @0 counts in libusb's order instead, where 1.2 comes first, so both settings land on
    // the same camera.
    options.launcherArgs = {"--ports", "1.1,1.2", "--speeds", "480," + c.speed};
    // The slow-port case has no fault, and without this check a bare "@0" would be passed as one.
    if (!c.fault.empty()) options.faults = {c.fault + "@0"};
    DrillApp app(options);
    ASSERT_GT(app.waitForProcess(), 0);

    const std::string good = "[notice] ofApp: Camera 2 (bus 1 port 1.1): 320 x 240 at 60 frames per second\n";
    ASSERT_TRUE(app.waitForOutput(good, 30s)) << app.output();
    // The other camera publishes while the first stays stopped.
    frameshare::Reader second;
    ASSERT_TRUE(app.openServer(second, "Camera 2 Output"));
    ASSERT_TRUE(waitFor([&] { return second.frameCount() >= 30; }, 60s)) << "camera 2 does not publish";
    EXPECT_TRUE(app.alive());

    // Taken after camera 2 has published 30 frames, so the counts below also catch a line repeated
    // once frames flow.
    const std::string out = app.output();
    // The case's text goes in unescaped, as a pattern. The closing newline makes the line end
    // there, so extra words after the expected reason fail the match.
    const std::regex line("\\[error\\] ofApp: Camera 1 \\(bus 1 port 1\\.2\\): cannot be used: " + c.line + "\n");
    EXPECT_TRUE(std::regex_search(out, line)) << out;
    // The open parenthesis keeps the server name "Camera 1 Output" out of the count.
    EXPECT_EQ(occurrences(out, "Camera 1 ("), 1u) << out;
    EXPECT_EQ(occurrences(out, "Camera 2 ("), 1u) << out;
    EXPECT_EQ(occurrences(out, "libusb"), 0u) << "libusb's own lines repeat what the camera's line says\n" << out;

    // The frame servers say which camera they carry.
    const std::map<std::string, std::string> where{{"Camera 1 Output", "bus 1 port 1.2"},
                                                   {"Camera 2 Output", "bus 1 port 1.1"}};
    // Camera 1's server is expected here too: a camera that cannot be used still has a server with
    // its place.
    EXPECT_EQ(locations(app.processId()), where);
}

// The case name becomes part of the test's name, so it must be unique within the suite and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    SetUpFailures, StartupLines,
    ::testing::Values(LineCase{"NoPermission", "open-denied", "480", "no permission on " + node + "; " + udevRule},
                      LineCase{"OpenFails", "open-fail", "480",
                               "cannot open " + node + R"(: LIBUSB_ERROR_IO \(Input/Output Error\))"},
                      LineCase{"HeldByAnotherProgram", "claim-busy", "480",
                               "held by another program; find which with: fuser " + node},
                      LineCase{"ControlTimeOutDuringSetUp", "control-timeout", "480",
                               R"(init: control transfer to bridge register 0xE7 timed out)"},
                      LineCase{"UsbOnePointOnePort", "", "12",
                               R"(plugged into a USB 1\.1 port, whose full speed \(12 Mbit/s\) is too slow for its )"
                               R"(video; plug it into a USB 2\.0 port)"}),
    [](const auto& info) { return info.param.name; });

// The ports listed must be as many as the cameras the test starts, three, because the final
// comparison builds its expected servers from this list.
struct OrderCase {
    std::string name;
    std::string cameraOrder;              // the start-up key; "" for none
    std::vector<std::string> portByNumber;  // Camera 1's port, Camera 2's, ...
};

class CameraOrder : public ::testing::TestWithParam<OrderCase> {};

// libusb lists 2.3 before 1.4 (newest first); "port" numbers 1.4 first.
TEST_P(CameraOrder, NumbersFollowPortPathsOnlyWhenAsked) {
    const OrderCase& c = GetParam();
    DrillOptions options;
    options.cameras = 3;
    options.launcherArgs = {"--ports", "1.4,2.3,1.10"};
    // Without a value the key is left out altogether, so the default case differs from one with an
    // unknown value such as "usb".
    if (!c.cameraOrder.empty()) options.moreKeys = "<CAMERAORDER>" + c.cameraOrder + "</CAMERAORDER>\n";
    DrillApp app(options);
    ASSERT_GT(app.waitForProcess(), 0);
    for (size_t i = 0; i < c.portByNumber.size(); ++i) {
        const std::string number = std::to_string(i + 1);
        // The parenthesis and colon after the port make the match exact: a camera on 1.10 cannot
        // pass for one on 1.1.
        EXPECT_TRUE(app.waitForOutput("Camera " + number + " (bus 1 port " + c.portByNumber[i] + "): 320 x 240", 30s))
            << app.output();
        frameshare::Reader reader;
        ASSERT_TRUE(app.openServer(reader, "Camera " + number + " Output"));
        ASSERT_TRUE(waitFor([&] { return reader.frameCount() > 0; }, 60s)) << "Camera " << number;
    }
    std::map<std::string, std::string> where;
    for (size_t i = 0; i < c.portByNumber.size(); ++i)
        where["Camera " + std::to_string(i + 1) + " Output"] = "bus 1 port " + c.portByNumber[i];
    EXPECT_EQ(locations(app.processId()), where);
}

// Port 1.10 tells numeric order from text order: "port" must give 1.4, 1.10, 2.3, whereas sorting
// the paths as text would put 1.10 before 1.4.
INSTANTIATE_TEST_SUITE_P(Keys, CameraOrder,
                         ::testing::Values(OrderCase{"LibusbsOrderByDefault", "", {"2.3", "1.4", "1.10"}},
                                           OrderCase{"Port", "port", {"1.4", "1.10", "2.3"}},
                                           OrderCase{"AnythingElseKeepsLibusbsOrder", "usb", {"2.3", "1.4", "1.10"}}),
                         [](const auto& info) { return info.param.name; });

// The expected status is 0 when at least one camera can be used, even beside a failing one, and 1
// when none is found or none is usable.
struct ListCase {
    std::string name;
    int cameras;
    std::vector<std::string> faults;
    std::string moreKeys;
    std::string output;  // a regular expression for the whole output
    int status;
};

class ListCameras : public ::testing::TestWithParam<ListCase> {};

TEST_P(ListCameras, NamesEveryCameraWhereItIsAndWhetherItCanBeUsed) {
    const ListCase& c = GetParam();
    DrillOptions options;
    options.cameras = c.cameras;
    options.ownXServer = false;  // it opens no window
    options.faults = c.faults;
    options.moreKeys = c.moreKeys;
    // Three ports are named whatever the number of cameras; a single camera takes the first, 2.3.
    options.launcherArgs = {"--ports", "2.3,1.4,1.2"};
    options.programArgs = {"--list-cameras"};
    DrillApp app(options);
    // The program ends by itself in this mode, so its exit is awaited first and the output read
    // below is complete.
    const int status = app.exitStatus(60s);
    EXPECT_EQ(status, c.status) << app.output();
    // The whole output must match, so one stray line, from libusb for example, fails the case.
    EXPECT_TRUE(std::regex_match(app.output(), std::regex(c.output))) << app.output();
}

const std::string usable = R"(high speed \(480 Mbit/s\), can be used\n)";

// Fault numbers follow libusb's order here as well, 2.3, 1.4, 1.2. So open-denied@1 hits port 1.4,
// which is Camera 2, while claim-busy@2 hits port 1.2, which numbering by port turns into Camera
// 1.
INSTANTIATE_TEST_SUITE_P(
    Buses, ListCameras,
    ::testing::Values(
        ListCase{"NoCamera", 0, {}, "", "No PlayStation Eye camera found\\.\n", 1},
        ListCase{"OneCamera", 1, {}, "", R"(Camera 1 \(bus 1 port 2\.3\): )" + usable, 0},
        ListCase{"OneCameraThatCannotBeOpened",
                 1,
                 {"open-fail"},
                 "",
                 R"(Camera 1 \(bus 1 port 2\.3\): high speed \(480 Mbit/s\), cannot be used: cannot open )" + node +
                     R"(: LIBUSB_ERROR_IO \(Input/Output Error\)\n)",
                 1},
        ListCase{"ThreeCamerasOneWithoutPermission",
                 3,
                 {"open-denied@1"},
                 "",
                 R"(Camera 1 \(bus 1 port 2\.3\): )" + usable +
                     R"(Camera 2 \(bus 1 port 1\.4\): high speed \(480 Mbit/s\), cannot be used: no permission on )" +
                     node + "; " + udevRule + "\n" + R"(Camera 3 \(bus 1 port 1\.2\): )" + usable,
                 0},
        ListCase{"ThreeCamerasOneHeldNumberedByPort",
                 3,
                 {"claim-busy@2"},
                 "<CAMERAORDER>port</CAMERAORDER>\n",
                 R"(Camera 1 \(bus 1 port 1\.2\): high speed \(480 Mbit/s\), cannot be used: held by another )"
                 R"(program; find which with: fuser )" +
                     node + "\n" + R"(Camera 2 \(bus 1 port 1\.4\): )" + usable +
                     R"(Camera 3 \(bus 1 port 2\.3\): )" + usable,
                 0}),
    [](const auto& info) { return info.param.name; });

}  // namespace
