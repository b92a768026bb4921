#pragma once

// A take read back as its users read it: take.json by json-glib, the CSV
// line by line, the video by ffmpeg (every frame once, -fps_mode passthrough)
// and its times by ffprobe.

#include <json-glib/json-glib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "ChildProcess.h"

struct TakeRow {
    uint64_t index = 0, number = 0, captureNs = 0, realtimeNs = 0, lost = 0;
    std::vector<int> controls;
};

struct TakeCsv {
    std::string header;
    std::vector<TakeRow> rows;
    bool wellFormed = true;  // every line whole, every field a number
};

inline TakeCsv readTakeCsv(const std::filesystem::path& path) {
    TakeCsv csv;
    std::ifstream in(path);
    std::getline(in, csv.header);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, ',');) fields.push_back(field);
        if (fields.size() < 5) {
            csv.wellFormed = false;
            continue;
        }
        TakeRow row;
        char* end = nullptr;
        uint64_t* first[] = {&row.index, &row.number, &row.captureNs, &row.realtimeNs, &row.lost};
        for (size_t i = 0; i < fields.size(); ++i) {
            const unsigned long long value = std::strtoull(fields[i].c_str(), &end, 10);
            if (fields[i].empty() || *end != '\0') csv.wellFormed = false;
            if (i < 5) *first[i] = value;
            else row.controls.push_back(int(value));
        }
        csv.rows.push_back(row);
    }
    return csv;
}

// take.json, parsed; members looked up by path ("cameras", "start.monotonic_ns").
class TakeJson {
public:
    explicit TakeJson(const std::filesystem::path& path) : parser(json_parser_new()) {
        parsed = json_parser_load_from_file(parser, path.c_str(), nullptr) && json_parser_get_root(parser) &&
                 JSON_NODE_HOLDS_OBJECT(json_parser_get_root(parser));
    }
    ~TakeJson() { g_object_unref(parser); }
    TakeJson(const TakeJson&) = delete;
    TakeJson& operator=(const TakeJson&) = delete;

    bool ok() const { return parsed; }
    JsonObject* root() const { return json_node_get_object(json_parser_get_root(parser)); }
    static JsonNode* at(JsonObject* object, const std::string& path) {
        JsonNode* node = nullptr;
        std::stringstream parts(path);
        for (std::string part; std::getline(parts, part, '.');) {
            if (!object || !json_object_has_member(object, part.c_str())) return nullptr;
            node = json_object_get_member(object, part.c_str());
            object = JSON_NODE_HOLDS_OBJECT(node) ? json_node_get_object(node) : nullptr;
        }
        return node;
    }
    static int64_t integer(JsonObject* object, const std::string& path) {
        JsonNode* node = at(object, path);
        return node && JSON_NODE_HOLDS_VALUE(node) ? json_node_get_int(node) : -1;
    }
    static std::string text(JsonObject* object, const std::string& path) {
        JsonNode* node = at(object, path);
        return node && JSON_NODE_HOLDS_VALUE(node) && json_node_get_string(node) ? json_node_get_string(node) : "";
    }
    int64_t integer(const std::string& path) const { return integer(root(), path); }
    std::string text(const std::string& path) const { return text(root(), path); }
    bool isNull(const std::string& path) const {
        JsonNode* node = at(root(), path);
        return node && JSON_NODE_HOLDS_NULL(node);
    }
    // The camera of that number in "cameras", or nullptr.
    JsonObject* camera(int number) const {
        JsonNode* cameras = at(root(), "cameras");
        if (!cameras || !JSON_NODE_HOLDS_ARRAY(cameras)) return nullptr;
        JsonArray* list = json_node_get_array(cameras);
        for (guint i = 0; i < json_array_get_length(list); ++i) {
            JsonObject* c = json_array_get_object_element(list, i);
            if (integer(c, "number") == number) return c;
        }
        return nullptr;
    }
    size_t cameraCount() const {
        JsonNode* cameras = at(root(), "cameras");
        return cameras && JSON_NODE_HOLDS_ARRAY(cameras) ? json_array_get_length(json_node_get_array(cameras)) : 0;
    }

private:
    JsonParser* parser;
    bool parsed = false;
};

// Runs a program to its end (a minute at most); its output, and whether it succeeded.
inline bool runToEnd(const std::vector<std::string>& argv, std::string* output = nullptr) {
    ChildProcess child(argv);
    const int status = child.wait(std::chrono::seconds(60));
    if (output) *output = child.output();
    return status == 0;
}

// Every frame of the video as ffmpeg gives it back in the camera's YUYV, one
// frame per frame in the file; empty when ffmpeg cannot read it.
inline std::vector<std::string> decodeYuyv(const std::filesystem::path& video, int width, int height,
                                           std::string* log = nullptr) {
    // Beside the test, not the video: the video's disk may be full.
    const std::string raw = (std::filesystem::temp_directory_path() /
                             ("eyeshare-take-" + std::to_string(getpid()) + ".yuyv"))
                                .string();
    std::vector<std::string> frames;
    if (runToEnd({"ffmpeg", "-nostdin", "-v", "error", "-i", video.string(), "-fps_mode", "passthrough", "-f",
                  "rawvideo", "-pix_fmt", "yuyv422", "-y", raw},
                 log)) {
        std::ifstream in(raw, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        const size_t frameBytes = size_t(width) * height * 2;
        for (size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes) frames.push_back(bytes.substr(at, frameBytes));
    }
    std::filesystem::remove(raw);
    return frames;
}

// Each frame's time in the file (its presentation time), in ns, from ffprobe.
inline std::vector<int64_t> videoTimesNs(const std::filesystem::path& video) {
    std::string out;
    std::vector<int64_t> times;
    if (!runToEnd({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time", "-of",
                   "csv=p=0", video.string()},
                  &out))
        return times;
    std::stringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) times.push_back(std::llround(std::strtod(line.c_str(), nullptr) * 1e9));
    return times;
}

// The video's codec as ffprobe names it ("ffv1", "h264").
inline std::string videoCodec(const std::filesystem::path& video) {
    std::string out;
    runToEnd({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name", "-of",
              "csv=p=0", video.string()},
             &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// The take folders under `folder`, oldest name first.
inline std::vector<std::filesystem::path> takeFolders(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(folder, error); !error && it != std::filesystem::directory_iterator();
         it.increment(error))
        if (it->is_directory()) found.push_back(it->path());
    std::sort(found.begin(), found.end());
    return found;
}
