#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ofAbstractParameter.h"
#include "ofParameter.h"

// The shared object behind every handle on one group.
struct ofParameterGroupData {
    std::string name;
    std::vector<std::shared_ptr<ofAbstractParameter>> parameters;
    std::vector<std::weak_ptr<ofParameterGroupData>> parents;
};

// A named, ordered list of parameters; itself a parameter, so groups nest.
// Like every parameter it is a handle: copies share the name and the list,
// and add() keeps a handle on the added value, so a value written through
// the group's element is seen through every other handle on it.
// A default-constructed group has its own empty, unnamed object, so a class
// deriving from it with parameter members can be copied and the copies share.
class ofParameterGroup : public ofAbstractParameter {
public:
    using iterator = std::vector<std::shared_ptr<ofAbstractParameter>>::iterator;
    using const_iterator = std::vector<std::shared_ptr<ofAbstractParameter>>::const_iterator;

    ofParameterGroup();
    ofParameterGroup(const ofParameterGroup&) = default;
    ofParameterGroup& operator=(const ofParameterGroup&) = default;
    // Takes the source's object; the source is left with a new empty one.
    ofParameterGroup(ofParameterGroup&& other) noexcept;
    ofParameterGroup& operator=(ofParameterGroup&& other) noexcept;
    template <class... Params>
    ofParameterGroup(const std::string& name, Params&... params) : ofParameterGroup() {
        setName(name);
        add(params...);
    }

    void add(ofAbstractParameter& parameter);
    template <class First, class Second, class... Rest>
    void add(First& first, Second& second, Rest&... rest) {
        add(first);
        add(second, rest...);
    }
    void add() {}
    void clear();

    size_t size() const;
    ofAbstractParameter& get(size_t position);
    const ofAbstractParameter& get(size_t position) const;
    ofAbstractParameter& get(const std::string& name);
    const ofAbstractParameter& get(const std::string& name) const;
    ofAbstractParameter& operator[](size_t position) { return get(position); }
    const ofAbstractParameter& operator[](size_t position) const { return get(position); }
    ofAbstractParameter& operator[](const std::string& name) { return get(name); }
    const ofAbstractParameter& operator[](const std::string& name) const { return get(name); }

    ofParameterGroup& getGroup(const std::string& name);
    ofParameter<bool>& getBool(const std::string& name) { return get(name).cast<bool>(); }
    ofParameter<int>& getInt(const std::string& name) { return get(name).cast<int>(); }
    bool contains(const std::string& name) const;
    // Position of the named element, or -1.
    int getPosition(const std::string& name) const;

    iterator begin();
    iterator end();
    const_iterator begin() const;
    const_iterator end() const;

    std::string getName() const override;
    void setName(const std::string& name) override;
    // One line per value, "escaped/path=value", nested groups in order.
    std::string toString() const override;
    // Reads the form toString writes; lines naming nothing here are ignored.
    void fromString(const std::string& text) override;
    bool isGroup() const override { return true; }
    std::string valueType() const override { return "group"; }
    std::shared_ptr<ofAbstractParameter> newReference() const override;
    const void* getInternalObject() const override { return obj.get(); }

protected:
    ParentList& parentList() const override { return obj->parents; }

private:
    friend class ofAbstractParameter;
    explicit ofParameterGroup(std::shared_ptr<ofParameterGroupData> data) : obj(std::move(data)) {}
    void writeLines(const std::string& prefix, std::string& out) const;
    std::shared_ptr<ofParameterGroupData> obj;
};
