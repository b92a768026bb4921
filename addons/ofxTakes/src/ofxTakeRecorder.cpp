/*
 * Runs one take at a time, from making its folder to closing its files. start() opens a writer per
 * camera, arms the feeds and starts the take's thread, which drives the writers, the log and
 * take.json until every stream has ended. stop() only sets the stop instant; the thread does the
 * rest and then sets `closed`. The take still counts as running until update() sees that, joins
 * the thread and disarms the feeds; start() and finish() call it themselves. takeLock guards only
 * the pointer to the take, whose own lock guards how it ends.
 */
#include <gst/gst.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "ofLog.h"
#include "ofxRtspEncoder.h"
#include "ofxTakeFiles.h"
#include "ofxTakeWriter.h"
#include "ofxTakes.h"

namespace {

constexpr const char* kModule = "takes";
// How often the take's thread looks at its cameras: a stream is ended and a
// failure heard within this of happening.
constexpr std::chrono::milliseconds kLookPeriod{50};
// How often the log says how a take goes.
constexpr uint64_t kProgressPeriodNs = 10000000000ull;

std::string megabytes(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / 1e6);
    return text;
}

std::string seconds(uint64_t ns) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", double(ns) / 1e9);
    return text;
}

// A file that is missing or cannot be looked at counts as 0 bytes, so totals work before the files
// exist.
uint64_t fileBytes(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

}  // namespace

struct ofxTakeRecorder::Take {
    ofxTakeOptions options;
    std::string folder;
    std::string name;  // the folder's own name
    ofxTakeInstant start;
    // On the monotonic clock; the largest value means that no length was given.
    uint64_t plannedStopNs = UINT64_MAX;
    std::vector<ofxTakeCamera> cameras;
    std::vector<std::shared_ptr<ofxTakeWriter>> writers;  // one per camera, in the same order
    // The instant that ends the take, at first the planned one. It only ever moves earlier once
    // the thread runs.
    std::atomic<uint64_t> stopNs{UINT64_MAX};
    // Set by the thread as its last act; from then on joining it does not wait for the disk.
    std::atomic<bool> closed{false};
    std::thread thread;

    std::mutex lock;  // guards what follows
    std::condition_variable wake;
    bool woken = false;
    bool endNow = false;    // end every stream at once (the cameras stopped, or a failure)
    std::string stoppedBy;  // why the take stopped, once it has

    // A std::thread destroyed while joinable ends the program. A take given up in start() has no
    // thread yet and skips this.
    ~Take() {
        if (thread.joinable()) thread.join();
    }

    // May be called several times and from several threads. The first reason stays, the earliest
    // instant wins, and `atOnce` cannot be taken back. It takes `lock`, so the caller must not
    // hold it.
    void stopAt(uint64_t ns, const std::string& why, bool atOnce) {
        {
            std::lock_guard<std::mutex> hold(lock);
            if (stoppedBy.empty()) stoppedBy = why;
            endNow = endNow || atOnce;
            // Remembered as a flag because a notify sent while the thread is busy, not waiting,
            // would be lost.
            woken = true;
        }
        uint64_t was = stopNs.load();
        // Keeps the minimum without a lock. With a planned stop at 10 s, a request at 4 s sets 4
        // s, and a later call with 10 s changes nothing. A failed exchange reloads `was`, so the
        // comparison is made again.
        while (ns < was && !stopNs.compare_exchange_weak(was, ns)) {
        }
        for (auto& writer : writers) writer->stopAt(ns);
        wake.notify_all();
    }

    uint64_t bytes() const {
        uint64_t total = fileBytes(folder + "/take.json");
        for (const auto& writer : writers)
            total += fileBytes(writer->setup().videoPath) + fileBytes(writer->setup().rowsPath);
        return total;
    }

    // Stops growing at the stop instant, though the files may take longer to close: started at 5
    // s, stopped at 9 s and asked at 12 s, it gives 4 s.
    uint64_t recordedNs(uint64_t nowNs) const {
        const uint64_t end = std::min(nowNs, stopNs.load());
        return end > start.monotonicNs ? end - start.monotonicNs : 0;
    }

