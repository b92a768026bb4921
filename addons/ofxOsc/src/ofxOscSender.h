#pragma once

#include <string>
#include <vector>

#include <netinet/in.h>

#include "ofxOscMessage.h"

// Sends OSC messages over UDP to one peer, each in its own datagram. A peer
// that cannot be resolved is logged under "ofxOscSender" and leaves the
// sender idle: later sends do nothing.
class ofxOscSender {
public:
    ofxOscSender() = default;
    ~ofxOscSender();
    ofxOscSender(const ofxOscSender&) = delete;
    ofxOscSender& operator=(const ofxOscSender&) = delete;

    // Resolves the host (a name or a dotted IPv4 address) once, now.
    // enableBroadcast lets the peer be a broadcast address.
    bool setup(const std::string& host, int port, bool enableBroadcast = true);
    bool isReady() const { return socketFd >= 0; }

    // Each message travels alone: by default in a bundle whose time tag is 1
    // (immediately). Whether the peer got it is not known; nothing is retried.
    void sendMessage(const ofxOscMessage& message, bool wrapInBundle = true);

private:
    void close();

    int socketFd = -1;
    sockaddr_in peer{};
    std::vector<char> buffer;
};
