#pragma once
// One PlayStation Eye camera of the ps3eye driver as a toolkit video grabber.
//
// setup() picks the camera at deviceID in the driver's list, initialises and
// starts it, and starts two threads of this grabber's own:
// - the pump (the ofThread), which does nothing but handle libusb events on
//   the context every camera shares, so it serves every camera's transfers;
// - the frame thread, which waits for each frame the camera completes,
//   converts it to RGBA at once, hands it to the frame listener (the ways
//   out: frame servers, video sources) and then offers it to update().
// So a frame goes out as soon as it is complete, whatever the main thread is
// doing. update() (main thread) takes the newest converted frame into
// getPixels(), for drawing. Controls and every other operation run on the
// main thread and talk to the camera directly. The camera controls warn and
// do nothing until a camera is held.
//
// Setting a camera up costs hundreds of control transfers and sleeps, and
// more when it does not answer. setup() does it once, before the loop runs;
// every later attempt (a camera that failed to come up, one plugged in again,
// one whose event handling ended) runs on a thread of its own, started and
// collected by update(), so the loop goes on meanwhile. While one runs, the
// setters send nothing (the frame loop asks again once it has ended).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ofEvents.h"
#include "ofxPS3EyeFrame.h"
#include "ofPixels.h"
#include "ofThread.h"
#include "ofVideoBaseTypes.h"
#include "ps3eye.h"

class ofxPS3EyeGrabber : public ofBaseVideoGrabber, public ofThread {
public:
    using FrameListener = std::function<void(const ofxPS3EyeFrame&)>;

    ofxPS3EyeGrabber();
    ~ofxPS3EyeGrabber() override;

    void update() override;
    bool isFrameNew() const override;
    // Stops the pump loop only: the camera keeps streaming.
    void close() override;
    bool isInitialized() const override;
    bool setPixelFormat(ofPixelFormat format) override;
    ofPixelFormat getPixelFormat() const override;
    std::vector<ofVideoDevice> listDevices() const override;
    bool setup(int w, int h) override;
    // As setup(), but the first attempt, too, runs on a thread of its own
    // (for a camera plugged in while the loop runs): false only when deviceID
    // names no camera; update() takes the camera once it is up, and retries
    // as it retries a camera that failed to come up at start.
    bool setupBesideLoop(int w, int h);
    float getHeight() const override;
    float getWidth() const override;
    void setVerbose(bool verbose) override;
    void setDeviceID(int id) override;
    void setDesiredFrameRate(int framerate) override;
    void videoSettings() override;
    ofPixels& getPixels() override;
    const ofPixels& getPixels() const override;

    // The application-exit listener: stops the pump loop and the camera.
    void exit(ofEventArgs& args);

    // The getters say what the camera was last told by a write that went
    // through; isHeld says whether it is known to hold that still (see
    // ps3eye::PS3EYECam::isHeld): a failed write, or a sensor loop that may
    // have moved the register, means it is to be sent again. False without
    // a camera.
    using Control = ps3eye::PS3EYECam::Control;
    bool isHeld(Control control) const;
    bool getAutogain() const;
    void setAutogain(bool autogain);
    bool getAutoWhiteBalance() const;
    void setAutoWhiteBalance(bool autoWhiteBalance);
    uint8_t getGain() const;
    void setGain(uint8_t gain);
    uint8_t getExposure() const;
    void setExposure(uint8_t exposure);
    uint8_t getSharpness() const;
    void setSharpness(uint8_t sharpness);
    uint8_t getContrast() const;
    void setContrast(uint8_t contrast);
    uint8_t getBrightness() const;
    void setBrightness(uint8_t brightness);
    uint8_t getHue() const;
    void setHue(uint8_t hue);
    uint8_t getRedBalance() const;
    void setRedBalance(uint8_t redBalance);
    uint8_t getBlueBalance() const;
    void setBlueBalance(uint8_t blueBalance);
    void setFlip(bool horizontal, bool vertical);
    bool getFlipHorizontal() const;
    bool getFlipVertical() const;
    float getFPS() const;

    // Called on the frame thread for every frame converted, before update()
    // can take it. Replacing or clearing it waits for a call in progress, so
    // once it returns the old listener is never called again.
    void setFrameListener(FrameListener listener);

    // Whether the camera's ring still holds the frame `sequence` (the YUYV
    // bytes a frame listener was handed); on the frame thread, from the listener.
    bool isFrameIntact(uint64_t sequence) const { return cam && cam->isFrameIntact(sequence); }

    // Whether an attempt to set the camera up runs now (main thread): what the
    // camera says of itself is then in flux.
    bool isSettingUp() const { return settingUp.valid(); }

    // Counts of the frame thread (any thread may read them).
    uint64_t getFramesConverted() const { return framesConverted.load(); }
    // Frames the camera completed that the frame thread never took (a newer one
    // was ready first), and frames whose ring slot was reused while converting.
    uint64_t getFramesMissed() const { return framesMissed.load(); }
    // Frames lost so far, in every stream since the grabber was made: gaps in
    // the camera's frame numbers among the frames handed on (damaged,
    // skipped by the sensor, or not converted in time).
    uint64_t getFramesLost() const { return framesLost.load(); }

