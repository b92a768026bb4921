// What the web server is given, with or without the server built in.
#include "ofUtils.h"
#include "web/webServer.h"

bool webServer::Camera::operator==(const Camera& o) const {
    return number == o.number && name == o.name && place == o.place && line == o.line && streaming == o.streaming &&
           width == o.width && height == o.height && measuredRate == o.measuredRate && lostFrames == o.lostFrames &&
           values == o.values;
}

std::string webPageFolder() {
    std::string bin = ofGetExecutableDir();
    while (!bin.empty() && bin.back() == '/') bin.pop_back();
    const size_t slash = bin.rfind('/');
    return (slash == std::string::npos ? std::string(".") : bin.substr(0, slash)) + "/share/eyeshare/www";
}
