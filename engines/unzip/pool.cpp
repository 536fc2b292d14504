// Entries extracted on worker threads, reported in order.
//
// Extracting many files is mostly waiting for the kernel (creating, writing,
// closing) and, for large entries, inflating: both go twice as fast on two
// cores when independent entries are worked on side by side.  The shape is
// a queue of slots in entry order:
//
//   calling thread                        workers (one per core, at most 4)
//   ------------------------------------  -----------------------------------
//   local header, output path, overwrite
//   question, read-ahead of small data
//   Submit: a slot at the tail      --->  take the oldest slot not taken,
//                                         create the file, decode, close,
//                                         mark the slot done
//   Report the head slot when done: its
//   messages, its counts; pop it
//
// Only the calling thread talks to the callback, and it reports a slot only
// after every slot before it, so messages come in the order and with the
// counts a run alone would give; while it waits for a long entry it sends
// that entry's progress every 50 ms, which is also where a stop (answer
// 255) is heard.  A skipped entry between two handed over is a slot that
// only counts.  The queue holds at most 64 slots and 16 MiB read ahead.
//
// Tiny entries take a few microseconds of work each, so waking a thread per
// entry would cost as much as the work: the calling thread reports whatever
// is done as it goes, and when the queue is full it sleeps until half of it
// is done (one wake-up for 32 entries); workers are woken when 4 entries
// wait for them, or a large one, or before the calling thread sleeps.
//
// A worker never replaces what was at its path before: when the file
// exists it waits until its slot is the head, so an entry is overwritten
// only when everything before it has been reported, as alone.  On a stop,
// files of slots not yet reported are deleted (as the file being written
// is by a run alone), which only ever removes files this run made.  Two
// entries of one path, or a file and a folder of another entry's path, are
// never in the queue together (Conflicts): the later one waits.
//
// A small deflated entry whose data are read ahead is inflated in one call
// by libdeflate (faster than zlib's stream for whole buffers); whatever it
// does not take as good goes through the usual decoder, which then finds
// and reports the fault as alone.
//
// One large deflated entry cannot be split (the stream has one beginning);
// several large entries fill the cores.  The stub's copy of the engine
// works alone (pool_serial.cpp).
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <optional>
#include <thread>

#include "engines/unzip/unzip_internal.h"

namespace wyunzip {

namespace {


constexpr std::size_t kMaxSlots = 64;
constexpr std::uint64_t kMaxReadAhead = 16u << 20;
constexpr std::size_t kWakeBatch = 4;
constexpr unsigned kMaxWorkers = 4;
constexpr auto kProgressTick = std::chrono::milliseconds(50);
// Below these a run alone is as fast: starting threads costs more than it saves.
constexpr std::uint64_t kMinEntries = 32;
constexpr std::uint64_t kMinBytes = 4u << 20;
// The largest entry inflated in one call.
constexpr std::uint64_t kOneCall = 1u << 20;

struct Slot {
    PoolJob job;
    std::size_t readAhead = 0;   // bytes of job.data counted against the limit
    bool countOnly = false;      // a skipped entry: its counts only
    std::uint64_t packed = 0;
    int processed = 0;
    // Set by the worker before `done`.
    std::atomic<bool> created{false};  // the file is made (deleted on a stop unless kept)
    std::atomic<std::uint64_t> written{0};
    std::atomic<std::uint64_t> pulled{0};
    int createError = 0;
    int problem = 0;
    bool writeFailed = false;
    bool mismatch = false;
    std::exception_ptr error;
    std::atomic<bool> done{false};
    // The calling thread's: what it has sent about the entry, and whether
    // the file stays whatever happens next.
    bool started = false;
    std::uint64_t shown = 0;
    std::uint64_t base = 0;  // the run's packed bytes read before the entry
    bool kept = false;
};

// What a worker keeps from one entry to the next.
struct WorkerState {
    ArchiveFile archive;  // its own descriptor, opened when first needed
    libdeflate_decompressor* inflater = nullptr;
    std::vector<unsigned char> inflated;
    ~WorkerState() {
        if (inflater) libdeflate_free_decompressor(inflater);
    }
};

// The worker's end of an entry: the file, with the counts the calling thread
// shows as progress; a stop ends the decoding at the next block.
class WorkerOutput : public EntryOutput {
public:
    WorkerOutput(Slot& slot, OutputFile& file, const EntryInput& in, const std::atomic<bool>& stop)
        : EntryOutput(slot.job.entry.size), m_slot(slot), m_file(file), m_in(in), m_stop(stop) {}

protected:
    void Put(const unsigned char* data, std::size_t n) override {
        if (m_stop.load(std::memory_order_relaxed)) throw RunStop{kFatalAbort};
        m_file.Write(data, n);
        if (m_file.Failed()) throw RunStop{kFatalWrite};
    }
    void Progress() override {
        m_slot.written.store(m_written, std::memory_order_relaxed);
        m_slot.pulled.store(m_in.Pulled(), std::memory_order_relaxed);
    }

private:
    Slot& m_slot;
    OutputFile& m_file;
    const EntryInput& m_in;
    const std::atomic<bool>& m_stop;
};

// A small deflated entry read ahead, inflated at once into `out`; false
// (nothing written) when libdeflate cannot or will not take it as it is.
bool InflateInOneCall(WorkerState& state, const PoolJob& job, EntryOutput& out) {
    const Entry& e = job.entry;
    if (!job.readAhead || e.method != 8 || e.size == 0 || e.size > kOneCall || job.growLimit != 0) return false;
    if (!state.inflater && !(state.inflater = libdeflate_alloc_decompressor())) return false;
    state.inflated.resize(static_cast<std::size_t>(e.size));
    std::size_t produced = 0;
    if (libdeflate_deflate_decompress(state.inflater, job.data.data(), job.data.size(), state.inflated.data(),
                                      state.inflated.size(), &produced) != LIBDEFLATE_SUCCESS)
        return false;
    out.Write(state.inflated.data(), produced);
    return true;
}

class ThreadPool final : public EntryPool {
public:
    explicit ThreadPool(unsigned workers) : m_wanted(workers) {}
    ~ThreadPool() override;

