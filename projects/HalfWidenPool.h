#pragma once
// A few threads that widen three-component half-float points to four (w = |(x, y, z)|) while
// the calling thread reads the next piece of the file: the read and the widening overlap, so a
// frame streams at the speed of the read rather than at read plus widening.
//
// The caller reads a piece into one of a small ring of buffers and queues it; a pool thread
// widens it into the destination and frees the buffer. When every buffer is queued or being
// widened, and at the end, the caller widens queued pieces itself and otherwise waits (on a
// condition variable, never spinning). The buffers are small (kBuffers x kPiecePoints x 6
// bytes, 768 KiB in all) and allocated once with the pool.
//
// Threads: ReadAndWiden may be called from any thread; calls are serialised. The pool threads
// start with the pool (through WorkerThread) and stop with it.
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "core/WorkerThread.h"
#include "platform/math/Math.h"

class HalfWidenPool {
public:
    /// Points per piece (a multiple of the eight the vector widening takes at a time).
    static constexpr std::size_t kPiecePoints = 16 * 1024;
    static constexpr int kBuffers = 8;

    /// Starts `threads` widening threads (at least one).
    explicit HalfWidenPool(int threads);
    ~HalfWidenPool();
    HalfWidenPool(const HalfWidenPool&) = delete;
    HalfWidenPool& operator=(const HalfWidenPool&) = delete;

    /// Reads `count` points of three halves from the current position of `f` and writes them
    /// to `out` as four halves each, bit for bit as the one-thread widening. False on a short
    /// read; the points before the failing piece are written, the rest of `out` is unspecified.
    bool ReadAndWiden(std::FILE* f, std::size_t count, math::Float16* out);

    int GetThreadCount() const { return int(m_pThreads.size()); }

    /// The number of widening threads worth starting on this machine (0 on one core: the read
    /// and the widening could not overlap there).
    static int DefaultThreadCount();

private:
    struct Piece {
        int buffer = 0;
        std::size_t points = 0;
        math::Float16* out = nullptr;
    };

    friend std::uint32_t HalfWidenThreadProc(void* pParameter);
    void Run();
    /// Widens the oldest queued piece with `lock` released meanwhile; false when none is queued.
    bool WidenQueued(std::unique_lock<std::mutex>& lock);

    std::mutex m_callMutex; ///< one ReadAndWiden at a time
    std::mutex m_mutex;     ///< guards everything below
    std::condition_variable m_cvWork; ///< pool threads: a piece was queued or the pool stops
    std::condition_variable m_cvFree; ///< caller: a piece was finished
    std::deque<Piece> m_queue;
    std::vector<int> m_freeBuffers;
    int m_nBusy = 0; ///< pieces queued or being widened
    bool m_bStop = false;
    std::vector<std::vector<math::Float16>> m_ppBuffers;
    std::vector<std::unique_ptr<WorkerThread>> m_pThreads;
};
