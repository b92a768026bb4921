/*
 * Models one camera at register level, turning the host's control requests and bulk reads into
 * register changes, log lines and video packets. A control write reaches the bridge registers, and
 * from there either the sensor, through the SCCB registers, or the stream switch; once streaming,
 * fillBulk() draws packets from the stream and nextFrameDue() says when the next frame should
 * start. Registers, fault counters, logs and stream state share one non-recursive mutex: methods
 * that lock it must not call each other, while helpers such as writeBridge(), look() and logLine()
 * take no lock and rely on their caller holding it.
 */
#include "CameraModel.h"

#include <cmath>
#include <cstdio>

#include "FrameRates.h"
#include "SensorLoops.h"

namespace pseye_emu {
namespace {

constexpr uint8_t kRequestTypeWrite = 0x40;  // vendor, host to device
constexpr uint8_t kRequestTypeRead = 0xC0;   // vendor, device to host
constexpr uint8_t kRegisterRequest = 0x01;

constexpr uint8_t kBridgeStream = 0xE0;
constexpr uint8_t kStreamOn = 0x00;
constexpr uint8_t kBridgeWidth = 0xC0;  // width / 8
constexpr uint8_t kBridgeHeight = 0xC1;
constexpr uint8_t kBridgeRate = 0xE5;
constexpr uint8_t kSccbRegister = 0xF2;
constexpr uint8_t kSccbWriteData = 0xF3;
constexpr uint8_t kSccbReadData = 0xF4;
constexpr uint8_t kSccbOperation = 0xF5;
constexpr uint8_t kSccbStatus = 0xF6;
constexpr uint8_t kSccbWrite = 0x37, kSccbLatch = 0x33, kSccbRead = 0xF9;
constexpr uint8_t kSccbIdle = 0x00, kSccbBusy = 0x01;

constexpr uint8_t kSensorProductHigh = 0x0A, kSensorProductLow = 0x0B;
constexpr uint8_t kSensorClock = 0x11, kSensorPll = 0x0D;
constexpr uint8_t kSensorCom3 = 0x0C;  // bit 6 set: not mirrored, bit 7 set: not turned
constexpr uint8_t kSensorCom7 = 0x12;  // bit 7: reset

// Power-on values: 0x09 in the stream register differs from kStreamOn, so a new camera is stopped,
// and the size registers hold 80 and 60 for 640x480.
std::array<uint8_t, 256> bridgeDefaults() {
    std::array<uint8_t, 256> r{};
    r[kBridgeStream] = 0x09;
    r[kBridgeWidth] = 640 / 8;
    r[kBridgeHeight] = 480 / 8;
    r[kBridgeRate] = 0x04;
    return r;
}

// Serves both power-on and the sensor's own reset, so the two cannot drift apart.
std::array<uint8_t, 256> sensorDefaults() {
    std::array<uint8_t, 256> r{};
    r[kSensorProductHigh] = 0x77;
    r[kSensorProductLow] = 0x21;
    r[kSensorCom3] = 0xC0;
    r[kSensorClock] = 0x04;
    r[kSensorPll] = 0x81;
    return r;
}

std::string hex2(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02x", v & 0xFF);
    return b;
}

std::string hex4(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04x", v & 0xFFFF);
    return b;
}

}  // namespace

// The log must not be null, since logLine() dereferences it unconditionally.
CameraModel::CameraModel(std::shared_ptr<EventLog> log, const Faults& faults)
    : log(std::move(log)), bridge(bridgeDefaults()), sensor(sensorDefaults()), activeFaults(faults) {}

void CameraModel::setName(const std::string& n) {
    std::lock_guard<std::mutex> lock(mutex);
    name = n;
}

void CameraModel::logLine(const std::string& text) { log->line(name + " " + text); }

// Needs all eight setup bytes, and at least one data byte for a register read or for a
// host-to-device request with a nonzero length.
CameraModel::ControlOutcome CameraModel::control(const uint8_t* setup, uint8_t* data) {
    ControlTransfer t{};
    t.requestType = setup[0];
    t.request = setup[1];
    // Setup words are little-endian: bytes F5 00 at offsets 4 and 5 give index 0x00F5.
    t.value = uint16_t(setup[2] | setup[3] << 8);
    t.index = uint16_t(setup[4] | setup[5] << 8);
    t.length = uint16_t(setup[6] | setup[7] << 8);

    std::lock_guard<std::mutex> lock(mutex);
    // The index limit is what makes the later casts to uint8_t lossless; without it, index 0x01E0
    // would alias the stream register 0xE0.
    const bool registerAccess = (t.requestType == kRequestTypeWrite || t.requestType == kRequestTypeRead) &&
                                t.request == kRegisterRequest && t.value == 0 && t.length == 1 &&
                                t.index < 256;
    ControlOutcome outcome = ControlOutcome::Done;
    // The timeout is tested first, so a request that would have stalled also uses up the fault's
    // counters and is recorded as timed out, not stalled.
    if (controlTimesOut()) {
        t.timedOut = true;
        outcome = ControlOutcome::TimedOut;
    } else if (!registerAccess) {
        t.stalled = true;
        outcome = ControlOutcome::Stalled;
    }
    // Only the first byte is recorded, even for a longer request that is about to stall.
    if (t.length > 0 && !(t.requestType & 0x80)) t.data = data[0];
    // Logged before the side effects so that the decoded SCCB line follows
    // the register write that caused it.
    if (outcome == ControlOutcome::Done && t.requestType == kRequestTypeRead)
        t.data = data[0] = readBridge(uint8_t(t.index));
    controls.push_back(t);
    logLine("ctrl " + hex2(t.requestType) + " " + hex2(t.request) + " " + hex4(t.value) + " " + hex4(t.index) +
            " " + std::to_string(t.length) + " " + hex2(t.data) + (t.stalled ? " STALL" : "") +
            (t.timedOut ? " TIMEOUT" : ""));
    if (outcome == ControlOutcome::Done && t.requestType == kRequestTypeWrite)
        writeBridge(uint8_t(t.index), t.data);
    return outcome;
}

// Every control request counts, answered or not, whatever it asks.
bool CameraModel::controlTimesOut() {
    // Answers are used up before timeouts: with controlAnswersFirst 2 and controlTimeouts 3,
    // requests 1 and 2 are answered, 3 to 5 time out and 6 is answered again.
    Faults& f = activeFaults;
    if (f.controlAnswersFirst > 0) {
        --f.controlAnswersFirst;
        return false;
    }
    if (f.controlTimeoutForever) return true;
    if (f.controlTimeouts == 0) return false;
    --f.controlTimeouts;
    return true;
}

// Called as a frame completes, when the frame number has already moved on: a trigger of 3 fires
// after frames 0, 1 and 2. Resetting the trigger makes it fire once, and the counts it loads
// replace any control timeout still in effect.
void CameraModel::armControlTimeout() {
    Faults& f = activeFaults;
    if (f.controlTimeoutFrame == kNever || int64_t(stream.frameNumber()) < f.controlTimeoutFrame) return;
    f.controlTimeoutFrame = kNever;
    f.controlTimeoutForever = false;
    f.controlAnswersFirst = f.controlAtFrameAnswers;
    f.controlTimeouts = f.controlAtFrameTimeouts;
}

// The SCCB operation acts on what registers 0xF2 and 0xF3 hold at that moment, so the host must
// write those before 0xF5. Writing 0x00 to the stream register while streaming changes nothing:
// frame numbers do not restart.
void CameraModel::writeBridge(uint8_t reg, uint8_t value) {
    bridge[reg] = value;
    if (reg == kSccbOperation) {
        sccbOperation(value);
    } else if (reg == kBridgeStream) {
        if (value == kStreamOn && !isStreaming) startStream();
        if (value != kStreamOn && isStreaming) stopStream();
    }
}

// Reading the status register has a side effect: each read uses up one of the busy answers left.
// The byte stored at that index is not what the host gets.
uint8_t CameraModel::readBridge(uint8_t reg) {
    if (reg != kSccbStatus) return bridge[reg];
    if (activeFaults.sccbBusyForever) return kSccbBusy;
    if (sccbBusyLeft > 0) {
        --sccbBusyLeft;
        return kSccbBusy;
    }
    return kSccbIdle;
}

// Any value written here, known or not, reloads the busy count, but the operation itself takes
// effect at once. To read the product id's high byte: 0xF2 <- 0x0A, 0xF5 <- 0x33, 0xF5 <- 0xF9,
// after which 0xF4 holds 0x77.
void CameraModel::sccbOperation(uint8_t op) {
    sccbBusyLeft = activeFaults.sccbBusyReads;
    if (op == kSccbWrite)
        writeSensor(bridge[kSccbRegister], bridge[kSccbWriteData]);
    else if (op == kSccbLatch)
        sccbLatched = bridge[kSccbRegister];
    else if (op == kSccbRead)
        bridge[kSccbReadData] = readSensor(sccbLatched);
}

// Logged before the checks, so writes to read-only registers and resets show up too. A reset
// replaces the whole array, so the reset bit itself does not stay set in 0x12.
void CameraModel::writeSensor(uint8_t reg, uint8_t value) {
    sensorAccesses.push_back({true, reg, value});
    logLine("sccb write " + hex2(reg) + " " + hex2(value));
    if (reg == kSensorProductHigh || reg == kSensorProductLow) return;  // read-only
    if (reg == kSensorCom7 && (value & 0x80)) {
        sensor = sensorDefaults();
        return;
    }
    sensor[reg] = value;
}

uint8_t CameraModel::readSensor(uint8_t reg) {
    const uint8_t value = sensor[reg];
    sensorAccesses.push_back({false, reg, value});
    logLine("sccb read " + hex2(reg) + " " + hex2(value));
    return value;
}

namespace {

// The first instant at or after `from` that lies `permille` thousandths of a
// period into a period of the clock counted from its zero.
Clock::time_point phaseInstant(Clock::time_point from, double rate, int64_t permille) {
    // At 50 frames a second and 250 thousandths, the period is 20 ms and the offset 5 ms. From 47
    // ms, (47 - 5) / 20 = 2.1 rounds up to 3, giving 3 * 20 + 5 = 65 ms. The rate must be above
    // zero.
    const double period = 1e9 / rate;
    const double offset = period * double(permille) / 1000.0;
    const double since = double(std::chrono::duration_cast<std::chrono::nanoseconds>(from.time_since_epoch()).count());
    const double periods = std::ceil((since - offset) / period);
    return Clock::time_point(std::chrono::nanoseconds(int64_t(periods * period + offset)));
}

}  // namespace

// Width alone decides the size; the height register is not consulted. The flip bits are inverted
// because a set bit means "not flipped".
FrameLook CameraModel::look() const {
    const bool small = bridge[kBridgeWidth] == 320 / 8;
    return {small ? 320u : 640u, small ? 240u : 480u, !(sensor[kSensorCom3] & 0x40), !(sensor[kSensorCom3] & 0x80)};
}

double CameraModel::rateLocked() const {
    const double fps = frameRateFor(look().width, sensor[kSensorClock], sensor[kSensorPll], bridge[kBridgeRate]);
    return fps > 0 ? fps : kDefaultFrameRate;
}

// The rate is frozen here, so later writes to the rate registers wait for the next stream start.
// The mid-frame fault is handed to the stream and then cleared, which limits it to this one
// stream.
void CameraModel::startStream() {
    isStreaming = true;
    stream.restart(activeFaults.midFrameStart);
    activeFaults.midFrameStart = false;
    streamStart = Clock::now();
    streamRate = rateLocked();
    paceStart = activeFaults.phasePermille >= 0 ? phaseInstant(streamStart, streamRate, activeFaults.phasePermille)
                                                : streamStart;
    paceFrame = 0;
    const FrameLook l = look();
    char b[64];
    std::snprintf(b, sizeof b, "stream on %ux%u %g", l.width, l.height, streamRate);
    logLine(b);
}

void CameraModel::stopStream() {
    isStreaming = false;
    logLine("stream off");
}

// The checks run in order: halt, skip, then a new frame. The halt and skip faults trigger only at
// a frame boundary, so neither cuts a frame short.
CameraModel::Bulk CameraModel::fillBulk(uint8_t* out, size_t capacity) {
    Bulk result;
    std::lock_guard<std::mutex> lock(mutex);
    if (!isStreaming || unplugged) return result;
    if (stream.atFrameBoundary() && activeFaults.bulkStallFrame != kNever &&
        int64_t(stream.frameNumber()) >= activeFaults.bulkStallFrame) {
        // Disarmed as it fires, so that after clearHalt() the stream goes on with this same frame
        // instead of halting again.
        activeFaults.bulkStallFrame = kNever;
        halted = true;
        logLine("endpoint halted");
    }
    if (halted) {
        result.outcome = BulkOutcome::Stalled;
        return result;
    }
    const int64_t frameNumber = int64_t(stream.frameNumber());
    // With skipFrame 4 and skipFrames 2, frames 4 and 5 are dropped, one per call, and frame 6 is
    // sent because 6 - 4 is not below 2.
    if (stream.atFrameBoundary() && activeFaults.skipFrame != kNever && frameNumber >= activeFaults.skipFrame &&
        frameNumber - activeFaults.skipFrame < activeFaults.skipFrames) {
        logLine("frame " + std::to_string(stream.frameNumber()) + " skipped");
        stream.skipFrame();
        return result;  // idle: the next frame waits for its own time
    }
    // Size and flips are sampled once per frame, so a register written in mid-frame shows from the
    // next frame on.
    if (stream.atFrameBoundary()) {
        runSensorLoops(sensor, stream.frameNumber());
        stream.beginFrame(look(), activeFaults);
    }
    const PacketStream::Fill fill = stream.fill(out, capacity);
    result.outcome = BulkOutcome::Data;
    result.bytes = fill.bytes;
    if (fill.frameEnded) {
        ++sent;
        // Frame numbers advance as the last packet goes out: this is the one just completed.
        const auto sentAt = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch());
        logLine("frame " + std::to_string(stream.frameNumber() - 1) + " sent " + std::to_string(sentAt.count()));
        frameSent.notify_all();
        // Only reports the unplug to the caller. Calling markUnplugged() from here would deadlock,
        // as it takes the mutex already held.
        if (activeFaults.disconnectFrame != kNever && int64_t(stream.frameNumber()) >= activeFaults.disconnectFrame) {
            activeFaults.disconnectFrame = kNever;
            result.unplugNow = true;
            result.removalDelay = std::chrono::milliseconds(activeFaults.disconnectRemovalDelayMs);
        }
        armControlTimeout();
    }
    return result;
}

