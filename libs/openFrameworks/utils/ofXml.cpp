#include "ofXml.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ofLog.h"
#include "ofParameterGroup.h"
#include "ofUtils.h"
#include "ofXmlReading.h"

namespace {

const char* const moduleName = "ofXml";

// A recall can come every frame (over OSC); a file without the element it
// looks for would say so every time.
ofLogRepeatLimiter& navigationRepeats() {
    static ofLogRepeatLimiter limiter;
    return limiter;
}

std::string escaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '"': out += "&quot;"; break;
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string textForm(const TiXmlText& text) {
    return text.CDATA() ? "<![CDATA[" + std::string(text.Value()) + "]]>" : escaped(text.Value());
}

void printNode(const TiXmlNode& node, int depth, std::string& out);

void printElement(const TiXmlElement& element, int depth, std::string& out) {
    const std::string indent(static_cast<size_t>(depth), '\t');
    const std::string name = element.Value();
    out += indent + "<" + name;
    for (const TiXmlAttribute* a = element.FirstAttribute(); a; a = a->Next())
        out += " " + std::string(a->Name()) + "=\"" + escaped(a->Value()) + "\"";
    const TiXmlNode* first = element.FirstChild();
    if (!first) {
        out += "/>\n";
    } else if (first->ToText() && !first->NextSibling()) {
        out += ">" + textForm(*first->ToText()) + "</" + name + ">\n";
    } else {
        out += ">\n";
        for (const TiXmlNode* child = first; child; child = child->NextSibling()) printNode(*child, depth + 1, out);
        out += indent + "</" + name + ">\n";
    }
}

void printNode(const TiXmlNode& node, int depth, std::string& out) {
    if (const TiXmlElement* element = node.ToElement()) {
        printElement(*element, depth, out);
    } else if (const TiXmlText* text = node.ToText()) {
        out += std::string(static_cast<size_t>(depth), '\t') + textForm(*text) + "\n";
    } else {
        // Comments, declarations and other markup are not ours to reshape.
        TiXmlPrinter printer;
        printer.SetIndent("");
        printer.SetLineBreak("\n");
        node.Accept(&printer);
        out += std::string(static_cast<size_t>(depth), '\t') + printer.CStr();
    }
}

bool writeAll(int fd, const std::string& content) {
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Write a temporary file beside the target and rename it over the target, so
// that a crash or power cut leaves either the old file or the new one.
bool replaceFile(const std::string& path, const std::string& content, std::string& reason) {
    namespace fs = std::filesystem;
    const fs::path target(path);
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        reason = ec.message();
        return false;
    }
    std::string temporary = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    // mkstemp makes the file private; a settings file is as readable as before.
    struct stat old;
    fchmod(fd, ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644);
    bool ok = writeAll(fd, content) && fsync(fd) == 0;
    int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        reason = std::strerror(error);
        return false;
    }
    // The rename is only durable once the folder's entry is on disk.
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (folderFd >= 0) {
        fsync(folderFd);
        ::close(folderFd);
    }
    return true;
}

const TiXmlElement* firstChildElement(const TiXmlNode& parent, const std::string& name) {
    return parent.FirstChildElement(name.c_str());
}

// An element's value is its first child, and only when that child is text.
std::string leadingText(const TiXmlElement* element) {
    const TiXmlNode* first = element ? element->FirstChild() : nullptr;
    const TiXmlText* text = first ? first->ToText() : nullptr;
    return text ? text->Value() : "";
}

