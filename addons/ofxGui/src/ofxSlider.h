#pragma once

#include <algorithm>
#include <cmath>

#include "ofParameter.h"
#include "ofxBaseGui.h"

// A number parameter as a bar between its minimum and maximum, with its name
// and value. A click or a drag sets the value the pointer's x stands for.
// A value outside the range is shown as it is; only the bar is clamped.
template <class T>
class ofxSlider : public ofxBaseGui {
public:
    explicit ofxSlider(const ofParameter<T>& parameter) : value(parameter) {}

    void draw() const override {
        using namespace ofxGuiStyle;
        const ofRectangle& s = shape;
        fillRect(s.x, s.y, s.width, s.height, rowBackground);
        const double span = double(value.getMax()) - double(value.getMin());
        const double part = span > 0 ? (double(value.get()) - double(value.getMin())) / span : 0;
        fillRect(s.x, s.y, static_cast<float>(s.width * std::clamp(part, 0.0, 1.0)), s.height, accent);
        drawText(value.getName(), s.x + padding, s.y);
        drawTextRightAligned(value.toString(), s.x + s.width - padding, s.y);
    }

    ofxBaseGui* mousePressed(float x, float y) override {
        mouseDragged(x, y);
        return this;
    }

    void mouseDragged(float x, float) override {
        const double part = std::clamp((double(x) - shape.x) / std::max(1.0f, shape.width - 1), 0.0, 1.0);
        const double v = double(value.getMin()) + part * (double(value.getMax()) - double(value.getMin()));
        value.set(static_cast<T>(std::is_integral<T>::value ? std::lround(v) : v));
    }

private:
    ofParameter<T> value;
};

using ofxIntSlider = ofxSlider<int>;
using ofxFloatSlider = ofxSlider<float>;
