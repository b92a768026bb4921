/*
 * Turns text commands read from a FIFO into calls on an EmulatedBus. A background thread gathers
 * bytes into lines and passes each complete line to apply, which runs on that same thread. A
 * separate stop pipe wakes the thread's poll at destruction, so the thread can be joined before
 * the descriptors it polls are closed.
 */
#include "ControlChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <sstream>
#include <stdexcept>

#include "Faults.h"

namespace pseye_emu {

ControlChannel::ControlChannel(EmulatedBus& bus, const std::string& path) : bus(bus), path(path) {
    unlink(path.c_str());
    if (mkfifo(path.c_str(), 0600) != 0) return;
    // Read and write: the FIFO never reports end of file between writers.
    fifoFd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fifoFd < 0 || pipe2(stopFds, O_CLOEXEC) != 0) return;
    reader = std::thread([this] { readLoop(); });
}

ControlChannel::~ControlChannel() {
    if (reader.joinable()) {
        const char stop = 0;
        while (write(stopFds[1], &stop, 1) < 0 && errno == EINTR) {
        }
        reader.join();
    }
    for (int fd : {fifoFd, stopFds[0], stopFds[1]})
        if (fd >= 0) close(fd);
    unlink(path.c_str());
}

void ControlChannel::readLoop() {
    // Holds an unfinished line between reads: after "unplug 0\nrep" the first command is applied
    // and "rep" waits for the rest of its line.
    std::string pending;
    while (true) {
        pollfd fds[2] = {{fifoFd, POLLIN, 0}, {stopFds[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Tested before the FIFO, so a stop request wins over commands that are still queued.
        if (fds[1].revents) return;
        char buffer[512];
        const ssize_t n = read(fifoFd, buffer, sizeof buffer);
        if (n <= 0) continue;
        pending.append(buffer, size_t(n));
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
            apply(pending.substr(0, end));
    }
}

void ControlChannel::apply(const std::string& line) {
    std::istringstream words(line);
    std::string command, argument, option;
    words >> command >> argument >> option;
    // Parse errors and exceptions from the bus, such as a camera index out of range, end in the
    // handler below; one bad line must not end the reader thread.
    try {
        if (command == "fault") {
            FaultSpec fault;
            std::string error;
            if (!splitFaultCamera(argument, fault, error)) throw std::invalid_argument(error);
            for (size_t i = 0; i < bus.cameraCount(); ++i)
                if (fault.camera < 0 || size_t(fault.camera) == i) bus.camera(i).setFault(fault.text);
        } else if (command == "unplug" || command == "replug") {
            size_t used = 0;
            const unsigned long index = std::stoul(argument, &used);
            // stoul stops at the first character that is not a digit, so "1x" uses one of two
            // characters and is refused here.
            if (used != argument.size()) throw std::invalid_argument("bad camera index");
            EmulatedCamera& camera = bus.camera(index);
            if (command == "unplug") camera.unplug(std::chrono::milliseconds(option.empty() ? 0 : std::stoul(option)));
            else camera.replug(option);
        } else if (command == "plug") {
            bus.plug(argument, option);
        } else if (command == "plug-other") {
            unsigned vendor = 0, product = 0;
            char tail = 0;
            // The extra %c catches trailing text: "1415:2000" converts two fields and passes,
            // "1415:2000z" converts three and fails.
            if (std::sscanf(option.c_str(), "%x:%x%c", &vendor, &product, &tail) != 2 || vendor > 0xFFFF ||
                product > 0xFFFF)
                throw std::invalid_argument("plug-other takes PORT VID:PID");
            bus.plugOther(argument, uint16_t(vendor), uint16_t(product));
        } else if (!command.empty()) {
            throw std::invalid_argument("unknown command");
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pseye-emulator: control: '%s': %s\n", line.c_str(), e.what());
    }
}

}  // namespace pseye_emu