int lineAt(const std::string& text, size_t offset) {
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

// TinyXML reports no error for some content it does not take in: text after
// a top-level node ends its reading, a NUL byte ends the text it sees, and a
// comment left open takes in the rest of the file, which a rewrite would
// then close. A top-level element named twice is read only the first time.
// Why a document read without error still does not hold the whole file, or
// "" when it does.
std::string unreadContent(const std::string& text, size_t stop, const TiXmlDocument& parsed) {
    const size_t nul = text.find('\0');
    const size_t rest = text.find_first_not_of(" \t\n", std::min(stop, text.size()));
    if (nul != std::string::npos && (rest == std::string::npos || nul <= rest))
        return "line " + std::to_string(lineAt(text, nul)) + ": a NUL byte, where text reading ends";
    if (rest != std::string::npos && rest < text.size())
        return "line " + std::to_string(lineAt(text, rest)) + ": content outside any element";
    const TiXmlNode* last = parsed.LastChild();
    const size_t end = text.find_last_not_of(" \t\n");
    if (last && last->ToComment() && (end == std::string::npos || end < 2 || text.compare(end - 2, 3, "-->") != 0))
        return "line " + std::to_string(last->Row()) + ": a comment that is never closed";
    std::set<std::string> names;
    for (const TiXmlElement* e = parsed.FirstChildElement(); e; e = e->NextSiblingElement())
        if (!names.insert(e->Value()).second)
            return "line " + std::to_string(e->Row()) + ": a second top-level \"" + e->Value() + "\" element";
    return "";
}

}  // namespace

ofXml::ofXml(const ofXml& other) : doc(other.doc), readable(other.readable), notUnderstood(other.notUnderstood) {}

ofXml& ofXml::operator=(const ofXml& other) {
    if (this != &other) {
        doc = other.doc;
        readable = other.readable;
        notUnderstood = other.notUnderstood;
        cursor = nullptr;
    }
    return *this;
}

bool ofXml::load(const std::string& fileName) {
    cursor = nullptr;
    const std::string path = ofToDataPath(fileName);
    notUnderstood.clear();
    failure.clear();
    ofXmlReading reading;
    if (!ofXmlReadFile(path, reading)) {
        const int error = errno;
        if (error == ENOENT) {
            failure = "couldn't load, \"" + fileName + "\" not found";
            ofLogError(moduleName) << failure;
        } else {
            failure = "couldn't load, \"" + fileName + "\": " + std::strerror(error);
            ofLogError(moduleName) << failure;
            // What could not be read could not be kept either.
            if (error != ENOTDIR && error != EISDIR)
                notUnderstood = {path, std::string("it could not be read: ") + std::strerror(error)};
        }
        return false;
    }

    TiXmlDocument& parsed = reading.doc;
    const bool whole = !parsed.Error();
    if (!whole) {
        ofLogError(moduleName) << "parse error: " << parsed.ErrorDesc();
        notUnderstood = {path, "line " + std::to_string(parsed.ErrorRow()) + ": " + parsed.ErrorDesc()};
        failure = "couldn't load, \"" + fileName + "\": " + notUnderstood.reason;
    } else if (!reading.lostAmpersand.empty()) {
        notUnderstood = {path, reading.lostAmpersand};
    } else {
        notUnderstood = {path, unreadContent(reading.text, reading.stop, parsed)};
    }
    if (notUnderstood.reason.empty()) notUnderstood.clear();
    keep(parsed, whole);
    return whole;
}

void ofXml::keep(TiXmlDocument& parsed, bool whole) {
    // TinyXML stops at the first error and has linked the node it broke off
    // in as the last top-level node; every node before it is complete.
    if (!whole && parsed.LastChild()) parsed.RemoveChild(parsed.LastChild());
    doc = parsed;
    readable = whole;
}

bool ofXml::save(const std::string& fileName) {
    const std::string path = ofToDataPath(fileName);
    failure.clear();
    if (!notUnderstood.path.empty() && notUnderstood.path == path) {
        failure = "couldn't save, \"" + fileName + "\": " + notUnderstood.reason +
                  "; a save would lose what follows, so the file is left as it is";
        ofLogError(moduleName) << failure;
        return false;
    }
    std::string reason;
    if (!replaceFile(path, toString(), reason)) {
        failure = "couldn't save, \"" + fileName + "\": " + reason;
        ofLogError(moduleName) << failure;
        return false;
    }
    readable = true;
    return true;
}

