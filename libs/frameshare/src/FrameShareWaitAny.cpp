// fs_wait_any: one sleep in the kernel on every reader's word (the frame
// signal in a local server's header page, a remote reader's own word), so a
// program waits on a whole rig without a thread per camera and without
// polling; only local servers' liveness is looked at every
// livenessInterval, since a server whose process died wakes nobody.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "FrameShareFutex.h"
#include "FrameShareLayout.h"
#include "ReaderState.h"
#include "frameshare.h"

using namespace frameshare;

static_assert(FS_WAIT_MAX == maxWatchedWords, "fs_wait_any waits on as many readers as the kernel does");

namespace {

// Where the kernel cannot sleep on several words at once, each word in turn
// is slept on this long: a reader then waits up to this much longer for
// each other reader's frame than it would have.
constexpr std::chrono::milliseconds fallbackSlice(1);
// The longest single sleep of a wait for ever on remote readers alone (it
// then looks again and sleeps on).
constexpr std::chrono::hours foreverSlice(1);

// Whether fs_read on a local reader would return at once; if not, `watch`
// is the word that changes when that may be so. The signal is read before
// the header, so that a publish after the look changes the word slept on.
bool localReady(fs_reader& reader, WordWatch& watch) {
    if (!reader.view.isOpen()) return true;  // fs_read: FS_ERROR_SERVER_GONE
    uint32_t signal = 0;
    if (reader.view.frameSignal(signal) != FS_OK) return true;
    const bool quiet = signal == reader.quietSignal;
    if (!quiet || std::chrono::steady_clock::now() - reader.ownerLooked >= livenessInterval) {
        Header h;
        if (reader.view.header(h) != FS_OK) return true;
        if ((!quiet && h.frameCount.load(std::memory_order_relaxed) > reader.lastRead) || serverGone(reader, h))
            return true;
        reader.quietSignal = signal;
    }
    watch = WordWatch{reader.view.signalWord(), signal, WordScope::shared};
    return false;
}

bool remoteReady(const fs_reader& reader, WordWatch& watch) {
    const uint32_t* word = reader.ops->signal(reader.remote);
    const uint32_t signal = __atomic_load_n(word, __ATOMIC_ACQUIRE);
    if (reader.ops->ready(reader.remote)) return true;
    watch = WordWatch{word, signal, WordScope::process};
    return false;
}

}  // namespace

extern "C" int fs_wait_any(fs_reader* const* readers, size_t count, int timeoutMs, int* ready) {
    if (!readers || count > FS_WAIT_MAX) return FS_ERROR_INVALID;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    bool kernelWaitsOnMany = true;
    size_t turn = 0;
    for (;;) {
        WordWatch watches[FS_WAIT_MAX];
        size_t watched = 0;
        int readyCount = 0;
        bool anyLocal = false;
        for (size_t i = 0; i < count; ++i) {
            if (ready) ready[i] = 0;
            fs_reader* reader = readers[i];
            if (!reader) continue;
            anyLocal = anyLocal || !reader->remote;
            const bool now = reader->remote ? remoteReady(*reader, watches[watched]) : localReady(*reader, watches[watched]);
            if (now) {
                if (ready) ready[i] = 1;
                ++readyCount;
            } else {
                ++watched;
            }
        }
        if (readyCount > 0) return readyCount;
        const auto now = Clock::now();
        if (timeoutMs == 0 || (timeoutMs > 0 && now >= deadline)) return FS_ERROR_TIMED_OUT;
        auto until = timeoutMs > 0 ? deadline : now + foreverSlice;
        if (anyLocal) until = std::min<Clock::time_point>(until, now + livenessInterval);
        if (watched == 0) {  // nothing but NULL entries: poll(2) sleeps out its time-out too
            std::this_thread::sleep_until(until);
            continue;
        }
        if (kernelWaitsOnMany) {
            switch (waitAnyWhile(watches, watched, until)) {
                case AnyWait::woken:
                case AnyWait::timedOut: continue;
                case AnyWait::unsupported: kernelWaitsOnMany = false; continue;
                case AnyWait::gone: break;  // a page cut away: the look above finds whose, if it can
            }
        }
        const WordWatch& one = watches[turn++ % watched];
        waitWhile(one.word, one.expected, std::min<Clock::duration>(until - Clock::now(), fallbackSlice), one.scope);
    }
}
