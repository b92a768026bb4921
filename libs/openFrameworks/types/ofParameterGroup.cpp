/*
 * Holds a list of parameter handles in a shared data object and turns the tree below it into text
 * and back. Adding stores a new handle on the value and gives that value a weak link back to this
 * group. Writing recurses into nested groups and builds a path for each value; reading splits such
 * a path and walks down from this group. Lookup by name compares plain names, while the text form
 * compares escaped ones.
 */
#include "ofParameterGroup.h"

#include <sstream>
#include <stdexcept>

ofParameterGroup::ofParameterGroup() : obj(std::make_shared<ofParameterGroupData>()) {}

ofParameterGroup::ofParameterGroup(ofParameterGroup&& other) noexcept : obj(std::move(other.obj)) {
    // A moved-from group stays usable, as every default-constructed one is.
    other.obj = std::make_shared<ofParameterGroupData>();
}

ofParameterGroup& ofParameterGroup::operator=(ofParameterGroup&& other) noexcept {
    // Without this test a self-move would end with the group's own list replaced by the new empty
    // object.
    if (this != &other) {
        obj = std::move(other.obj);
        other.obj = std::make_shared<ofParameterGroupData>();
    }
    return *this;
}

// The list keeps its own handle, so the caller's parameter object may go away while the value
// lives on. Nothing checks for duplicates: adding a parameter twice gives two elements.
void ofParameterGroup::add(ofAbstractParameter& parameter) {
    obj->parameters.push_back(parameter.newReference());
    auto& parents = parameter.parentList();
    // Drop parents that are gone, so a long-lived value does not collect them.
    for (auto it = parents.begin(); it != parents.end();)
        it = it->expired() ? parents.erase(it) : it + 1;
    // This link is weak because the list above already owns the element; a strong one would make
    // group and value keep each other alive.
    parents.push_back(obj);
}

void ofParameterGroup::clear() { obj->parameters.clear(); }

size_t ofParameterGroup::size() const { return obj->parameters.size(); }

// Throws std::out_of_range when position is past the end. The reference is to the handle kept in
// the list, so later additions do not move it.
ofAbstractParameter& ofParameterGroup::get(size_t position) { return *obj->parameters.at(position); }

const ofAbstractParameter& ofParameterGroup::get(size_t position) const { return *obj->parameters.at(position); }

// With duplicate names the first match wins; later ones can be reached by position only.
int ofParameterGroup::getPosition(const std::string& name) const {
    for (size_t i = 0; i < obj->parameters.size(); ++i)
        if (obj->parameters[i]->getName() == name) return static_cast<int>(i);
    return -1;
}

bool ofParameterGroup::contains(const std::string& name) const { return getPosition(name) >= 0; }

ofAbstractParameter& ofParameterGroup::get(const std::string& name) {
    const int at = getPosition(name);
    if (at < 0) throw std::out_of_range("ofParameterGroup " + getName() + " has no element " + name);
    return get(static_cast<size_t>(at));
}

const ofAbstractParameter& ofParameterGroup::get(const std::string& name) const {
    return const_cast<ofParameterGroup*>(this)->get(name);
}

ofParameterGroup& ofParameterGroup::getGroup(const std::string& name) { return get(name).castGroup(); }

ofParameterGroup::iterator ofParameterGroup::begin() { return obj->parameters.begin(); }
ofParameterGroup::iterator ofParameterGroup::end() { return obj->parameters.end(); }
ofParameterGroup::const_iterator ofParameterGroup::begin() const { return obj->parameters.begin(); }
ofParameterGroup::const_iterator ofParameterGroup::end() const { return obj->parameters.end(); }

std::string ofParameterGroup::getName() const { return obj->name; }

void ofParameterGroup::setName(const std::string& name) { obj->name = name; }

std::shared_ptr<ofAbstractParameter> ofParameterGroup::newReference() const {
    // The kept handle is a plain group even for a derived class: it shares the
    // same object, and the derived class's members are handles themselves.
    return std::shared_ptr<ofAbstractParameter>(new ofParameterGroup(obj));
}

// The group's own name is not part of the path. With an element whose escaped name is cam, holding
// gain at 3, the prefix goes from "" to "cam/" and the line is "cam/gain=3". An empty nested group
// leaves no line.
void ofParameterGroup::writeLines(const std::string& prefix, std::string& out) const {
    for (const auto& p : obj->parameters) {
        const std::string path = prefix + p->getEscapedName();
        if (p->isGroup())
            p->castGroup().writeLines(path + "/", out);
        else
            out += path + "=" + p->toString() + "\n";
    }
}

std::string ofParameterGroup::toString() const {
    std::string out;
    writeLines("", out);
    return out;
}

void ofParameterGroup::fromString(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // The first '=' ends the path, so the value itself may contain more of them.
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::istringstream path(line.substr(0, equals));
        std::vector<std::string> steps;
        for (std::string step; std::getline(path, step, '/');) steps.push_back(step);
        ofAbstractParameter* target = this;
        for (const auto& step : steps) {
            // A step that matches nothing leaves target null, and the null carries through the
            // remaining steps, so the line sets nothing.
            ofAbstractParameter* next = nullptr;
            if (target && target->isGroup())
                for (auto& p : target->castGroup())
                    if (p->getEscapedName() == step) next = p.get();
            target = next;
        }
        // An empty path, as in "=3", leaves target at this group, and the group test skips it.
        if (target && !target->isGroup()) target->fromString(line.substr(equals + 1));
    }
}
