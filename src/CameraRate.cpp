/*
 * Turns repeated looks at a frame counter into one line for each change worth telling. Each look
 * refreshes the window behind measured(), then tests for a stall, then for a shortfall. `said`
 * holds what was last announced, so a lasting state is not repeated and a recovery is told only
 * after a complaint.
 */
#include "CameraRate.h"

#include <cmath>

namespace {
// The measured rate is taken over at least this long, so that it does not
// flicker with the looks' own jitter.
constexpr double kWindowSeconds = 1.0;
}  // namespace

void CameraRate::forget() {
    watching = false;
    shortSince = -1;
    rate = 0;
    said = Said::nothing;
}

std::string CameraRate::observe(double now, uint64_t frames, bool streaming, int frameRate, int number) {
    const std::string camera = "Camera " + std::to_string(number);
    if (!streaming || frameRate <= 0) {
        // Why it does not stream is the camera's state line: nothing more here.
        forget();
        return "";
    }
    if (!watching) {
        watching = true;
        lastLook = windowStart = lastFrameAt = now;
        lastFrames = framesAtWindow = frames;
        return "";
    }
    const double interval = now - lastLook;
    if (interval <= 0) return "";
    const double previousLook = lastLook;
    const uint64_t previousFrames = lastFrames;
    // This is the time of the look that saw the count move, so a stall is timed to the precision
    // of the looks.
    if (frames > lastFrames) lastFrameAt = now;
    lastLook = now;
    lastFrames = frames;
    if (now - windowStart >= kWindowSeconds) {
        rate = double(frames - framesAtWindow) / (now - windowStart);
        windowStart = now;
        framesAtWindow = frames;
    }

    if (now - lastFrameAt >= kStallSeconds) {
        // A stall ends the short run: if frames resume slowly, the 5 s start afresh.
        shortSince = -1;
        if (said == Said::stalled) return "";
        said = Said::stalled;
        return camera + " stalled: no frame for " + std::to_string(int(kStallSeconds)) + " seconds while streaming";
    }
    // At 60 frames per second the limit is 54: looks 0.5 s apart with 26 new frames give 52, which
    // is short, while 27 give 54, which is not.
    const bool shortOfRate = double(frames - previousFrames) / interval < kShortFraction * frameRate;
    if (!shortOfRate) {
        shortSince = -1;
        if (said == Said::nothing) return "";
        said = Said::nothing;
        return camera + " delivers its " + std::to_string(frameRate) + " frames per second again";
    }
    if (shortSince < 0) {
        // The run starts at the previous look, because the shortfall covers the interval since
        // then; time and count must come from the same look for the average below.
        shortSince = previousLook;
        framesAtShort = previousFrames;
    }
    if (said == Said::shortOfRate || now - shortSince < kShortSeconds) return "";
    said = Said::shortOfRate;
    const double got = double(frames - framesAtShort) / (now - shortSince);
    return camera + " delivers " + std::to_string(std::lround(got)) + " of " + std::to_string(frameRate) +
           " frames per second";
}
