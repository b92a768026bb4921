#pragma once

#include <string>
#include <vector>

#include "NetworkAccess.h"

// Who the web page answers: the checks made on every request's headers
// before anything else is read, against DNS rebinding, other sites' pages
// and strangers (the Host and Origin rules, which the RTSP server's HTTP
// tunnel shares, are in NetworkAccess.h).
//
// Pure functions over strings: any thread.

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