    bool Pending() const override { return !m_slots.empty(); }
    bool Conflicts(const std::string& path) const override;
    void Submit(PoolJob job) override;
    void Count(std::uint64_t packed, int processed) override;
    void Drain() override { ReportUntil(0); }
    bool MetExisting() const override { return m_metExisting.load(std::memory_order_relaxed); }

private:
    void Start();
    void Wake();
    void WorkerMain();
    void Work(Slot& s, WorkerState& state);
    void Run(Slot& s, WorkerState& state);
    // Reports slots in order until at most `keep` are left, waiting as needed.
    void ReportUntil(std::size_t keep);
    // Sleeps until `s` is done, sending the head's progress on every tick.
    void WaitFor(Slot& s);
    void SendHeadProgress();
    void ReportHead();
    void Pop();

    const unsigned m_wanted;
    std::vector<std::thread> m_threads;
    bool m_started = false;
    // Calling thread only.
    std::deque<std::unique_ptr<Slot>> m_slots;
    std::uint64_t m_readAhead = 0;
    std::unique_ptr<WorkerState> m_alone;  // when no thread could start
    // Shared, under m_lock.
    std::mutex m_lock;
    std::condition_variable m_work;   // slots to take, or the stop
    std::condition_variable m_done;   // the slot waited for is done
    std::condition_variable m_turn;   // the head moved on
    std::deque<Slot*> m_queued;
    std::atomic<Slot*> m_waitingFor{nullptr};
    std::uint64_t m_head = 0;         // index of the slot reported next
    int m_turnWaiters = 0;            // workers waiting for their slot to be the head
    std::atomic<bool> m_metExisting{false};  // a file was at an entry's path
    std::atomic<bool> m_stop{false};
};

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
    }
    m_work.notify_all();
    m_turn.notify_all();
    for (std::thread& t : m_threads) t.join();
    // A stop: what was made for entries not reported goes.
    for (const auto& s : m_slots)
        if (s->created && !s->kept) ::unlink(s->job.path.c_str());
}

bool ThreadPool::Conflicts(const std::string& path) const {
    auto below = [](const std::string& inner, const std::string& outer) {
        return inner.size() > outer.size() && inner[outer.size()] == '/' &&
               inner.compare(0, outer.size(), outer) == 0;
    };
    for (const auto& s : m_slots) {
        if (s->countOnly) continue;
        const std::string& p = s->job.path;
        if (p == path || below(path, p) || below(p, path)) return true;
    }
    return false;
}

void ThreadPool::Start() {
    m_started = true;
    try {
        for (unsigned i = 0; i < m_wanted; ++i) m_threads.emplace_back([this] { WorkerMain(); });
    } catch (const std::system_error&) {
        // Fewer threads than wanted (none: the calling thread does the work).
    }
}

void ThreadPool::Wake() {
    bool any;
    {
        std::lock_guard lock(m_lock);
        any = !m_queued.empty();
    }
    if (any) m_work.notify_all();
}

