/*
 * Draws advance one shared atomic state by compare-and-swap, so concurrent callers take successive
 * steps of a single sequence. Relaxed ordering is enough because the state guards no other data.
 */
#include "platform/os/Rand.h"

#include <atomic>
#include <cstdint>

namespace os {

namespace {
constinit std::atomic<std::uint32_t> g_randState{1};
}

int rand() {
    std::uint32_t state = g_randState.load(std::memory_order_relaxed);
    std::uint32_t next;
    do {
        // Unsigned arithmetic wraps modulo 2^32. From state 1 the next state is 2745024, and
        // 2745024 >> 16 gives 41.
        next = state * 214013u + 2531011u;
    } while (!g_randState.compare_exchange_weak(state, next, std::memory_order_relaxed));
    return static_cast<int>((next >> 16) & 0x7FFFu);
}

void RandFill(int* pOut, std::size_t n) {
    std::uint32_t state = g_randState.load(std::memory_order_relaxed);
    for (;;) {
        std::uint32_t next = state;
        for (std::size_t i = 0; i < n; ++i) {
            next = next * 214013u + 2531011u;
            pOut[i] = static_cast<int>((next >> 16) & 0x7FFFu);
        }
        // A failed exchange reloads `state`, and the whole batch is computed again over the values
        // already written.
        if (g_randState.compare_exchange_weak(state, next, std::memory_order_relaxed)) {
            return;
        }
    }
}

void srand(unsigned seed) { g_randState.store(seed, std::memory_order_relaxed); }

} // namespace os
