#pragma once
// Who may reach the program's network services (the RTSP server, the web
// page): where a service listens, and the accounts that may use it.
//
// The rule every service follows: an address on the loopback interface opens
// with nothing more, since only this machine's accounts reach it; any other
// address opens only with a credentials file, and without one the service
// stays closed and one line says why and what to do.
//
// Pure functions and values: any thread, no shared state.

#include <string>
#include <utility>
#include <vector>

struct ListenAddress {
    std::string host;  // as given: "127.0.0.1", "::1", "0.0.0.0", "localhost", "eyes.local", ...
    int port = 0;

    // 127.0.0.0/8, ::1, ::ffff:127.x.x.x or "localhost".
    bool isLoopback() const;
    // Every interface of the machine ("0.0.0.0" or "::").
    bool isAnyAddress() const;
    // "127.0.0.1:8554", "[::1]:8554".
    std::string text() const;
};

// "ADDRESS:PORT" or "[IPV6]:PORT", port 1 to 65535. False with `why` set.
bool parseListenAddress(const std::string& text, ListenAddress& address, std::string& why);

// Whether two secrets (passwords, session tokens) are equal, in time that
// depends only on their lengths, not on where they first differ.
bool sameSecret(const std::string& a, const std::string& b);

// The accounts of a credentials file: lines "USER:PASSWORD" (the password
// may hold colons; blank lines and lines starting with '#' are skipped).
class Credentials {
public:
    bool empty() const { return accounts.empty(); }
    // Compares every account in time that does not depend on where the
    // given name and password first differ from a stored one.
    bool accepts(const std::string& user, const std::string& password) const;
    const std::vector<std::pair<std::string, std::string>>& list() const { return accounts; }
    void add(std::string user, std::string password) { accounts.emplace_back(std::move(user), std::move(password)); }

private:
    std::vector<std::pair<std::string, std::string>> accounts;
};

// Reads a credentials file. Refused, with `why` saying what to do: a file
// that cannot be opened, that is not a regular file, that another account
// owns or that other accounts may read or change (it holds passwords: mode
// 600), a line without a colon or with an empty user name, or no account.
bool loadCredentials(const std::string& path, Credentials& credentials, std::string& why);

// The checks on an HTTP request's headers (the web page's, the RTSP
// server's tunnel), against DNS rebinding and other sites' pages:

// The Host header values a request may carry for a server listening on
// `address` at `port` (the port actually bound): the address as served and,
// on loopback, "localhost". Empty when any Host is accepted: an address of
// every interface, which has credentials to guard it instead.
std::vector<std::string> acceptedHostHeaders(const ListenAddress& address, int port);

// Whether a request's Host header (nullptr: absent) is one of `accepted`;
// every Host when `accepted` is empty. Compared without regard to case.
bool hostHeaderAccepted(const char* host, const std::vector<std::string>& accepted);

// Whether a request comes from the server's own origin: its Origin header,
// when sent, is "http://" + its Host; else its Sec-Fetch-Site, when sent,
// is "same-origin". A request with neither comes from a program, not a
// browser page (browsers send Origin on every POST and WebSocket upgrade),
// and is accepted.
bool sameOriginRequest(const char* origin, const char* fetchSite, const char* host);

// Whether a service ("RTSP", "HTTP") may open where it was asked to, with the
// credentials file given ("" when none): the one start-up every network
// service goes through. When it may not, `refusal` is the one line that says
// why it stays closed and what to do, "SERVICE: not listening ...".
struct ServiceOpening {
    bool mayOpen = false;
    ListenAddress address;    // when the address could be read
    Credentials credentials;  // loaded, when a file was given
    std::string refusal;
};
ServiceOpening openingOf(const std::string& service, const std::string& addressText, const std::string& credentialsPath);
