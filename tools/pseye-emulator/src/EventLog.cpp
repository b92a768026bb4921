/*
 * Writes event lines to a file that is emptied on opening; without an open file, line does
 * nothing, and a lock keeps concurrent lines whole.
 */
#include "EventLog.h"

namespace pseye_emu {

EventLog::EventLog(const std::string& path) : path(path) {
    if (!path.empty()) file = std::fopen(path.c_str(), "w");
}

EventLog::~EventLog() {
    if (file) std::fclose(file);
}

void EventLog::line(const std::string& text) {
    if (!file) return;
    std::lock_guard<std::mutex> lock(mutex);
    std::fputs(text.c_str(), file);
    std::fputc('\n', file);
    std::fflush(file);
}

}  // namespace pseye_emu
