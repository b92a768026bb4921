#pragma once
// Wrong passwords, counted per peer across every service that asks for one
// (the web page and RTSP share one count), so that guessing is slow for a
// stranger and costs nobody else anything.
//
// A peer that gave maxFailuresPerPeer wrong passwords within windowNs is
// refused every password, right or wrong, until its oldest failure leaves the
// window; a refused try is not checked and not counted, and a right password
// is never a failure. Other peers are unaffected.
//
// Thread-safe: the web server's and the RTSP server's threads both call it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

class PasswordGuesses {
public:
    // A person mistypes a few times a minute; a script guessing at that pace
    // needs weeks for a short dictionary.
    static constexpr size_t maxFailuresPerPeer = 20;
    static constexpr uint64_t windowNs = 60ull * 1000 * 1000 * 1000;
    // The table is bounded: beyond this many peers the one that failed
    // longest ago is forgotten first.
    static constexpr size_t maxPeers = 4096;

    // Whether `peer` (an address as text) may try a password now.
    bool mayTry(const std::string& peer) { return mayTry(peer, nowNs()); }
    void failed(const std::string& peer) { failed(peer, nowNs()); }

    // The same on a clock of the caller's (tests).
    bool mayTry(const std::string& peer, uint64_t now);
    void failed(const std::string& peer, uint64_t now);

    // Who counts as one peer: an IPv4 address (an IPv4-mapped IPv6 one too),
    // or an IPv6 address's /64, which one host or one home network holds
    // whole. Anything else is taken as it is.
    static std::string peerOf(const std::string& address);

    size_t peersCounted() {
        std::lock_guard<std::mutex> lock(mutex);
        return failuresOf.size();
    }

private:
    static uint64_t nowNs();
    void forgetOld(std::deque<uint64_t>& failures, uint64_t now) const;

    std::mutex mutex;
    std::map<std::string, std::deque<uint64_t>> failuresOf;
};
