#pragma once
// One camera as its registers and video source: the OV534 bridge's register
// file, its SCCB master with the sensor behind it, and the video stream. Bus
// plumbing (URBs, device nodes) lives in UsbfsNode; this class only answers
// "what does the camera do with this control transfer" and "what does it
// send on its bulk endpoint now". Thread-safe: one lock guards everything.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "EventLog.h"
#include "Faults.h"
#include "PacketStream.h"
#include "pseye_emulator/EmulatedBus.h"

namespace pseye_emu {

using Clock = std::chrono::steady_clock;

class CameraModel {
public:
    CameraModel(std::shared_ptr<EventLog> log, const Faults& faults);

    void setName(const std::string& name);  // "cam<I>" in the log

    enum class ControlOutcome { Done, Stalled, TimedOut };
    // setup: the 8-byte setup packet; data: the data stage (read or written).
    ControlOutcome control(const uint8_t* setup, uint8_t* data);

    enum class BulkOutcome { Idle, Data, Stalled };
    struct Bulk {
        BulkOutcome outcome = BulkOutcome::Idle;
        size_t bytes = 0;
        bool unplugNow = false;  // the disconnect fault fired with this transfer
        std::chrono::milliseconds removalDelay{0};  // and its removal is announced this much later
    };
    Bulk fillBulk(uint8_t* out, size_t capacity);
    // When the next frame may begin (pacing); only meaningful while streaming.
    Clock::time_point nextFrameDue() const;
    bool frameBoundary() const;
    void clearHalt();

    bool streaming() const;
    Faults faults() const;
    // Consumes one of the reap-error (cancelled) or stream-reap-error fault's count.
    bool takeReapError(bool cancelled);
    bool setFault(const std::string& text, std::string& error);
    void markUnplugged();

    uint8_t bridgeRegister(uint8_t reg) const;
    uint8_t sensorRegister(uint8_t reg) const;
    std::vector<ControlTransfer> controlLog() const;
    std::vector<SensorAccess> sensorLog() const;
    void clearLog();
    unsigned frameWidth() const;
    unsigned frameHeight() const;
    double frameRate() const;
    uint64_t framesSent() const;
    bool waitForFramesSent(uint64_t n, double timeoutSeconds) const;

private:
    bool controlTimesOut();  // consumes the control-timeout fault's counts
    void armControlTimeout();  // the control-timeout-at fault, as a frame completes
    void writeBridge(uint8_t reg, uint8_t value);
    uint8_t readBridge(uint8_t reg);
    void sccbOperation(uint8_t op);
    void writeSensor(uint8_t reg, uint8_t value);
    uint8_t readSensor(uint8_t reg);
    void startStream();
    void stopStream();
    FrameLook look() const;
    double rateLocked() const;
    void logLine(const std::string& text);

    std::shared_ptr<EventLog> log;  // shared: an ioctl in flight may outlive the bus
    std::string name = "cam?";
    mutable std::mutex mutex;
    mutable std::condition_variable frameSent;

    std::array<uint8_t, 256> bridge{};
    std::array<uint8_t, 256> sensor{};
    uint8_t sccbLatched = 0;
    int sccbBusyLeft = 0;
    Faults activeFaults;

    bool isStreaming = false;
    bool halted = false;
    bool unplugged = false;
    PacketStream stream;
    Clock::time_point streamStart;
    // Where the pacing counts from: the stream start, or the last change of
    // the pace fault (at frame paceFrame of the stream).
    Clock::time_point paceStart;
    uint64_t paceFrame = 0;
    double streamRate = 30;
    uint64_t sent = 0;

    std::vector<ControlTransfer> controls;
    std::vector<SensorAccess> sensorAccesses;
};

}  // namespace pseye_emu
