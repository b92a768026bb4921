// A build without GStreamer's RTSP server library: the server never opens
// and says why.
#include "ofxRtsp.h"

// Empty, yet defined: make_unique and the defaulted destructors below need complete types.
struct ofxRtspCamera::Slots {};
struct ofxRtspServer::Impl {};

ofxRtspCamera::ofxRtspCamera(std::shared_ptr<ofxCameraEncodings>) : state(std::make_unique<Slots>()) {}
ofxRtspCamera::~ofxRtspCamera() = default;
void ofxRtspCamera::publish(const ofxPS3EyeFrame&) {}
uint64_t ofxRtspCamera::framesPushed() const { return 0; }

ofxRtspServer::ofxRtspServer() : impl(std::make_unique<Impl>()) {}
ofxRtspServer::~ofxRtspServer() = default;
bool ofxRtspServer::start(const std::string&, int, const std::vector<std::pair<std::string, std::string>>&,
                          const ofxRtspGuards&, std::string& why) {
    // Set on every call, since start() can only fail here; the other arguments are not looked at.
    why = "this eyeshare was built without GStreamer's RTSP server library";
    return false;
}
bool ofxRtspServer::isRunning() const { return false; }
int ofxRtspServer::port() const { return 0; }
std::string ofxRtspServer::encoder() const { return ""; }
// The caller gets a real camera object, never null, even though start() fails. It can publish as
// usual: the frames are dropped and framesPushed() stays 0.
std::shared_ptr<ofxRtspCamera> ofxRtspServer::addCamera(int, std::shared_ptr<ofxCameraEncodings> encodings) {
    return std::make_shared<ofxRtspCamera>(std::move(encodings));
}
ofxRtspServer::Connections ofxRtspServer::connections() const { return {}; }
void ofxRtspServer::stop() {}
