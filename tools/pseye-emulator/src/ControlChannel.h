#pragma once
// The launcher's control FIFO: a test (or a person) writes one command a line
// and the launcher applies it to its cameras while the command runs:
//   unplug I [MS]   unplug camera I (index in libusb's order); with MS, its removal
//                   is announced MS milliseconds after its transfers fail
//   replug I [F]    plug camera I in again at its port, as a new device (with
//                   fault F from its first request)
//   plug P [F]      plug a new camera in at port path P of the current bus, as
//                   Linux sees one arrive (with fault F from its first request);
//                   it takes the next camera index
//   plug-other P VID:PID  plug a device that is not a camera in at port P
//   fault F[@I]     apply a fault live (same syntax as --fault)
// A malformed line is reported on standard error and skipped.

#include <string>
#include <thread>

#include "pseye_emulator/EmulatedBus.h"

namespace pseye_emu {

class ControlChannel {
public:
    // Makes the FIFO at `path` (replacing a file there) and starts reading it.
    ControlChannel(EmulatedBus& bus, const std::string& path);
    ~ControlChannel();
    ControlChannel(const ControlChannel&) = delete;
    ControlChannel& operator=(const ControlChannel&) = delete;

    bool ok() const { return fifoFd >= 0; }

private:
    void readLoop();
    void apply(const std::string& line);

    EmulatedBus& bus;
    std::string path;
    int fifoFd = -1;
    int stopFds[2] = {-1, -1};
    std::thread reader;
};

}  // namespace pseye_emu
