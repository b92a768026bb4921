/*
 * Decodes the user and password of HTTP Basic authentication, and draws session tokens from the
 * kernel's random source; the two functions share no state.
 */
#include "webAccess.h"

#include <glib.h>
#include <strings.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

bool webBasicCredentials(const char* authorization, std::string& user, std::string& password) {
    if (!authorization || strncasecmp(authorization, "Basic ", 6) != 0) return false;
    gsize length = 0;
    guchar* decoded = g_base64_decode(authorization + 6, &length);
    if (!decoded) return false;
    const std::string text(reinterpret_cast<const char*>(decoded), length);
    g_free(decoded);
    // The first colon splits, so a password may itself hold colons: "ann:a:b" gives user "ann" and
    // password "a:b".
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    user = text.substr(0, colon);
    password = text.substr(colon + 1);
    return true;
}

std::string webNewSessionToken() {
    unsigned char bytes[32];
    size_t got = 0;
    // getrandom may be interrupted by a signal before it gives anything, so the loop asks again
    // for what is still lacking.
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += static_cast<size_t>(n);
        else if (errno != EINTR) std::abort();  // no token is better than a guessable one
    }
    std::string token;
    char hex[3];
    for (unsigned char b : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        token += hex;
    }
    return token;
}
