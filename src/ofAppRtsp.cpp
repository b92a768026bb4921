// The cameras over RTSP: the server opens at start-up where the access rule
// lets it, and every camera made gets its two mounts and its line.
#include <unistd.h>

#include <climits>

#include "NetworkAccess.h"
#include "PasswordGuesses.h"
#include "ofApp.h"

namespace {

// What goes between "rtsp://" and the path: the address, or this machine's
// name when the server listens on every interface.
std::string urlAuthority(const ListenAddress& address) {
    if (address.isAnyAddress()) {
        char name[HOST_NAME_MAX + 1] = {};
        if (gethostname(name, sizeof name - 1) == 0 && name[0])
            return std::string(name) + ":" + std::to_string(address.port);
    }
    return address.text();
}

}  // namespace

void ofApp::startRtsp() {
    if (rtspAddress.empty()) return;
    const ServiceOpening opening = openingOf("RTSP", rtspAddress, credentialsFile);
    if (!opening.mayOpen) {
        ofLogWarning() << opening.refusal;
        return;
    }
    const ListenAddress& address = opening.address;
    const Credentials& credentials = opening.credentials;
    std::string why;
    // The web page counts the same wrong passwords, and its tunnel follows
    // the page's Host and Origin rules.
    ofxRtspGuards guards;
    guards.guesses.mayTry = [guesses = passwordGuesses](const std::string& peer) { return guesses->mayTry(peer); };
    guards.guesses.failed = [guesses = passwordGuesses](const std::string& peer) { guesses->failed(peer); };
    guards.peerOf = PasswordGuesses::peerOf;
    guards.tunnel = [hosts = acceptedHostHeaders(address, address.port)](const char* host, const char* origin,
                                                                         const char* fetchSite) {
        return hostHeaderAccepted(host, hosts) && sameOriginRequest(origin, fetchSite, host);
    };
    auto server = std::make_unique<ofxRtspServer>();
    if (!server->start(address.host, address.port, credentials.list(), guards, why)) {
        ofLogWarning() << "RTSP: not listening on " << address.text() << ": " << why;
        return;
    }
    rtsp = std::move(server);
}

std::shared_ptr<ofxRtspCamera> ofApp::addRtspCamera(int number, std::shared_ptr<ofxCameraEncodings> encodings) {
    if (!rtsp) return nullptr;
    ListenAddress address;
    std::string why;
    parseListenAddress(rtspAddress, address, why);
    auto camera = rtsp->addCamera(number, std::move(encodings));
    const std::string url = "rtsp://" + urlAuthority(address) + "/camera" + std::to_string(number);
    ofLogNotice() << "RTSP: Camera " << number << " Output at " << url << " (H.264), " << url << "/raw (exact YUYV)";
    return camera;
}