    ofxTakeDescription describe(bool stopped) {
        ofxTakeDescription d;
        d.programVersion = options.programVersion;
        d.format = ofxTakeFormatName(options.format);
        d.start = start;
        d.stopped = stopped;
        if (stopped) {
            // The stop is kept on the monotonic clock only; its wall clock time is worked out
            // here.
            d.stop = ofxTakeInstantAt(stopNs.load());
            std::lock_guard<std::mutex> hold(lock);
            d.stoppedBy = stoppedBy;
        }
        d.controlNames = options.controlNames;
        for (size_t i = 0; i < cameras.size(); ++i) {
            const ofxTakeCamera& camera = cameras[i];
            const ofxTakeWriter::Counts counts = writers[i]->counts();
            ofxTakeDescription::Camera c;
            c.number = camera.number;
            c.name = camera.name;
            c.place = camera.place;
            c.width = camera.width;
            c.height = camera.height;
            c.frameRate = camera.frameRate;
            c.controls = camera.controls;
            // Only file names go into take.json, so the folder can be moved as a whole.
            c.video = std::filesystem::path(writers[i]->setup().videoPath).filename().string();
            c.rows = std::filesystem::path(writers[i]->setup().rowsPath).filename().string();
            c.written = counts.written;
            c.lost = counts.lost;
            c.dropped = counts.dropped;
            c.firstCaptureNs = counts.firstCaptureNs;
            c.lastCaptureNs = counts.lastCaptureNs;
            c.gaps = counts.gaps;
            d.cameras.push_back(c);
        }
        return d;
    }

    // "Camera 1: 600 frames, Camera 2: 598 frames (2 lost)"
    std::string framesText() const {
        std::string text;
        for (size_t i = 0; i < writers.size(); ++i) {
            const ofxTakeWriter::Counts c = writers[i]->counts();
            if (!text.empty()) text += ", ";
            text += "Camera " + std::to_string(cameras[i].number) + ": " + std::to_string(c.written) + " frames";
            if (c.lost || c.dropped) {
                text += " (";
                if (c.lost) text += std::to_string(c.lost) + " lost";
                if (c.lost && c.dropped) text += ", ";
                if (c.dropped) text += std::to_string(c.dropped) + " dropped";
                text += ")";
            }
        }
        return text;
    }

    // Room kept on the take's disk for its last take.json, given back just
    // before it is written: a take stopped by a full disk still says how it
    // ended. 64 kB holds the take.json of many cameras and hundreds of gaps.
    static constexpr size_t kRoomBytes = 64 * 1024;
    std::string roomPath() const { return folder + "/.take.json.room"; }

    // Called at the start and again at the end, replacing the first take.json. Failing to set the
    // room aside is only a warning, since the description itself is written by then.
    bool writeDescription(bool stopped) {
        std::string why;
        if (stopped) std::remove(roomPath().c_str());
        if (!ofxTakeWriteFileWhole(folder + "/take.json", ofxTakeJson(describe(stopped)), why)) {
            ofLogError(kModule) << "Take " << name << ": " << why;
            return false;
        }
        if (!stopped && !ofxTakeWriteFileWhole(roomPath(), std::string(kRoomBytes, '\0'), why))
            ofLogWarning(kModule) << "Take " << name << ": " << why;
        return true;
    }

    // The first failure of any camera's files stops the whole take at once,
    // said in one line; true once there was one.
    bool stopAtFailure(uint64_t now) {
        for (auto& writer : writers) {
            const std::string why = writer->failure();
            if (why.empty()) continue;
            ofLogError(kModule) << "Take " << name << " stopped: " << why
                                << "; its files are closed and readable up to there";
            stopAt(now, why, true);
            return true;
        }
        return false;
    }

    void run();
};

