#include "core/WorkerThread.h"

namespace {

// Constant-initialised (std::mutex has a constexpr constructor), so it is usable before any
// dynamic initialiser runs and WorkerThreads may be created from static initialisers.
constinit std::mutex g_WorkerThreadLock;
constinit std::int32_t g_workerThreadCounter = 0;

std::int32_t NextWorkerThreadId() {
    std::lock_guard lock(g_WorkerThreadLock);
    return g_workerThreadCounter++;
}

} // namespace

struct WorkerThread::Shared {
    WorkerThreadParams params;
    std::atomic<std::thread::id> workerId{};
    std::atomic<bool> finished{false};
    std::atomic<std::uint32_t> exitCode{0};
};

WorkerThread::WorkerThread(WorkerThreadRoutine routine)
    : m_id(NextWorkerThreadId()), m_shared(std::make_shared<Shared>()) {
    m_shared->params.owner.store(this);
    // The thread holds its own reference to the block, so the block outlives this object
    // for as long as the routine may read it.
    m_thread = std::thread([shared = m_shared, routine] {
        shared->workerId.store(std::this_thread::get_id());
        const std::uint32_t result = routine(&shared->params);
        shared->exitCode.store(result);
        shared->finished.store(true);
    });
}

WorkerThread::~WorkerThread() {
    std::lock_guard lock(m_waitMutex);
    m_shared->params.owner.store(nullptr);
    if (m_thread.joinable()) {
        m_thread.detach(); // the thread keeps running; its owner stops it if it must
    }
}

bool WorkerThread::Wait() {
    if (m_shared->workerId.load() == std::this_thread::get_id()) {
        return false; // a thread cannot wait for itself
    }
    std::lock_guard lock(m_waitMutex);
    if (m_thread.joinable()) {
        m_thread.join();
    }
    return true;
}

bool WorkerThread::IsFinished() const { return m_shared->finished.load(); }

std::uint32_t WorkerThread::GetExitCode() const { return m_shared->exitCode.load(); }
