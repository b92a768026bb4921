#pragma once
// The faults a camera can be told to show, and the parser of their text form
// ("NAME[:ARGS][@CAMERA]", documented in EmulatedBus.h).

#include <cstdint>
#include <string>

namespace pseye_emu {

constexpr int64_t kNever = -1;

// Frame numbers count from 0 at each stream start (0xE0 <- 0x00).
struct Faults {
    int64_t errorBitFrame = kNever;
    int errorBitPacket = 0;
    int64_t badHeaderFrame = kNever;
    int badHeaderPacket = 0;
    int64_t shortFrame = kNever;
    int64_t longFrame = kNever;
    int64_t skipFrame = kNever;  // its period passes with nothing sent
    int64_t skipFrames = 1;      // from skipFrame on, this many
    bool midFrameStart = false;  // consumed by the next stream start
    int64_t bulkStallFrame = kNever;
    int64_t disconnectFrame = kNever;
    int64_t disconnectRemovalDelayMs = 0;  // the removal is announced this long after the transfers fail
    // Control requests: the next controlAnswersFirst are answered, then
    // controlTimeouts time out (or every one, when controlTimeoutForever).
    int64_t controlAnswersFirst = 0;
    int64_t controlTimeouts = 0;
    bool controlTimeoutForever = false;
    // Armed once that many frames of the stream are complete: then the next
    // controlAtFrameAnswers are answered and controlAtFrameTimeouts time out.
    int64_t controlTimeoutFrame = kNever;
    int64_t controlAtFrameTimeouts = 1;
    int64_t controlAtFrameAnswers = 0;
    int sccbBusyReads = 0;  // status reads that say busy, per SCCB operation
    bool sccbBusyForever = false;
    int64_t reapErrors = 0;  // reaps of a cancelled video transfer that fail with EIO
    int64_t streamReapErrors = 0;  // reaps of a completed video transfer that fail with EIO
    int64_t paceFps = -1;  // frames start at this rate (0: none), not the programmed one; -1: off
    int64_t phasePermille = -1;  // frames start this far into each period of CLOCK_MONOTONIC; -1: at the stream's start
    bool claimBusy = false;
    int64_t claimDelayMs = 0;  // a claim is answered this long after it was asked
    bool openFail = false;
    bool openDenied = false;
};

struct FaultSpec {
    std::string text;  // without the camera suffix
    int camera = -1;   // -1: every camera
};

// Splits off "@CAMERA"; returns false (with a reason) for a malformed suffix.
bool splitFaultCamera(const std::string& faultText, FaultSpec& out, std::string& error);

// Applies one fault (without camera suffix) to `faults`; false with a reason
// when the name or its arguments are not understood.
bool applyFault(const std::string& text, Faults& faults, std::string& error);

}  // namespace pseye_emu
