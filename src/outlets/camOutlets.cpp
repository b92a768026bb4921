/*
 * Runs the outlets one after another, so a slow one delays the rest.
 */
#include "outlets/camOutlets.h"

#include "ofAppRunner.h"

void camOutlets::publish(const ofxPS3EyeFrame& frame) {
    for (const auto& outlet : outlets) outlet->publish(frame);
    ofAppRunnerWake();
}
