#include "FrameShareFutex.h"

#include <cerrno>
#include <climits>
#include <ctime>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

// Older headers lack it; its number is one on every architecture (asm-generic).
#ifndef SYS_futex_waitv
#define SYS_futex_waitv 449
#endif

namespace frameshare {

static_assert(maxWatchedWords == FUTEX_WAITV_MAX, "one futex_waitv call holds every watched word");

namespace {
long futex(const void* word, int operation, uint32_t value, const timespec* timeout, const void* word2,
           uint32_t value3) {
    return syscall(SYS_futex, word, operation, value, timeout, word2, value3);
}

int scoped(int operation, WordScope scope) {
    return scope == WordScope::process ? operation | FUTEX_PRIVATE_FLAG : operation;
}
}  // namespace

void wakeAll(std::atomic<uint32_t>& word, WordScope scope) {
    futex(&word, scoped(FUTEX_WAKE, scope), INT_MAX, nullptr, nullptr, 0);
}

WordWait waitWhile(const void* word, uint32_t expected, std::chrono::nanoseconds timeout, WordScope scope) {
    if (timeout.count() <= 0) return WordWait::timedOut;
    timespec relative;
    relative.tv_sec = static_cast<time_t>(timeout.count() / 1000000000);
    relative.tv_nsec = static_cast<long>(timeout.count() % 1000000000);
    if (futex(word, scoped(FUTEX_WAIT, scope), expected, &relative, nullptr, 0) == 0) return WordWait::woken;
    if (errno == EFAULT) return WordWait::gone;
    return errno == ETIMEDOUT ? WordWait::timedOut : WordWait::woken;  // EAGAIN, EINTR: look again
}

// FUTEX_CMP_REQUEUE moving no waiter is the kernel's compare of the word
// alone: 0 when equal, EAGAIN when not, EFAULT when its page is gone. Unlike
// FUTEX_WAIT with a zero time-out it never sleeps (that sleeps out the
// thread's timer slack, some 50 us).
WordIs wordIs(const void* word, uint32_t expected) {
    for (;;) {
        const long woken = futex(word, FUTEX_CMP_REQUEUE, 0, nullptr, word, expected);
        if (woken >= 0) return WordIs::equal;
        if (errno == EAGAIN) return WordIs::different;
        if (errno != EINTR) return WordIs::gone;
    }
}

AnyWait waitAnyWhile(const WordWatch* watches, std::size_t count, std::chrono::steady_clock::time_point deadline) {
    if (count == 0 || count > maxWatchedWords) return AnyWait::unsupported;
    futex_waitv waiters[maxWatchedWords] = {};
    for (std::size_t i = 0; i < count; ++i) {
        waiters[i].val = watches[i].expected;
        waiters[i].uaddr = reinterpret_cast<uintptr_t>(watches[i].word);
        waiters[i].flags = FUTEX_32 | (watches[i].scope == WordScope::process ? FUTEX_PRIVATE_FLAG : 0);
    }
    // The steady clock is CLOCK_MONOTONIC, the clock futex_waitv is told to use.
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    if (since <= 0) return AnyWait::timedOut;
    timespec until;
    until.tv_sec = static_cast<time_t>(since / 1000000000);
    until.tv_nsec = static_cast<long>(since % 1000000000);
    if (syscall(SYS_futex_waitv, waiters, static_cast<unsigned>(count), 0u, &until, CLOCK_MONOTONIC) >= 0)
        return AnyWait::woken;
    switch (errno) {
        case ETIMEDOUT: return AnyWait::timedOut;
        case EFAULT: return AnyWait::gone;
        case ENOSYS: return AnyWait::unsupported;
        default: return AnyWait::woken;  // EAGAIN (a word differs), EINTR: look again
    }
}

}  // namespace frameshare
