#pragma once

// Figures a drill measured, printed and attached to the test's XML record
// (speed is reported, never asserted).

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

template <class T>
void reportFigure(const std::string& key, const T& value) {
    std::ostringstream text;
    text << value;
    std::cout << "[ figure   ] " << key << " = " << text.str() << std::endl;
    testing::Test::RecordProperty(key, text.str());
}
