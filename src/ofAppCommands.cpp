// Every surface's commands, carried out on the loop's thread once a frame,
// after the cameras: so a value received reaches the camera on the next
// frame, and the state sent in this frame still shows what this frame
// applied (the loop is woken to make that next frame at once).
//
// A save costs a read, a rewrite and two fsyncs on this thread, so a frame
// carries out at most one save and one recall: a batch that asks for another
// waits, with everything after it, for the next frame. Arrival order
// therefore holds across batches: a save writes every control that arrived
// before it and none that arrived after it, and a recall is overridden by the
// controls that follow it. A batch is never split.
#include "ofApp.h"

#include "camControls.h"
#include "commands/oscCommands.h"

namespace {
// A flood must not hold the frame loop: no datagram is started once this many
// inbound messages have been handled in a frame; the rest wait in the
// receiver's (bounded) queue for the next frame. A datagram is never split,
// so a frame may go beyond this by the rest of the datagram that crosses it.
const size_t maxOscMessagesPerFrame = 1000;
}  // namespace

bool ofApp::FrameBudget::admits(const appCommandBatch& batch) const {
    return !(saved && asks(batch, appCommand::Kind::Save)) && !(recalled && asks(batch, appCommand::Kind::Recall));
}

void ofApp::FrameBudget::spend(const appCommandBatch& batch) {
    saved = saved || asks(batch, appCommand::Kind::Save);
    recalled = recalled || asks(batch, appCommand::Kind::Recall);
}

void ofApp::runCommands() {
    FrameBudget budget;
    if (!runQueued(budget)) return;
    if (numCams > 0) runOscDatagrams(budget);
}

// False when a batch waits for the next frame: nothing after it may go first.
bool ofApp::runQueued(FrameBudget& budget) {
    for (;;) {
        if (!heldCommands && !(heldCommands = takeCommands())) return true;
        if (!budget.admits(heldCommands->commands)) return false;
        budget.spend(heldCommands->commands);
        const appOutcome outcome = runBatch(heldCommands->commands);
        if (heldCommands->finished) heldCommands->finished(outcome);
        heldCommands.reset();
        ofAppRunnerWake();
    }
}

std::optional<appCommandQueue::Entry> ofApp::takeCommands() {
    appCommandQueue::Entry entry;
    if (!commands->take(entry)) return std::nullopt;
    return entry;
}

void ofApp::runOscDatagrams(FrameBudget& budget) {
    size_t handled = 0;
    for (;;) {
        if (handled >= maxOscMessagesPerFrame) {
            static ofLogRepeatLimiter repeats;
            if (!receiver.hasWaitingMessages()) return;
            if (auto r = repeats.admit("deferred"))
                ofLogWarning("ofApp") << "more than " << maxOscMessagesPerFrame
                                      << " OSC messages waiting; the rest are handled in the next frames" << r;
            return;
        }
        if (heldOscDatagram.empty() && !receiver.getNextDatagram(heldOscDatagram)) return;
        const appCommandBatch batch = commandsOfOsc(heldOscDatagram, numCams);
        if (!budget.admits(batch)) return;
        budget.spend(batch);
        runBatch(batch);
        handled += heldOscDatagram.size();
        heldOscDatagram.clear();
    }
}

appOutcome ofApp::runBatch(const appCommandBatch& batch) {
    appOutcome outcome;
    for (const appCommand& command : batch) {
        switch (command.kind) {
            case appCommand::Kind::SetControl:
                if (command.camera >= 1 && command.camera <= static_cast<int>(camGroups.size()))
                    command.control->set(camGroups[command.camera - 1], command.value);
                else
                    outcome = {false, "no camera " + std::to_string(command.camera)};
                break;
            case appCommand::Kind::Save: {
                std::string why;
                if (!gui.saveToFile(settingsFileName, &why)) outcome = {false, "not saved: " + why};
                break;
            }
            case appCommand::Kind::Recall: {
                std::string why;
                if (!gui.loadFromFile(settingsFileName, &why)) outcome = {false, "not recalled: " + why};
                break;
            }
            case appCommand::Kind::Minimise:
                minimised = command.value != 0;
                break;
            case appCommand::Kind::Record: {
                std::string why;
                if (!command.value) {
                    stopTake();
                } else if (!takeStatus().running && !startTake(0, why)) {
                    ofLogError("takes") << "No take: " << why;
                    outcome = {false, "no take: " + why};
                }
                break;
            }
        }
    }
    return outcome;
}
