#include "camOutlets.h"

#include "ofAppRunner.h"

void camOutlets::operator()(const ofxPS3EyeFrame& frame) const {
    if (publishing) {
        server.publishPixelsInFrame(frame.rgba, frame.width, frame.height, frame.rgbaStride, frameWidth, frameHeight,
                                    true);
    }
    ofAppRunnerWake();
}
