#pragma once

// Futexes on 32-bit words: shared ones on words of a segment, so that waits
// cross processes, and private ones on words of this process. The kernel
// reads the word itself: where the page under it is gone (the file was cut
// short) these calls say so with EFAULT, where a load by the reader would
// raise SIGBUS. Any thread may call them.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace frameshare {

enum class WordWait { woken, timedOut, gone };
enum class WordIs { equal, different, gone };
// Who may change a word: any process that maps it, or this process alone.
enum class WordScope { shared, process };

void wakeAll(std::atomic<uint32_t>& word, WordScope scope = WordScope::shared);
// Sleeps while the 32-bit word at `word` is `expected`, at most the time-out.
// Spurious returns (woken) happen.
WordWait waitWhile(const void* word, uint32_t expected, std::chrono::nanoseconds timeout,
                   WordScope scope = WordScope::shared);
// Compares the word with `expected` as one atomic read, without waiting.
WordIs wordIs(const void* word, uint32_t expected);

// One word of several to sleep on, and the value it had when last looked at.
struct WordWatch {
    const void* word;
    uint32_t expected;
    WordScope scope;
};
// The most words one waitAnyWhile sleeps on (the kernel's FUTEX_WAITV_MAX).
constexpr std::size_t maxWatchedWords = 128;

enum class AnyWait { woken, timedOut, gone, unsupported };
// Sleeps while every watched word holds its expected value, until `deadline`
// (futex_waitv(2), one sleep on all of them). woken: a word differs or was
// woken (spurious returns happen); gone: a word's page is gone; unsupported:
// the kernel has no futex_waitv (before Linux 5.16; some emulators).
AnyWait waitAnyWhile(const WordWatch* watches, std::size_t count, std::chrono::steady_clock::time_point deadline);

}  // namespace frameshare
