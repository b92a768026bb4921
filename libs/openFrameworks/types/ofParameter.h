#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ofAbstractParameter.h"
#include "ofEvent.h"
#include "ofParameterTextForm.h"

// A named value with a slider range and change listeners, held through a
// shared value object: copies and the handles kept by groups see one value.
// Setting never clamps: min and max only bound the panel's sliders.
// Assigning one parameter to another (p = q) makes p a handle on q's value,
// like a copy; assigning a value (p = 5) sets it.
template <class T>
class ofParameter : public ofAbstractParameter {
public:
    ofParameter() : obj(std::make_shared<Value>()) {}
    ofParameter(const ofParameter&) = default;
    ofParameter& operator=(const ofParameter&) = default;
    explicit ofParameter(const T& value) : ofParameter() { obj->value = value; }
    ofParameter(const std::string& name, const T& value) : ofParameter() { set(name, value); }
    ofParameter(const std::string& name, const T& value, const T& min, const T& max) : ofParameter() {
        set(name, value, min, max);
    }

    ofParameter& set(const std::string& name, const T& value) {
        setName(name);
        return set(value);
    }
    ofParameter& set(const std::string& name, const T& value, const T& min, const T& max) {
        set(name, value);
        setMin(min);
        setMax(max);
        return *this;
    }
    // Every set tells the listeners, whether or not the value changed.
    ofParameter& set(const T& value) {
        obj->value = value;
        T told = value;
        obj->changed.notify(told);
        return *this;
    }
    ofParameter& operator=(const T& value) { return set(value); }

    const T& get() const { return obj->value; }
    operator const T&() const { return obj->value; }
    const T* operator->() const { return &obj->value; }

    void setMin(const T& min) { obj->min = min; }
    void setMax(const T& max) { obj->max = max; }
    const T& getMin() const { return obj->min; }
    const T& getMax() const { return obj->max; }

    // The change event, told with the new value on every set.
    ofEvent<T>& parameterChangedE() { return obj->changed; }
    // A listener that stays until removeListener(id) with the returned id.
    size_t newListener(std::function<void(T&)> fn, int priority = OF_EVENT_ORDER_AFTER_APP) {
        return obj->changed.newListener(std::move(fn), priority);
    }
    template <class Obj>
    size_t newListener(Obj* listener, void (Obj::*method)(T&), int priority = OF_EVENT_ORDER_AFTER_APP) {
        return newListener([listener, method](T& v) { (listener->*method)(v); }, priority);
    }
    void removeListener(size_t id) { obj->changed.removeListener(id); }

    // Rebinds this handle to other's value object.
    void makeReferenceTo(ofParameter& other) { obj = other.obj; }

    std::string getName() const override { return obj->name; }
    void setName(const std::string& name) override { obj->name = name; }
    std::string toString() const override { return ofParameterTextForm<T>::write(obj->value); }
    void fromString(const std::string& text) override { set(ofParameterTextForm<T>::read(text)); }
    std::string valueType() const override { return ofParameterTextForm<T>::typeName(); }
    std::shared_ptr<ofAbstractParameter> newReference() const override {
        return std::make_shared<ofParameter>(*this);
    }
    const void* getInternalObject() const override { return obj.get(); }

protected:
    ParentList& parentList() const override { return obj->parents; }

private:
    struct Value {
        std::string name;
        T value{};
        T min{};
        T max{};
        ofEvent<T> changed;
        ParentList parents;
    };
    std::shared_ptr<Value> obj;
};

template <class T, class Obj>
void ofAddListener(ofParameter<T>& parameter, Obj* obj, void (Obj::*method)(T&),
                   int priority = OF_EVENT_ORDER_AFTER_APP) {
    parameter.parameterChangedE().add(obj, method, priority);
}

template <class T, class Obj>
void ofRemoveListener(ofParameter<T>& parameter, Obj* obj, void (Obj::*method)(T&),
                      int priority = OF_EVENT_ORDER_AFTER_APP) {
    parameter.parameterChangedE().remove(obj, method, priority);
}
