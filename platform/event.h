// Auto-reset event: the archive's idle event and the only lock between a
// front end and an archive's worker thread.  Set() lets exactly one waiter
// through (or the next one to arrive) and resets itself as that waiter leaves.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

class CWYAutoResetEvent {
public:
    explicit CWYAutoResetEvent(bool initiallySet) : m_set(initiallySet) {}
    CWYAutoResetEvent(const CWYAutoResetEvent&) = delete;
    CWYAutoResetEvent& operator=(const CWYAutoResetEvent&) = delete;

    void Set() {
        { std::lock_guard lock(m_mutex); m_set = true; }
        m_cond.notify_one();
    }
    // Blocks until set, then takes (resets) the event.
    void Wait() {
        std::unique_lock lock(m_mutex);
        m_cond.wait(lock, [this] { return m_set; });
        m_set = false;
    }
    // Waits at most `ms`; true when the event was taken.
    bool WaitFor(unsigned ms) {
        std::unique_lock lock(m_mutex);
        if (!m_cond.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_set; }))
            return false;
        m_set = false;
        return true;
    }
    // True when set; does not take it.
    bool IsSet() const { std::lock_guard lock(m_mutex); return m_set; }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_set;
};
