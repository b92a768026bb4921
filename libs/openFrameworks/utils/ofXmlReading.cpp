#include "ofXmlReading.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

bool startsWith(const std::string& text, size_t at, const char* prefix) {
    return text.compare(at, std::strlen(prefix), prefix) == 0;
}

// An "&" that TinyXML would decode: a predefined entity or a character
// reference (a broken reference is a parse error, not a silent drop).
bool startsEntity(const std::string& text, size_t at) {
    for (const char* entity : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&#"})
        if (startsWith(text, at, entity)) return true;
    return false;
}

// Copies text[from, end of the first `until` after it) and returns where it stopped.
size_t copyThrough(const std::string& text, size_t from, const char* until, std::string& out) {
    const size_t found = text.find(until, from);
    const size_t end = found == std::string::npos ? text.size() : found + std::strlen(until);
    out.append(text, from, end - from);
    return end;
}

// Escapes the bare ampersands where TinyXML decodes entities: element text and
// quoted attribute values. Comments, CDATA, declarations and other markup are
// read raw and copied as they are.
std::string withBareAmpersandsEscaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (startsWith(text, i, "<!--")) {
            i = copyThrough(text, i, "-->", out);
        } else if (startsWith(text, i, "<![CDATA[")) {
            i = copyThrough(text, i, "]]>", out);
        } else if (startsWith(text, i, "<!") || startsWith(text, i, "<?")) {
            i = copyThrough(text, i, ">", out);
        } else if (text[i] == '<') {
            // A tag: quoted values decode entities, the rest is names.
            char quote = 0;
            for (; i < text.size(); ++i) {
                const char c = text[i];
                if (quote && c == '&' && !startsEntity(text, i)) {
                    out += "&amp;";
                    continue;
                }
                out += c;
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    ++i;
                    break;
                }
            }
        } else {
            if (text[i] == '&' && !startsEntity(text, i)) out += "&amp;";
            else out += text[i];
            ++i;
        }
    }
    return out;
}

std::string withoutAmpersands(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '&'), text.end());
    return text;
}

// Text of nothing but ampersands and white space: TinyXML drops the
// ampersands and then keeps no text node at all, where the escaped reading
// keeps one.
bool onlyAmpersands(const TiXmlNode* node) {
    const TiXmlText* text = node ? node->ToText() : nullptr;
    return text && !text->CDATA() && withoutAmpersands(text->Value()).find_first_not_of(" \t\n\r") == std::string::npos;
}

const TiXmlNode* skipAmpersandsOnly(const TiXmlNode* node) {
    while (onlyAmpersands(node)) node = node->NextSibling();
    return node;
}

// Whether two readings of one file differ only in ampersands kept in text and
// attribute values: anything else means the escaping misread the markup.
bool sameButAmpersands(const TiXmlNode* a, const TiXmlNode* b) {
    for (;; a = a->NextSibling(), b = b->NextSibling()) {
        a = skipAmpersandsOnly(a);
        b = skipAmpersandsOnly(b);
        if (!a || !b) break;
        if (a->Type() != b->Type()) return false;
        if (const TiXmlText* textA = a->ToText()) {
            if (textA->CDATA() != b->ToText()->CDATA() ||
                withoutAmpersands(a->Value()) != withoutAmpersands(b->Value()))
                return false;
            continue;
        }
        if (std::strcmp(a->Value(), b->Value()) != 0) return false;
        if (const TiXmlElement* elementA = a->ToElement()) {
            const TiXmlAttribute* x = elementA->FirstAttribute();
            const TiXmlAttribute* y = b->ToElement()->FirstAttribute();
            for (; x && y; x = x->Next(), y = y->Next())
                if (std::strcmp(x->Name(), y->Name()) != 0 ||
                    withoutAmpersands(x->Value()) != withoutAmpersands(y->Value()))
                    return false;
            if (x || y) return false;
        }
        if (!sameButAmpersands(a->FirstChild(), b->FirstChild())) return false;
    }
    return !a && !b;
}

size_t parse(const std::string& text, TiXmlDocument& doc) {
    // The start-up keys' reading: encoding guessed, white space condensed.
    const char* stop = doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
    return stop ? static_cast<size_t>(stop - text.c_str()) : text.size();
}

}  // namespace

std::string ofXmlWithLineFeeds(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
        } else {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        }
    }
    return out;
}

void ofXmlRead(const std::string& fileBytes, ofXmlReading& reading) {
    const std::string plain = ofXmlWithLineFeeds(fileBytes);
    reading.text = withBareAmpersandsEscaped(plain);
    reading.lostAmpersand.clear();
    reading.doc = TiXmlDocument();
    reading.stop = parse(reading.text, reading.doc);
    if (reading.text == plain) return;

    TiXmlDocument asWritten;
    const size_t stop = parse(plain, asWritten);
    if (asWritten.Error() == reading.doc.Error() && sameButAmpersands(asWritten.FirstChild(), reading.doc.FirstChild()))
        return;
    // Markup the escaping did not foresee: read as TinyXML reads the file, and
    // say where the first ampersand it drops may be.
    size_t at = 0;
    while (at < plain.size() && (plain[at] != '&' || startsEntity(plain, at))) ++at;
    reading.lostAmpersand = "line " + std::to_string(1 + std::count(plain.begin(), plain.begin() + at, '\n')) +
                            ": an \"&\" that starts no entity, which reading would drop";
    reading.text = plain;
    reading.doc = asWritten;
    reading.stop = stop;
}

bool ofXmlReadFile(const std::string& path, ofXmlReading& reading) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    std::string bytes;
    char chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof(chunk), file)) > 0;) bytes.append(chunk, n);
    const bool failed = std::ferror(file);
    const int error = errno;
    std::fclose(file);
    if (failed) {
        errno = error;
        return false;
    }
    ofXmlRead(bytes, reading);
    return true;
}
