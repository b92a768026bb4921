// pseye-emulator: runs a program among emulated PlayStation Eye cameras.
//   pseye-emulator [--cameras N] [--unpaced] [--log FILE] [--other VID:PID]...
//                  [--ports P,P...] [--speeds S,S...] [--control FIFO]
//                  [--fault NAME[:ARGS][@CAMERA]]... -- COMMAND [ARGS...]
// Exits with the command's status; SIGINT and SIGTERM are passed on to it.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "ControlChannel.h"
#include "pseye_emulator/EmulatedBus.h"

namespace {

// Shared between runChild and the signal handler: 0 means there is no child to signal. The type
// lets a handler read it whole even if it interrupts a write.
volatile sig_atomic_t childPid = 0;

void forwardSignal(int sig) {
    // The test matters: kill with pid 0 would signal the launcher's whole process group.
    if (childPid > 0) kill(childPid, sig);
}

int usage(const char* why) {
    std::fprintf(stderr,
                 "pseye-emulator: %s\n"
                 "usage: pseye-emulator [--cameras N] [--unpaced] [--log FILE] [--other VID:PID]...\n"
                 "                      [--ports P,P...] [--speeds S,S...] [--control FIFO]\n"
                 "                      [--fault NAME[:ARGS][@CAMERA]]... -- COMMAND [ARGS...]\n",
                 why);
    return 2;
}

std::vector<std::string> splitCommas(const std::string& s) {
    std::vector<std::string> parts;
    size_t start = 0;
    // Empty parts are kept, so positions in the list survive: "1,,3" gives "1", "" and "3". The
    // text after the last comma is added below the loop, so even an empty string yields one part.
    for (size_t comma; (comma = s.find(',', start)) != std::string::npos; start = comma + 1)
        parts.push_back(s.substr(start, comma - start));
    parts.push_back(s.substr(start));
    return parts;
}

bool parseVidPid(const std::string& s, std::pair<uint16_t, uint16_t>& out) {
    unsigned vid = 0, pid = 0;
    char tail = 0;
    // The extra %c catches trailing text: "12ab:34cdz" converts three items instead of two and is
    // refused. The range tests come before the narrowing to 16 bits, which would turn 12345 into
    // 2345.
    if (std::sscanf(s.c_str(), "%x:%x%c", &vid, &pid, &tail) != 2 || vid > 0xFFFF || pid > 0xFFFF) return false;
    out = {uint16_t(vid), uint16_t(pid)};
    return true;
}

// The uevents of an unplug reach the program only when this process, too, runs
// under the preload library, so the launcher restarts itself under it.
void ensurePreloaded(char** argv) {
    // Ends the recursion: the restarted process comes through here again and returns.
    if (pseye_emu::underPreload()) return;
    std::string preload = "libumockdev-preload.so.0";
    if (const char* old = std::getenv("LD_PRELOAD")) preload += std::string(":") + old;
    setenv("LD_PRELOAD", preload.c_str(), 1);
    // The dynamic linker reads LD_PRELOAD only at program start, hence the exec. It returns only
    // on failure.
    execv("/proc/self/exe", argv);
    std::perror("pseye-emulator: cannot restart under libumockdev-preload");
    std::exit(2);
}

int runChild(char** command) {
    // Zeroed flags leave SA_RESTART off, so a forwarded signal interrupts waitpid with EINTR and
    // the loop below has to retry.
    struct sigaction sa {};
    sa.sa_handler = forwardSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("pseye-emulator: fork");
        return 2;
    }
    if (pid == 0) {
        // Until the exec, the child would otherwise run the inherited handler, where its copy of
        // childPid is still 0, and the signal would be lost.
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        execvp(command[0], command);
        std::fprintf(stderr, "pseye-emulator: cannot run %s: %s\n", command[0], std::strerror(errno));
        // _exit skips the exit handlers and stdio buffers copied from the parent. 127 is the
        // shell's status for a command that can't be found.
        _exit(127);
    }
    childPid = pid;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Once reaped, the pid may be reused by another process, so the handler must stop using it.
    childPid = 0;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Follows the shell's convention: a child killed by SIGTERM (15) gives 143.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    ensurePreloaded(argv);

    pseye_emu::BusOptions options;
    std::string controlPath;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--") {
            ++i;
            break;
        } else if (arg == "--unpaced") {
            options.paced = false;
        } else if (arg == "--cameras" && hasValue) {
            char* end = nullptr;
            const long n = std::strtol(argv[++i], &end, 10);
            // *end is nonzero for trailing text such as "4x". An overflowing number comes back as
            // LONG_MAX or LONG_MIN and fails the range test.
            if (*end || n < 0 || n > 100) return usage("--cameras takes a number from 0 to 100");
            options.cameras = int(n);
        } else if (arg == "--log" && hasValue) {
            options.logPath = argv[++i];
        } else if (arg == "--other" && hasValue) {
            std::pair<uint16_t, uint16_t> ids;
            if (!parseVidPid(argv[++i], ids)) return usage("--other takes VID:PID in hexadecimal");
            options.otherDevices.push_back(ids);
        } else if (arg == "--ports" && hasValue) {
            options.ports = splitCommas(argv[++i]);
        } else if (arg == "--speeds" && hasValue) {
            options.speeds = splitCommas(argv[++i]);
        } else if (arg == "--control" && hasValue) {
            controlPath = argv[++i];
        } else if (arg == "--fault" && hasValue) {
            options.faults.push_back(argv[++i]);
        } else {
            return usage(("unknown or incomplete option " + arg).c_str());
        }
    }
    // Covers both a missing "--", where the loop runs out, and a "--" with nothing after it.
    if (i >= argc) return usage("no command given after --");

    try {
        pseye_emu::EmulatedBus bus(options);
        // Declared after the bus it uses, so it is destroyed first.
        std::unique_ptr<pseye_emu::ControlChannel> control;
        if (!controlPath.empty()) {
            control = std::make_unique<pseye_emu::ControlChannel>(bus, controlPath);
            if (!control->ok()) {
                std::fprintf(stderr, "pseye-emulator: cannot make the control FIFO %s\n", controlPath.c_str());
                return 2;
            }
        }
        // argv ends with a null pointer, so its tail is already the list execvp needs.
        return runChild(argv + i);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
}
