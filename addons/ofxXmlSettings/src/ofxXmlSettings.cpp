#include "ofxXmlSettings.h"

#include "ofUtils.h"
#include "ofXmlReading.h"

bool ofxXmlSettings::loadFile(const std::string& name) {
    // TinyXML keeps the nodes it parsed before an error, which is what lets
    // a file broken part-way still give the keys that stand before the break.
    // Read as the panel's document reads the same file, so both see the same values.
    ofXmlReading reading;
    if (!ofXmlReadFile(ofToDataPath(name), reading)) {
        doc = TiXmlDocument();
        return false;
    }
    doc = reading.doc;
    return !doc.Error();
}

const char* ofxXmlSettings::findText(const std::string& tag, int which) const {
    if (which < 0) return nullptr;
    const TiXmlElement* element = doc.FirstChildElement(tag.c_str());
    for (int i = 0; element && i < which; ++i) element = element->NextSiblingElement(tag.c_str());
    if (!element) return nullptr;
    const TiXmlNode* first = element->FirstChild();
    const TiXmlText* text = first ? first->ToText() : nullptr;
    return text ? text->Value() : nullptr;
}

int ofxXmlSettings::getValue(const std::string& tag, int defaultValue, int which) const {
    const char* text = findText(tag, which);
    return text ? ofToInt(text) : defaultValue;
}

std::string ofxXmlSettings::getValue(const std::string& tag, const std::string& defaultValue, int which) const {
    const char* text = findText(tag, which);
    return text ? std::string(text) : defaultValue;
}

std::string ofxXmlSettings::getValue(const std::string& tag, const char* defaultValue, int which) const {
    return getValue(tag, std::string(defaultValue ? defaultValue : ""), which);
}
