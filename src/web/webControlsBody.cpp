/*
 * Turns a JSON object of control names and values into a list of changes, one for each entry.
 * webParseJson does the parsing, findCamControl resolves each name, and the control itself clamps
 * the number. The first entry that cannot be accepted ends the work with a message in why.
 */
#include "webControlsBody.h"

#include "web/webJson.h"

bool parseControlsBody(const char* data, size_t length, std::vector<webControlChange>& changes, std::string& why) {
    // The list is filled while reading, so after a false return it can still hold the entries
    // before the bad one: use it only on true.
    changes.clear();
    const webJsonParser parser = webParseJson(data, length, why);
    if (!parser) return false;
    JsonNode* root = json_parser_get_root(parser.get());
    if (!root || !JSON_NODE_HOLDS_OBJECT(root)) {
        why = "the body must be a JSON object of control names and values, e.g. {\"brightness\": 50}";
        return false;
    }
    JsonObject* object = json_node_get_object(root);
    JsonObjectIter iter;  // in the body's order, so that the changes come in it
    const gchar* name = nullptr;
    JsonNode* value = nullptr;
    json_object_iter_init_ordered(&iter, object);
    while (json_object_iter_next_ordered(&iter, &name, &value)) {
        const camControl* control = findCamControl(name);
        if (!control) {
            why = std::string("unknown control: ") + name;
            return false;
        }
        // Arrays, objects and null are not value nodes, and are turned away before their value
        // type is asked for.
        if (!JSON_NODE_HOLDS_VALUE(value)) {
            why = std::string("the value of ") + name + " must be a number or true/false";
            return false;
        }
        double number = 0;
        switch (json_node_get_value_type(value)) {
            case G_TYPE_BOOLEAN: number = json_node_get_boolean(value) ? 1 : 0; break;
            case G_TYPE_INT64: number = static_cast<double>(json_node_get_int(value)); break;
            case G_TYPE_DOUBLE: number = json_node_get_double(value); break;
            default:
                why = std::string("the value of ") + name + " must be a number or true/false";
                return false;
        }
        changes.push_back({control, control->clamp(number)});
    }
    return true;
}
