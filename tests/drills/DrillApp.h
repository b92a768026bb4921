#pragma once

// The real eyeshare executable among emulated cameras on a private X server
// (or a drill's shared one, or none with --headless), as a user would run it:
//   with-xvfb pseye-emulator --cameras N [--fault F]... [--log L] -- <temp>/eyeshare
// Each run gets its own folder holding a copy of the executable and its own
// data/settings.xml, because the program reads its settings beside itself.
// Signals go to the eyeshare process itself (found by its executable path),
// so the launchers in between only pass its exit status back.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <unistd.h>

#include "ChildProcess.h"
#include "FrameShareReader.h"
#include "OscWire.h"
#include "WaitFor.h"

struct DrillOptions {
    int cameras = 1;
    int width = 320;
    int height = 240;
    // OSC in: 0 lets the program take a port of the system's choosing, which
    // oscPort() reads back from what it prints. The state goes to a socket
    // of the drill's own (statePort()).
    int receivePort = 0;
    std::vector<std::string> faults;
    bool logRegisters = false;
    bool ownXServer = true;  // false: the display named by DISPLAY (a SharedXServer)
    // eyeshare --headless with no DISPLAY at all (and no X server started).
    bool headless = false;
    std::vector<std::string> launcherArgs;  // more pseye-emulator options (--ports, --control, ...)
    std::vector<std::string> programArgs;   // eyeshare's own arguments
    std::string moreKeys;                   // further start-up keys, as XML
};

class DrillApp {
public:
    explicit DrillApp(const DrillOptions& options) {
        // Server names are fixed: another run of the program on this machine
        // (another engineer's test) must finish before ours starts.
        waitFor([] { return frameshare::Reader::listServers().empty(); }, std::chrono::seconds(300));
        char pattern[] = "/tmp/eyeshare-drill-XXXXXX";
        if (!mkdtemp(pattern)) return;
        folder = pattern;
        executable = folder / "eyeshare";
        std::filesystem::copy_file(EYESHARE_EXE, executable);
        std::filesystem::create_directory(folder / "data");
        writeSettings(startupKeys(options, statePeer.port()));
        std::vector<std::string> argv{PSEYE_EMULATOR, "--cameras", std::to_string(options.cameras)};
        if (options.headless) argv.insert(argv.begin(), {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY"});
        else if (options.ownXServer) argv.insert(argv.begin(), WITH_XVFB);
        for (const auto& fault : options.faults) argv.insert(argv.end(), {"--fault", fault});
        if (options.logRegisters) argv.insert(argv.end(), {"--log", registerLogPath().string()});
        argv.insert(argv.end(), options.launcherArgs.begin(), options.launcherArgs.end());
        argv.insert(argv.end(), {"--", executable.string()});
        if (options.headless) argv.push_back("--headless");
        argv.insert(argv.end(), options.programArgs.begin(), options.programArgs.end());
        child = std::make_unique<ChildProcess>(argv);
    }

    ~DrillApp() {
        if (pid > 0 && alive()) kill(pid, SIGKILL);
        child.reset();
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
    DrillApp(const DrillApp&) = delete;
    DrillApp& operator=(const DrillApp&) = delete;

    static std::string startupKeys(const DrillOptions& o, int sendPort) {
        return "<CAMWIDTH>" + std::to_string(o.width) + "</CAMWIDTH>\n<CAMHEIGHT>" + std::to_string(o.height) +
               "</CAMHEIGHT>\n<RECIEVEPORT>" + std::to_string(o.receivePort) + "</RECIEVEPORT>\n<SENDPORT>" +
               std::to_string(sendPort) + "</SENDPORT>\n" + o.moreKeys;
    }

    int statePort() const { return statePeer.port(); }
    // One datagram of the state the program sends; false on a timeout.
    bool receiveState(wire::Bytes& datagram, std::chrono::milliseconds timeout) const {
        return statePeer.receive(datagram, timeout);
    }

    // The UDP port the program listens on for OSC, as it printed it; 0 when
    // it has not said within the timeout.
    int oscPort(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        const std::string said = "ofxOscReceiver: listening on UDP port ";
        if (!child->waitForOutput(said, timeout)) return 0;
        const std::string& out = child->output();
        return std::atoi(out.c_str() + out.find(said) + said.size());
    }

    // Opens the named server once it exists and is this program's: another
    // program of the same user may publish under the same name.
    bool openServer(frameshare::Reader& reader, const std::string& name,
                    std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        return waitFor([&] { return reader.open(name) && reader.ownerPid() == pid && pid > 0; }, timeout);
    }

    std::filesystem::path settingsPath() const { return folder / "data" / "settings.xml"; }
    std::filesystem::path registerLogPath() const { return folder / "registers.log"; }

    void writeSettings(const std::string& text) const { std::ofstream(settingsPath()) << text; }

    std::string readFile(const std::filesystem::path& path) const {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Waits for the eyeshare process to exist; its pid, or -1.
    pid_t waitForProcess(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        waitFor([&] { return (pid = findByExecutable(executable)) > 0; }, timeout);
        return pid;
    }

    pid_t processId() const { return pid; }

    // Running and not yet a zombie waiting for its parent.
    bool alive() const {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return false;
        const size_t close = line.rfind(')');
        return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
    }

    // Sends a signal and measures how long the process takes to end; a
    // negative duration when it did not end within the bound.
    std::chrono::duration<double> signalAndTimeExit(int signal,
                                                    std::chrono::milliseconds bound = std::chrono::seconds(30)) {
        const auto start = std::chrono::steady_clock::now();
        kill(pid, signal);
        if (!waitFor([&] { return !alive(); }, bound)) return std::chrono::duration<double>(-1);
        return std::chrono::steady_clock::now() - start;
    }

    // eyeshare's exit status as passed back by the launchers; -1 on a timeout.
    int exitStatus(std::chrono::milliseconds timeout = std::chrono::seconds(30)) { return child->wait(timeout); }

    const std::string& output() { return child->output(); }
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
        return child->waitForOutput(text, timeout);
    }

    // Resident memory of the eyeshare process in kB, 0 when unknown.
    long residentKb() const {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string key;
        while (status >> key) {
            if (key == "VmRSS:") {
                long kb = 0;
                status >> kb;
                return kb;
            }
            status.ignore(1 << 16, '\n');
        }
        return 0;
    }

private:
    static pid_t findByExecutable(const std::filesystem::path& exe) {
        DIR* proc = opendir("/proc");
        if (!proc) return -1;
        pid_t found = -1;
        while (dirent* entry = readdir(proc)) {
            const pid_t candidate = static_cast<pid_t>(std::atoi(entry->d_name));
            if (candidate <= 0) continue;
            std::error_code ec;
            const auto target = std::filesystem::read_symlink("/proc/" + std::string(entry->d_name) + "/exe", ec);
            if (!ec && target == exe) {
                found = candidate;
                break;
            }
        }
        closedir(proc);
        return found;
    }

    wire::Socket statePeer;  // where the program sends its state; nobody reads it
    std::filesystem::path folder, executable;
    std::unique_ptr<ChildProcess> child;
    pid_t pid = -1;
};
