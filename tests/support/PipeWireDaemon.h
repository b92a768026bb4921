#pragma once

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "ChildProcess.h"

// A private PipeWire daemon with WirePlumber for linking, in a fresh runtime
// directory that this process's environment points at (XDG_RUNTIME_DIR), so
// that PipeWire clients of this process and of the programs it starts find
// it and no other. Its configuration switches off WirePlumber's device
// monitors (ALSA, V4L2, libcamera, BlueZ). By default it runs without D-Bus,
// so the portal's permission check is off too; with a session bus (a private
// dbus-daemon, pointed at by DBUS_SESSION_BUS_ADDRESS) WirePlumber keeps it,
// as a desktop session has it, for readers that come through the portal.
class PipeWireDaemon {
public:
    explicit PipeWireDaemon(bool withSessionBus = false) : sessionBus(withSessionBus) {
        char pattern[] = "/tmp/eyeshare-pipewire.XXXXXX";  // mkdtemp makes it 0700
        if (mkdtemp(pattern)) dir = pattern;
        saveAndSet("XDG_RUNTIME_DIR", dir, savedRuntimeDir);
        saveAndSet("XDG_CONFIG_HOME", dir + "/config", savedConfigHome);
        writeFile("config/wireplumber/main.lua.d/60-private-daemon.lua",
                  "alsa_monitor.enabled = false\n"
                  "v4l2_monitor.enabled = false\n"
                  "libcamera_monitor.enabled = false\n" +
                      std::string(sessionBus ? "" : "default_access.properties[\"enable-flatpak-portal\"] = false\n"));
        writeFile("config/wireplumber/bluetooth.lua.d/60-private-daemon.lua", "bluez_monitor.enabled = false\n");
    }
    ~PipeWireDaemon() {
        stop();
        bus.reset();
        restore("XDG_RUNTIME_DIR", savedRuntimeDir);
        restore("XDG_CONFIG_HOME", savedConfigHome);
        if (sessionBus) restore("DBUS_SESSION_BUS_ADDRESS", savedBusAddress);
        if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
    }
    PipeWireDaemon(const PipeWireDaemon&) = delete;
    PipeWireDaemon& operator=(const PipeWireDaemon&) = delete;

    static bool installed() { return onPath("pipewire"); }
    const std::string& runtimeDir() const { return dir; }

    // Starts both and waits until each answers; false (with the daemons'
    // logs in error()) when either does not come up in time.
    bool start() {
        if (sessionBus && !bus) {
            const std::string socket = dir + "/bus";
            bus = spawnLogged("dbus-daemon --session --nofork --nopidfile --address=unix:path=" + socket);
            saveAndSet("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket, savedBusAddress);
            if (!waitFor([&] { return access(socket.c_str(), F_OK) == 0; }, std::chrono::seconds(15)))
                return fail("dbus-daemon did not start");
        }
        pipewire = spawnLogged("pipewire");
        if (!waitFor([] { return run("pw-cli info 0 >/dev/null 2>&1") == 0; }, std::chrono::seconds(15)))
            return fail("pipewire did not answer");
        wireplumber = spawnLogged("wireplumber");
        if (!waitFor([] { return dumpContains("\"WirePlumber [export]\""); }, std::chrono::seconds(15)))
            return fail("wireplumber did not connect");
        return true;
    }

    // Ends both at once, as a crash would (SIGKILL), and waits until they are gone.
    void kill() {
        if (wireplumber) wireplumber->signal(SIGKILL);
        if (pipewire) pipewire->signal(SIGKILL);
        stop();
    }

    void stop() {
        wireplumber.reset();
        pipewire.reset();
        unlink((dir + "/pipewire-0").c_str());
        unlink((dir + "/pipewire-0.lock").c_str());
    }

    // The JSON properties object of the node called `name` ("" when absent).
    static std::string nodeProperties(const std::string& name) {
        return capture("pw-dump 2>/dev/null | jq -c '.[] | select(.type == \"PipeWire:Interface:Node\") | .info.props "
                       "| select(.\"node.name\" == \"" + name + "\")'");
    }
    static bool nodeExists(const std::string& name) { return !nodeProperties(name).empty(); }
    // Whether a PipeWire client of the process `pid` is connected.
    static bool clientOfProcess(int pid) {
        return !capture("pw-dump 2>/dev/null | jq -c '.[] | select(.type == \"PipeWire:Interface:Client\") "
                        "| select(.info.props.\"application.process.id\" == " + std::to_string(pid) + ") | .id'")
                    .empty();
    }
    // The graph's id of the node called `name` ("" when absent).
    static std::string nodeId(const std::string& name) {
        return capture("pw-dump 2>/dev/null | jq -c '.[] | select(.type == \"PipeWire:Interface:Node\") "
                       "| select(.info.props.\"node.name\" == \"" + name + "\") | .id'");
    }

    template <class Condition>
    static bool waitFor(Condition condition, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    const std::string& error() const { return failure; }

    static int run(const std::string& command) { return std::system(command.c_str()); }
    static std::string capture(const std::string& command) {
        std::string out;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[4096];
            size_t n;
            while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
            pclose(pipe);
        }
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

private:
    static bool onPath(const std::string& program) {
        return run("command -v " + program + " >/dev/null 2>&1") == 0;
    }
    static bool dumpContains(const std::string& text) {
        return capture("pw-dump 2>/dev/null").find(text) != std::string::npos;
    }
    // The daemons' own output goes to files, not to a pipe nobody drains.
    std::unique_ptr<ChildProcess> spawnLogged(const std::string& program) {
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{"sh", "-c", "exec " + program + " >>'" + dir + "/" + program.substr(0, program.find(' ')) + ".log' 2>&1"});
    }
    bool fail(const std::string& what) {
        failure = what + "\n" + capture("tail -n 20 '" + dir + "/pipewire.log' '" + dir + "/wireplumber.log' 2>&1");
        return false;
    }
    void writeFile(const std::string& relative, const std::string& text) {
        const std::string path = dir + "/" + relative;
        run("mkdir -p \"$(dirname '" + path + "')\"");
        std::ofstream(path) << text;
    }
    struct Saved {
        bool had = false;
        std::string value;
    };
    static void saveAndSet(const char* name, const std::string& value, Saved& saved) {
        if (const char* old = std::getenv(name)) saved = {true, old};
        setenv(name, value.c_str(), 1);
    }
    static void restore(const char* name, const Saved& saved) {
        if (saved.had) setenv(name, saved.value.c_str(), 1);
        else unsetenv(name);
    }

    std::string dir;
    Saved savedRuntimeDir, savedConfigHome;
    bool sessionBus;
    Saved savedBusAddress;
    std::unique_ptr<ChildProcess> bus, pipewire, wireplumber;
    std::string failure;
};
