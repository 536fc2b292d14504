// CWYGzipWriter: writes one gzip stream (RFC 1952) to a file descriptor,
// compressing on several threads.
//
// The input is cut into blocks of 1 MiB; each block is compressed on its own
// into a piece of deflate data that ends on a byte boundary and is not
// marked as the last, so the pieces, written in input order, concatenate
// into one ordinary deflate stream (the zip writer's large files are made
// the same way).  At the normal level a block's matches may reach back into
// the 32 KiB before it, which is already known, so the stream is as small
// as one made in one piece by zlib at level 6; the fast and best levels use
// libdeflate on independent blocks.  The CRC-32 of the whole is combined from the blocks'.
// At most a few blocks are in flight, so memory stays bounded whatever the
// input size.  The header's time is 0: the caller may patch bytes 4..7.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CWYGzipWriter {
public:
    // level: 1 fast, 2 normal, 3 best.  threads <= 1 compresses on the
    // caller's thread.  The header is written at once.
    CWYGzipWriter(int fd, int level, int threads);
    ~CWYGzipWriter();
    CWYGzipWriter(const CWYGzipWriter&) = delete;
    CWYGzipWriter& operator=(const CWYGzipWriter&) = delete;

    // False once writing to the file has failed.
    bool Write(const void* data, std::size_t n);
    // The last block and the trailer; false when anything failed.
    bool Finish();

private:
    struct Block {
        std::vector<unsigned char> in, out;
        std::vector<unsigned char> dict;  // the input just before (normal level)
        std::uint32_t crc = 0;
        bool last = false;
        bool done = false;
        bool ok = false;
    };
    static void Compress(Block& block, int level);
    void Worker();
    void Submit(bool last);
    // Writes the finished blocks in order while more than `keep` are pending.
    void Drain(std::size_t keep);
    void Out(const unsigned char* data, std::size_t n);

    int m_fd;
    int m_level;
    bool m_failed = false;
    std::uint32_t m_crc = 0;
    std::uint64_t m_size = 0;
    std::unique_ptr<Block> m_current;
    std::vector<unsigned char> m_nextDict;  // the last 32 KiB given to a block
    std::deque<std::unique_ptr<Block>> m_pending;  // input order
    std::size_t m_maxPending;

    std::mutex m_lock;
    std::condition_variable m_work, m_finished;
    std::deque<Block*> m_queue;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};
