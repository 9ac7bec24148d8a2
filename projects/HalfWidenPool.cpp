#include "projects/HalfWidenPool.h"

#include <algorithm>
#include <map>
#include <thread>

#include "projects/FieldLoader3D.h"

namespace {

// A WorkerThread routine learns only its WorkerThread; this maps it to its pool. The pool holds
// the lock while it starts its threads, so a thread finds its entry once it gets the lock.
std::mutex g_mWidenThreads;
std::map<const WorkerThread*, HalfWidenPool*> g_widenThreads;

} // namespace

std::uint32_t HalfWidenThreadProc(void* pParameter) {
    HalfWidenPool* pool = nullptr;
    {
        auto* params = static_cast<WorkerThreadParams*>(pParameter);
        std::lock_guard<std::mutex> lock(g_mWidenThreads);
        const auto it = g_widenThreads.find(params->owner.load());
        pool = it == g_widenThreads.end() ? nullptr : it->second;
    }
    if (pool != nullptr) {
        pool->Run();
    }
    return 0;
}

int HalfWidenPool::DefaultThreadCount() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores <= 1 ? 0 : int(std::min(2u, cores - 1));
}

HalfWidenPool::HalfWidenPool(int threads) {
    m_ppBuffers.resize(kBuffers);
    for (int b = 0; b < kBuffers; ++b) {
        m_ppBuffers[std::size_t(b)].resize(kPiecePoints * 3);
        m_freeBuffers.push_back(b);
    }
    std::lock_guard<std::mutex> lock(g_mWidenThreads);
    for (int i = 0; i < std::max(threads, 1); ++i) {
        m_pThreads.push_back(std::make_unique<WorkerThread>(&HalfWidenThreadProc));
        g_widenThreads[m_pThreads.back().get()] = this;
    }
}

HalfWidenPool::~HalfWidenPool() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
    }
    m_cvWork.notify_all();
    for (auto& thread : m_pThreads) {
        thread->Wait();
    }
    std::lock_guard<std::mutex> lock(g_mWidenThreads);
    for (auto& thread : m_pThreads) {
        g_widenThreads.erase(thread.get());
    }
}

bool HalfWidenPool::WidenQueued(std::unique_lock<std::mutex>& lock) {
    if (m_queue.empty()) {
        return false;
    }
    const Piece piece = m_queue.front();
    m_queue.pop_front();
    lock.unlock();
    WidenHalf3Points(m_ppBuffers[std::size_t(piece.buffer)].data(), piece.out, piece.points);
    lock.lock();
    m_freeBuffers.push_back(piece.buffer);
    --m_nBusy;
    return true;
}

void HalfWidenPool::Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_cvWork.wait(lock, [this] { return m_bStop || !m_queue.empty(); });
        if (!WidenQueued(lock)) {
            return; // stopping, with nothing left to widen
        }
        m_cvFree.notify_one();
    }
}

bool HalfWidenPool::ReadAndWiden(std::FILE* f, std::size_t count, math::Float16* out) {
    std::lock_guard<std::mutex> call(m_callMutex);
    bool ok = true;
    for (std::size_t done = 0; ok && done < count;) {
        const std::size_t n = std::min(kPiecePoints, count - done);
        int buffer = 0;
        {
            // With every buffer taken the pool is behind the read: the caller widens a queued
            // piece itself rather than wait for one.
            std::unique_lock<std::mutex> lock(m_mutex);
            while (m_freeBuffers.empty()) {
                if (!WidenQueued(lock)) {
                    m_cvFree.wait(lock);
                }
            }
            buffer = m_freeBuffers.back();
            m_freeBuffers.pop_back();
        }
        // The buffer is this thread's until it is queued.
        std::vector<math::Float16>& data = m_ppBuffers[std::size_t(buffer)];
        ok = std::fread(data.data(), sizeof(math::Float16), n * 3, f) == n * 3;
        bool queued = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (ok && m_queue.empty()) {
                m_queue.push_back(Piece{buffer, n, out + 4 * done});
                ++m_nBusy;
                queued = true;
            }
        }
        if (queued) {
            m_cvWork.notify_one();
        } else if (ok) {
            // The pool's threads have not yet taken the last piece queued (on a loaded machine
            // they may not run at all): the caller widens this one itself while it is still in
            // its cache, so the call is never much slower than reading and widening alone.
            WidenHalf3Points(data.data(), out + 4 * done, n);
        }
        if (!queued) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_freeBuffers.push_back(buffer);
        }
        done += n;
    }
    // Every queued piece writes into `out`: none may outlive the call.
    std::unique_lock<std::mutex> lock(m_mutex);
    while (m_nBusy > 0) {
        if (!WidenQueued(lock)) {
            m_cvFree.wait(lock);
        }
    }
    return ok;
}
