#pragma once

#include <string>

#include <tinyxml.h>

// Reads values kept as top-level elements of an XML file, such as
// <CAMWIDTH>640</CAMWIDTH>. The file may hold several top-level elements.
//
// A key is the which-th top-level element of that exact name (0: the first);
// nested elements and attributes are never looked at. Its value is the
// element's first child, and only if that child is text: an empty element, or
// one starting with an element or a comment, counts as missing and gives the
// default. White space in text is condensed and entities are decoded, as
// TinyXML delivers it; an "&" that starts no entity is kept as it stands.
class ofxXmlSettings {
public:
    // Parses the file (resolved in the data folder) once. Returns false when
    // the file is missing or holds an XML error; after an error the elements
    // that stand before it can still be read.
    bool loadFile(const std::string& name);

    // The leading decimal integer of the value (after white space, with an
    // optional sign; "640px" gives 640, a value without a number gives 0).
    int getValue(const std::string& tag, int defaultValue, int which = 0) const;
    std::string getValue(const std::string& tag, const std::string& defaultValue, int which = 0) const;
    // So that getValue("SENDIP", "127.0.0.1") reads a string, not an int.
    std::string getValue(const std::string& tag, const char* defaultValue, int which = 0) const;

private:
    // The value's text, or nullptr when the key is missing.
    const char* findText(const std::string& tag, int which) const;

    TiXmlDocument doc;
};
