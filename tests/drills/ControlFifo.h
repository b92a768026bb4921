#pragma once

// The emulator's control FIFO (pseye-emulator --control), as drills use it.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "WaitFor.h"

// A FIFO path of this test process's own, named after what it drills.
inline std::string controlFifo(const std::string& what) {
    return "/tmp/eyeshare-" + what + "-" + std::to_string(getpid()) + ".ctl";
}

// A command to the emulator's control FIFO (made by the launcher).
inline bool emulatorCommand(const std::string& fifo, const std::string& line) {
    if (!waitFor([&] { return std::filesystem::exists(fifo); }, std::chrono::seconds(20))) return false;
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const std::string text = line + "\n";
    const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    return written;
}
