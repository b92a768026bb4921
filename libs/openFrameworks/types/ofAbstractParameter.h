#pragma once

#include <memory>
#include <string>
#include <vector>

class ofParameterGroup;
struct ofParameterGroupData;
template <class T>
class ofParameter;

// The name as it may stand as an XML element name: each of space < > { } [ ] , ( ) / \ .
// becomes "_".
std::string ofEscapedParameterName(const std::string& name);

// What every parameter and group offers without knowing its value type.
// Every parameter is a handle on a shared value object: copies of a handle,
// and the handles a group keeps, read and write the same value.
class ofAbstractParameter {
public:
    virtual ~ofAbstractParameter() = default;

    virtual std::string getName() const = 0;
    virtual void setName(const std::string& name) = 0;
    std::string getEscapedName() const { return ofEscapedParameterName(getName()); }

    // The value's text form (int in decimal, bool "1"/"0"); fromString reads the same form.
    virtual std::string toString() const = 0;
    virtual void fromString(const std::string& text) = 0;

    virtual bool isGroup() const { return false; }
    // A readable name of the value type ("bool", "int", "group", or the C++ type name).
    virtual std::string valueType() const = 0;

    // A new handle of the same kind on the same value object.
    virtual std::shared_ptr<ofAbstractParameter> newReference() const = 0;
    // True when both handles share one value object.
    bool isReferenceTo(const ofAbstractParameter& other) const {
        return getInternalObject() == other.getInternalObject();
    }
    virtual const void* getInternalObject() const = 0;

    // Groups this value was added to, oldest first; groups already gone are skipped.
    std::vector<ofParameterGroup> getParents() const;
    bool hasParents() const;

    // Typed access to a handle known to hold T; throws std::bad_cast otherwise.
    template <class T>
    ofParameter<T>& cast() { return dynamic_cast<ofParameter<T>&>(*this); }
    template <class T>
    const ofParameter<T>& cast() const { return dynamic_cast<const ofParameter<T>&>(*this); }
    ofParameterGroup& castGroup();
    const ofParameterGroup& castGroup() const;

protected:
    friend class ofParameterGroup;
    using ParentList = std::vector<std::weak_ptr<ofParameterGroupData>>;
    virtual ParentList& parentList() const = 0;
};