// The take's own thread: everything of a take that waits for the disk.
void ofxTakeRecorder::Take::run() {
    // Written before any stream has ended, so a take that is cut off still has a description. If
    // even that fails, the take is stopped, but the loop below still runs to end the streams
    // properly.
    if (!writeDescription(false)) stopAt(ofxTakeMonotonicNs(), "take.json could not be written", true);
    uint64_t nextSync = start.monotonicNs + kSyncPeriodNs;
    uint64_t nextProgress = start.monotonicNs + kProgressPeriodNs;
    // How many gaps of each camera the log has told of, so each is reported once.
    std::vector<size_t> gapsSaid(writers.size(), 0);
    bool failed = false;
    for (;;) {
        bool atOnce;
        {
            std::unique_lock<std::mutex> hold(lock);
            // Wakes early for a stop, otherwise after the look period. The flag is cleared under
            // the lock, so a stop that comes later in this round cuts the next wait short.
            wake.wait_for(hold, kLookPeriod, [&] { return woken; });
            woken = false;
            // Copied so that the lock is free for the rest of the round: stopAt() below takes it
            // too.
            atOnce = endNow;
        }
        const uint64_t now = ofxTakeMonotonicNs();
        // Repeated each round once the length is reached, which is harmless: the reason and the
        // instant are kept from the first call.
        if (now >= plannedStopNs) stopAt(plannedStopNs, "length", false);
        bool allEnded = true;
        for (auto& writer : writers) {
            // Each writer is advanced even when another has already ended; the loop goes on until
            // a round finds all of them ended.
            writer->advance(now, atOnce);
            allEnded = allEnded && writer->ended();
        }
        // Only the first failure is logged and acted on; after it the writers are no longer asked.
        if (!failed) failed = stopAtFailure(now);
        if (now >= nextSync) {
            for (auto& writer : writers) writer->sync();
            // Counted from now, so a slow sync is not followed by a burst of overdue ones. The
            // progress lines below step from the start instead and stay near 10 s, 20 s, 30 s.
            nextSync = now + kSyncPeriodNs;
        }
        for (size_t i = 0; i < writers.size(); ++i) {
            const auto gaps = writers[i]->counts().gaps;
            for (; gapsSaid[i] < gaps.size(); ++gapsSaid[i])
                ofLogNotice(kModule) << "Camera " << cameras[i].number << " is back in take " << name
                                     << " after a gap of " << seconds(gaps[gapsSaid[i]].afterNs - gaps[gapsSaid[i]].beforeNs)
                                     << "; its frame numbers start again";
        }
        // Quiet once the stop instant has passed, while the streams are still ending.
        if (now >= nextProgress && now < stopNs.load()) {
            ofLogNotice(kModule) << "Take " << name << ": " << seconds(recordedNs(now)) << ", " << megabytes(bytes())
                                 << "; " << framesText();
            nextProgress += kProgressPeriodNs;
        }
        if (allEnded) break;
    }
    // The order matters: closing first makes the final counts and file sizes known, a failure that
    // shows only in closing is still logged, and take.json is written last from the result.
    for (auto& writer : writers) writer->close();
    if (!failed) stopAtFailure(ofxTakeMonotonicNs());
    writeDescription(true);
    const uint64_t now = ofxTakeMonotonicNs();
    ofLogNotice(kModule) << "Take " << name << " ended after " << seconds(recordedNs(now)) << ": "
                         << megabytes(bytes()) << " in " << folder << "; " << framesText();
    // Must stay last: update() takes this as leave to join the thread and let go of the take.
    closed.store(true);
}

ofxTakeRecorder::ofxTakeRecorder(ofxTakeOptions options) : options(std::move(options)) {}

ofxTakeRecorder::~ofxTakeRecorder() { finish(); }

bool ofxTakeRecorder::available() { return true; }

