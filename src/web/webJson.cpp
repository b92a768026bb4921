/*
 * Wraps json-glib for reading and writing: webParseJson gives a parser that owns the parsed tree,
 * and the member functions and webJsonText fill a builder and turn it into text.
 */
#include "web/webJson.h"

webJsonParser webParseJson(const char* data, size_t length, std::string& why) {
    // Nodes taken from the parser belong to it, so a caller must keep it for as long as it reads
    // them.
    webJsonParser parser(json_parser_new());
    GError* error = nullptr;
    if (json_parser_load_from_data(parser.get(), data, static_cast<gssize>(length), &error)) return parser;
    why = std::string("malformed JSON: ") + (error ? error->message : "unreadable");
    if (error) g_error_free(error);
    return nullptr;
}

void webJsonMember(JsonBuilder* b, const char* name, const std::string& value) {
    json_builder_set_member_name(b, name);
    json_builder_add_string_value(b, value.c_str());
}

void webJsonMember(JsonBuilder* b, const char* name, gint64 value) {
    json_builder_set_member_name(b, name);
    json_builder_add_int_value(b, value);
}

void webJsonFlag(JsonBuilder* b, const char* name, bool value) {
    json_builder_set_member_name(b, name);
    json_builder_add_boolean_value(b, value);
}

// Consumes the caller's reference to the builder, which must not be used afterwards. The root is a
// reference of its own and is released separately.
std::string webJsonText(JsonBuilder* b) {
    JsonNode* root = json_builder_get_root(b);
    JsonGenerator* generator = json_generator_new();
    json_generator_set_root(generator, root);
    gchar* text = json_generator_to_data(generator, nullptr);
    std::string json = text;
    g_free(text);
    g_object_unref(generator);
    json_node_unref(root);
    g_object_unref(b);
    return json;
}
