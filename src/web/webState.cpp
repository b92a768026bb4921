// What the web server is given, with or without the server built in.
#include "ofUtils.h"
#include "web/webServer.h"

// A member added to Camera must be compared here too, or a change in it alone goes unnoticed.
bool webServer::Camera::operator==(const Camera& o) const {
    return number == o.number && name == o.name && place == o.place && line == o.line && streaming == o.streaming &&
           width == o.width && height == o.height && measuredRate == o.measuredRate && lostFrames == o.lostFrames &&
           values == o.values;
}

bool webServer::Take::operator==(const Take& o) const {
    return running == o.running && seconds == o.seconds && bytes == o.bytes && folder == o.folder;
}

std::string webPageFolder() {
    std::string bin = ofGetExecutableDir();
    while (!bin.empty() && bin.back() == '/') bin.pop_back();
    // The last folder is replaced: "/opt/bin/" gives "/opt/share/eyeshare/www". A path without a
    // slash gives "./share/eyeshare/www".
    const size_t slash = bin.rfind('/');
    return (slash == std::string::npos ? std::string(".") : bin.substr(0, slash)) + "/share/eyeshare/www";
}
