#include "ofxGuiSettingsFile.h"

#include <map>
#include <memory>

#include "ofXml.h"

namespace {

// A panel keeps one document for the whole run: every save and every recall
// reads the file into it afresh, and when the file is missing the document
// of the last save or recall stands in for it (so a save after the file was
// deleted still carries the start-up keys it last saw). The panel calls in
// with its group, so the document is kept per group. Each entry holds a
// handle on its group, so the group's identity cannot pass to a new group
// while the entry lives; the application binds one panel to one group for
// the whole run, so the table holds one entry.
struct GroupDocument {
    std::shared_ptr<ofAbstractParameter> group;
    ofXml xml;
};

ofXml& documentOf(const ofParameterGroup& group) {
    static std::map<const void*, GroupDocument> documents;
    GroupDocument& entry = documents[group.getInternalObject()];
    if (!entry.group) entry.group = group.newReference();
    return entry.xml;
}

}  // namespace

bool ofxGuiSaveToFile(ofParameterGroup& group, const std::string& fileName, std::string* why) {
    ofXml& xml = documentOf(group);
    xml.load(fileName);
    xml.serialize(group);
    const bool saved = xml.save(fileName);
    if (!saved && why) *why = xml.lastError();
    return saved;
}

// A file that could not be read whole is a failed recall, although the
// document of the last save or recall, or what came before the damage, may
// have been recalled.
bool ofxGuiLoadFromFile(ofParameterGroup& group, const std::string& fileName, std::string* why) {
    ofXml& xml = documentOf(group);
    const bool read = xml.load(fileName);
    if (!read && why) *why = xml.lastError();
    xml.deserialize(group);
    return read;
}