void ThreadPool::Submit(PoolJob job) {
    // What is done goes out as it comes; a full queue first gets half empty.
    while (!m_slots.empty() && m_slots.front()->done.load(std::memory_order_acquire)) ReportHead();
    if (m_slots.size() >= kMaxSlots) ReportUntil(kMaxSlots / 2);
    while (m_readAhead > kMaxReadAhead) ReportUntil(m_slots.size() / 2);
    if (!m_started) Start();
    // Without workers the calling thread does the work, each entry reported
    // before the next (an entry in its turn never waits).
    if (m_threads.empty()) Drain();
    auto slot = std::make_unique<Slot>();
    slot->job = std::move(job);
    slot->readAhead = slot->job.data.size();
    Slot* s = slot.get();
    const bool first = m_slots.empty();
    m_slots.push_back(std::move(slot));
    m_readAhead += s->readAhead;
    if (m_threads.empty()) {
        m_head = s->job.index;
        if (!m_alone) m_alone = std::make_unique<WorkerState>();
        Run(*s, *m_alone);
        return;
    }
    std::size_t waiting;
    {
        std::lock_guard lock(m_lock);
        if (first) m_head = s->job.index;
        m_queued.push_back(s);
        waiting = m_queued.size();
    }
    if (waiting >= kWakeBatch || !s->job.readAhead) m_work.notify_all();
}

void ThreadPool::Count(std::uint64_t packed, int processed) {
    auto slot = std::make_unique<Slot>();
    slot->countOnly = true;
    slot->packed = packed;
    slot->processed = processed;
    slot->job.index = g_run->current;
    slot->done = true;
    m_slots.push_back(std::move(slot));
}

void ThreadPool::WorkerMain() {
    WorkerState state;
    for (;;) {
        Slot* s;
        {
            std::unique_lock lock(m_lock);
            m_work.wait(lock, [&] { return m_stop || !m_queued.empty(); });
            if (m_stop) return;
            s = m_queued.front();
            m_queued.pop_front();
        }
        Run(*s, state);
    }
}

void ThreadPool::Run(Slot& s, WorkerState& state) {
    try {
        Work(s, state);
    } catch (const RunStop&) {
        // Stopped, or the file could not be written (writeFailed tells).
    } catch (...) {
        s.error = std::current_exception();  // raised again where it is reported
    }
    // Without the lock: the calling thread names the slot it sleeps for
    // before it looks at `done` (both sequentially consistent), so either
    // it sees the slot done or this sees it waiting and wakes it.
    s.done.store(true);
    bool wake = m_waitingFor.load() == &s;
    if (!wake && m_waitingFor.load() != nullptr) {
        // A worker waiting for its turn needs the head reported now, not
        // when the calling thread's slot is done.
        std::lock_guard lock(m_lock);
        wake = m_turnWaiters > 0 && m_head == s.job.index;
    }
    if (wake) {
        { std::lock_guard lock(m_lock); }
        m_done.notify_one();
    }
}

void ThreadPool::Work(Slot& s, WorkerState& state) {
    ArchiveFile& archive = state.archive;
    const PoolJob& job = s.job;
    OutputFile file;
    file.SetQuiet();
    int err = file.Create(g_options.destination, job.path, job.entry, g_options.attributeMask, false);
    if (err == EEXIST) {
        // Something is there already: replaced only in its turn.
        m_metExisting.store(true, std::memory_order_relaxed);
        {
            std::unique_lock lock(m_lock);
            if (m_head != job.index) {
                // The head may be done already, with the calling thread
                // asleep for a later slot: it is woken to report it.
                ++m_turnWaiters;
                m_done.notify_one();
                m_turn.wait(lock, [&] { return m_stop || m_head == job.index; });
                --m_turnWaiters;
            }
            if (m_stop) return;
        }
        err = file.Create(g_options.destination, job.path, job.entry, g_options.attributeMask, true);
    }
    if (err != 0) {
        s.createError = err;
        return;
    }
    s.created = true;
    if (!job.readAhead && !archive.IsOpen() && archive.Open(g_options.archive) != 0) {
        file.Close();
        s.problem = kWarnLocalHeader;
        return;
    }
    std::optional<EntryInput> fromArchive, fromMemory;
    EntryInput* in;
    if (job.readAhead) {
        in = &fromMemory.emplace(job.data.data(), job.data.size());
    } else {
        archive.Seek(job.dataStart);
        in = &fromArchive.emplace(archive, job.entry.packedSize, nullptr, false);
    }
    WorkerOutput out(s, file, *in, m_stop);
    out.AllowWrappedSize(job.growLimit);
    try {
        if (!InflateInOneCall(state, job, out)) s.problem = Decode(job.entry, *in, out);
    } catch (const RunStop& stop) {
        if (stop.code == kFatalWrite) s.writeFailed = true;
        throw;
    }
    file.Close();  // with the entry's time and permissions
    if (file.Failed()) {
        s.writeFailed = true;
        return;
    }
    const bool crcStored = job.entry.aesVersion != 2;
    s.mismatch = out.Overflow() || out.Written() != out.Expected() || (crcStored && out.Crc() != job.entry.crc);
}

