#pragma once
// Threads and locks on the standard library. The original's critical sections are re-entrant
// (the owning thread may enter again), so CriticalSection is a recursive mutex; Event replaces
// suspending and resuming a thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace os {

using CriticalSection = std::recursive_mutex;
/// Holds a CriticalSection for a scope.
using CriticalSectionLock = std::lock_guard<std::recursive_mutex>;

/// Blocks the calling thread.
void Sleep(std::uint32_t milliseconds);

/// A signal a thread can wait for. Manual-reset events stay set until Reset(); auto-reset
/// events release one waiter and clear themselves.
class Event {
public:
    explicit Event(bool manualReset = true, bool initiallySet = false);
    void Set();
    void Reset();
    bool IsSet() const;
    void Wait();
    /// False on time-out.
    bool WaitFor(std::chrono::milliseconds timeout);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_manualReset;
    bool m_set;
};

} // namespace os
