/*
 * Turns a byte stream into one gzip stream on a descriptor. Write copies input into 1 MiB blocks;
 * Submit hands each full block to the worker queue, or compresses it inline when there are no
 * workers; Drain writes finished blocks in input order and folds their CRC-32s together. m_lock
 * guards m_queue, m_stop and each block's done flag, and m_pending owns the blocks while workers
 * hold raw pointers to them. Write may be called any number of times, then Finish once; the
 * destructor lets the workers empty the queue and joins them.
 */
#include "formats/gzip_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <libdeflate.h>
#include <zlib.h>

#include "engines/zipwriter/zip_writer_jobs.h"

namespace {
constexpr std::size_t kBlock = 1u << 20;
constexpr std::size_t kDictionary = 32768;
}  // namespace

// A level outside 1..3 becomes 2. With 4 threads, up to 8 blocks stay pending before Submit waits
// for the oldest; with no workers the limit is 0, so each block is written as soon as it is
// submitted.
CWYGzipWriter::CWYGzipWriter(int fd, int level, int threads)
    : m_fd(fd), m_level(level < 1 || level > 3 ? 2 : level) {
    // ID1 ID2, deflate, no flags, time 0, no extra flags, Unix.
    const unsigned char header[10] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
    Out(header, sizeof header);
    if (threads > 1)
        for (int i = 0; i < threads; ++i) m_threads.emplace_back([this] { Worker(); });
    m_maxPending = m_threads.empty() ? 0 : 2 * m_threads.size();
}

CWYGzipWriter::~CWYGzipWriter() {
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
    }
    m_work.notify_all();
    for (std::thread& t : m_threads) t.join();
}

void CWYGzipWriter::Compress(Block& b, int level) {
    b.crc = static_cast<std::uint32_t>(libdeflate_crc32(0, b.in.data(), b.in.size()));
    if (b.in.empty()) {
        // Nothing at all: one empty final block with fixed codes.
        b.out = {0x03, 0x00};
        b.ok = true;
        return;
    }
    if (level == 2) {
        // Normal: zlib's level 6 with the 32 KiB before the block as its
        // dictionary, as a single gzip stream would see them; the archive is
        // as small as one compressed in one piece.
        b.ok = zipw::DeflatePieceWithDictionary(level, b.dict.data(), b.dict.size(), b.in.data(), b.in.size(),
                                                b.last, b.out);
        return;
    }
    // Other levels try DeflatePiece and, only when it fails, compress once more with an empty
    // dictionary.
    b.ok = zipw::DeflatePiece(level, b.in.data(), b.in.size(), b.last, b.out) ||
           zipw::DeflatePieceWithDictionary(level, nullptr, 0, b.in.data(), b.in.size(), b.last, b.out);
}

void CWYGzipWriter::Worker() {
    for (;;) {
        Block* b;
        {
            std::unique_lock lock(m_lock);
            m_work.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            // After m_stop a worker still takes queued blocks and returns only when the queue is
            // empty, so no submitted block is left unfinished.
            if (m_queue.empty()) return;
            b = m_queue.front();
            m_queue.pop_front();
        }
        try {
            Compress(*b, m_level);
        } catch (...) {
            b->ok = false;
        }
        {
            // done is set under the lock Drain waits with, so its wake-up cannot be missed.
            std::lock_guard lock(m_lock);
            b->done = true;
        }
        m_finished.notify_all();
    }
}

void CWYGzipWriter::Out(const unsigned char* data, std::size_t n) {
    // Partial writes and EINTR are retried; once m_failed is set, every later Out writes nothing.
    while (n > 0 && !m_failed) {
        ssize_t w = ::write(m_fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            m_failed = true;
            break;
        }
        data += w;
        n -= static_cast<std::size_t>(w);
    }
}

bool CWYGzipWriter::Write(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (n > 0 && !m_failed) {
        if (!m_current) {
            m_current = std::make_unique<Block>();
            m_current->in.reserve(kBlock);
        }
        std::vector<unsigned char>& in = m_current->in;
        std::size_t take = std::min(n, kBlock - in.size());
        in.insert(in.end(), p, p + take);
        p += take;
        n -= take;
        m_size += take;
        // A full block waits for more input: only then is it known not to be the last.
        if (in.size() == kBlock && n > 0) Submit(false);
    }
    return !m_failed;
}

void CWYGzipWriter::Submit(bool last) {
    if (!m_current) m_current = std::make_unique<Block>();
    m_current->last = last;
    Block* b = m_current.get();
    // The block takes the previous block's last 32 KiB as its dictionary (the first block gets
    // none) and leaves its own last 32 KiB, or all of it if shorter, for the next.
    b->dict.swap(m_nextDict);
    m_nextDict.assign(b->in.end() - std::ptrdiff_t(std::min<std::size_t>(b->in.size(), kDictionary)), b->in.end());
    m_pending.push_back(std::move(m_current));
    if (m_threads.empty()) {
        Compress(*b, m_level);
        b->done = true;
    } else {
        {
            std::lock_guard lock(m_lock);
            m_queue.push_back(b);
        }
        m_work.notify_one();
    }
    Drain(m_maxPending);
}

void CWYGzipWriter::Drain(std::size_t keep) {
    while (m_pending.size() > keep) {
        Block* b = m_pending.front().get();
        {
            std::unique_lock lock(m_lock);
            m_finished.wait(lock, [b] { return b->done; });
        }
        if (!b->ok) m_failed = true;
        Out(b->out.data(), b->out.size());
        // crc32_combine needs the blocks in input order, which this front-first loop keeps.
        m_crc = static_cast<std::uint32_t>(crc32_combine(m_crc, b->crc, static_cast<z_off_t>(b->in.size())));
        m_pending.pop_front();
    }
}

bool CWYGzipWriter::Finish() {
    // The block being filled, even one filled to the brim, is the last.
    Submit(true);
    Drain(0);
    unsigned char trailer[8];
    for (int i = 0; i < 4; ++i) {
        trailer[i] = static_cast<unsigned char>(m_crc >> (8 * i));
        // ISIZE is the low 32 bits of m_size, little-endian.
        trailer[4 + i] = static_cast<unsigned char>(m_size >> (8 * i));
    }
    Out(trailer, sizeof trailer);
    return !m_failed;
}
