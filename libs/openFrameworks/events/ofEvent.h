/*
 * Keeps a priority-ordered list of callbacks and calls them in turn with one argument object,
 * passed by reference. Registering an object and method builds a byte key and a wrapping lambda,
 * so a later removal finds the entry by rebuilding the same key. Free-standing functions get a
 * numeric id as their key instead. One mutex guards the list and the id counter, and notification
 * releases it before running callbacks.
 */
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// Listener priorities: lower numbers are told first.
enum ofEventOrder {
    OF_EVENT_ORDER_BEFORE_APP = 0,
    OF_EVENT_ORDER_APP = 100,
    OF_EVENT_ORDER_AFTER_APP = 200
};

class ofEventArgs {};

// An event with ordered listeners. Listeners are identified by their object
// and method, so the same pair can be removed again; adding a pair twice
// keeps one. Notification works on a copy of the list, so a listener may add
// or remove listeners (itself included) while it is being told.
template <class T>
class ofEvent {
public:
    template <class Obj>
    void add(Obj* obj, void (Obj::*method)(T&), int priority) {
        // The lambda holds the bare pointer, so obj must be removed from the event before it is
        // destroyed.
        addEntry(keyOf(obj, method), priority, [obj, method](T& args) { (obj->*method)(args); });
    }

    template <class Obj>
    void remove(Obj* obj, void (Obj::*method)(T&), int priority) {
        // The priority must equal the one given to add; with another one no entry matches and
        // nothing changes.
        removeEntry(keyOf(obj, method), priority);
    }

    // A free-standing listener; the returned id removes it.
    size_t newListener(std::function<void(T&)> fn, int priority = OF_EVENT_ORDER_AFTER_APP) {
        std::lock_guard<std::mutex> lock(mutex);
        const size_t id = ++lastId;
        insertSorted({std::to_string(id), priority, std::move(fn)});
        return id;
    }
    void removeListener(size_t id) {
        std::lock_guard<std::mutex> lock(mutex);
        const std::string key = std::to_string(id);
        listeners.erase(std::remove_if(listeners.begin(), listeners.end(),
                                       [&](const Entry& e) { return e.key == key; }),
                        listeners.end());
    }

    // A listener removed during the round is still called if the copy holds it, and one added then
    // is not part of this round. Running callbacks without the lock lets them call add or remove,
    // which would otherwise deadlock on this non-recursive mutex.
    void notify(T& args) {
        std::vector<Entry> snapshot;
        {
            std::lock_guard<std::mutex> lock(mutex);
            snapshot = listeners;
        }
        for (auto& e : snapshot) e.fn(args);
    }

    size_t size() const {
        std::lock_guard<std::mutex> lock(mutex);
        return listeners.size();
    }

private:
    struct Entry {
        std::string key;
        int priority;
        std::function<void(T&)> fn;
    };

    // Copies the raw bytes of both pointers, so listeners compare by identity whatever their
    // types. The "m" prefix keeps these keys apart from the all-digit keys of newListener.
    template <class Obj, class Method>
    static std::string keyOf(Obj* obj, Method method) {
        std::string key(sizeof(obj) + sizeof(method), '\0');
        std::memcpy(&key[0], &obj, sizeof(obj));
        std::memcpy(&key[sizeof(obj)], &method, sizeof(method));
        return "m" + key;
    }

    void addEntry(std::string key, int priority, std::function<void(T&)> fn) {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& e : listeners)
            if (e.key == key && e.priority == priority) return;
        insertSorted({std::move(key), priority, std::move(fn)});
    }

    void removeEntry(const std::string& key, int priority) {
        std::lock_guard<std::mutex> lock(mutex);
        listeners.erase(std::remove_if(listeners.begin(), listeners.end(),
                                       [&](const Entry& e) { return e.key == key && e.priority == priority; }),
                        listeners.end());
    }

    void insertSorted(Entry entry) {
        // upper_bound puts a newcomer after entries of equal priority, so those run in the order
        // added: 100 going into 0, 100, 200 lands at index 2. The caller must already hold the
        // mutex.
        auto at = std::upper_bound(listeners.begin(), listeners.end(), entry.priority,
                                   [](int p, const Entry& e) { return p < e.priority; });
        listeners.insert(at, std::move(entry));
    }

    mutable std::mutex mutex;
    std::vector<Entry> listeners;
    size_t lastId = 0;
};

template <class T, class Obj>
void ofAddListener(ofEvent<T>& event, Obj* obj, void (Obj::*method)(T&), int priority = OF_EVENT_ORDER_AFTER_APP) {
    event.add(obj, method, priority);
}

template <class T, class Obj>
void ofRemoveListener(ofEvent<T>& event, Obj* obj, void (Obj::*method)(T&), int priority = OF_EVENT_ORDER_AFTER_APP) {
    event.remove(obj, method, priority);
}

template <class T>
void ofNotifyEvent(ofEvent<T>& event, T& args) {
    event.notify(args);
}
