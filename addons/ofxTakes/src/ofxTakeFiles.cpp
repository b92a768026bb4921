/*
 * Names and makes a take's folder and turns its rows and description into CSV and JSON text. Times
 * are nanoseconds: monotonic ones for measuring, wall clock ones for people and for folder names.
 * Files that must never be seen half written go through ofxTakeWriteFileWhole(), which builds on
 * ofxTakeWriteAll(). Functions that can fail return false and put a readable reason in `why`.
 */
#include "ofxTakeFiles.h"

#include <fcntl.h>
#include <json-glib/json-glib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

// Takes started within one second share its name; this many get a suffix
// before the folder counts as unusable (a clock stuck on one second).
constexpr int kTakesPerSecond = 1000;

uint64_t clockNs(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return uint64_t(now.tv_sec) * 1000000000ull + uint64_t(now.tv_nsec);
}

std::string errnoText(int error) { return std::strerror(error); }

// Writes the same instant three times: on both clocks, and as local time in the form of the folder
// names.
void addInstant(JsonBuilder* b, const char* name, const ofxTakeInstant& instant) {
    json_builder_set_member_name(b, name);
    json_builder_begin_object(b);
    json_builder_set_member_name(b, "monotonic_ns");
    json_builder_add_int_value(b, gint64(instant.monotonicNs));
    json_builder_set_member_name(b, "realtime_ns");
    json_builder_add_int_value(b, gint64(instant.realtimeNs));
    json_builder_set_member_name(b, "local");
    json_builder_add_string_value(b, ofxTakeFolderName(instant.realtimeNs).c_str());
    json_builder_end_object(b);
}

void addInt(JsonBuilder* b, const char* name, int64_t value) {
    json_builder_set_member_name(b, name);
    json_builder_add_int_value(b, value);
}

void addString(JsonBuilder* b, const char* name, const std::string& value) {
    json_builder_set_member_name(b, name);
    json_builder_add_string_value(b, value.c_str());
}

// Expects the builder to be inside an array, since the object it adds has no member name.
void addCamera(JsonBuilder* b, const ofxTakeDescription::Camera& c, const std::vector<std::string>& controlNames) {
    json_builder_begin_object(b);
    addInt(b, "number", c.number);
    addString(b, "name", c.name);
    addString(b, "place", c.place);
    addInt(b, "width", c.width);
    addInt(b, "height", c.height);
    addInt(b, "frame_rate", c.frameRate);
    addString(b, "video", c.video);
    addString(b, "rows", c.rows);
    json_builder_set_member_name(b, "controls");
    json_builder_begin_object(b);
    // Names and values are paired by position up to the shorter list: three names with two values
    // give two members.
    for (size_t i = 0; i < controlNames.size() && i < c.controls.size(); ++i)
        addInt(b, controlNames[i].c_str(), c.controls[i]);
    json_builder_end_object(b);
    addInt(b, "frames_written", int64_t(c.written));
    addInt(b, "frames_lost", int64_t(c.lost));
    addInt(b, "frames_dropped", int64_t(c.dropped));
    addInt(b, "first_capture_monotonic_ns", int64_t(c.firstCaptureNs));
    addInt(b, "last_capture_monotonic_ns", int64_t(c.lastCaptureNs));
    json_builder_set_member_name(b, "gaps");
    json_builder_begin_array(b);
    for (const ofxTakeGap& gap : c.gaps) {
        json_builder_begin_object(b);
        addInt(b, "index", int64_t(gap.index));
        addInt(b, "before_monotonic_ns", int64_t(gap.beforeNs));
        addInt(b, "after_monotonic_ns", int64_t(gap.afterNs));
        json_builder_end_object(b);
    }
    json_builder_end_array(b);
    json_builder_end_object(b);
}

}  // namespace

uint64_t ofxTakeMonotonicNs() { return clockNs(CLOCK_MONOTONIC); }

ofxTakeInstant ofxTakeNow() {
    ofxTakeInstant now;
    now.monotonicNs = clockNs(CLOCK_MONOTONIC);
    now.realtimeNs = clockNs(CLOCK_REALTIME);
    return now;
}

// The unsigned sum may wrap on the way and still comes out right. With the clocks now at 100
// monotonic and 1000 real, the instant 90 gives 1000 + 90 - 100 = 990.
ofxTakeInstant ofxTakeInstantAt(uint64_t monotonicNs) {
    const ofxTakeInstant now = ofxTakeNow();
    return {monotonicNs, now.realtimeNs + monotonicNs - now.monotonicNs};
}

// Local time can repeat an hour when the clocks go back, so a name is not unique by itself;
// ofxTakeMakeFolder() adds the suffix.
std::string ofxTakeFolderName(uint64_t realtimeNs) {
    const time_t seconds = time_t(realtimeNs / 1000000000ull);
    tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &local);
    return text;
}

