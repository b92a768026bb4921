/*
 * Builds two constant tables, the panel's controls and the camera's setters, and the operations
 * that move a value between panel and camera. Going out, a panel value is put on the camera's
 * scale by wanted() and written by send(), unless heldBack() says an automatic mode has it. Coming
 * back, held() reads what the grabber holds and reported() puts that on the panel's scale. Each
 * control points at its setter row, so building the control table first builds the sender table.
 * The tables are function-local statics that never change afterwards, so pointers into them stay
 * valid while the program runs.
 */
#include "camControls.h"

#include <algorithm>
#include <cmath>

namespace {
using G = camParameterGroup;
using E = ofxPS3EyeGrabber;
using Control = E::Control;

// A level's value on the camera's scale: its low 8 bits; sharpness runs the
// other way round (unsigned arithmetic wraps where int would overflow on a
// value near INT_MIN, and the low 8 bits are the same either way).
constexpr int lowBits(int value) { return static_cast<unsigned char>(value); }
// For 300 the subtraction wraps, and its low 8 bits are 211, the same as 255 minus 44, the low 8
// bits of 300.
constexpr int reversed(int value) { return static_cast<unsigned char>(255u - static_cast<unsigned>(value)); }

// Fills the level half of a row and leaves the switch members null. The values are positional and
// must follow the member order of camSender. A null mode means nothing holds the level back.
camSender aLevelSender(const char* name, ofParameter<int> G::*member, Control control, uint8_t (E::*get)() const,
                       void (E::*set)(uint8_t), ofParameter<bool> G::*heldBackBy,
                       ofParameter<bool> G::*heldBackAtStartBy, int startPlace, int (*scale)(int) = lowBits) {
    return {name,       camSender::Kind::Level, control,   member, get, set, scale, nullptr, nullptr, nullptr,
            heldBackBy, heldBackAtStartBy,      startPlace};
}

// The mirror of aLevelSender: the level members and the scale stay null, so only code that has
// checked the kind may use them. Both hold-back members are null as well, so a mode switch is
// always free to go out.
camSender aSwitchSender(const char* name, ofParameter<bool> G::*member, Control control, bool (E::*get)() const,
                        void (E::*set)(bool), int startPlace) {
    return {name,      camSender::Kind::Switch,
            control,   nullptr,
            nullptr,   nullptr,
            nullptr,   member,
            get,       set,
            nullptr,   nullptr,
            startPlace};
}

// The frame loop's order. Gain and exposure come before the automatic gain
// switch, so a frame that switches it off applies the manual values first.
// Red and blue balance go out whatever automatic white balance says; only
// hue waits for it (the start-up push holds red and blue back as well).
std::vector<camSender> makeSenders() {
    const auto autoGain = &G::autoGain;
    const auto autoBalance = &G::autoWhiteBalance;
    return {
        aLevelSender("brightness", &G::brightness, Control::Brightness, &E::getBrightness, &E::setBrightness, nullptr,
                     nullptr, 1),
        aLevelSender("contrast", &G::contrast, Control::Contrast, &E::getContrast, &E::setContrast, nullptr, nullptr,
                     2),
        aLevelSender("sharpness", &G::sharpness, Control::Sharpness, &E::getSharpness, &E::setSharpness, nullptr,
                     autoGain, 4, reversed),
        aLevelSender("redBalance", &G::redBalance, Control::RedBalance, &E::getRedBalance, &E::setRedBalance, nullptr,
                     autoBalance, 6),
        aLevelSender("blueBalance", &G::blueBalance, Control::BlueBalance, &E::getBlueBalance, &E::setBlueBalance,
                     nullptr, autoBalance, 7),
        aLevelSender("gain", &G::gain, Control::Gain, &E::getGain, &E::setGain, autoGain, autoGain, 3),
        aLevelSender("exposure", &G::exposure, Control::Exposure, &E::getExposure, &E::setExposure, autoGain, autoGain,
                     5),
        aLevelSender("hue", &G::hue, Control::Hue, &E::getHue, &E::setHue, autoBalance, autoBalance, 8),
        aSwitchSender("autoGain", autoGain, Control::Autogain, &E::getAutogain, &E::setAutogain, 9),
        aSwitchSender("autoWhiteBalance", autoBalance, Control::AutoWhiteBalance, &E::getAutoWhiteBalance,
                      &E::setAutoWhiteBalance, 10),
        {"flip", camSender::Kind::FlipPair, Control::Flip, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
         nullptr, nullptr, nullptr, 11},
    };
}

// Compares the text, not the pointers, since the two names come from separate literals. The
// address returned points into the static table.
const camSender* senderNamed(const char* name) {
    for (const camSender& row : camSenders())
        if (std::string(name) == row.name) return &row;
    return nullptr;
}

// The initial state is stored as 0 or 1 to fit the int fields shared with levels. The sender is
// passed in, not looked up, because draw has none and both flips share the row named "flip".
camControl aPanelSwitch(const char* name, const char* label, bool initial, ofParameter<bool> G::*member,
                        int oscOutPlace, const camSender* sender, bool oscIn = true) {
    return {name, label, true, 0, 1, initial ? 1 : 0, member, nullptr, oscIn, oscOutPlace, sender};
}

// The setter is found by the control's own name, so that name must match a row in makeSenders().
// Without a match the sender would be null and reported() would answer with the panel's value
// instead of the camera's.
camControl aPanelLevel(const char* name, const char* label, int initial, int max, ofParameter<int> G::*member,
                       int oscOutPlace) {
    return {name, label, false, 0, max, initial, nullptr, member, true, oscOutPlace, senderNamed(name)};
}

// Row order is the panel's order, while the OSC order comes from the place numbers, so rows can
// move without changing what is sent. The places run from 1 for draw to 10 for autoGain; a new
// control sent over OSC needs a place of its own.
std::vector<camControl> makeTable() {
    return {
        aPanelSwitch("draw", "Draw", true, &G::drawCam, 1, nullptr),
        aPanelSwitch("autoGain", "Auto gain", true, &G::autoGain, 10, senderNamed("autoGain")),
        aPanelSwitch("autoWhiteBalance", "Auto Balance", true, &G::autoWhiteBalance, 0,
                     senderNamed("autoWhiteBalance")),
        aPanelSwitch("flipHorizontal", "Flip Horizontal", false, &G::flipHorizontal, 0, senderNamed("flip"), false),
        aPanelSwitch("flipVertical", "Flip Vert", false, &G::flipVertical, 0, senderNamed("flip"), false),
        aPanelLevel("exposure", "Exposure", 120, 255, &G::exposure, 3),
        aPanelLevel("gain", "Gain", 20, 63, &G::gain, 2),
        aPanelLevel("brightness", "Brightness", 20, 255, &G::brightness, 5),
        aPanelLevel("sharpness", "Sharpness", 255, 255, &G::sharpness, 4),
        aPanelLevel("contrast", "Contrast", 37, 255, &G::contrast, 6),
        aPanelLevel("redBalance", "Red Balance", 128, 255, &G::redBalance, 9),
        aPanelLevel("blueBalance", "Blue Balance", 128, 255, &G::blueBalance, 8),
        aPanelLevel("hue", "Hue", 143, 255, &G::hue, 7),
    };
}
}  // namespace

