// CVOTarWriteQueue: fills extracted files on a second thread.
//
// The extraction thread makes each file (the overwrite question, the checks,
// the creation through the no-follow output stay with it) and hands the open
// descriptor over; this queue's thread copies the entry's data from the
// archive into it, sets its time and closes it.  On two cores, making files
// and filling them overlap.  Jobs go over in batches, so that the threads
// seldom wake each other, and the number of open files waiting is bounded.
//
// The first failure (a write refused, a disk full) stops the writing: the
// jobs after it are closed unwritten.  Whoever drains the queue learns which
// files are not whole and removes them; messages are its business too, on
// its own thread.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wytar { class HeaderReadAhead; }

class CVOTarWriteQueue {
public:
    struct Job {
        int fd = -1;               // the new file, open for writing; the queue closes it
        std::string rel;           // its name below the destination
        std::uint64_t offset = 0;  // the entry's data in the archive
        std::uint64_t length = 0;
        std::int64_t mtime = 0;
    };

    // `archive`: the archive, open for reading (pread only), for as long as
    // the queue lives.
    explicit CVOTarWriteQueue(int archive);
    ~CVOTarWriteQueue();  // Cancel() and Wait()
    CVOTarWriteQueue(const CVOTarWriteQueue&) = delete;
    CVOTarWriteQueue& operator=(const CVOTarWriteQueue&) = delete;

    // Takes `job` (and its descriptor); waits while too many are queued.
    void Push(Job job);
    // Waits until every job handed over is done.
    void Wait();
    // Jobs not yet written are closed as they are (after Wait(), they are
    // among the unfinished files).
    void Cancel();
    // Whether a job failed; its errno.
    bool Failed() const;
    int FailedErrno() const;
    // The files that are not whole (failed, cancelled, or after a failure),
    // since the last call; meaningful after Wait().
    std::vector<std::string> TakeUnfinished();

private:
    void Flush(std::unique_lock<std::mutex>& lock);
    void Run();
    // Copies, times and closes one job's file; false with errno.
    bool Write(const Job& job, wytar::HeaderReadAhead& in);

    const int m_archive;
    std::vector<Job> m_batch;  // gathered by the extraction thread, not yet handed over
    std::uint64_t m_batchBytes = 0;

    mutable std::mutex m_mutex;
    std::condition_variable m_work;  // jobs handed over, or the end
    std::condition_variable m_done;  // jobs finished
    std::vector<Job> m_queue;
    std::size_t m_pending = 0;  // handed over and not finished
    bool m_cancel = false, m_failed = false, m_end = false;
    int m_errno = 0;
    std::vector<std::string> m_unfinished;
    std::thread m_thread;
};
