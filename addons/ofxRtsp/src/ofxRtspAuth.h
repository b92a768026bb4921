#pragma once
// Digest authentication for the server, with each peer's wrong passwords
// limited and an answer whose time tells nothing of which user names exist.
//
// GStreamer's own check (gst-rtsp-server 1.22) has neither: it tries every
// guess at once (about 3,000 a second on one connection), and it returns
// on an unknown user name before computing the response it expects, which
// takes 1 to 2 microseconds for a known one. Here the response is computed
// for every account on every try, whichever name was given; only a right
// one goes on to the library, which checks its nonce and gives the token.
// A try from a peer that guesses.mayTry refuses is not checked and gets the
// same 401 as a wrong one; a wrong one is told to guesses.failed.
//
// Thread contract: the library calls the auth on the server's thread only.

#include <gst/rtsp-server/rtsp-server.h>

#include <string>
#include <utility>
#include <vector>

#include "ofxRtsp.h"

class ofxRtspClients;

// The role the accounts' token carries, which the mounts ask for.
constexpr const char* ofxRtspViewerRole = "viewer";

// A new reference. `clients` is told of each client authenticated and
// keeps each connection's challenge; it outlives the auth's use.
GstRTSPAuth* ofxRtspMakeAuth(const std::vector<std::pair<std::string, std::string>>& accounts,
                             const ofxRtspGuessGate& guesses, ofxRtspClients& clients);