bool ofxTakeRecorder::start(const std::vector<ofxTakeCamera>& cameras, uint64_t lengthNs, std::string& why) {
    // Clears away a take that has ended by itself, which would otherwise count as still running.
    update();
    if (isRunning()) {
        why = "a take is already running (" + status().folder + ")";
        return false;
    }
    if (cameras.empty()) {
        why = "there is no camera to record";
        return false;
    }
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
        why = std::string("GStreamer cannot start: ") + (error ? error->message : "no reason given");
        if (error) g_error_free(error);
        return false;
    }
    auto t = std::make_shared<Take>();
    t->options = options;
    t->cameras = cameras;
    // The folder is named before the pipelines are opened, so the start noted in take.json can be
    // a little later than the name says.
    if (!ofxTakeMakeFolder(options.folder, ofxTakeNow().realtimeNs, t->folder, why)) return false;
    t->name = std::filesystem::path(t->folder).filename().string();
    // Chosen once, so all cameras of a take use the same encoder; lossless takes leave it empty.
    const std::string encoder = options.format == ofxTakeFormat::H264 ? ofxRtspChooseEncoder() : "";
    for (const ofxTakeCamera& camera : cameras) {
        ofxTakeWriter::Setup setup;
        setup.number = camera.number;
        setup.width = camera.width;
        setup.height = camera.height;
        setup.frameRate = camera.frameRate;
        setup.format = options.format;
        setup.h264Encoder = encoder;
        setup.programVersion = options.programVersion;
        const std::string base = t->folder + "/camera" + std::to_string(camera.number);
        setup.videoPath = base + ".mkv";
        setup.rowsPath = base + ".csv";
        setup.controlNames = options.controlNames;
        auto writer = std::make_shared<ofxTakeWriter>();
        const bool opened = writer->open(setup, why);
        // Added even when opening failed, so that clearing the list lets go of every writer before
        // the folder is removed.
        t->writers.push_back(std::move(writer));
        if (!opened) {
            // Nothing was recorded: the folder goes with what it holds.
            t->writers.clear();
            std::error_code ignored;
            std::filesystem::remove_all(t->folder, ignored);
            return false;
        }
    }
    // Now that every pipeline runs: no frame of the take waits for one. The
    // feeds are armed first, so a frame thread cannot miss the start.
    for (size_t i = 0; i < cameras.size(); ++i)
        if (cameras[i].feed) cameras[i].feed->arm(t->writers[i]);
    // One start and one planned stop are given to all writers, so the cameras' files cover the
    // same stretch of time.
    t->start = ofxTakeNow();
    if (lengthNs > 0) t->plannedStopNs = t->start.monotonicNs + lengthNs;
    for (auto& writer : t->writers) writer->begin(t->start.monotonicNs, t->plannedStopNs);
    // Done before the thread starts and before stop() can find the take; later it could overwrite
    // an earlier stop.
    t->stopNs.store(t->plannedStopNs);
    ofLogNotice(kModule) << "Take " << t->name << " started: " << cameras.size()
                         << (cameras.size() == 1 ? " camera, " : " cameras, ") << ofxTakeFormatName(options.format)
                         << (lengthNs ? ", for " + seconds(lengthNs) : std::string()) << ", in " << t->folder;
    // A plain pointer on purpose: with a shared one the thread could release the last reference,
    // and ~Take would then join itself. The take outlives the thread because ~Take waits for it.
    Take* running = t.get();
    t->thread = std::thread([running] { running->run(); });
    std::lock_guard<std::mutex> hold(takeLock);
    take = std::move(t);
    return true;
}

// The copied pointer keeps the take alive for the caller even if update() lets go of it meanwhile.
std::shared_ptr<ofxTakeRecorder::Take> ofxTakeRecorder::current() const {
    std::lock_guard<std::mutex> hold(takeLock);
    return take;
}

void ofxTakeRecorder::stop() {
    const std::shared_ptr<Take> t = current();
    if (!t) return;
    const uint64_t now = ofxTakeMonotonicNs();
    // A request that comes after the planned end does not change the reason: the take stopped by
    // its length. Returns without waiting for the files.
    t->stopAt(now, now >= t->plannedStopNs ? "length" : "request", false);
}

void ofxTakeRecorder::update() {
    std::shared_ptr<Take> t;
    {
        std::lock_guard<std::mutex> hold(takeLock);
        // Does nothing while the take still records or closes its files, so it can be called often
        // without blocking.
        if (!take || !take->closed.load()) return;
        // Moved out under the lock, so only one caller gets to join and disarm, and neither is
        // done while holding it.
        t = std::move(take);
    }
    if (t->thread.joinable()) t->thread.join();
    for (auto& camera : t->cameras)
        if (camera.feed) camera.feed->disarm();
}

void ofxTakeRecorder::finish() {
    const std::shared_ptr<Take> t = current();
    if (!t) return;
    const uint64_t now = ofxTakeMonotonicNs();
    // Unlike stop(), ends the streams at once and waits until the files are closed. By the time of
    // update() the thread has set `closed` and is joined, so only the feeds are left to disarm.
    t->stopAt(now, now >= t->plannedStopNs ? "length" : "the program's end", true);
    if (t->thread.joinable()) t->thread.join();
    update();
}

bool ofxTakeRecorder::isRunning() const { return current() != nullptr; }

ofxTakeStatus ofxTakeRecorder::status() const {
    const std::shared_ptr<Take> t = current();
    ofxTakeStatus s;
    if (!t) return s;
    s.running = true;
    s.folder = t->folder;
    s.seconds = double(t->recordedNs(ofxTakeMonotonicNs())) / 1e9;
    // Asks the file system for the size of each file on every call, so the figure is what has
    // reached the files so far.
    s.bytes = t->bytes();
    for (size_t i = 0; i < t->writers.size(); ++i) {
        const ofxTakeWriter::Counts c = t->writers[i]->counts();
        s.cameras.push_back({t->cameras[i].number, c.written, c.lost, c.dropped});
    }
    return s;
}
