#pragma once

#include <string>

#include <tinyxml.h>

// How a settings file's text becomes a TinyXML document, for both of its
// readers (the start-up keys and the panel's document), so that they always
// read the same values.
//
// TinyXML drops an "&" that starts no entity ("R&D" reads "RD"), so a file
// rewritten from what was read would lose it, and white space beside it would
// condense differently ("127.0.0.1 &" reads "127.0.0.1 " once, "127.0.0.1"
// after a rewrite). Such an ampersand, in text or in a quoted attribute value,
// is read as the "&" it is instead, and a rewrite writes it as "&amp;".
struct ofXmlReading {
    // The text that was parsed: line ends as TinyXML's file reading leaves
    // them and bare ampersands escaped. Lines are those of the file.
    std::string text;
    TiXmlDocument doc;
    // Offset in text where parsing stopped.
    size_t stop = 0;
    // Why the document could not keep a bare ampersand ("line N: ..."), or
    // "". The document then reads as TinyXML alone reads the file.
    std::string lostAmpersand;
};

// Parses a file's bytes. The document's Error() tells whether it parsed whole.
void ofXmlRead(const std::string& fileBytes, ofXmlReading& reading);

// Reads and parses a file. False when it cannot be opened; errno tells why.
bool ofXmlReadFile(const std::string& path, ofXmlReading& reading);

// CR LF and a lone CR end a line, as TinyXML's own file reading has it.
std::string ofXmlWithLineFeeds(const std::string& text);