Clock::time_point CameraModel::nextFrameDue() const {
    std::lock_guard<std::mutex> lock(mutex);
    // A pace fault counts from where it was set, so the next frame is due one
    // period of the new rate after the last, not where the old rate's
    // schedule would put it.
    const double rate = activeFaults.paceFps >= 0 ? double(activeFaults.paceFps) : streamRate;
    if (rate <= 0) return Clock::now() + std::chrono::hours(1);  // stalled: woken when the fault changes
    // Due times are counted from paceStart, not from the previous frame, so lateness does not add
    // up: at 30 frames a second with paceFrame 0, frame 90 is due 3 seconds after paceStart. The
    // min() keeps the unsigned subtraction from wrapping.
    const uint64_t frames = stream.frameNumber();
    return paceStart + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(double(frames - std::min(frames, paceFrame)) / rate));
}

bool CameraModel::frameBoundary() const {
    std::lock_guard<std::mutex> lock(mutex);
    return stream.atFrameBoundary();
}

void CameraModel::clearHalt() {
    std::lock_guard<std::mutex> lock(mutex);
    halted = false;
}

// isStreaming stays set when the camera is unplugged, hence the second test.
bool CameraModel::streaming() const {
    std::lock_guard<std::mutex> lock(mutex);
    return isStreaming && !unplugged;
}

