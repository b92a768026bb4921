/*
 * Turns one datagram into one batch, keeping the messages' order. A first search finds the last
 * save and the last recall; the walk over the messages then skips earlier ones, so a batch holds
 * at most one of each. Every address is also tried as a camera number and a leaf, which may name a
 * control.
 */
#include "commands/oscCommands.h"

#include "CameraNumber.h"
#include "camControls.h"

namespace {
// The index of the last message with that address, or the datagram's size.
size_t lastAsking(const std::vector<ofxOscMessage>& messages, const char* address) {
    // The test reads i before lowering it, so the body sees size - 1 down to 0 and an empty
    // datagram ends at once.
    for (size_t i = messages.size(); i-- > 0;)
        if (messages[i].getAddress() == address) return i;
    return messages.size();
}

bool isOn(const ofxOscMessage& message, int argument) { return message.getArgAsInt32(argument) != 0; }

// The leaf names are exact: "/1/Gain" or "/1/gain/" match nothing.
void addCameraCommands(const ofxOscMessage& message, int number, const std::string& leaf, appCommandBatch& batch) {
    // Handled before the lookup because one message sets two controls.
    if (leaf == "flip") {
        // The first argument is the vertical flip.
        batch.push_back(appCommand::setControl(number, *findCamControl("flipVertical"), isOn(message, 0)));
        batch.push_back(appCommand::setControl(number, *findCamControl("flipHorizontal"), isOn(message, 1)));
        return;
    }
    const camControl* control = findCamControl(leaf);
    // A control without oscIn is passed over just like an unknown name.
    if (control && control->oscIn) batch.push_back(appCommand::setControl(number, *control, message.getArgAsInt32(0)));
}
}  // namespace

appCommandBatch commandsOfOsc(const std::vector<ofxOscMessage>& datagram, int cameras) {
    const size_t lastSave = lastAsking(datagram, "/saveSettings");
    const size_t lastRecall = lastAsking(datagram, "/recallSaved");
    appCommandBatch batch;
    for (size_t i = 0; i < datagram.size(); ++i) {
        const ofxOscMessage& message = datagram[i];
        const std::string& address = message.getAddress();
        if (address == "/minimise") {
            batch.push_back(appCommand::of(appCommand::Kind::Minimise, isOn(message, 0)));
        } else if (address == "/record") {
            batch.push_back(appCommand::of(appCommand::Kind::Record, isOn(message, 0)));
        } else if (address == "/saveSettings") {
            // With saves at 0 and 2 and a control at 1, only index 2 makes a command, so the save
            // follows the control's change.
            if (i == lastSave) batch.push_back(appCommand::of(appCommand::Kind::Save));
        } else if (address == "/recallSaved") {
            if (i == lastRecall) batch.push_back(appCommand::of(appCommand::Kind::Recall));
        }
        std::string leaf;
        const int number = cameraNumberAfter(address, "/", leaf);
        if (number >= 1 && number <= cameras) addCameraCommands(message, number, leaf, batch);
    }
    return batch;
}
