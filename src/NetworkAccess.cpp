/*
 * Decides whether a network service may open and which requests it should take. openingOf is the
 * start-up path: it parses the address, loads the credentials file if one is named, and leaves
 * either mayOpen or a refusal line. Once a port is bound, acceptedHostHeaders makes the list that
 * hostHeaderAccepted checks a request against, while sameOriginRequest and Credentials::accepts
 * judge the request's origin and account. The functions share no state; the parsers and loaders
 * write their result only on success and explain a failure in why.
 */
#include "NetworkAccess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

namespace {
// A credentials file holds a few accounts; anything far larger is not one.
const off_t largestCredentialsFile = 64 * 1024;

// At most five digits are read, so value stays within 99999 and cannot overflow before the range
// test. Leading zeros pass: 00080 is port 80.
bool parsePort(const std::string& text, int& port) {
    if (text.empty() || text.size() > 5) return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return false;
    port = value;
    return true;
}

// Reads to the end of the file, retrying when a signal interrupts. The size is tested again after
// each chunk because the file may grow after fstat, so text never holds more than the limit plus
// one chunk.
bool readWhole(int fd, std::string& text) {
    char chunk[4096];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        text.append(chunk, static_cast<size_t>(got));
        if (text.size() > static_cast<size_t>(largestCredentialsFile)) return false;
    }
}

std::string credentialsAdvice() {
    return "give a credentials file with --credentials FILE or <CREDENTIALS>FILE</CREDENTIALS> "
           "(lines USER:PASSWORD, mode 600), or listen on 127.0.0.1";
}
}  // namespace

// Differences are gathered with OR and the loop runs over the longer string, with no early exit.
// Unequal sizes start differ at 1, which nothing clears; otherwise "ab" and "ab" plus a zero byte
// would compare equal, as the shorter one is padded with zeros.
bool sameSecret(const std::string& a, const std::string& b) {
    unsigned char differ = a.size() == b.size() ? 0 : 1;
    const std::string& longer = a.size() >= b.size() ? a : b;
    for (size_t i = 0; i < longer.size(); ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        differ |= static_cast<unsigned char>(x ^ y);
    }
    return differ == 0;
}

bool ListenAddress::isLoopback() const {
    if (host == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
        return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
    }
    return false;
}

bool ListenAddress::isAnyAddress() const { return host == "0.0.0.0" || host == "::"; }

// A colon in host can only mean IPv6 after parseListenAddress, which refuses one outside brackets;
// the brackets keep the address apart from the port.
std::string ListenAddress::text() const {
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool parseListenAddress(const std::string& text, ListenAddress& address, std::string& why) {
    why.clear();
    std::string host;
    std::string port;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        // The length is tested before the character after the bracket is read. For [::1]:8554,
        // close is 4, the host is the 3 characters from 1, and the port starts at 6.
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            why = "\"" + text + "\" is not [ADDRESS]:PORT";
            return false;
        }
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
        in6_addr v6{};
        if (inet_pton(AF_INET6, host.c_str(), &v6) != 1) {
            why = "\"" + host + "\" is not an IPv6 address";
            return false;
        }
    } else {
        const size_t colon = text.rfind(':');
        // The first and last colon must be the same one, so a bare ::1:8554, where the port could
        // not be told from the address, is refused.
        if (colon == std::string::npos || text.find(':') != colon) {
            why = "\"" + text + "\" is not ADDRESS:PORT (an IPv6 address goes in brackets: [::1]:PORT)";
            return false;
        }
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    if (host.empty()) {
        why = "\"" + text + "\" names no address (127.0.0.1 for this machine only, 0.0.0.0 for every interface)";
        return false;
    }
    // Only the form of a name is checked here, not whether it exists.
    for (char c : host) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '.' || c == '-' || c == ':' || c == '_';
        if (!allowed) {
            why = "\"" + host + "\" is not an address or a host name";
            return false;
        }
    }
    ListenAddress parsed;
    parsed.host = host;
    if (!parsePort(port, parsed.port)) {
        why = "\"" + port + "\" is not a port (1 to 65535)";
        return false;
    }
    // Assigned last, so a refused text leaves the caller's address as it was.
    address = parsed;
    return true;
}

bool Credentials::accepts(const std::string& user, const std::string& password) const {
    bool found = false;
    for (const auto& account : accounts) {
        // The single & evaluates both comparisons, where && would skip the password for an unknown
        // name and show in the timing. The loop likewise goes on after a match. A name listed
        // twice is accepted with either password.
        const bool match = sameSecret(account.first, user) & sameSecret(account.second, password);
        found = found || match;
    }
    return found;
}

