#pragma once
// What people and programs ask of the program, typed: every control surface
// (OSC in, the web page and its API, PipeWire's properties, the window's
// keys) turns what it receives into these commands, so no surface builds
// another surface's messages and every surface ends in the same code.
//
// Values: any thread may make, copy and pass them.

#include <string>
#include <vector>

struct camControl;

struct appCommand {
    enum class Kind {
        SetControl,  // camera `camera`'s `control` to `value` (as camControl::set takes it)
        Save,        // the panel's values to settings.xml
        Recall,      // the panel's values from settings.xml
        Minimise,    // compact mode on (`value` not 0) or off
        Record,      // a take of every camera starts (`value` not 0) or stops
    };
    Kind kind = Kind::SetControl;
    int camera = 0;  // the camera number, from 1
    const camControl* control = nullptr;
    int value = 0;

    static appCommand setControl(int camera, const camControl& control, int value) {
        return {Kind::SetControl, camera, &control, value};
    }
    static appCommand of(Kind kind, int value = 0) { return {kind, 0, nullptr, value}; }
};

// What one request asked: carried out together, in order, within one frame.
using appCommandBatch = std::vector<appCommand>;

// How a batch went: done, or why not (a save refused, a camera not there).
struct appOutcome {
    bool done = true;
    std::string why;  // when not done
};

// Whether a batch asks for that kind of command.
bool asks(const appCommandBatch& batch, appCommand::Kind kind);
