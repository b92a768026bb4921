#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ofxOscMessage.h"
#include "ofxOscRateLimitedCount.h"

// Receives OSC over UDP on its own thread and queues every message, bundles
// unpacked, in arrival order. A datagram is queued whole or not at all. The owner takes messages from the queue on its
// own thread. A port that cannot be bound is logged under "ofxOscReceiver"
// and leaves the receiver idle: it then simply never has messages.
class ofxOscReceiver {
public:
    // A datagram that would take the queue beyond this many waiting messages
    // is dropped whole and its messages counted, so a peer that floods us while
    // nobody empties the queue cannot exhaust memory.
    static constexpr std::size_t maxWaitingMessages = 4096;

    ofxOscReceiver();
    ~ofxOscReceiver();
    ofxOscReceiver(const ofxOscReceiver&) = delete;
    ofxOscReceiver& operator=(const ofxOscReceiver&) = delete;

    // Listens on the UDP port (0: any free port, see getPort) on every IPv4
    // interface, and logs the notice "listening on UDP port N"; allowReuse
    // lets other sockets share the port. Setting up again stops the previous
    // listener first. False when the port cannot be bound.
    bool setup(int port, bool allowReuse = true) { return setup(port, allowReuse, ""); }
    // The same on one numeric address ("127.0.0.1", "192.168.1.20", "::1",
    // or "localhost");
    // "" is every IPv4 interface. False, with the error logged, when the
    // address is not one or cannot be bound.
    bool setup(int port, bool allowReuse, const std::string& address);
    // Called on the receiving thread after each datagram whose messages were
    // queued, so the owner can wake up to take them. Set it before setup().
    void setArrivalListener(std::function<void()> listener) { arrivalListener = std::move(listener); }
    bool isListening() const { return listening; }
    // The port actually bound, or 0 when not listening.
    int getPort() const { return boundPort; }

    bool hasWaitingMessages();
    // Removes the oldest waiting message and copies it out; false when none waits.
    bool getNextMessage(ofxOscMessage& message);
    bool getNextMessage(ofxOscMessage* message) { return message && getNextMessage(*message); }
    // Replaces `messages` with what is left of the oldest waiting datagram
    // (all of it unless getNextMessage took some); false when none waits.
    bool getNextDatagram(std::vector<ofxOscMessage>& messages);
    std::size_t getWaitingCount();

    // Counters since construction: messages queued, messages dropped because
    // the queue was full, datagrams dropped because they were not OSC.
    uint64_t getReceivedCount() const { return received.load(); }
    uint64_t getDroppedCount() const { return dropped.total(); }
    uint64_t getMalformedCount() const { return malformed.total(); }

private:
    void stop();
    void receiveLoop();
    void handleDatagram(const char* data, std::size_t size);

    int socketFd = -1;
    int wakeFd = -1;  // an eventfd: written once to make the thread leave its wait
    int boundPort = 0;
    bool listening = false;
    std::thread thread;
    std::function<void()> arrivalListener;

    std::mutex queueMutex;
    struct Waiting {
        ofxOscMessage message;
        bool endsDatagram;
    };
    std::deque<Waiting> queue;
    std::atomic<uint64_t> received{0};
    ofxOscRateLimitedCount dropped;
    ofxOscRateLimitedCount malformed;
};
