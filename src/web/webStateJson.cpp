/*
 * Builds the pages' state as one JSON object in a single pass over a JsonBuilder: the table of
 * controls, then the cameras, then the take. The table describes each control once, and every
 * camera's own "controls" object gives just the values, keyed by the same names, so a page joins
 * the two by name. Each begin needs its matching end, in nesting order.
 */
#include "web/webStateJson.h"

#include <json-glib/json-glib.h>

#include "camControls.h"
#include "web/webJson.h"


std::string webStateJson(const std::vector<webServer::Camera>& cameras, const webServer::Take& take) {
    JsonBuilder* b = json_builder_new();
    json_builder_begin_object(b);
    json_builder_set_member_name(b, "controls");
    json_builder_begin_array(b);
    for (const camControl& c : camControls()) {
        json_builder_begin_object(b);
        webJsonMember(b, "name", c.name);
        webJsonMember(b, "label", c.label);
        webJsonFlag(b, "switch", c.isSwitch);
        webJsonMember(b, "min", c.min);
        webJsonMember(b, "max", c.max);
        json_builder_end_object(b);
    }
    json_builder_end_array(b);
    json_builder_set_member_name(b, "cameras");
    json_builder_begin_array(b);
    const auto& table = camControls();
    for (const webServer::Camera& camera : cameras) {
        json_builder_begin_object(b);
        webJsonMember(b, "number", camera.number);
        webJsonMember(b, "name", camera.name);
        webJsonMember(b, "place", camera.place);
        webJsonMember(b, "line", camera.line);
        webJsonFlag(b, "streaming", camera.streaming);
        webJsonMember(b, "width", camera.width);
        webJsonMember(b, "height", camera.height);
        webJsonMember(b, "measuredRate", camera.measuredRate);
        webJsonMember(b, "lostFrames", static_cast<gint64>(camera.lostFrames));
        json_builder_set_member_name(b, "controls");
        json_builder_begin_object(b);
        // Values belong to controls by position in the table, so both must keep the same order.
        // The shorter of the two ends the loop: with ten controls and eight values, the last two
        // are left out of this camera's object.
        for (size_t i = 0; i < table.size() && i < camera.values.size(); ++i) {
            // A switch is written as a flag, any value but 0 being true; other controls keep their
            // number.
            if (table[i].isSwitch) webJsonFlag(b, table[i].name, camera.values[i] != 0);
            else webJsonMember(b, table[i].name, camera.values[i]);
        }
        json_builder_end_object(b);
        json_builder_end_object(b);
    }
    json_builder_end_array(b);
    json_builder_set_member_name(b, "take");
    json_builder_begin_object(b);
    webJsonFlag(b, "running", take.running);
    json_builder_set_member_name(b, "seconds");
    json_builder_add_double_value(b, take.seconds);
    webJsonMember(b, "bytes", static_cast<gint64>(take.bytes));
    webJsonMember(b, "folder", take.folder);
    json_builder_end_object(b);
    json_builder_end_object(b);
    return webJsonText(b);
}