void ThreadPool::ReportUntil(std::size_t keep) {
    while (m_slots.size() > keep) {
        WaitFor(*m_slots[m_slots.size() - keep - 1]);
        WaitFor(*m_slots.front());
        while (m_slots.size() > keep && m_slots.front()->done.load(std::memory_order_acquire)) ReportHead();
    }
}

void ThreadPool::WaitFor(Slot& s) {
    if (s.done.load(std::memory_order_acquire)) return;
    Wake();  // nothing may be left waiting for a wake-up while this thread sleeps
    using Clock = std::chrono::steady_clock;
    auto next = Clock::now() + kProgressTick;
    std::unique_lock lock(m_lock);
    m_waitingFor.store(&s);
    while (!s.done.load()) {
        m_done.wait_until(lock, next);
        if (s.done) break;
        const auto now = Clock::now();
        const bool tick = now >= next;
        if (tick) next = now + kProgressTick;
        lock.unlock();
        try {
            // Entries before `s` done meanwhile go out (a worker may wait
            // for its turn), then on the tick the head's progress: messages
            // keep coming, and a stop is heard.
            while (m_slots.front().get() != &s && m_slots.front()->done.load(std::memory_order_acquire))
                ReportHead();
            if (tick) SendHeadProgress();
        } catch (...) {
            lock.lock();
            m_waitingFor = nullptr;
            throw;
        }
        lock.lock();
    }
    m_waitingFor = nullptr;
}

// The head's start, then its progress when it has moved (a run alone sends
// one every 32 KB); the answers are where a stop is heard.
void ThreadPool::SendHeadProgress() {
    Slot& s = *m_slots.front();
    if (s.countOnly || s.done.load(std::memory_order_acquire) || !s.created) return;
    RunState& r = *g_run;
    const bool before = r.reporting;
    r.reporting = true;
    struct Restore {
        RunState& r;
        bool before;
        ~Restore() { r.reporting = before; }
    } restore{r, before};
    const PoolJob& job = s.job;
    if (!s.started) {
        s.base = r.packedRead;
        SendEntryProgress(job.path, job.entry.size, 0, false, job.index, s.base);
        s.started = true;
        return;
    }
    const std::uint64_t written = s.written.load(std::memory_order_relaxed);
    if (written <= s.shown) return;
    SendEntryProgress(job.path, job.entry.size, written, false, job.index,
                      s.base + s.pulled.load(std::memory_order_relaxed));
    s.shown = written;
}

// Reports the done head slot as a run alone reports its entry (extract.cpp,
// ProcessEntry): a start, a warning or the end, and the counts.
void ThreadPool::ReportHead() {
    RunState& r = *g_run;
    Slot& s = *m_slots.front();
    struct Restore {
        RunState& r;
        bool before;
        ~Restore() { r.reporting = before; }
    } restore{r, r.reporting};
    r.reporting = true;
    if (s.countOnly) {
        r.packedRead += s.packed;
        r.processed += s.processed;
        Pop();
        return;
    }
    if (s.error) std::rethrow_exception(s.error);
    const PoolJob& job = s.job;
    if (s.createError != 0) {
        Warning(kWarnCreate, job.entry.name);
        r.packedRead += job.entry.packedSize;
        Pop();
        return;
    }
    if (s.writeFailed) Fatal(kFatalWrite, job.path);
    if (!s.started) {
        s.base = r.packedRead;
        SendEntryProgress(job.path, job.entry.size, 0, false, job.index, s.base);
    }
    s.kept = true;
    r.packedRead = s.base + job.entry.packedSize;
    if (s.problem != 0) {
        Warning(s.problem, job.entry.name);
        Pop();
        return;
    }
    if (s.mismatch) Warning(kWarnCrc, job.entry.name);
    SendEntryProgress(job.path, job.entry.size, job.entry.size, true, job.index, r.packedRead);
    ++r.processed;
    Pop();
}

void ThreadPool::Pop() {
    m_readAhead -= m_slots.front()->readAhead;
    m_slots.pop_front();
    if (m_slots.empty()) return;
    {
        std::lock_guard lock(m_lock);
        m_head = m_slots.front()->job.index;
    }
    m_turn.notify_all();
}

}  // namespace

std::unique_ptr<EntryPool> MakeEntryPool(unsigned threads, std::uint64_t entries, std::uint64_t bytes) {
    unsigned workers = threads;
    if (threads == 0) {
        const unsigned cores = std::thread::hardware_concurrency();
        if (cores < 2 || entries < 2 || (entries < kMinEntries && bytes < kMinBytes)) return nullptr;
        workers = std::min(cores, kMaxWorkers);
    }
    if (workers < 2) return nullptr;
    return std::make_unique<ThreadPool>(workers);
}

}  // namespace wyunzip
