#pragma once

#include <json-glib/json-glib.h>

#include <cstddef>
#include <memory>
#include <string>

// JSON a stranger sent (a request body, a page's WebSocket message), parsed
// with json-glib. Pure function: any thread; any length, any content.
struct webJsonUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using webJsonParser = std::unique_ptr<JsonParser, webJsonUnref>;

// The parser holding the document (json_parser_get_root), or null with
// `why` ("malformed JSON: ...").
webJsonParser webParseJson(const char* data, size_t length, std::string& why);

// JSON the server writes: members of the object being built, and the text.
void webJsonMember(JsonBuilder* builder, const char* name, const std::string& value);
void webJsonMember(JsonBuilder* builder, const char* name, gint64 value);
void webJsonFlag(JsonBuilder* builder, const char* name, bool value);
// The builder's document as text; the builder is let go.
std::string webJsonText(JsonBuilder* builder);
