// eyeshare's command line and where it keeps its data folder.
#include <gtest/gtest.h>

#include "CommandLine.h"
#include "DataFolder.h"

using Action = CommandLine::Action;

// Each row holds the arguments without the program's name and the result they must give. An
// unknown option is refused even after one that would have ended the matter: --help followed by
// --bogus is Refused, not Help. An option with a value takes it as the next argument or after an
// equals sign, and an empty value is refused in both forms.
TEST(CommandLine, OptionsAndRefusals) {
    const struct {
        std::vector<std::string> args;
        Action action;
        bool headless;
        std::string dataFolder;
        // Rows without --record leave this out and so check that the parsed value stays 0, which
        // --record itself refuses as a length.
        double recordSeconds = 0;
    } cases[] = {
        {{}, Action::Run, false, ""},
        {{"--headless"}, Action::Run, true, ""},
        {{"--headless", "--data", "/srv/eyes"}, Action::Run, true, "/srv/eyes"},
        {{"--data=/srv/eyes", "--headless"}, Action::Run, true, "/srv/eyes"},
        {{"--list-cameras", "--data", "d"}, Action::ListCameras, false, "d"},
        {{"--help"}, Action::Help, false, ""},
        {{"-h"}, Action::Help, false, ""},
        {{"--headless", "--version"}, Action::Version, true, ""},
        {{"--headles"}, Action::Refused, false, ""},
        {{"-x"}, Action::Refused, false, ""},
        {{"extra"}, Action::Refused, false, ""},
        {{"--data"}, Action::Refused, false, ""},
        {{"--data="}, Action::Refused, false, ""},
        {{"--datafolder"}, Action::Refused, false, ""},
        {{"--help", "--bogus"}, Action::Refused, false, ""},
        {{"--headless", "--record", "600"}, Action::Run, true, "", 600},
        {{"--record=2.5"}, Action::Run, false, "", 2.5},
        {{"--record"}, Action::Refused, false, ""},
        {{"--record="}, Action::Refused, false, ""},
        {{"--record", "0"}, Action::Refused, false, ""},
        {{"--record", "-5"}, Action::Refused, false, ""},
        {{"--record", "10s"}, Action::Refused, false, ""},
        {{"--record", "nan"}, Action::Refused, false, ""},
        {{"--record", "1e9"}, Action::Refused, false, ""},
    };
    for (const auto& c : cases) {
        const std::string shown = testing::PrintToString(c.args);
        const CommandLine line = parseCommandLine(c.args);
        EXPECT_EQ(line.action, c.action) << shown;
        // A refused row is judged only by having a reason to show; its headless and dataFolder
        // entries are placeholders that are never compared.
        if (c.action == Action::Refused) {
            EXPECT_FALSE(line.refusal.empty()) << shown;
            continue;
        }
        EXPECT_EQ(line.headless, c.headless) << shown;
        EXPECT_EQ(line.dataFolder, c.dataFolder) << shown;
        // Exact comparison of doubles works here because 600 and 2.5 have exact binary forms; a
        // row with 0.1 would depend on how the text is converted.
        EXPECT_EQ(line.recordSeconds, c.recordSeconds) << shown;
    }
    EXPECT_NE(usageText().find("--headless"), std::string::npos);
}

// The five strings of a place are, in order, the --data value, the executable's folder, the folder
// programs are installed to, XDG_CONFIG_HOME and the home folder.
TEST(DataFolder, BesideABuildInTheConfigurationFolderOnceInstalled) {
    const struct {
        const char* what;
        DataFolderPlace place;
        std::string folder;  // "" for data/ beside the executable
    } cases[] = {
        {"a build tree", {"", "/home/a/eyeshare/build/bin/", "/usr/bin", "/home/a/.cfg", "/home/a"}, ""},
        {"a copy elsewhere", {"", "/tmp/run/", "/usr/bin", "", "/home/a"}, ""},
        {"installed", {"", "/usr/bin/", "/usr/bin", "/home/a/.cfg", "/home/a"}, "/home/a/.cfg/eyeshare"},
        {"installed, no XDG_CONFIG_HOME", {"", "/usr/bin/", "/usr/bin", "", "/home/a"}, "/home/a/.config/eyeshare"},
        {"installed, XDG_CONFIG_HOME relative", {"", "/usr/bin/", "/usr/bin", "cfg", "/home/a/"},
         "/home/a/.config/eyeshare"},
        {"installed elsewhere", {"", "/opt/e/bin/", "/opt/e/bin/", "/c/", "/home/a"}, "/c/eyeshare"},
        {"installed, no home at all", {"", "/usr/bin/", "/usr/bin", "", ""}, ""},
        {"--data in a build tree", {"/srv/eyes", "/b/bin/", "/usr/bin", "", "/home/a"}, "/srv/eyes"},
        {"--data installed", {"rel", "/usr/bin/", "/usr/bin", "/c", "/home/a"}, "rel"},
    };
    // A --data value wins and comes back as given, even the relative "rel". Otherwise the
    // executable counts as installed when its folder equals the install folder, with or without a
    // final slash. A relative XDG_CONFIG_HOME such as "cfg" is passed over for .config under the
    // home folder, and with neither to build on the answer is "" again.
    for (const auto& c : cases) EXPECT_EQ(chooseDataFolder(c.place), c.folder) << c.what;
}
