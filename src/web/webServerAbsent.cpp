// The web server of a build without libsoup 3: it never opens, and says why.
#include "web/webServer.h"

struct webServer::Context {};

bool webServer::start(Options, std::string& why) {
    why = "this build of eyeshare has no web page (built without libsoup 3, json-glib or libjpeg-turbo)";
    return false;
}
void webServer::stop() {}
void webServer::publish(std::vector<Camera>, Take) {}
