#include "FrameShareFutex.h"

#include <cerrno>
#include <climits>
#include <ctime>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace frameshare {

namespace {
long futex(const void* word, int operation, uint32_t value, const timespec* timeout, const void* word2,
           uint32_t value3) {
    return syscall(SYS_futex, word, operation, value, timeout, word2, value3);
}
}  // namespace

void wakeAll(std::atomic<uint32_t>& word) { futex(&word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0); }

WordWait waitWhile(const void* word, uint32_t expected, std::chrono::nanoseconds timeout) {
    if (timeout.count() <= 0) return WordWait::timedOut;
    timespec relative;
    relative.tv_sec = static_cast<time_t>(timeout.count() / 1000000000);
    relative.tv_nsec = static_cast<long>(timeout.count() % 1000000000);
    if (futex(word, FUTEX_WAIT, expected, &relative, nullptr, 0) == 0) return WordWait::woken;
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

}  // namespace frameshare
