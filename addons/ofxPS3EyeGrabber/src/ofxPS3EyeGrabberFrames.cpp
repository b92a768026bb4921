// The frame thread: every frame the camera completes is converted once and
// handed on from here, so no frame waits for the main thread.
#include "ofxPS3EyeGrabber.h"

#include <pthread.h>
#include <time.h>

namespace {
// How long one wait for a frame lasts before the stop flag is looked at again;
// a stop also wakes the wait at once.
constexpr std::chrono::milliseconds kFrameWait{100};
constexpr const char* kFrameThreadName = "ps3eye-frames";

uint64_t clockNs(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

// A CLOCK_MONOTONIC instant of the recent past on CLOCK_REALTIME, by today's
// offset between the two (a clock step since then is not undone).
uint64_t realtimeOf(uint64_t monotonicNs) {
    const uint64_t monotonicNow = clockNs(CLOCK_MONOTONIC);
    return clockNs(CLOCK_REALTIME) - (monotonicNow - monotonicNs);
}
}  // namespace

void ofxPS3EyeGrabber::setFrameListener(FrameListener listener) {
    std::lock_guard<std::mutex> lock(listenerMutex);
    frameListener = std::move(listener);
}

void ofxPS3EyeGrabber::startFrameThread() {
    stopFrames.store(false);
    frameThread = std::thread([this] { frameThreadFunction(); });
}

// The camera is stopped first, so the thread finishes the frames already
// complete and then finds nothing newer.
void ofxPS3EyeGrabber::stopFrameThread() {
    if (!frameThread.joinable()) return;
    stopFrames.store(true);
    cam->wakeFrameWaiters();
    frameThread.join();
}

void ofxPS3EyeGrabber::frameThreadFunction() {
    // Named, so a profile or /proc tells its CPU apart from the rest.
    pthread_setname_np(pthread_self(), kFrameThreadName);
    uint64_t last = 0;
    for (;;) {
        const ps3eye::PS3EYECam::Frame frame = cam->waitForFrame(last, kFrameWait, stopFrames);
        if (!frame.data) {
            if (stopFrames.load()) return;
            continue;
        }
        if (last != 0 && frame.sequence > last + 1) framesMissed.fetch_add(frame.sequence - last - 1);
        last = frame.sequence;
        handOver(frame, clockNs(CLOCK_MONOTONIC));
    }
}

void ofxPS3EyeGrabber::handOver(const ps3eye::PS3EYECam::Frame& frame, uint64_t awakeNs) {
    const int width = pictureWidth;
    const int height = pictureHeight;
    const int yuyvStride = pictureStride;
    yuv422_to_rgba(frame.data, yuyvStride, converting.getData(), width, height);
    const uint64_t convertedNs = clockNs(CLOCK_MONOTONIC);
    // The ring may have reused the slot under the conversion (the thread was
    // held up for 15 frames): such a copy is torn and goes nowhere.
    if (!cam->isFrameIntact(frame.sequence)) {
        framesMissed.fetch_add(1);
        return;
    }
    // A number not above the last one is a new stream's: it counts again.
    if (frame.number <= lastHandedNumber) handedInStream = 0, lostInEarlierStreams = framesLost.load();
    lastHandedNumber = frame.number;
    ++handedInStream;
    const uint8_t* rgba = nullptr;
    {
        std::lock_guard<std::mutex> lock(handOverMutex);
        std::swap(converting, newest);
        newestSequence = frame.sequence;
        rgba = newest.getData();
    }
    framesConverted.fetch_add(1);
    // `newest` may be taken by update() meanwhile, but its bytes are only read
    // there; they are written again only after passing back through
    // `converting`, on this thread, after this call.
    ofxPS3EyeFrame out;
    out.rgba = rgba;
    out.rgbaStride = width * 4;
    out.yuyv = frame.data;
    out.yuyvStride = yuyvStride;
    out.width = width;
    out.height = height;
    out.frameRate = pictureFrameRate;
    out.sequence = frame.sequence;
    out.completedNs = frame.completedNs;
    out.intactCheck = [](const void* grabber, uint64_t sequence) {
        return static_cast<const ofxPS3EyeGrabber*>(grabber)->isFrameIntact(sequence);
    };
    out.intactOwner = this;
    out.reapedNs = frame.reapedNs;
    out.awakeNs = awakeNs;
    out.convertedNs = convertedNs;
    out.captureNs = frame.captureNs;
    out.captureRealtimeNs = realtimeOf(frame.captureNs);
    out.number = frame.number;
    out.lost = frame.number - handedInStream;
    framesLost.store(lostInEarlierStreams + out.lost);
    std::lock_guard<std::mutex> lock(listenerMutex);
    if (frameListener) frameListener(out);
}
