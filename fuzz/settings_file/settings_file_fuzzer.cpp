// The two readers of settings.xml on arbitrary file contents: the start-up
// keys and the panel's recall, then a save over the same file. Checks that a
// save followed by a recall leaves every value as it was, that a save either
// leaves the file byte for byte or writes one that is read back whole, and
// that the start-up keys read the same after a save.
#include <tinyxml.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "camParameterGroup.h"
#include "ofLog.h"
#include "ofUtils.h"
#include "ofxGuiSettingsFile.h"
#include "ofxXmlSettings.h"

namespace {

void check(bool condition, const char* invariant) {
    if (condition) return;
    std::fprintf(stderr, "invariant broken: %s\n", invariant);
    std::abort();
}

struct Keys {
    int width, height, rate, receive, send;
    std::string ip;
    bool operator==(const Keys& o) const {
        return width == o.width && height == o.height && rate == o.rate && receive == o.receive && send == o.send &&
               ip == o.ip;
    }
};

Keys readKeys() {
    ofxXmlSettings xml;
    xml.loadFile("settings.xml");
    return {xml.getValue("CAMWIDTH", 1920),    xml.getValue("CAMHEIGHT", 1080), xml.getValue("FRAMERATE", 60),
            xml.getValue("RECIEVEPORT", 1234), xml.getValue("SENDPORT", 1235),  xml.getValue("SENDIP", "127.0.0.1")};
}

std::vector<std::string> values(const ofParameterGroup& settings) {
    std::vector<std::string> out;
    for (size_t c = 0; c < settings.size(); ++c) {
        const auto& cam = static_cast<const ofParameterGroup&>(settings.get(c));
        for (size_t p = 0; p < cam.size(); ++p) out.push_back(cam.get(p).toString());
    }
    return out;
}

void setValues(ofParameterGroup& settings, const std::vector<std::string>& from) {
    size_t k = 0;
    for (size_t c = 0; c < settings.size(); ++c) {
        auto& cam = static_cast<ofParameterGroup&>(settings.get(c));
        for (size_t p = 0; p < cam.size(); ++p) cam.get(p).fromString(from[k++]);
    }
}

bool wellFormed(const std::string& text) {
    TiXmlDocument doc;
    doc.Parse(text.c_str());
    return !doc.Error();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // tmpfs: the save's fsync costs nothing there.
    static const std::string folder = [] {
        const std::string dir = "/dev/shm/eyeshare-fuzz-" + std::to_string(getpid());
        ofSetDataPathRoot(dir);
        ofSetLogLevel(OF_LOG_SILENT);
        return dir;
    }();
    (void)folder;

    const std::string text(reinterpret_cast<const char*>(data), size);
    std::ofstream(ofToDataPath("settings.xml"), std::ios::binary | std::ios::trunc) << text;

    const Keys before = readKeys();

    // One panel group for the whole run, as the application has: its document
    // lives as long as the group (a group per input would keep a document per
    // input). Every input starts from the defaults.
    static std::vector<camParameterGroup> cams(2);
    static ofParameterGroup settings;
    static const std::vector<std::string> defaults = [] {
        for (int i = 0; i < 2; ++i) {
            cams[i].setup(i);
            settings.add(cams[i]);
        }
        settings.setName("settings");
        return values(settings);
    }();
    setValues(settings, defaults);

    ofxGuiLoadFromFile(settings, "settings.xml");
    const std::vector<std::string> recalled = values(settings);

    ofxGuiSaveToFile(settings, "settings.xml");
    std::ifstream in(ofToDataPath("settings.xml"), std::ios::binary);
    const std::string saved((std::istreambuf_iterator<char>(in)), {});
    check(saved == text || wellFormed(saved), "a save leaves the file as it was or writes it well-formed");
    check(readKeys() == before, "a save keeps the start-up keys");

    ofxGuiLoadFromFile(settings, "settings.xml");
    check(values(settings) == recalled, "save then recall leaves every value");
    return 0;
}
