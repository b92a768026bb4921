#pragma once
// A camera's real frame rate, from the count of frames it delivered, and what
// to say when it falls short: less than 90% of its rate for 5 s running, or
// no frame at all for 2 s while it streams; and again once it is back. Pure
// logic on the times and counts it is given (main thread), so a test can
// drive it with any clock.

#include <cstdint>
#include <string>

class CameraRate {
public:
    // Looks at the camera once more: `now` in seconds, `frames` delivered so
    // far (never decreasing while it streams), whether it streams and at what
    // rate. Returns the line to say, or "".
    std::string observe(double now, uint64_t frames, bool streaming, int frameRate, int number);
    // Frames a second over the last second or so; 0 before two looks.
    double measured() const { return rate; }

    static constexpr double kShortFraction = 0.9;
    static constexpr double kShortSeconds = 5;
    static constexpr double kStallSeconds = 2;

private:
    void forget();

    bool watching = false;
    double lastLook = 0;      // time of the previous look
    uint64_t lastFrames = 0;  // frames at the previous look
    double lastFrameAt = 0;   // when the count last moved
    double shortSince = -1;   // start of the run of looks below 90%, or -1
    uint64_t framesAtShort = 0;
    double windowStart = 0;   // the measured rate's window
    uint64_t framesAtWindow = 0;
    double rate = 0;
    enum class Said { nothing, shortOfRate, stalled } said = Said::nothing;
};