std::string camControl::labelFor(int number) const { return std::string(label) + " Cam " + std::to_string(number); }

// isSwitch must be tested first, because the member pointer of the other kind is null and must not
// be followed.
int camControl::value(const camParameterGroup& group) const {
    return isSwitch ? ((group.*switchMember).get() ? 1 : 0) : (group.*levelMember).get();
}

void camControl::set(camParameterGroup& group, int v) const {
    if (isSwitch)
        group.*switchMember = v != 0;
    else
        group.*levelMember = v;
}

int camControl::clamp(double v) const {
    // NaN needs its own answer, because it compares unequal to 0 and would turn a switch on, and
    // converting it to int is undefined.
    if (std::isnan(v)) return min;
    if (isSwitch) return v != 0 ? 1 : 0;
    // Rounding and clamping happen in double, before the cast, so a huge number cannot overflow
    // the int. For a range of 0 to 63, 12.5 becomes 13 and 1000 becomes 63.
    return static_cast<int>(std::clamp(std::round(v), double(min), double(max)));
}

int camControl::reported(const ofxPS3EyeGrabber& grabber, const camParameterGroup& group) const {
    if (!sender) return value(group);
    const int held = sender->held(grabber);
    // Applying the scale a second time undoes it: sharpness 255 is held by the camera as 0 and
    // reported as 255 again. A brightness of 300 comes back as 44, the low 8 bits that were sent.
    return sender->kind == camSender::Kind::Level ? sender->scale(held) : held;
}

