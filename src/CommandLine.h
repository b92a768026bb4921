#pragma once
// eyeshare's command line: what to do and with which data folder.

#include <string>
#include <vector>

struct CommandLine {
    enum class Action { Run, ListCameras, Help, Version, Refused };
    Action action = Action::Run;
    bool headless = false;
    std::string dataFolder;  // --data DIR; "" when not given
    // Network services, each "" when not given: --rtsp and --http
    // ADDRESS:PORT (checked here), --credentials FILE.
    std::string rtspAddress;
    std::string httpAddress;
    std::string credentialsFile;
    // --record SECONDS: a take of that length at start-up; 0 when not given.
    double recordSeconds = 0;
    std::string refusal;     // why the line was refused, for Action::Refused
};

// Options may come in any order; the last of --help and --version wins over
// running, and anything unknown (or --data without its folder) is refused.
CommandLine parseCommandLine(const std::vector<std::string>& args);

// The text of --help, also printed (to standard error) with a refusal.
std::string usageText();
