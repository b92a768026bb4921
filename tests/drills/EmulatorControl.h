#pragma once

// Talking to a running pseye-emulator through its control FIFO (--control),
// and counting what the program said.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "WaitFor.h"

// One command ("unplug 0 500", "replug 0", ...) to the control FIFO, once the
// launcher has made it; false when it never appears or cannot be written.
inline bool emulatorCommand(const std::string& fifo, const std::string& line) {
    if (!waitFor([&] { return std::filesystem::exists(fifo); }, std::chrono::seconds(20))) return false;
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const std::string text = line + "\n";
    const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    return written;
}

inline size_t occurrences(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}
