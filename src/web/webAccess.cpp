/*
 * Settles from header strings alone whether a request may go on, and makes the token a page
 * carries once logged in. The list of accepted Hosts is built when the bound port is known; the
 * Host, origin and Authorization checks then run on each request. Credentials are merely split
 * here: whether they are right is for the caller to decide.
 */
#include "webAccess.h"

#include <glib.h>
#include <strings.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

std::vector<std::string> webAcceptedHosts(const ListenAddress& address, int port) {
    if (address.isAnyAddress()) return {};
    ListenAddress bound = address;
    // The configured port may be 0, which lets the system choose, so the one actually bound takes
    // its place.
    bound.port = port;
    std::vector<std::string> hosts{bound.text()};
    if (address.isLoopback()) {
        const std::string p = ":" + std::to_string(port);
        for (const char* name : {"localhost", "127.0.0.1", "[::1]"})
            if (name + p != hosts[0]) hosts.push_back(name + p);
    }
    return hosts;
}

bool webHostAccepted(const char* host, const std::vector<std::string>& accepted) {
    if (accepted.empty()) return true;
    if (!host) return false;
    for (const std::string& one : accepted)
        if (strcasecmp(host, one.c_str()) == 0) return true;
    return false;
}

bool webSameOrigin(const char* origin, const char* fetchSite, const char* host) {
    // An Origin without a Host cannot match, and Origin decides even when Sec-Fetch-Site was sent
    // too.
    if (origin) return host && strcasecmp(origin, (std::string("http://") + host).c_str()) == 0;
    if (fetchSite) return strcmp(fetchSite, "same-origin") == 0;
    return true;
}

bool webBasicCredentials(const char* authorization, std::string& user, std::string& password) {
    if (!authorization || strncasecmp(authorization, "Basic ", 6) != 0) return false;
    gsize length = 0;
    guchar* decoded = g_base64_decode(authorization + 6, &length);
    if (!decoded) return false;
    const std::string text(reinterpret_cast<const char*>(decoded), length);
    g_free(decoded);
    // The first colon splits, so a password may hold colons: "user:a:b" gives "user" and "a:b".
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    user = text.substr(0, colon);
    password = text.substr(colon + 1);
    return true;
}

std::string webNewSessionToken() {
    unsigned char bytes[32];
    size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may be interrupted or return fewer bytes than asked, so the loop goes on with
        // what is left.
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
