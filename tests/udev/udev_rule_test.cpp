// The udev rule for the cameras: the logged-in user and the group plugdev
// may open a camera's node, nobody else may, and nothing else is touched.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

// The rule's lines that are not comments or blank.
std::vector<std::string> ruleLines() {
    std::ifstream in(UDEV_RULE);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        const size_t start = line.find_first_not_of(" \t");
        if (start != std::string::npos && line[start] != '#') lines.push_back(line);
    }
    return lines;
}

struct TextCase {
    const char* what;
    const char* pattern;
};

}  // namespace

TEST(UdevRule, EveryLineIsForTheCameraAndGivesItToTheUserAndThePlugdevGroup) {
    const std::vector<std::string> lines = ruleLines();
    ASSERT_FALSE(lines.empty()) << UDEV_RULE;
    const TextCase must[] = {
        {"USB devices only", R"(SUBSYSTEM=="usb")"},
        {"the whole device, not its interfaces", R"(ENV\{DEVTYPE\}=="usb_device")"},
        {"Sony's vendor id", R"(ATTR\{idVendor\}=="1415")"},
        {"the PlayStation Eye's product id", R"(ATTR\{idProduct\}=="2000")"},
        {"the logged-in user", R"(TAG\+="uaccess")"},
        {"the group for service accounts", R"(GROUP="plugdev")"},
        {"read and write for owner and group only", R"(MODE="0660")"},
    };
    const TextCase mustNot[] = {
        {"a mode with any right for others", R"(MODE="0?[0-7][0-7][1-7]")"},
        {"an owner of its own", R"(OWNER=)"},
        {"tags replaced rather than added to", R"(TAG=)"},
        {"a program run", R"(RUN\+?=)"},
        {"a second group", R"(GROUP="(?!plugdev"))"},
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        for (const TextCase& c : must) EXPECT_TRUE(std::regex_search(line, std::regex(c.pattern))) << "lacks " << c.what;
        for (const TextCase& c : mustNot) EXPECT_FALSE(std::regex_search(line, std::regex(c.pattern))) << "has " << c.what;
    }
}

// uaccess is acted on by 73-seat-late.rules: a rule read after it tags the
// node too late, and the logged-in user never gets it.
TEST(UdevRule, IsReadBeforeTheSeatRulesActOnUaccess) {
    const std::string name = std::string(UDEV_RULE).substr(std::string(UDEV_RULE).rfind('/') + 1);
    ASSERT_TRUE(std::regex_match(name, std::regex(R"(\d\d-.*\.rules)"))) << name;
    EXPECT_LT(std::stoi(name.substr(0, 2)), 73) << name;
}

TEST(UdevRule, UdevadmAcceptsIt) {
    // udevadm verify came with systemd 253; Debian 12 has 252.
    if (std::system("udevadm verify --help >/dev/null 2>&1") != 0) GTEST_SKIP() << "this udevadm has no verify";
    EXPECT_EQ(std::system(("udevadm verify --no-style '" + std::string(UDEV_RULE) + "'").c_str()), 0);
}
