#pragma once
// Where the program keeps settings.xml. A program run from where it was
// built (or from a copy of it) keeps its data folder beside itself, so that a
// build tree and a test's copy each have their own. An installed program is
// shared by every user of the machine and cannot write beside itself: each
// user gets a folder in their configuration folder.

#include <string>

struct DataFolderPlace {
    std::string chosen;           // --data, or ""
    std::string executableDir;    // with or without a trailing slash
    std::string installedBinDir;  // where an installed executable lives
    std::string xdgConfigHome;    // $XDG_CONFIG_HOME, or ""
    std::string home;             // $HOME, or ""
};

// The folder, or "" for data/ beside the executable. A relative
// XDG_CONFIG_HOME is ignored, as the XDG rules ask.
std::string chooseDataFolder(const DataFolderPlace& place);

// Makes the folder (and its parents) when missing; false, with errno's text
// in `why`, when it cannot be made.
bool makeDataFolder(const std::string& folder, std::string& why);
