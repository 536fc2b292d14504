// Compression jobs: reading a piece of a source file, its CRC, and deflate.
//
// Whole-file jobs go through libdeflate, which is both faster and tighter
// than zlib at each level but only compresses complete buffers.  Blocks of a
// split file go through zlib's raw deflate, which can take a preset
// dictionary and end a block with a byte-aligned sync flush.
#include "engines/zip_writer_jobs.h"

#include <cerrno>
#include <fcntl.h>
#include <libdeflate.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "engines/zip_writer_internal.h"

namespace zipw {

namespace {

// Level code 1..3 to the libraries' levels.
int LibdeflateLevel(int level) { return level <= 1 ? 1 : level == 2 ? 6 : 9; }
int ZlibLevel(int level) { return level <= 1 ? 1 : level == 2 ? 6 : 9; }

struct Compressors {
    libdeflate_compressor* ld[4] = {};
    z_stream zs[4] {};
    bool zsReady[4] = {};
    ~Compressors() {
        for (int i = 0; i < 4; ++i) {
            if (ld[i]) libdeflate_free_compressor(ld[i]);
            if (zsReady[i]) deflateEnd(&zs[i]);
        }
    }
    libdeflate_compressor* Whole(int level) {
        if (!ld[level]) ld[level] = libdeflate_alloc_compressor(LibdeflateLevel(level));
        return ld[level];
    }
    z_stream* Stream(int level) {
        if (!zsReady[level]) {
            if (deflateInit2(&zs[level], ZlibLevel(level), Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
                return nullptr;
            zsReady[level] = true;
        } else {
            deflateReset(&zs[level]);
        }
        return &zs[level];
    }
};

Compressors& ThreadCompressors() {
    static thread_local Compressors c;
    return c;
}

bool SameState(const struct stat& st, const SourceState& s) {
    return std::uint64_t(st.st_size) == s.size && st.st_mtim.tv_sec == s.mtime.tv_sec &&
           st.st_mtim.tv_nsec == s.mtime.tv_nsec;
}

// Reads exactly n bytes at `at`; false on a short read or an error.
bool ReadExact(int fd, unsigned char* p, std::size_t n, std::uint64_t at) {
    while (n > 0) {
        ssize_t r = pread(fd, p, n, off_t(at));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= std::size_t(r);
        at += std::uint64_t(r);
    }
    return true;
}

void RunJobInner(Job& job) {
    int fd = open(job.src->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        job.error = 1;
        return;
    }
    std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { close(*f); });
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        job.error = 1;
        return;
    }
    if (job.first && !SameState(st, *job.src)) {
        job.error = 2;
        return;
    }
    std::vector<unsigned char> in(job.length);
    if (!ReadExact(fd, in.data(), job.length, job.offset)) {
        job.error = 2;
        return;
    }
    if (job.last) {
        // Nothing may follow the planned end, and the file must still be the
        // one that was planned: a write while we read changes its time.
        unsigned char probe;
        if (pread(fd, &probe, 1, off_t(job.offset + job.length)) != 0 || fstat(fd, &st) != 0 ||
            !SameState(st, *job.src)) {
            job.error = 2;
            return;
        }
    }
    job.crc = std::uint32_t(libdeflate_crc32(0, in.data(), in.size()));

    if (job.level == 0 || (job.whole && in.empty())) {
        job.stored = true;
        job.out = std::move(in);
    } else if (job.whole) {
        libdeflate_compressor* c = ThreadCompressors().Whole(job.level);
        if (!c) throw std::bad_alloc();
        job.out.resize(libdeflate_deflate_compress_bound(c, in.size()));
        std::size_t n = libdeflate_deflate_compress(c, in.data(), in.size(), job.out.data(), job.out.size());
        if (n == 0 || n >= in.size()) {
            job.stored = true;
            job.out = std::move(in);
        } else {
            job.out.resize(n);
        }
    } else {
        z_stream* zs = ThreadCompressors().Stream(job.level);
        if (!zs) throw std::bad_alloc();
        if (!job.first) {
            std::size_t dict = std::size_t(std::min<std::uint64_t>(job.offset, 32768));
            unsigned char d[32768];
            if (!ReadExact(fd, d, dict, job.offset - dict)) {
                job.error = 2;
                return;
            }
            deflateSetDictionary(zs, d, unsigned(dict));
        }
        job.out.resize(deflateBound(zs, uLong(in.size())) + 64);
        zs->next_in = in.data();
        zs->avail_in = unsigned(in.size());
        std::size_t produced = 0;
        int flush = job.last ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            zs->next_out = job.out.data() + produced;
            zs->avail_out = unsigned(job.out.size() - produced);
            int rc = deflate(zs, flush);
            produced = job.out.size() - zs->avail_out;
            if (rc == Z_STREAM_END) break;
            if (rc != Z_OK && rc != Z_BUF_ERROR) throw std::bad_alloc();
            if (zs->avail_in == 0 && zs->avail_out != 0 && flush == Z_SYNC_FLUSH) break;
            job.out.resize(job.out.size() * 2 + 1024);
        }
        job.out.resize(produced);
    }

    if (job.whole && job.password) {
        // The check byte is the CRC's high byte: the CRC is known before the
        // entry's header is written.
        ZipCrypto z(*job.password);
        unsigned char head[12];
        z.Header(static_cast<unsigned char>(job.crc >> 24), head);
        z.Encrypt(job.out.data(), job.out.size());
        job.out.insert(job.out.begin(), head, head + 12);
    }
}

}  // namespace

void RunJob(Job& job) {
    try {
        RunJobInner(job);
    } catch (const std::bad_alloc&) {
        job.out.clear();
        job.out.shrink_to_fit();
        job.error = 4;
    }
}

JobPool::JobPool(int threads) {
    for (int i = 0; i < threads && threads > 1; ++i) threads_.emplace_back([this] { Worker(); });
}

JobPool::~JobPool() {
    {
        std::lock_guard<std::mutex> g(lock_);
        stop_ = true;
    }
    work_.notify_all();
    for (auto& t : threads_) t.join();
}

void JobPool::Submit(Job* job) {
    if (threads_.empty()) return;  // run lazily in Wait
    {
        std::lock_guard<std::mutex> g(lock_);
        queue_.push_back(job);
    }
    work_.notify_one();
}

void JobPool::Wait(Job* job) {
    if (threads_.empty()) {
        if (!job->done) {
            RunJob(*job);
            job->done = true;
        }
        return;
    }
    std::unique_lock<std::mutex> g(lock_);
    finished_.wait(g, [job] { return job->done; });
}

void JobPool::Worker() {
    for (;;) {
        Job* job;
        {
            std::unique_lock<std::mutex> g(lock_);
            work_.wait(g, [this] { return stop_ || !queue_.empty(); });
            if (stop_) return;
            job = queue_.front();
            queue_.pop_front();
        }
        RunJob(*job);
        {
            std::lock_guard<std::mutex> g(lock_);
            job->done = true;
        }
        finished_.notify_all();
    }
}

}  // namespace zipw
