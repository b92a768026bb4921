#include "camParameterGroup.h"

#include "camControls.h"
#include "ofUtils.h"

void camParameterGroup::setup(int index) {
    const int number = index + 1;
    setName("cam " + ofToString(number));
    // The panel and the settings file show them in the table's order, which
    // differs from the members' order: brightness comes before sharpness.
    for (const camControl& control : camControls()) {
        if (control.isSwitch) {
            ofParameter<bool>& parameter = this->*control.switchMember;
            parameter.setName(control.labelFor(number));
            parameter.set(control.initial != 0);
            add(parameter);
        } else {
            ofParameter<int>& parameter = this->*control.levelMember;
            parameter.setName(control.labelFor(number));
            parameter.set(control.initial);
            parameter.setMin(control.min);
            parameter.setMax(control.max);
            add(parameter);
        }
    }
}