Faults CameraModel::faults() const {
    std::lock_guard<std::mutex> lock(mutex);
    return activeFaults;
}

// Takes one failure from the matching counter; true means this reap should fail. Cancelled and
// completed transfers are counted separately.
bool CameraModel::takeReapError(bool cancelled) {
    std::lock_guard<std::mutex> lock(mutex);
    int64_t& left = cancelled ? activeFaults.reapErrors : activeFaults.streamReapErrors;
    if (left == 0) return false;
    --left;
    return true;
}

// The schedule is re-anchored only if the pace or phase really changed, so setting an unrelated
// fault does not shift frame times. With a pace of 10 set at frame 40, frame 40 is due at once and
// frame 41 100 ms later.
bool CameraModel::setFault(const std::string& text, std::string& error) {
    std::lock_guard<std::mutex> lock(mutex);
    const int64_t pace = activeFaults.paceFps, phase = activeFaults.phasePermille;
    const bool applied = applyFault(text, activeFaults, error);
    if (activeFaults.paceFps != pace || activeFaults.phasePermille != phase) {
        paceStart = activeFaults.phasePermille >= 0 && activeFaults.phasePermille != phase
                        ? phaseInstant(Clock::now(), streamRate, activeFaults.phasePermille)
                        : Clock::now();
        paceFrame = stream.frameNumber();
    }
    return applied;
}

