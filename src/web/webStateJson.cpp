#include "web/webStateJson.h"

#include <json-glib/json-glib.h>

#include "camControls.h"

namespace {
void member(JsonBuilder* b, const char* name, const std::string& value) {
    json_builder_set_member_name(b, name);
    json_builder_add_string_value(b, value.c_str());
}
void member(JsonBuilder* b, const char* name, gint64 value) {
    json_builder_set_member_name(b, name);
    json_builder_add_int_value(b, value);
}
void flag(JsonBuilder* b, const char* name, bool value) {
    json_builder_set_member_name(b, name);
    json_builder_add_boolean_value(b, value);
}
}  // namespace

std::string webStateJson(const std::vector<webServer::Camera>& cameras, const webServer::Take& take) {
    JsonBuilder* b = json_builder_new();
    json_builder_begin_object(b);
    json_builder_set_member_name(b, "controls");
    json_builder_begin_array(b);
    for (const camControl& c : camControls()) {
        json_builder_begin_object(b);
        member(b, "name", c.name);
        member(b, "label", c.label);
        flag(b, "switch", c.isSwitch);
        member(b, "min", c.min);
        member(b, "max", c.max);
        json_builder_end_object(b);
    }
    json_builder_end_array(b);
    json_builder_set_member_name(b, "cameras");
    json_builder_begin_array(b);
    const auto& table = camControls();
    for (const webServer::Camera& camera : cameras) {
        json_builder_begin_object(b);
        member(b, "number", camera.number);
        member(b, "name", camera.name);
        member(b, "place", camera.place);
        member(b, "line", camera.line);
        flag(b, "streaming", camera.streaming);
        member(b, "width", camera.width);
        member(b, "height", camera.height);
        member(b, "measuredRate", camera.measuredRate);
        member(b, "lostFrames", static_cast<gint64>(camera.lostFrames));
        json_builder_set_member_name(b, "controls");
        json_builder_begin_object(b);
        for (size_t i = 0; i < table.size() && i < camera.values.size(); ++i) {
            if (table[i].isSwitch) flag(b, table[i].name, camera.values[i] != 0);
            else member(b, table[i].name, camera.values[i]);
        }
        json_builder_end_object(b);
        json_builder_end_object(b);
    }
    json_builder_end_array(b);
    json_builder_set_member_name(b, "take");
    json_builder_begin_object(b);
    flag(b, "running", take.running);
    json_builder_set_member_name(b, "seconds");
    json_builder_add_double_value(b, take.seconds);
    member(b, "bytes", static_cast<gint64>(take.bytes));
    member(b, "folder", take.folder);
    json_builder_end_object(b);
    json_builder_end_object(b);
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
