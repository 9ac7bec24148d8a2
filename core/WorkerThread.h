#pragma once
// Every background thread of the program starts through WorkerThread: constructing one starts
// the routine at once with a parameter block that leads back to the object.
//
// Lifetime: the parameter block is shared between the object and the running thread and lives
// until both are done with it, so deleting a WorkerThread whose thread still runs is safe; the
// thread keeps running (detached), and its block's `owner` then reads nullptr. Owners that
// need the thread to end stop it with a flag of their own and Wait() for it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

class WorkerThread;

/// The block handed to the routine as its only argument.
struct WorkerThreadParams {
    std::int32_t reserved = 0;                 ///< always 0
    std::atomic<WorkerThread*> owner{nullptr}; ///< the wrapper; nullptr once it is deleted
};

/// The routine: one pointer argument (the WorkerThreadParams), a 32-bit result.
using WorkerThreadRoutine = std::uint32_t (*)(void* parameter);

class WorkerThread {
public:
    explicit WorkerThread(WorkerThreadRoutine routine);
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    /// 0 for the first WorkerThread of the process, then 1, 2, ...
    std::int32_t GetId() const { return m_id; }
    /// Blocks until the routine has returned (at once when it already has). False, without
    /// waiting, when called from the worker thread itself.
    bool Wait();
    /// True once the routine has returned.
    bool IsFinished() const;
    /// The routine's result, valid once IsFinished().
    std::uint32_t GetExitCode() const;

private:
    struct Shared;

    std::int32_t m_id;
    std::thread m_thread;
    std::shared_ptr<Shared> m_shared; ///< the parameter block and the routine's result
    std::mutex m_waitMutex;           ///< serialises Wait() and the destructor's detach
};
