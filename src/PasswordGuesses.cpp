/*
 * Keeps recent password failures as one queue of timestamps per peer and judges each peer by the
 * length of its queue. Address text passes through peerOf() first, so mayTry() and failed() reach
 * the same entry however an address is spelled. Both drop expired times before relying on a queue,
 * under the one mutex that guards the map. mayTry() records nothing itself, so the count grows
 * only when a caller reports a wrong password through failed().
 */
#include "PasswordGuesses.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstring>

uint64_t PasswordGuesses::nowNs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

std::string PasswordGuesses::peerOf(const std::string& address) {
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) != 1) return address;
    char text[INET6_ADDRSTRLEN] = {};
    if (IN6_IS_ADDR_V4MAPPED(&v6)) return inet_ntop(AF_INET, v6.s6_addr + 12, text, sizeof text) ? text : address;
    // Zeroing the last 8 of the 16 bytes leaves the upper 64 bits, so each host of one /64 gets
    // the same key.
    std::memset(v6.s6_addr + 8, 0, 8);
    if (!inet_ntop(AF_INET6, &v6, text, sizeof text)) return address;
    return std::string(text) + "/64";
}

// The caller must hold the mutex. A failure exactly windowNs old is already dropped.
void PasswordGuesses::forgetOld(std::deque<uint64_t>& failures, uint64_t now) const {
    while (!failures.empty() && now - failures.front() >= windowNs) failures.pop_front();
}

bool PasswordGuesses::mayTry(const std::string& peer, uint64_t now) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = failuresOf.find(peerOf(peer));
    if (it == failuresOf.end()) return true;
    forgetOld(it->second, now);
    if (it->second.empty()) {
        failuresOf.erase(it);
        return true;
    }
    // With 19 live failures a try is allowed; with 20 it is refused.
    return it->second.size() < maxFailuresPerPeer;
}

void PasswordGuesses::failed(const std::string& peer, uint64_t now) {
    std::lock_guard<std::mutex> lock(mutex);
    const std::string key = peerOf(peer);
    // A peer already in the table adds no entry, so it never pushes another one out.
    if (!failuresOf.count(key) && failuresOf.size() >= maxPeers) {
        // Those whose failures are all over first, else the one quiet longest.
        auto oldest = failuresOf.end();
        for (auto it = failuresOf.begin(); it != failuresOf.end();) {
            forgetOld(it->second, now);
            if (it->second.empty()) {
                // erase() returns the next entry, so this branch skips the increment below.
                it = failuresOf.erase(it);
                continue;
            }
            if (oldest == failuresOf.end() || it->second.back() < oldest->second.back()) oldest = it;
            ++it;
        }
        if (failuresOf.size() >= maxPeers && oldest != failuresOf.end()) failuresOf.erase(oldest);
    }
    std::deque<uint64_t>& failures = failuresOf[key];
    forgetOld(failures, now);
    failures.push_back(now);
    // Only the newest maxFailuresPerPeer matter to the rule.
    while (failures.size() > maxFailuresPerPeer) failures.pop_front();
}
