// CVOTarWriteQueue: the second thread that fills extracted files.
#include "formats/tar_write_queue.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "formats/tar_header.h"
#include "platform/file_util.h"

namespace {

// A batch goes over at this many jobs or bytes; at most this many files
// wait open.
constexpr std::size_t kBatchJobs = 32;
constexpr std::uint64_t kBatchBytes = 1 << 20;
constexpr std::size_t kMaxPending = 64;
// Data is read this much at a time: many small entries in one read.
constexpr std::size_t kReadSize = 1 << 20;

}  // namespace

CVOTarWriteQueue::CVOTarWriteQueue(int archive) : m_archive(archive) {}

// Cancel comes first so that any job not yet written is closed unwritten. Wait then hands over the
// rest of the batch and waits until nothing is pending. Only after that is m_end set, so Run finds
// an empty queue and returns. The join happens only when a first Flush has started the thread.
CVOTarWriteQueue::~CVOTarWriteQueue() {
    Cancel();
    Wait();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_end = true;
    lock.unlock();
    m_work.notify_one();
    if (m_thread.joinable()) m_thread.join();
}

// m_batch and m_batchBytes are touched without the mutex; only the thread that calls Push, Wait
// and the destructor uses them. Example: 31 jobs of 1 KiB stay gathered here, while a single 2 MiB
// job goes over at once.
void CVOTarWriteQueue::Push(Job job) {
    m_batchBytes += job.length;
    m_batch.push_back(std::move(job));
    if (m_batch.size() < kBatchJobs && m_batchBytes < kBatchBytes) return;
    std::unique_lock<std::mutex> lock(m_mutex);
    Flush(lock);
    // This blocks the pushing thread until Run has finished enough jobs to bring m_pending down to
    // 64; Run notifies m_done after each list it takes.
    m_done.wait(lock, [this] { return m_pending <= kMaxPending; });
}

void CVOTarWriteQueue::Flush(std::unique_lock<std::mutex>& lock) {
    if (m_batch.empty()) return;
    // The thread starts lazily at the first non-empty hand-over, so a queue that never gets a job
    // never starts one.
    if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
    // Run waits on m_work only while m_queue is empty. When jobs are already queued, the thread
    // has not yet taken them and needs no wake-up. The notify is sent with the mutex released, so
    // the woken thread does not block on it at once.
    const bool wasIdle = m_queue.empty();
    m_pending += m_batch.size();
    // Swapping moves the whole batch without moving each job; m_batch then holds the old empty
    // vector, which clear() keeps empty.
    if (m_queue.empty()) {
        m_queue.swap(m_batch);
    } else {
        for (Job& j : m_batch) m_queue.push_back(std::move(j));
    }
    m_batch.clear();
    m_batchBytes = 0;
    if (wasIdle) {
        lock.unlock();
        m_work.notify_one();
        lock.lock();
    }
}

void CVOTarWriteQueue::Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    Flush(lock);
    // Without this Flush, a batch below both thresholds would never be handed over, and m_pending
    // would never reach zero for it.
    m_done.wait(lock, [this] { return m_pending == 0; });
}

void CVOTarWriteQueue::Cancel() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cancel = true;
}

bool CVOTarWriteQueue::Failed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failed;
}

int CVOTarWriteQueue::FailedErrno() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_errno;
}

std::vector<std::string> CVOTarWriteQueue::TakeUnfinished() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> out;
    out.swap(m_unfinished);
    return out;
}

// Each pass takes the whole queue at once and writes without the lock. Under the lock it checks
// m_cancel and m_failed before each job. A skipped job is closed unwritten and listed as
// unfinished, but it does not set m_failed or m_errno.
void CVOTarWriteQueue::Run() {
    // One reader for the thread's life: the data of consecutive entries is
    // read in large pieces and written straight from there.
    wytar::HeaderReadAhead in(kReadSize);
    std::vector<Job> jobs;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [this] { return m_end || !m_queue.empty(); });
        if (m_queue.empty()) return;
        jobs.swap(m_queue);
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            const Job& job = jobs[i];
            bool skip = m_cancel || m_failed;
            lock.unlock();
            bool ok = false;
            int err = 0;
            if (skip) {
                ::close(job.fd);
            } else {
                ok = Write(job, in);
                // errno is read right after Write, before the lock calls could change it.
                err = errno;
            }
            lock.lock();
            if (!ok) {
                if (!skip && !m_failed) {
                    m_failed = true;
                    m_errno = err;
                }
                m_unfinished.push_back(job.rel);
            }
            --m_pending;
        }
        jobs.clear();
        lock.unlock();
        m_done.notify_all();
        lock.lock();
    }
}

// View may return fewer bytes than asked when its buffer ends first, and the loop simply goes on
// from there. Cancellation is checked only between chunks, and only while data remains. Both
// access and modification times are set to job.mtime, and the futimens result is not checked.
bool CVOTarWriteQueue::Write(const Job& job, wytar::HeaderReadAhead& in) {
    bool ok = true;
    std::uint64_t at = job.offset, left = job.length;
    while (ok && left > 0) {
        const unsigned char* data = nullptr;
        long long r = in.View(m_archive, at, static_cast<std::size_t>(std::min<std::uint64_t>(left, kReadSize)), data);
        if (r <= 0) {
            if (r == 0) errno = EIO;  // the archive ended early
            ok = false;
            break;
        }
        ok = WY_WriteAll(job.fd, data, static_cast<std::size_t>(r));
        at += static_cast<std::uint64_t>(r);
        left -= static_cast<std::uint64_t>(r);
        if (ok && left > 0) {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_cancel) {
                errno = ECANCELED;
                ok = false;
            }
        }
    }
    // This is saved so that futimens or a successful close cannot overwrite the errno of the
    // failure.
    int saved = errno;
    if (ok) {
        // The time goes on through the open file: no second look-up of the
        // path, which could meanwhile lead elsewhere.
        struct timespec times[2];
        times[0].tv_sec = static_cast<time_t>(job.mtime);
        times[0].tv_nsec = 0;
        times[1] = times[0];
        ::futimens(job.fd, times);
    }
    if (::close(job.fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    errno = saved;
    return ok;
}
