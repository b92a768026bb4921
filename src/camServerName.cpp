#include "camServerName.h"

#include "ofLog.h"

namespace {

// "(2)" to "(9)": whoever holds one name can hold them all, so past a
// handful the camera goes without a server and its line says so, rather than
// the names running on.
constexpr int lastAlternative = 9;

std::string usualName(int number) { return "Camera " + std::to_string(number) + " Output"; }

std::string alternative(int number, int k) { return usualName(number) + " (" + std::to_string(k) + ")"; }

}  // namespace

std::string nameCameraServer(ofxSyphonServer& server, int number, const std::string& headline) {
    const std::string usual = usualName(number);
    if (server.trySetName(usual)) return usual;
    const std::string why = server.getError();
    if (server.isNameHeld()) {
        for (int k = 2; k <= lastAlternative; ++k) {
            const std::string other = alternative(number, k);
            if (server.trySetName(other)) {
                ofLogWarning("ofApp") << headline << ": its frame server is \"" << other << "\", because " << why
                                      << ", then start eyeshare again to have the usual name back";
                return other;
            }
            if (!server.isNameHeld()) break;
        }
        ofLogError("ofApp") << headline << ": no frame server, because " << why
                            << "; no other name could be had either (the last tried: " << server.getError() << ")";
        return "";
    }
    ofLogError("ofApp") << headline << ": no frame server, because " << why;
    return "";
}
