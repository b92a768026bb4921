#pragma once

// Shared futexes on words of a segment, so that waits cross processes. The
// kernel reads the word itself: where the page under it is gone (the file was
// cut short) these calls say so with EFAULT, where a load by the reader would
// raise SIGBUS. Any thread may call them.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace frameshare {

enum class WordWait { woken, timedOut, gone };
enum class WordIs { equal, different, gone };

void wakeAll(std::atomic<uint32_t>& word);
// Sleeps while the 32-bit word at `word` is `expected`, at most the time-out.
// Spurious returns (woken) happen.
WordWait waitWhile(const void* word, uint32_t expected, std::chrono::nanoseconds timeout);
// Compares the word with `expected` as one atomic read, without waiting.
WordIs wordIs(const void* word, uint32_t expected);

}  // namespace frameshare
