/*
 * Listeners append their id to a shared vector as an event is notified, so its contents show who
 * ran and in what order, first on a local event and then on the global exit event.
 */
#include "ofEvents.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
struct Recorder {
    std::vector<int>* order;
    int id;
    void onExit(ofEventArgs&) { order->push_back(id); }
};
}  // namespace

TEST(Events, ListenersRunInPriorityOrderAndCanBeRemoved) {
    ofEvent<ofEventArgs> event;
    std::vector<int> order;
    // Each id equals its listener's priority, and they are added as 200, 0, 100, so insertion
    // order could not pass for the sorted result.
    Recorder late{&order, 200}, early{&order, 0}, app{&order, 100};
    ofAddListener(event, &late, &Recorder::onExit, 200);
    ofAddListener(event, &early, &Recorder::onExit, 0);
    ofAddListener(event, &app, &Recorder::onExit, 100);
    ofAddListener(event, &app, &Recorder::onExit, 100);  // same pair twice: kept once
    ofEventArgs args;
    event.notify(args);
    EXPECT_EQ(order, (std::vector<int>{0, 100, 200}));

    ofRemoveListener(event, &app, &Recorder::onExit, 100);
    ofRemoveListener(event, &late, &Recorder::onExit, 100);  // wrong priority: not removed
    order.clear();
    event.notify(args);
    EXPECT_EQ(order, (std::vector<int>{0, 200}));
}

TEST(Events, ExitEventReachesListeners) {
    std::vector<int> order;
    Recorder r{&order, 7};
    ofAddListener(ofEvents().exit, &r, &Recorder::onExit, 200);
    ofEvents().notifyExit();
    // The exit event outlives this stack-held listener, so it must be removed here; the second
    // notification adding no further 7 shows that it was.
    ofRemoveListener(ofEvents().exit, &r, &Recorder::onExit, 200);
    ofEvents().notifyExit();
    EXPECT_EQ(order, (std::vector<int>{7}));
}
