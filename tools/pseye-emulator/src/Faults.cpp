/*
 * Turns the text form of a fault into settings on a Faults struct. splitFaultCamera first cuts off
 * the camera suffix; applyFault then splits the rest at its first colon, parses the numbers after
 * it, checks their count for that name and stores them. Calls add up, since each name writes its
 * own fields and leaves the others as they were. Both report failure by returning false with a
 * reason in error.
 */
#include "Faults.h"

#include <cstdlib>
#include <vector>

namespace pseye_emu {
namespace {

// The whole string must be consumed, so "12x" fails, as do an empty string and a negative number;
// out is written only on success.
bool parseNumber(const std::string& s, int64_t& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    if (*end != '\0' || v < 0) return false;
    out = v;
    return true;
}

// "a,b" -> numbers; every piece must be a non-negative decimal.
bool parseArgs(const std::string& args, std::vector<int64_t>& out) {
    size_t start = 0;
    while (true) {
        const size_t comma = args.find(',', start);
        int64_t v = 0;
        // An empty piece fails in parseNumber, so "3,", ",3" and a bare colon with nothing after
        // it are all rejected.
        if (!parseNumber(args.substr(start, comma == std::string::npos ? std::string::npos : comma - start), v))
            return false;
        out.push_back(v);
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

}  // namespace

// Searches from the right: "pace:60@1" gives text "pace:60" and camera 1. Without an "@" the text
// is copied whole and the camera stays -1, meaning every camera.
bool splitFaultCamera(const std::string& faultText, FaultSpec& out, std::string& error) {
    const size_t at = faultText.rfind('@');
    out.text = faultText.substr(0, at);
    out.camera = -1;
    if (at == std::string::npos) return true;
    int64_t camera = 0;
    if (!parseNumber(faultText.substr(at + 1), camera)) {
        error = "bad camera index in fault '" + faultText + "'";
        return false;
    }
    out.camera = int(camera);
    return true;
}

bool applyFault(const std::string& text, Faults& faults, std::string& error) {
    const size_t colon = text.find(':');
    const std::string name = text.substr(0, colon);
    std::vector<int64_t> args;
    if (colon != std::string::npos && !parseArgs(text.substr(colon + 1), args)) {
        error = "bad arguments in fault '" + text + "'";
        return false;
    }
    // Fallbacks matter only for arguments that need() lets the caller omit.
    auto arg = [&](size_t i, int64_t fallback) { return i < args.size() ? args[i] : fallback; };
    auto need = [&](size_t lo, size_t hi) {
        if (args.size() >= lo && args.size() <= hi) return true;
        error = "fault '" + name + "' takes " + std::to_string(lo) + " to " + std::to_string(hi) + " arguments";
        return false;
    };

    if (name == "error-bit") {
        if (!need(1, 2)) return false;
        faults.errorBitFrame = arg(0, 0);
        faults.errorBitPacket = int(arg(1, 0));
    } else if (name == "bad-header") {
        if (!need(1, 2)) return false;
        faults.badHeaderFrame = arg(0, 0);
        faults.badHeaderPacket = int(arg(1, 0));
    } else if (name == "short-frame") {
        if (!need(1, 1)) return false;
        faults.shortFrame = arg(0, 0);
    } else if (name == "long-frame") {
        if (!need(1, 1)) return false;
        faults.longFrame = arg(0, 0);
    } else if (name == "skip-frame") {
        if (!need(1, 2)) return false;
        faults.skipFrame = arg(0, 0);
        faults.skipFrames = arg(1, 1);
        // "skip-frame:5,2" drops frames 5 and 6; a count of 0 is refused.
        if (faults.skipFrames < 1) {
            error = "fault '" + text + "' skips no frame";
            return false;
        }
    } else if (name == "mid-frame-start") {
        if (!need(0, 0)) return false;
        faults.midFrameStart = true;
    } else if (name == "bulk-stall") {
        if (!need(0, 1)) return false;
        // Without an argument this is frame 0, the first of a stream, not kNever.
        faults.bulkStallFrame = arg(0, 0);
    } else if (name == "disconnect") {
        if (!need(0, 2)) return false;
        faults.disconnectFrame = arg(0, 0);
        faults.disconnectRemovalDelayMs = arg(1, 0);
    } else if (name == "control-timeout") {
        if (!need(0, 2)) return false;
        // No arguments means every request times out. "control-timeout:2,1" instead answers one
        // request and then times out two, while "control-timeout:0" switches an endless timeout
        // off again.
        faults.controlTimeoutForever = args.empty();
        faults.controlTimeouts = arg(0, 0);
        faults.controlAnswersFirst = arg(1, 0);
    } else if (name == "control-timeout-at") {
        if (!need(1, 3)) return false;
        // "control-timeout-at:10,2,1" waits for ten complete frames, then answers one request and
        // times out two.
        faults.controlTimeoutFrame = arg(0, 0);
        faults.controlAtFrameTimeouts = arg(1, 1);
        faults.controlAtFrameAnswers = arg(2, 0);
    } else if (name == "sccb-busy") {
        if (!need(0, 1)) return false;
        faults.sccbBusyForever = args.empty();
        faults.sccbBusyReads = int(arg(0, 0));
    } else if (name == "reap-error") {
        if (!need(1, 1)) return false;
        faults.reapErrors = arg(0, 0);
    } else if (name == "stream-reap-error") {
        if (!need(1, 1)) return false;
        faults.streamReapErrors = arg(0, 0);
    } else if (name == "pace") {
        if (!need(1, 1)) return false;
        // 0 is a real setting here (no frames start); parseNumber refuses -1, so only "none"
        // returns to the programmed rate.
        faults.paceFps = arg(0, 0);
    } else if (name == "phase") {
        if (!need(1, 1)) return false;
        // The range is checked before storing, so a refused phase keeps the earlier one. 250 means
        // a quarter of a period.
        if (arg(0, 0) > 999) {
            error = "phase takes thousandths of a period, 0 to 999";
            return false;
        }
        faults.phasePermille = arg(0, 0);
    } else if (name == "claim-busy") {
        if (!need(0, 0)) return false;
        faults.claimBusy = true;
    } else if (name == "claim-slow") {
        if (!need(1, 1)) return false;
        faults.claimDelayMs = arg(0, 0);
    } else if (name == "open-fail") {
        if (!need(0, 0)) return false;
        faults.openFail = true;
    } else if (name == "open-denied") {
        if (!need(0, 0)) return false;
        faults.openDenied = true;
    } else if (name == "none") {
        if (!need(0, 0)) return false;
        // Resets every field to its default, and is the only way here to clear flags such as
        // claimBusy or openFail, which their own names can only set.
        faults = Faults();
    } else {
        error = "unknown fault '" + name + "'";
        return false;
    }
    return true;
}

}  // namespace pseye_emu