// Wakes the threads in waitForFramesSent(), which would otherwise sit out their timeout for frames
// that cannot come. Repeated calls log nothing more.
void CameraModel::markUnplugged() {
    std::lock_guard<std::mutex> lock(mutex);
    if (unplugged) return;
    unplugged = true;
    logLine("unplugged");
    frameSent.notify_all();
}

// Reads the stored byte directly, so unlike a host read it uses up no busy answer and leaves no
// log entry.
uint8_t CameraModel::bridgeRegister(uint8_t reg) const {
    std::lock_guard<std::mutex> lock(mutex);
    return bridge[reg];
}

uint8_t CameraModel::sensorRegister(uint8_t reg) const {
    std::lock_guard<std::mutex> lock(mutex);
    return sensor[reg];
}

std::vector<ControlTransfer> CameraModel::controlLog() const {
    std::lock_guard<std::mutex> lock(mutex);
    return controls;
}

std::vector<SensorAccess> CameraModel::sensorLog() const {
    std::lock_guard<std::mutex> lock(mutex);
    return sensorAccesses;
}

void CameraModel::clearLog() {
    std::lock_guard<std::mutex> lock(mutex);
    controls.clear();
    sensorAccesses.clear();
}

unsigned CameraModel::frameWidth() const {
    std::lock_guard<std::mutex> lock(mutex);
    return look().width;
}

unsigned CameraModel::frameHeight() const {
    std::lock_guard<std::mutex> lock(mutex);
    return look().height;
}

// Computed from the registers as they are now, so it can differ from the rate a running stream was
// started with.
double CameraModel::frameRate() const {
    std::lock_guard<std::mutex> lock(mutex);
    return rateLocked();
}

// Starting a stream does not reset this count, unlike the frame numbers.
uint64_t CameraModel::framesSent() const {
    std::lock_guard<std::mutex> lock(mutex);
    return sent;
}

// An unplug also ends the wait, so the count is tested again: the result is true only if n frames
// were sent, even when the camera has since gone.
bool CameraModel::waitForFramesSent(uint64_t n, double timeoutSeconds) const {
    std::unique_lock<std::mutex> lock(mutex);
    return frameSent.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                              [&] { return sent >= n || unplugged; }) &&
           sent >= n;
}

}  // namespace pseye_emu
