// Setting the camera up again: retrying a camera that did not come up at
// start, taking back one that was unplugged, restarting one whose event
// handling ended. Each attempt runs on a thread of its own (init and start
// take hundreds of control transfers, and a camera that does not answer
// costs a time-out on top), and update() collects its result; every kind of
// attempt backs off on its own deadline.
#include <algorithm>

#include "ofLog.h"
#include "ofxPS3EyeGrabber.h"

bool ofxPS3EyeGrabber::setUpCamera(ps3eye::PS3EYECam& camera, int width, int height, int frameRate, bool stopFirst) {
    if (stopFirst) camera.stop();  // ends what is left of the old stream
    return camera.init(static_cast<uint32_t>(width), static_cast<uint32_t>(height), static_cast<uint8_t>(frameRate)) &&
           camera.start();
}

void ofxPS3EyeGrabber::startSetUp(std::shared_ptr<ps3eye::PS3EYECam> camera, bool stopFirst) {
    settingUp = std::async(std::launch::async, [camera, stopFirst, w = requestedWidth, h = requestedHeight,
                                                fps = desiredFrameRate] {
        return setUpCamera(*camera, w, h, fps, stopFirst);
    });
}

void ofxPS3EyeGrabber::adopt() {
    cam = std::move(candidate);
    candidate.reset();
    pictureWidth = static_cast<int>(cam->getWidth());
    pictureHeight = static_cast<int>(cam->getHeight());
    pictureStride = static_cast<int>(cam->getRowBytes());
    pictureFrameRate = cam->getFrameRate();
    pixels.allocate(pictureWidth, pictureHeight, OF_PIXELS_RGBA);
    converting.allocate(pictureWidth, pictureHeight, OF_PIXELS_RGBA);
    newest.allocate(pictureWidth, pictureHeight, OF_PIXELS_RGBA);
    startFrameThread();
    startPump();
}

// An end stored by an earlier pump is not this one's: left in place, update()
// would take the healthy new pump for the one that ended and wait for it.
void ofxPS3EyeGrabber::startPump() {
    pumpEndedWith.store(0);
    startThread(false);
}

// A camera that fails to come up is not held (the grabber stays
// uninitialised), but update() tries it again, at doubling intervals: the
// failure may pass (a camera that did not answer for a moment, a permission
// fixed), and a camera that stays unusable is not opened twice a second for
// the whole run.
void ofxPS3EyeGrabber::scheduleBringUp(std::chrono::steady_clock::time_point now) {
    nextAttempt = now + bringUpInterval;
    bringUpInterval = std::min(bringUpInterval * 2, kLongestBringUpInterval);
}

void ofxPS3EyeGrabber::retryBringUp() {
    const auto now = std::chrono::steady_clock::now();
    if (!candidate || now < nextAttempt) return;
    scheduleBringUp(now);
    startSetUp(candidate, false);
}

// A stream ends for good on a stalled or failing endpoint (the driver's
// rule), but a camera that was unplugged comes back when it is plugged in
// again at the same port: the driver then takes the new device on init, and
// the stream starts again under the same number, with the values it was last
// told. The frame thread keeps waiting meanwhile; frames go on counting.
//
// An ended stream is looked at again on every retry, not once: a camera
// whose endpoint stalled may be unplugged later, and one unplugged is still
// listed for a moment after its transfers failed.
void ofxPS3EyeGrabber::takeBackIfReplugged() {
    const auto now = std::chrono::steady_clock::now();
    if (now < nextTakeBack) return;
    if (!toSetUpAgain) {
        if (!cam->hasStreamEnded()) return;
        nextTakeBack = now + kRetryInterval;
        toSetUpAgain = !cam->isPluggedIn();
        if (!toSetUpAgain) return;
    }
    startSetUp(cam, true);
}

// A pass that keeps failing ends the pump (see threadedFunction): the camera
// is then set up again as a re-plugged one is, which restarts the pump.
void ofxPS3EyeGrabber::restartIfPumpEnded() {
    const int error = pumpEndedWith.exchange(0);
    if (error == 0) return;
    ofLogError("ofxPS3EyeGrabber") << "the camera's event handling ended ("
                                   << ps3eye::PS3EYECam::describeEventError(error) << "); setting it up again";
    // The pump has ended or is about to: stopped first, it is never waited
    // for longer than one pass.
    waitForThread(true);
    toSetUpAgain = true;
    nextTakeBack = {};
}

// Attempts on a camera that is there but will not start back off as
// bring-up does; one that is away costs nothing to look for (no USB
// traffic), so it is looked for every half second.
bool ofxPS3EyeGrabber::finishSetUp() {
    if (!settingUp.valid()) return true;
    if (settingUp.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
    const bool up = settingUp.get();
    if (!cam) {
        if (up) adopt();
        return true;
    }
    if (!up) {
        const bool there = cam->isPluggedIn();
        takeBackInterval = there ? std::min(takeBackInterval * 2, kLongestBringUpInterval) : kRetryInterval;
        nextTakeBack = std::chrono::steady_clock::now() + takeBackInterval;
        return true;
    }
    toSetUpAgain = false;
    takeBackInterval = kRetryInterval;
    if (!isThreadRunning()) {
        waitForThread(false);  // the pump ended on its own: this returns at once
        startPump();
    }
    return true;
}