    // YUYV 4:2:2 rows (yuvStride bytes apart) to packed RGBA rows, bit-exact
    // to the fixed-point definition in YuyvConversion.h, on the fastest
    // instruction set the CPU has. Never touches memory outside the rows;
    // with an odd width the last column is converted as a left pixel whose V
    // is 128.
    static void yuv422_to_rgba(const uint8_t* yuv, int yuvStride, uint8_t* rgba, int width, int height);

protected:
    // The pump loop: one bounded pass of event handling at a time, until the
    // thread is stopped or passes keep failing.
    void threadedFunction() override;

private:
    // The control facade's guard: warns under "ofxPS3EyeGrabber::<operation>"
    // when no camera is held.
    bool hasCamera(const char* operation) const;
    // The setters' guard: a camera held and not being taken back.
    bool canSend(const char* operation) const;
    // Stops the loop, stops the camera and wakes the pump out of its wait,
    // then joins it, so the wait is bounded by one event pass, not by libusb;
    // then lets the frame thread finish the frames already complete.
    void stopPumpAndJoin();
    // Holds the candidate that came up and starts the frame thread and the pump.
    void adopt();
    // Takes the camera at deviceID as the one to bring up; false when there is none.
    bool pickCandidate(int w, int h);
    void scheduleBringUp(std::chrono::steady_clock::time_point now);
    void retryBringUp();
    void takeBackIfReplugged();
    void restartIfPumpEnded();
    static bool setUpCamera(ps3eye::PS3EYECam& camera, int width, int height, int frameRate, bool stopFirst);
    // Sets `camera` up on a thread of its own (stopping what is left of its
    // stream first, when asked).
    void startSetUp(std::shared_ptr<ps3eye::PS3EYECam> camera, bool stopFirst);
    // Takes the result of an attempt that has ended; false while one runs.
    bool finishSetUp();
    // Starts the pump with no end stored.
    void startPump();
    void startFrameThread();
    void stopFrameThread();
    void frameThreadFunction();
    void handOver(const ps3eye::PS3EYECam::Frame& frame, uint64_t awakeNs);

    // How often an unplugged camera is looked for again (it costs no USB
    // traffic while it is away), and how often, at first, a camera that
    // could not be brought up is tried again.
    static constexpr std::chrono::milliseconds kRetryInterval{500};
    static constexpr std::chrono::milliseconds kLongestBringUpInterval{30000};
    // Event passes that fail in a row before the pump gives up (half a second
    // of failing), and the breath between them.
    static constexpr int kFailedPassesToEnd = 50;
    static constexpr std::chrono::milliseconds kFailedPassBreath{10};
    // The libusb error that ended the pump; 0 while it runs or was stopped,
    // and cleared whenever a pump starts.
    std::atomic<int> pumpEndedWith{0};

    std::shared_ptr<ps3eye::PS3EYECam> cam;
    // The camera setup() picked while it fails to come up; update() retries it.
    std::shared_ptr<ps3eye::PS3EYECam> candidate;
    std::chrono::steady_clock::time_point nextAttempt;
    std::chrono::milliseconds bringUpInterval = kRetryInterval;
    // Taking back a camera whose stream ended: a deadline of its own.
    std::chrono::steady_clock::time_point nextTakeBack;
    std::chrono::milliseconds takeBackInterval = kRetryInterval;
    // The held camera is to be set up again: its device went away, or its
    // event handling ended.
    bool toSetUpAgain = false;
    // The attempt under way, if any: whether the camera came up.
    std::future<bool> settingUp;
    int requestedWidth = 0;
    int requestedHeight = 0;
    ofPixels pixels;  // main thread: what update() took
    int deviceID = 0;
    int desiredFrameRate = 60;
    bool frameNew = true;
    // The picture's geometry, fixed once the camera is up: the frame thread
    // reads these, never the camera's own, which init rewrites.
    int pictureWidth = 0;
    int pictureHeight = 0;
    int pictureStride = 0;
    int pictureFrameRate = 0;

    std::thread frameThread;
    std::atomic<bool> stopFrames{false};
    // The frame thread converts into `converting`, then swaps it with
    // `newest` under handOverMutex; update() swaps `newest` into `pixels`.
    // Only the frame thread writes pixel data, and only into `converting`.
    ofPixels converting;
    std::mutex handOverMutex;
    ofPixels newest;
    uint64_t newestSequence = 0;  // guarded by handOverMutex
    uint64_t takenSequence = 0;   // main thread
    // The stream's frames handed on, for their lost count (frame thread only).
    uint64_t lastHandedNumber = 0;
    uint64_t handedInStream = 0;
    uint64_t lostInEarlierStreams = 0;
    std::mutex listenerMutex;
    FrameListener frameListener;  // guarded by listenerMutex
    std::atomic<uint64_t> framesConverted{0};
    std::atomic<uint64_t> framesMissed{0};
    std::atomic<uint64_t> framesLost{0};
};