bool ofxTakeMakeFolder(const std::string& parent, uint64_t startRealtimeNs, std::string& folder, std::string& why) {
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error) {
        why = "cannot make " + parent + ": " + error.message();
        return false;
    }
    const std::string base = (std::filesystem::path(parent) / ofxTakeFolderName(startRealtimeNs)).string();
    // mkdir itself tells whether the name was taken, so two takes started together cannot both get
    // one folder. The first try has no suffix, the second ends in _2, the last in _1000.
    for (int n = 1; n <= kTakesPerSecond; ++n) {
        const std::string candidate = n == 1 ? base : base + "_" + std::to_string(n);
        if (mkdir(candidate.c_str(), 0755) == 0) {
            folder = candidate;
            return true;
        }
        // Only a name already in use is worth another try; a full disk or a missing permission
        // would fail for the next suffix as well.
        if (errno != EEXIST) {
            why = "cannot make " + candidate + ": " + errnoText(errno);
            return false;
        }
    }
    why = "cannot make " + base + ": " + std::to_string(kTakesPerSecond) + " takes of that second are there";
    return false;
}

// write() may take only part of the text, so the loop goes on from `done`. After 4096 of 10000
// bytes, the next call offers the remaining 5904. Empty text succeeds without a call.
bool ofxTakeWriteAll(int fd, const std::string& text, std::string& why) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes sets no errno and could repeat for ever, so it is reported as an I/O
        // error.
        if (n <= 0) {
            why = errnoText(n < 0 ? errno : EIO);
            return false;
        }
        done += size_t(n);
    }
    return true;
}

bool ofxTakeWriteFileWhole(const std::string& path, const std::string& text, std::string& why) {
    // The temporary file is in the same folder because rename() cannot cross file systems.
    const std::string temporary = path + ".new";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        why = "cannot write " + temporary + ": " + errnoText(errno);
        return false;
    }
    std::string error;
    bool written = ofxTakeWriteAll(fd, text, error);
    // The data is forced out before the rename; otherwise a power cut could leave the new name on
    // an empty or partial file.
    if (written && fsync(fd) != 0) written = false, error = errnoText(errno);
    close(fd);
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        // errno is read before unlink(), which may change it. When the writing failed, `error`
        // already holds the reason and no rename was tried.
        if (written) error = errnoText(errno);
        unlink(temporary.c_str());
        why = "cannot write " + path + ": " + error;
        return false;
    }
    // The rename itself reaches the disk with its folder.
    const std::string parent = std::filesystem::path(path).parent_path().string();
    const int dir = open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new text is in place by now, so a folder that cannot be opened or synced does not turn
    // the result into a failure.
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

// The columns must stay in the order in which ofxTakeAppendCsvRow() writes the values.
std::string ofxTakeCsvHeader(const std::vector<std::string>& controlNames) {
    std::string header = "index,number,capture_monotonic_ns,capture_realtime_ns,lost";
    for (const std::string& name : controlNames) header += "," + name;
    return header + "\n";
}

// Index 0, number 12, capture 500, real time 900, none lost and controls 3 and 4 give
// "0,12,500,900,0,3,4".
void ofxTakeAppendCsvRow(std::string& out, const ofxTakeRow& row) {
    out += std::to_string(row.index);
    for (uint64_t value : {row.number, row.captureNs, row.captureRealtimeNs, row.lost}) {
        out += ',';
        out += std::to_string(value);
    }
    for (int value : row.controls) {
        out += ',';
        out += std::to_string(value);
    }
    out += '\n';
}

// While the take records, "stop" is null and "stopped_by" is absent, so a reader can tell a take
// that was cut off from one that ended.
std::string ofxTakeJson(const ofxTakeDescription& take) {
    JsonBuilder* b = json_builder_new();
    json_builder_begin_object(b);
    addString(b, "program", "eyeshare");
    addString(b, "version", take.programVersion);
    addString(b, "format", take.format);
    addInstant(b, "start", take.start);
    if (take.stopped) {
        addInstant(b, "stop", take.stop);
        addString(b, "stopped_by", take.stoppedBy);
    } else {
        json_builder_set_member_name(b, "stop");
        json_builder_add_null_value(b);
    }
    json_builder_set_member_name(b, "controls");
    json_builder_begin_array(b);
    for (const std::string& name : take.controlNames) json_builder_add_string_value(b, name.c_str());
    json_builder_end_array(b);
    json_builder_set_member_name(b, "cameras");
    json_builder_begin_array(b);
    for (const auto& camera : take.cameras) addCamera(b, camera, take.controlNames);
    json_builder_end_array(b);
    json_builder_end_object(b);

    JsonGenerator* generator = json_generator_new();
    json_generator_set_pretty(generator, TRUE);
    // The builder hands over a reference to the root, and the generator keeps its own, so this one
    // is released separately below.
    JsonNode* root = json_builder_get_root(b);
    json_generator_set_root(generator, root);
    gchar* text = json_generator_to_data(generator, nullptr);
    std::string json = std::string(text) + "\n";
    g_free(text);
    json_node_unref(root);
    g_object_unref(generator);
    g_object_unref(b);
    return json;
}
