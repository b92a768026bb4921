/*
 * Builds the table of camera controls once and answers questions from it. Each row ties a name and
 * range to a member of camParameterGroup through a member pointer, so value() and set() work on
 * any camera's group without knowing the control. The OSC list and findCamControl hand out
 * pointers into this same table.
 */
#include "camControls.h"

#include <algorithm>
#include <cmath>

#include "ofxPS3EyeGrabber.h"

namespace {
using G = camParameterGroup;
using E = ofxPS3EyeGrabber;

camControl aSwitch(const char* name, const char* label, bool initial, ofParameter<bool> G::*member, int oscOutPlace,
                   int (*reported)(const E&, const G&), bool oscIn = true) {
    // The order follows the fields of camControl, since this is aggregate initialisation: a field
    // added or moved there must be matched here and in aLevel. The unused member pointer is null,
    // and isSwitch tells which one may be followed.
    return {name, label, true, 0, 1, initial ? 1 : 0, member, nullptr, oscIn, oscOutPlace, reported};
}

camControl aLevel(const char* name, const char* label, int initial, int max, ofParameter<int> G::*member,
                  int oscOutPlace, int (*reported)(const E&, const G&)) {
    return {name, label, false, 0, max, initial, nullptr, member, true, oscOutPlace, reported};
}

std::vector<camControl> makeTable() {
    // The places 1 to 10 are each used once. Rows with place 0 have no `reported` function, so the
    // place must be checked before calling it. The lambdas capture nothing, which is what lets
    // them become plain function pointers.
    return {
        aSwitch("draw", "Draw", true, &G::drawCam, 1, [](const E&, const G& g) { return g.drawCam ? 1 : 0; }),
        aSwitch("autoGain", "Auto gain", true, &G::autoGain, 10, [](const E& e, const G&) { return e.getAutogain() ? 1 : 0; }),
        aSwitch("autoWhiteBalance", "Auto Balance", true, &G::autoWhiteBalance, 0, nullptr),
        aSwitch("flipHorizontal", "Flip Horizontal", false, &G::flipHorizontal, 0, nullptr, false),
        aSwitch("flipVertical", "Flip Vert", false, &G::flipVertical, 0, nullptr, false),
        aLevel("exposure", "Exposure", 120, 255, &G::exposure, 3, [](const E& e, const G&) { return int(e.getExposure()); }),
        aLevel("gain", "Gain", 20, 63, &G::gain, 2, [](const E& e, const G&) { return int(e.getGain()); }),
        aLevel("brightness", "Brightness", 20, 255, &G::brightness, 5, [](const E& e, const G&) { return int(e.getBrightness()); }),
        // The camera's sharpness runs the other way round.
        aLevel("sharpness", "Sharpness", 255, 255, &G::sharpness, 4, [](const E& e, const G&) { return 255 - e.getSharpness(); }),
        aLevel("contrast", "Contrast", 37, 255, &G::contrast, 6, [](const E& e, const G&) { return int(e.getContrast()); }),
        aLevel("redBalance", "Red Balance", 128, 255, &G::redBalance, 9, [](const E& e, const G&) { return int(e.getRedBalance()); }),
        aLevel("blueBalance", "Blue Balance", 128, 255, &G::blueBalance, 8, [](const E& e, const G&) { return int(e.getBlueBalance()); }),
        aLevel("hue", "Hue", 143, 255, &G::hue, 7, [](const E& e, const G&) { return int(e.getHue()); }),
    };
}
}  // namespace

std::string camControl::labelFor(int number) const { return std::string(label) + " Cam " + std::to_string(number); }

int camControl::value(const camParameterGroup& group) const {
    return isSwitch ? ((group.*switchMember).get() ? 1 : 0) : (group.*levelMember).get();
}

void camControl::set(camParameterGroup& group, int v) const {
    if (isSwitch) group.*switchMember = v != 0;
    else group.*levelMember = v;
}

int camControl::clamp(double v) const {
    // NaN passes through round and clamp unchanged, and converting it to int is undefined, so it
    // is settled first.
    if (std::isnan(v)) return min;
    // Tested without rounding: 0.3 turns a switch on, where rounding first would turn it off.
    if (isSwitch) return v != 0 ? 1 : 0;
    // Clamping comes before the conversion, because a double outside the range of int has no
    // defined result. For a maximum of 255, 300 gives 255 and 36.5 gives 37.
    return static_cast<int>(std::clamp(std::round(v), double(min), double(max)));
}

const std::vector<camControl>& camControls() {
    // Built on the first call and constant afterwards, so pointers to its rows stay valid for the
    // rest of the run.
    static const std::vector<camControl> table = makeTable();
    return table;
}

const camControl* findCamControl(const std::string& name) {
    for (const camControl& control : camControls())
        if (name == control.name) return &control;
    return nullptr;
}

const std::vector<const camControl*>& camControlsSentOverOsc() {
    static const std::vector<const camControl*> sent = [] {
        std::vector<const camControl*> list;
        for (const camControl& control : camControls())
            if (control.oscOutPlace > 0) list.push_back(&control);
        // Table order is the panel's, so the list is sorted by place: draw, gain, exposure and so
        // on, up to autoGain at 10.
        std::sort(list.begin(), list.end(),
                  [](const camControl* a, const camControl* b) { return a->oscOutPlace < b->oscOutPlace; });
        return list;
    }();
    return sent;
}
