/*
 * Turns the argument list into one CommandLine value and holds the help text. parseCommandLine
 * walks the arguments once, trying the plain options first and then the helpers for options that
 * take a value. A helper returns whether the argument was its option and reports a bad value
 * through why, so the caller tests why after each match and stops at the first refusal. No file or
 * socket is opened here.
 */
#include "CommandLine.h"

#include <cmath>
#include <cstdlib>

#include "NetworkAccess.h"

namespace {
// The longest take --record asks for: a week, far beyond any disk at the
// cameras' rates, and within every clock's range.
constexpr double kLongestRecordSeconds = 7 * 24 * 3600;

// The option `name` as NAME VALUE or NAME=VALUE: true when args[i] is the option, with
// `value` taken (and i moved past it), or `why` set when the value is missing.
bool takesValue(const std::vector<std::string>& args, size_t& i, const std::string& name, const char* what,
                std::string& value, std::string& why) {
    // Matching on the name plus '=' keeps a longer word that merely starts with it, such as
    // --database for --data, from being taken.
    const std::string& arg = args[i];
    const bool joined = arg.rfind(name + "=", 0) == 0;
    if (arg != name && !joined) return false;
    // True with why set means the option was recognised but lacks its value; false would let the
    // caller report it as unknown.
    if (!joined && i + 1 >= args.size()) {
        why = name + " needs " + what;
        return true;
    }
    // --data=/tmp gives substr(7), which is /tmp. The separate form moves i onto the value, so the
    // caller's loop does not read it as an option.
    value = joined ? arg.substr(name.size() + 1) : args[++i];
    if (value.empty()) why = name + " needs " + what;
    return true;
}

// takesValue for an ADDRESS:PORT, refused (in `why`) when it is not one.
bool takesAddress(const std::vector<std::string>& args, size_t& i, const std::string& name, std::string& value,
                  std::string& why) {
    if (!takesValue(args, i, name, "ADDRESS:PORT", value, why)) return false;
    ListenAddress address;
    // why is tested first so that a missing value keeps its own message. The parsed address is
    // dropped: the caller keeps the text, and openingOf parses that again.
    if (why.empty() && !parseListenAddress(value, address, why)) why = name + ": " + why;
    return true;
}

// takesValue for a number of seconds above 0, refused (in `why`) otherwise.
bool takesSeconds(const std::vector<std::string>& args, size_t& i, const std::string& name, double& seconds,
                  std::string& why) {
    std::string value;
    if (!takesValue(args, i, name, "SECONDS", value, why)) return false;
    if (!why.empty()) return true;
    char* end = nullptr;
    seconds = std::strtod(value.c_str(), &end);
    // strtod stops at the first character it cannot use: 5s leaves end on the s, abc leaves it at
    // the start. NaN would pass both comparisons, hence isfinite. The largest value taken is
    // 604800.
    if (*end != '\0' || !std::isfinite(seconds) || seconds <= 0 || seconds > kLongestRecordSeconds)
        why = name + " needs a number of seconds above 0 and at most " +
              std::to_string(int(kLongestRecordSeconds)) + ", not " + value;
    return true;
}
}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& args) {
    CommandLine line;
    std::string why;
    // Returns a copy of line with the options read so far still in it; Refused replaces even a
    // Help or Version chosen earlier.
    auto refuse = [&](const std::string& reason) {
        line.action = CommandLine::Action::Refused;
        line.refusal = reason;
        return line;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--headless") {
            line.headless = true;
        } else if (arg == "--list-cameras") {
            // Gives way to a Help or Version already chosen, and those overwrite it, so --help
            // with --list-cameras shows the help in either order.
            if (line.action == CommandLine::Action::Run) line.action = CommandLine::Action::ListCameras;
        } else if (arg == "--help" || arg == "-h") {
            line.action = CommandLine::Action::Help;
        } else if (arg == "--version") {
            line.action = CommandLine::Action::Version;
        } else if (takesValue(args, i, "--data", "a folder", line.dataFolder, why)) {
            if (!why.empty()) return refuse(why);
        } else if (takesValue(args, i, "--credentials", "a file", line.credentialsFile, why)) {
            if (!why.empty()) return refuse(why);
        } else if (takesSeconds(args, i, "--record", line.recordSeconds, why)) {
            if (!why.empty()) return refuse(why);
        } else if (takesAddress(args, i, "--rtsp", line.rtspAddress, why) ||
                   takesAddress(args, i, "--http", line.httpAddress, why)) {
            // --http is tried only when the argument was not --rtsp, so why belongs to the option
            // that matched.
            if (!why.empty()) return refuse(why);
        } else {
            return refuse("unknown option " + arg);
        }
    }
    return line;
}

// Nothing ties this text to parseCommandLine: an option added there has to be added here by hand.
std::string usageText() {
    return "usage: eyeshare [--headless] [--data DIR] [--rtsp ADDRESS:PORT] [--http ADDRESS:PORT]\n"
           "                [--credentials FILE] [--record SECONDS]\n"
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
           "  --rtsp ADDRESS:PORT  serve every camera over RTSP there (e.g. 127.0.0.1:8554)\n"
           "  --http ADDRESS:PORT  serve the web page there (e.g. 127.0.0.1:8080)\n"
           "  --credentials FILE   USER:PASSWORD lines (mode 600); needed by --rtsp and\n"
           "                  --http on any address but loopback\n"
           "  --record SECONDS    record a take of every camera for that long at start-up\n"
           "                  (into takes/ in the data folder; see TAKES in settings.xml)\n"
           "  --list-cameras  list the cameras found and whether each can be used\n"
           "  --help          this text\n"
           "  --version       the program's version\n"
           "\n"
           "Keys in the window: g hides the panel, m compact mode, s saves the panel's values,\n"
           "r recalls them, t starts a take of every camera (again: stops it).\n";
}
