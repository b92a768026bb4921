#pragma once

#include <string>

#include <tinyxml.h>

class ofAbstractParameter;

// A DOM XML document with a cursor, read from and written to a file in the
// data folder.
//
// The document is a sequence of top-level nodes, not a single-root tree: the
// settings file keeps the start-up keys as top-level elements beside the
// panel's "settings" element, and both must survive a rewrite. Top-level
// comments and processing instructions are kept too and simply skipped by
// navigation.
//
// Written form (toString, save): no declaration is added; one node per line,
// nested nodes indented by one tab per level; an element holding only text
// on one line (<CAMWIDTH>640</CAMWIDTH>); an element with no content as
// <name/>; every line ends with a line feed. Comments, declarations and other
// markup are written as TinyXML prints them. Text has been read with TinyXML's
// white-space condensing, as the start-up reader reads it, so a rewritten key
// reads back as the same value.
//
// Messages go to the logger under the module "ofXml".
class ofXml {
public:
    ofXml() = default;
    // A copy holds the same nodes; its cursor starts at the document level.
    ofXml(const ofXml& other);
    ofXml& operator=(const ofXml& other);

    // Reads the file named (resolved in the data folder) into the document,
    // replacing what it held, and puts the cursor at the document level.
    // A missing file is an error and the document is kept as it was. A file
    // that is not well-formed is an error: the document then keeps the
    // complete top-level nodes before the break, and reading navigation sees
    // an empty document. Returns true when the file was well-formed. Either
    // way, a file not taken in whole is one that save() will not replace.
    bool load(const std::string& fileName);

    // Replaces the file atomically with the written form: a crash leaves the
    // old file or the new one. Creates the folder if missing. On failure the
    // old file is untouched and an error is logged. A file that the last load
    // did not take in whole (a parse error, text outside any element, a NUL
    // byte, a comment never closed, a top-level element named twice, a file
    // that could not be read) is never replaced: the save is an error naming
    // the line, so nothing the document does not hold is lost.
    bool save(const std::string& fileName);
    // Why the last load or save failed, as its error line says it ("" after
    // one that succeeded).
    const std::string& lastError() const { return failure; }
    std::string toString() const;

    // Reading navigation. setTo walks a path such as "settings/cam_1" from the
    // document level; setToChild one step down from the cursor. A missing step
    // leaves the cursor where it was and logs a warning naming that step; a
    // document without elements logs "setTo(): empty document".
    bool setTo(const std::string& path);
    bool setToChild(const std::string& name);
    // Up one level; false at the document level.
    bool setToParent();
    // Back to the document level.
    void reset();

    // Writing navigation: steps into the first child element of that name
    // under the cursor, adding it at the end when there is none.
    void setToChildOrAdd(const std::string& name);

    // Whether the cursor's element has a child element of that name.
    bool exists(const std::string& name) const;
    // The cursor's text: its first child when that is text, else "".
    std::string getValue() const;
    // The text of the named child element, or "" when it has none.
    std::string getValue(const std::string& name) const;
    // Sets the cursor's text: replaces its first child when that is text,
    // adds the text when the element is empty; an element whose first child
    // is not text keeps its content (and false is returned).
    bool setValue(const std::string& value);

    // Writes a parameter under the cursor: a group as the element of its
    // escaped name holding its members in order, a value as the element of its
    // escaped name holding its text form. Elements are found or added at the
    // end; elements that match no parameter stay as they are.
    void serialize(const ofAbstractParameter& parameter);
    // Reads a parameter back through its normal setter. A group whose element
    // is missing is skipped with a warning; a value whose element is missing
    // keeps its value silently; elements matching nothing are ignored.
    // Starting at the document level, the parameter is looked for among the
    // top-level elements.
    void deserialize(ofAbstractParameter& parameter);

    // Name of the cursor's element ("" at the document level).
    std::string getName() const;
    // True when the document holds no element that reading may visit.
    bool empty() const;

private:
    TiXmlNode& cursorNode();
    const TiXmlNode& cursorNode() const;
    TiXmlElement* findChild(const std::string& name);
    const TiXmlElement* findReadableChild(const std::string& name) const;
    void keep(TiXmlDocument& parsed, bool whole);

    TiXmlDocument doc;
    // Null: the cursor stands at the document level.
    TiXmlElement* cursor = nullptr;
    // False after a parse error: what was kept is never read.
    bool readable = true;
    // The file the last load did not take in whole, and why; saves leave it alone.
    struct NotUnderstood {
        std::string path;
        std::string reason;
        void clear() { path.clear(), reason.clear(); }
    } notUnderstood;
    std::string failure;
};
