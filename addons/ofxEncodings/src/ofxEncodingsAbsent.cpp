// A build without GStreamer: cameras have no encodings, and nothing can
// tap one.
#include "ofxEncodings.h"

struct ofxCameraEncodings::Impl {};
// Never made here: complete only so that open's null can be returned.
class ofxEncodingTap {};

const char* ofxCodecName(ofxCodec codec) { return codec == ofxCodec::h264 ? "H.264" : "VP8"; }

ofxCameraEncodings::ofxCameraEncodings(int) {}
ofxCameraEncodings::~ofxCameraEncodings() = default;
void ofxCameraEncodings::publish(const ofxPS3EyeFrame&) {}
std::unique_ptr<ofxEncodingTap> ofxCameraEncodings::open(ofxCodec, GstElement*, std::string& why) {
    why = "this build of eyeshare has no video encoders";
    return nullptr;
}
bool ofxCameraEncodings::running(ofxCodec) const { return false; }
uint64_t ofxCameraEncodings::framesEncoded(ofxCodec) const { return 0; }
int ofxCameraEncodings::encodersRunning() { return 0; }
