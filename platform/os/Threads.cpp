/*
 * Provides a millisecond sleep and an event made of a mutex, a condition variable and a flag.
 * Waiters block until the flag is set; with auto-reset, the one that gets through clears it under
 * the same lock.
 */
#include "platform/os/Threads.h"

#include <thread>

namespace os {

void Sleep(std::uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

Event::Event(bool manualReset, bool initiallySet)
    : m_manualReset(manualReset), m_set(initiallySet) {}

void Event::Set() {
    // Notify under the lock: a waiter may destroy the event as soon as it sees it set.
    std::lock_guard lock(m_mutex);
    m_set = true;
    if (m_manualReset) {
        m_cv.notify_all();
    } else {
        m_cv.notify_one();
    }
}

void Event::Reset() {
    std::lock_guard lock(m_mutex);
    m_set = false;
}

bool Event::IsSet() const {
    std::lock_guard lock(m_mutex);
    return m_set;
}

void Event::Wait() {
    std::unique_lock lock(m_mutex);
    // The predicate lets a Set made before the wait count, and ignores spurious wake-ups.
    m_cv.wait(lock, [this] { return m_set; });
    // The lock is still held, so one Set releases one waiter; several Sets before that merge into
    // one.
    if (!m_manualReset) {
        m_set = false;
    }
}

bool Event::WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    // On time-out the flag has the last word: an event set right at the deadline still counts as
    // signalled.
    if (!m_cv.wait_for(lock, timeout, [this] { return m_set; })) {
        return false;
    }
    if (!m_manualReset) {
        m_set = false;
    }
    return true;
}

} // namespace os
