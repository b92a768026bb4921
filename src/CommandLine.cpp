#include "CommandLine.h"

CommandLine parseCommandLine(const std::vector<std::string>& args) {
    CommandLine line;
    auto refuse = [&](const std::string& why) {
        line.action = CommandLine::Action::Refused;
        line.refusal = why;
        return line;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--headless") {
            line.headless = true;
        } else if (arg == "--list-cameras") {
            if (line.action == CommandLine::Action::Run) line.action = CommandLine::Action::ListCameras;
        } else if (arg == "--help" || arg == "-h") {
            line.action = CommandLine::Action::Help;
        } else if (arg == "--version") {
            line.action = CommandLine::Action::Version;
        } else if (arg == "--data" || arg.rfind("--data=", 0) == 0) {
            const bool joined = arg.size() > 6;
            if (!joined && i + 1 >= args.size()) return refuse("--data needs a folder");
            line.dataFolder = joined ? arg.substr(7) : args[++i];
            if (line.dataFolder.empty()) return refuse("--data needs a folder");
        } else {
            return refuse("unknown option " + arg);
        }
    }
    return line;
}

std::string usageText() {
    return "usage: eyeshare [--headless] [--data DIR]\n"
           "       eyeshare --list-cameras [--data DIR]\n"
           "       eyeshare --help | --version\n"
           "\n"
           "Publishes every PlayStation Eye camera as a frame server (\"Camera 1 Output\", ...)\n"
           "and a PipeWire video source, with its controls on a panel and over OSC.\n"
           "\n"
           "  --headless      no window: cameras, frame servers, PipeWire and OSC only;\n"
           "                  SIGINT or SIGTERM stops it\n"
           "  --data DIR      the data folder (settings.xml); by default data/ beside the\n"
           "                  program in its build tree, $XDG_CONFIG_HOME/eyeshare\n"
           "                  (~/.config/eyeshare) once installed\n"
           "  --list-cameras  list the cameras found and whether each can be used\n"
           "  --help          this text\n"
           "  --version       the program's version\n";
}
