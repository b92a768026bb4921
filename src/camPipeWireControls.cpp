/*
 * Translates the camera control table into what a PipeWire node lists and holds. A small table
 * pairs control names with property ids, and a control is offered only if it has a row there.
 * Descriptions and values are both built by walking the same filtered list, so entry i means the
 * same control in each.
 */
#include "camPipeWireControls.h"

#include <cstring>

#include <linux/videodev2.h>

namespace {

// SPA's video ids where one means the same control; for the rest, the id
// PipeWire's V4L2 source gives the same V4L2 control (SPA_PROP_START_CUSTOM
// plus its V4L2 id), so a script that sets a V4L2 camera through PipeWire
// sets these alike.
struct PropertyOf {
    // Must equal camControl::name exactly; a control whose name finds no row is silently left off
    // the node.
    const char* name;
    uint32_t id;
};
const PropertyOf propertyIds[] = {
    {"autoGain", ofxPipeWireProperty::custom + V4L2_CID_AUTOGAIN},
    {"autoWhiteBalance", ofxPipeWireProperty::custom + V4L2_CID_AUTO_WHITE_BALANCE},
    {"flipHorizontal", ofxPipeWireProperty::custom + V4L2_CID_HFLIP},
    {"flipVertical", ofxPipeWireProperty::custom + V4L2_CID_VFLIP},
    {"exposure", ofxPipeWireProperty::exposure},
    {"gain", ofxPipeWireProperty::gain},
    {"brightness", ofxPipeWireProperty::brightness},
    {"sharpness", ofxPipeWireProperty::sharpness},
    {"contrast", ofxPipeWireProperty::contrast},
    {"redBalance", ofxPipeWireProperty::custom + V4L2_CID_RED_BALANCE},
    {"blueBalance", ofxPipeWireProperty::custom + V4L2_CID_BLUE_BALANCE},
    {"hue", ofxPipeWireProperty::hue},
};

const PropertyOf* propertyOf(const camControl& control) {
    for (const PropertyOf& property : propertyIds)
        if (std::strcmp(property.name, control.name) == 0) return &property;
    // The draw switch ends here, as it has no row above.
    return nullptr;
}

}  // namespace

const std::vector<const camControl*>& camControlsOnPipeWire() {
    static const std::vector<const camControl*> offered = [] {
        std::vector<const camControl*> list;
        for (const camControl& control : camControls())
            if (propertyOf(control)) list.push_back(&control);
        return list;
    }();
    return offered;
}

std::vector<ofxPipeWireControl> camPipeWireDescriptions() {
    std::vector<ofxPipeWireControl> descriptions;
    for (const camControl* control : camControlsOnPipeWire()) {
        ofxPipeWireControl description;
        // The lookup cannot give null here, because the list holds only controls that have a row.
        description.id = propertyOf(*control)->id;
        description.name = control->name;
        description.description = control->label;
        description.isSwitch = control->isSwitch;
        description.min = control->min;
        description.max = control->max;
        description.initial = control->initial;
        descriptions.push_back(std::move(description));
    }
    return descriptions;
}

std::vector<int> camPipeWireValues(const camParameterGroup& group) {
    std::vector<int> values;
    // A panel brightness of 300 is given as 255 here, though the camera itself gets the low 8
    // bits, 44.
    for (const camControl* control : camControlsOnPipeWire()) values.push_back(control->clamp(control->value(group)));
    return values;
}
