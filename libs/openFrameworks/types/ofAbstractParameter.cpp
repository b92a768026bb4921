/*
 * Implements name escaping, the lookup of parent groups and the checked casts to a group.
 */
#include "ofAbstractParameter.h"

#include <cstring>

#include "ofParameterGroup.h"

std::string ofEscapedParameterName(const std::string& name) {
    static const char* const reserved = " <>{}[],()/\\.";
    std::string escaped = name;
    for (char& c : escaped)
        if (c != '\0' && std::strchr(reserved, c)) c = '_';
    return escaped;
}

std::vector<ofParameterGroup> ofAbstractParameter::getParents() const {
    std::vector<ofParameterGroup> groups;
    for (const auto& parent : parentList())
        if (auto data = parent.lock()) groups.push_back(ofParameterGroup(data));
    return groups;
}

// Throws std::bad_cast when this object is not a group.
ofParameterGroup& ofAbstractParameter::castGroup() { return dynamic_cast<ofParameterGroup&>(*this); }

const ofParameterGroup& ofAbstractParameter::castGroup() const {
    return dynamic_cast<const ofParameterGroup&>(*this);
}

bool ofAbstractParameter::hasParents() const { return !getParents().empty(); }
