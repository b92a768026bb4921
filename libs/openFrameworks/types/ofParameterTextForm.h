#pragma once

#include <sstream>
#include <typeinfo>
#include <string>

#include "ofUtils.h"

// How a value of type T is written to and read from text, as the settings
// file and the panel show it.
template <class T>
struct ofParameterTextForm {
    static std::string write(const T& value) { return ofToString(value); }
    static T read(const std::string& text) {
        T value{};
        std::istringstream in(text);
        in >> value;
        return value;
    }
    static std::string typeName() { return typeid(T).name(); }
};

template <>
struct ofParameterTextForm<bool> {
    static std::string write(bool value) { return value ? "1" : "0"; }
    // Only "1" means true: a saved "0" and anything unreadable both give false.
    static bool read(const std::string& text) { return ofToInt(text) == 1; }
    static std::string typeName() { return "bool"; }
};

template <>
struct ofParameterTextForm<int> {
    static std::string write(int value) { return std::to_string(value); }
    static int read(const std::string& text) { return ofToInt(text); }
    static std::string typeName() { return "int"; }
};

template <>
struct ofParameterTextForm<std::string> {
    static std::string write(const std::string& value) { return value; }
    static std::string read(const std::string& text) { return text; }
    static std::string typeName() { return "string"; }
};
