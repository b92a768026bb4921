#pragma once
// The bus's text log: one line per event, flushed at once so that a test can
// read the file while the emulated cameras keep running.

#include <cstdio>
#include <mutex>
#include <string>

namespace pseye_emu {

class EventLog {
public:
    explicit EventLog(const std::string& path);  // empty path: no file
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    bool ok() const { return path.empty() || file != nullptr; }
    void line(const std::string& text);

private:
    std::string path;
    std::FILE* file = nullptr;
    std::mutex mutex;
};

}  // namespace pseye_emu