std::string ofXml::toString() const {
    std::string out;
    for (const TiXmlNode* node = doc.FirstChild(); node; node = node->NextSibling()) printNode(*node, 0, out);
    return out;
}

TiXmlNode& ofXml::cursorNode() { return cursor ? static_cast<TiXmlNode&>(*cursor) : doc; }

const TiXmlNode& ofXml::cursorNode() const {
    return cursor ? static_cast<const TiXmlNode&>(*cursor) : doc;
}

const TiXmlElement* ofXml::findReadableChild(const std::string& name) const {
    return readable ? firstChildElement(cursorNode(), name) : nullptr;
}

TiXmlElement* ofXml::findChild(const std::string& name) {
    return const_cast<TiXmlElement*>(firstChildElement(cursorNode(), name));
}

bool ofXml::empty() const { return !readable || !doc.FirstChildElement(); }

void ofXml::reset() { cursor = nullptr; }

bool ofXml::setTo(const std::string& path) {
    if (empty()) {
        if (auto r = navigationRepeats().admit("setTo"))
            ofLogWarning(moduleName) << "setTo(): empty document" << r;
        return false;
    }
    TiXmlElement* const from = cursor;
    cursor = nullptr;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t slash = std::min(path.find('/', start), path.size());
        if (slash > start && !setToChild(path.substr(start, slash - start))) {
            cursor = from;
            return false;
        }
        start = slash + 1;
    }
    return true;
}

bool ofXml::setToChild(const std::string& name) {
    const TiXmlElement* child = findReadableChild(name);
    if (!child) {
        if (auto r = navigationRepeats().admit("setCurrentElement " + name))
            ofLogWarning(moduleName) << "setCurrentElement(): passed invalid path \"" << name << "\"" << r;
        return false;
    }
    cursor = const_cast<TiXmlElement*>(child);
    return true;
}

bool ofXml::setToParent() {
    if (!cursor) return false;
    TiXmlNode* parent = cursor->Parent();
    cursor = parent ? parent->ToElement() : nullptr;
    return true;
}

void ofXml::setToChildOrAdd(const std::string& name) {
    TiXmlElement* child = findChild(name);
    if (!child) child = cursorNode().LinkEndChild(new TiXmlElement(name.c_str()))->ToElement();
    cursor = child;
}

bool ofXml::exists(const std::string& name) const { return findReadableChild(name) != nullptr; }

std::string ofXml::getValue() const { return leadingText(cursor); }

std::string ofXml::getValue(const std::string& name) const { return leadingText(findReadableChild(name)); }

bool ofXml::setValue(const std::string& value) {
    if (!cursor) return false;
    TiXmlNode* first = cursor->FirstChild();
    if (!first) {
        cursor->LinkEndChild(new TiXmlText(value.c_str()));
        return true;
    }
    if (TiXmlText* text = first->ToText()) {
        text->SetValue(value.c_str());
        return true;
    }
    return false;
}

std::string ofXml::getName() const { return cursor ? cursor->Value() : ""; }

void ofXml::serialize(const ofAbstractParameter& parameter) {
    setToChildOrAdd(parameter.getEscapedName());
    if (parameter.isGroup())
        for (const auto& member : parameter.castGroup()) serialize(*member);
    else
        setValue(parameter.toString());
    setToParent();
}

void ofXml::deserialize(ofAbstractParameter& parameter) {
    const std::string name = parameter.getEscapedName();
    if (!parameter.isGroup()) {
        // An element led by markup holds no value, and a save keeps such content
        // as it is, so the parameter keeps its value too: a save then a recall
        // leaves every value as it was.
        const TiXmlElement* element = findReadableChild(name);
        const TiXmlNode* first = element ? element->FirstChild() : nullptr;
        if (element && (!first || first->ToText())) parameter.fromString(leadingText(element));
        return;
    }
    // From the document level the search starts with the emptiness check.
    if (!(cursor ? setToChild(name) : setTo(name))) return;
    for (const auto& member : parameter.castGroup()) deserialize(*member);
    setToParent();
}
