#include "web/webJson.h"

webJsonParser webParseJson(const char* data, size_t length, std::string& why) {
    webJsonParser parser(json_parser_new());
    GError* error = nullptr;
    if (json_parser_load_from_data(parser.get(), data, static_cast<gssize>(length), &error)) return parser;
    why = std::string("malformed JSON: ") + (error ? error->message : "unreadable");
    if (error) g_error_free(error);
    return nullptr;
}