int camSender::held(const ofxPS3EyeGrabber& grabber) const {
    switch (kind) {
        case Kind::Level:
            return (grabber.*getLevel)();
        case Kind::Switch:
            return (grabber.*getSwitch)() ? 1 : 0;
        case Kind::FlipPair:
            // Packs both flips into one number so that a change in either shows in a single
            // comparison: vertical alone is 2, both are 3.
            return int(grabber.getFlipHorizontal()) + 2 * int(grabber.getFlipVertical());
    }
    return 0;
}

// Gives the value in the same form as held(), so the two can be compared directly. A sharpness of
// 200 asks the camera for 55.
int camSender::wanted(const camParameterGroup& group) const {
    switch (kind) {
        case Kind::Level:
            return scale((group.*level).get());
        case Kind::Switch:
            return (group.*toggle).get() ? 1 : 0;
        case Kind::FlipPair:
            return int(group.flipHorizontal.get()) + 2 * int(group.flipVertical.get());
    }
    return 0;
}

void camSender::send(ofxPS3EyeGrabber& grabber, const camParameterGroup& group) const {
    switch (kind) {
        case Kind::Level:
            // The cast loses nothing, since both scale functions already return 0 to 255.
            return (grabber.*setLevel)(static_cast<uint8_t>(wanted(group)));
        case Kind::Switch:
            return (grabber.*setSwitch)((group.*toggle).get());
        case Kind::FlipPair:
            // Both flips go out together even if only one changed, because the camera takes them
            // in one write.
            return grabber.setFlip(group.flipHorizontal, group.flipVertical);
    }
}

// Looks at the panel's mode switch, not at what the camera holds. With automatic white balance on,
// redBalance is held back at the start but not in the frame loop, whereas hue is held back in
// both.
bool camSender::heldBack(const camParameterGroup& group, bool atStart) const {
    const auto mode = atStart ? heldBackAtStartBy : heldBackBy;
    return mode && (group.*mode).get();
}

const std::vector<camSender>& camSenders() {
    static const std::vector<camSender> table = makeSenders();
    return table;
}

const std::vector<const camSender*>& camSendersAtStart() {
    static const std::vector<const camSender*> order = [] {
        std::vector<const camSender*> list;
        for (const camSender& row : camSenders()) list.push_back(&row);
        // std::sort does not keep the order of equal elements, so each startPlace must be unique
        // for the push to have a fixed order.
        std::sort(list.begin(), list.end(),
                  [](const camSender* a, const camSender* b) { return a->startPlace < b->startPlace; });
        return list;
    }();
    return order;
}

const std::vector<camControl>& camControls() {
    static const std::vector<camControl> table = makeTable();
    return table;
}

// The match is exact, including case. The pointer returned refers to the static table and is not
// the caller's to free.
const camControl* findCamControl(const std::string& name) {
    for (const camControl& control : camControls())
        if (name == control.name) return &control;
    return nullptr;
}

const std::vector<const camControl*>& camControlsSentOverOsc() {
    static const std::vector<const camControl*> sent = [] {
        std::vector<const camControl*> list;
        // Place 0 means not sent, so automatic white balance and the two flips are left out here.
        for (const camControl& control : camControls())
            if (control.oscOutPlace > 0) list.push_back(&control);
        std::sort(list.begin(), list.end(),
                  [](const camControl* a, const camControl* b) { return a->oscOutPlace < b->oscOutPlace; });
        return list;
    }();
    return sent;
}
