#pragma once

#include <string>
#include <vector>

#include "NetworkAccess.h"

// Who the web page answers: the checks made on every request's headers
// before anything else is read, against DNS rebinding, other sites' pages
// and strangers.
//
// Pure functions over strings: any thread.

// The Host header values a request may carry for a server listening on
// `address` at `port` (the port actually bound): the address as served and,
// on loopback, "localhost". Empty when any Host is accepted: an address of
// every interface, which has credentials to guard it instead.
std::vector<std::string> webAcceptedHosts(const ListenAddress& address, int port);

// Whether a request's Host header (nullptr: absent) is one of `accepted`;
// every Host when `accepted` is empty. Compared without regard to case.
bool webHostAccepted(const char* host, const std::vector<std::string>& accepted);

// Whether a request that changes something comes from the page's own
// origin: its Origin header, when sent, is "http://" + its Host; else its
// Sec-Fetch-Site, when sent, is "same-origin". A request with neither comes
// from a program, not a browser page (browsers send Origin on every POST
// and WebSocket upgrade), and is accepted.
bool webSameOrigin(const char* origin, const char* fetchSite, const char* host);

// The user and password of an "Authorization: Basic ..." header; false
// when the header is absent or not well formed.
bool webBasicCredentials(const char* authorization, std::string& user, std::string& password);

// A new session token: 32 random bytes from the kernel, in hex.
std::string webNewSessionToken();

// Whether `token` is one of `known`, in time that depends on neither where
// it differs from one nor which one it is.
template <class Tokens>
bool webKnownToken(const std::string& token, const Tokens& known) {
    bool found = false;
    for (const std::string& one : known) found = sameSecret(one, token) | found;
    return found;
}