bool loadCredentials(const std::string& path, Credentials& credentials, std::string& why) {
    why.clear();
    // O_NONBLOCK keeps open from waiting on a FIFO without a writer, and O_NOCTTY keeps a terminal
    // from becoming the controlling one; both kinds are then refused as not regular.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        why = "cannot open the credentials file " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    std::string text;
    std::ostringstream mode;
    // The checks use the open descriptor, not the path, so they hold for the very file that is
    // read even if the path is replaced meanwhile. The read comes last, after type, owner and mode
    // have passed.
    if (fstat(fd, &info) != 0) {
        why = "cannot look at the credentials file " + path + ": " + std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        why = "the credentials file " + path + " is not a regular file";
    } else if (info.st_uid != geteuid()) {
        why = "the credentials file " + path + " belongs to another account, which could change it: "
              "give a file of this account's own, with mode 600";
    } else if (info.st_mode & (S_IRWXG | S_IRWXO)) {
        // Mode 640, for example, has the group read bit set, so it is refused and shown in octal
        // as 640.
        mode << std::oct << (info.st_mode & 0777);
        why = "the credentials file " + path + " has mode " + mode.str() +
              ": other accounts can read or change the passwords it holds; chmod 600 " + path;
    } else if (info.st_size > largestCredentialsFile || !readWhole(fd, text)) {
        why = "cannot read the credentials file " + path + " (more than 64 KB, or a read error)";
    }
    // Every branch above falls through to here, so the descriptor is closed once whatever the
    // outcome.
    close(fd);
    if (!why.empty()) return false;

    // Accounts gather in a local value, so a bad line further down leaves the caller's credentials
    // unchanged.
    Credentials read;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        // The first colon separates: ann:a:b is user ann with password a:b, so a user name cannot
        // hold a colon.
        const size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) {
            why = "line " + std::to_string(number) + " of the credentials file " + path +
                  " is not USER:PASSWORD";
            return false;
        }
        // An empty password would let anybody who knows the name in.
        if (colon + 1 == line.size()) {
            why = "line " + std::to_string(number) + " of the credentials file " + path +
                  " gives " + line.substr(0, colon) + " an empty password: give one";
            return false;
        }
        read.add(line.substr(0, colon), line.substr(colon + 1));
    }
    if (read.empty()) {
        why = "the credentials file " + path + " holds no USER:PASSWORD line";
        return false;
    }
    credentials = read;
    return true;
}

ServiceOpening openingOf(const std::string& service, const std::string& addressText,
                         const std::string& credentialsPath) {
    ServiceOpening opening;
    std::string why;
    if (!parseListenAddress(addressText, opening.address, why)) {
        opening.refusal = service + ": not listening: " + why;
        return opening;
    }
    const std::string closed = service + ": not listening on " + opening.address.text() + ": ";
    // A named file must load even for a loopback address; a bad one keeps the service closed there
    // too.
    if (credentialsPath.empty()) {
        if (!opening.address.isLoopback())
            opening.refusal = closed + "an address other than loopback lets other machines in, and needs credentials: " +
                              credentialsAdvice();
    } else if (!loadCredentials(credentialsPath, opening.credentials, why)) {
        opening.refusal = closed + why;
    }
    opening.mayOpen = opening.refusal.empty();
    return opening;
}

std::vector<std::string> acceptedHostHeaders(const ListenAddress& address, int port) {
    if (address.isAnyAddress()) return {};
    ListenAddress bound = address;
    bound.port = port;
    std::vector<std::string> hosts{bound.text()};
    if (address.isLoopback()) {
        const std::string p = ":" + std::to_string(port);
        for (const char* name : {"localhost", "127.0.0.1", "[::1]"})
            if (name + p != hosts[0]) hosts.push_back(name + p);
    }
    return hosts;
}

bool hostHeaderAccepted(const char* host, const std::vector<std::string>& accepted) {
    // Tested before the null check, so a request without a Host header passes when every Host is
    // accepted.
    if (accepted.empty()) return true;
    if (!host) return false;
    for (const std::string& one : accepted)
        if (strcasecmp(host, one.c_str()) == 0) return true;
    return false;
}

bool sameOriginRequest(const char* origin, const char* fetchSite, const char* host) {
    if (origin) return host && strcasecmp(origin, (std::string("http://") + host).c_str()) == 0;
    if (fetchSite) return strcmp(fetchSite, "same-origin") == 0;
    return true;
}
