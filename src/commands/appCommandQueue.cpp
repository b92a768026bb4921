/*
 * Batches go from the surfaces' threads to the main loop first in, first out, with one mutex
 * guarding the deque.
 */
#include "commands/appCommandQueue.h"

#include <algorithm>

bool asks(const appCommandBatch& batch, appCommand::Kind kind) {
    return std::any_of(batch.begin(), batch.end(), [kind](const appCommand& c) { return c.kind == kind; });
}

bool appCommandQueue::push(Entry entry) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (waiting.size() >= maxWaiting) return false;
        waiting.push_back(std::move(entry));
    }
    // The lock is released by now, so a listener may use the queue without deadlock.
    if (arrived) arrived();
    return true;
}

bool appCommandQueue::take(Entry& entry) {
    std::lock_guard<std::mutex> lock(mutex);
    if (waiting.empty()) return false;
    entry = std::move(waiting.front());
    waiting.pop_front();
    return true;
}
