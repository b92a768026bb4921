#pragma once

#include <chrono>

namespace ps3eye {

// A camera that stops answering would cost every control transfer its whole
// timeout, and the application writes dozens of registers per frame on its
// main thread, which would then freeze for minutes. After a timed-out
// transfer the camera is left alone for a pause (doubling up to a minute)
// before the next transfer is tried; an answered transfer ends the pauses.
// Skipped transfers behave as failed ones: nothing sent, reads stale.
class ControlBackoff {
public:
    using Clock = std::chrono::steady_clock;

    bool allows(Clock::time_point now) const { return now >= quietUntil; }

    // The result of a transfer that was made: a libusb error code or a length.
    void record(int result, Clock::time_point now);

private:
    static constexpr std::chrono::milliseconds firstPause{2000};
    static constexpr std::chrono::milliseconds longestPause{60000};

    Clock::time_point quietUntil{};
    std::chrono::milliseconds pause = firstPause;
};

}  // namespace ps3eye
