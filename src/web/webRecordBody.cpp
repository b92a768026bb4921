/*
 * Reads one boolean, recording, from a JSON body parsed by webParseJson.
 */
#include "web/webRecordBody.h"

#include "web/webJson.h"

bool parseRecordBody(const char* data, size_t length, bool& recording, std::string& why) {
    const webJsonParser parser = webParseJson(data, length, why);
    if (!parser) return false;
    JsonNode* root = json_parser_get_root(parser.get());
    JsonNode* value = root && JSON_NODE_HOLDS_OBJECT(root)
                          ? json_object_get_member(json_node_get_object(root), "recording")
                          : nullptr;
    // A missing member leaves value null. Only a real boolean passes: 1 and "true" are refused.
    // recording is written only on success.
    if (!value || !JSON_NODE_HOLDS_VALUE(value) || json_node_get_value_type(value) != G_TYPE_BOOLEAN) {
        why = "the body must be {\"recording\": true} or {\"recording\": false}";
        return false;
    }
    recording = json_node_get_boolean(value);
    return true;
}
