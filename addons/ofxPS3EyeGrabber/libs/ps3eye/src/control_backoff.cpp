/*
 * Turns each transfer's result into the quiet time that allows() checks.
 */
#include "control_backoff.h"

#include <libusb.h>

#include <algorithm>

namespace ps3eye {

void ControlBackoff::record(int result, Clock::time_point now) {
    if (result == LIBUSB_ERROR_TIMEOUT) {
        quietUntil = now + pause;
        // Time-outs in a row wait 2, 4, 8, 16, 32, then 60 s.
        pause = std::min(pause * 2, longestPause);
    } else if (result >= 0) {
        pause = firstPause;
    }
}

}  // namespace ps3eye
