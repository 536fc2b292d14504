// The compression job pool of the zip writer.
//
// The writer cuts its work into jobs numbered in archive order: a small file
// is one job (compressed in one piece), a large file is a run of blocks.  Each
// block is compressed on its own into a piece of deflate data that ends on a
// byte boundary and, except for the file's last block, carries no final-block
// mark, so the blocks' outputs simply concatenate into one deflate stream.
// Jobs read their own input, so reading runs in parallel too; the writer (the
// calling thread) takes finished jobs strictly in order.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zipw {

// What a source file looked like when the run was planned; a job that finds
// it different reports the file as changed.
struct SourceState {
    std::string path;
    std::uint64_t size = 0;
    struct timespec mtime {};
};

struct Job {
    // Input.
    const SourceState* src = nullptr;
    std::uint64_t offset = 0;
    std::size_t length = 0;
    bool first = true, last = true;
    bool whole = false;         // the whole file in one piece
    int level = 2;              // 0 store .. 3 maximum
    const std::string* password = nullptr;  // whole jobs encrypt themselves
    bool aes = false;                        // with AES-256 rather than traditionally
    // Output.
    std::vector<unsigned char> out;
    std::uint32_t crc = 0;
    bool stored = false;        // whole job: kept uncompressed
    int error = 0;              // 0 fine, 1 cannot open, 2 changed or unreadable
    bool done = false;
};

constexpr std::size_t kWholeMax = 2u << 20;   // files up to this size are one job
constexpr std::size_t kBlockSize = 1u << 20;  // block length of larger files

class JobPool {
public:
    explicit JobPool(int threads);  // threads <= 1: jobs run in Wait on the caller
    ~JobPool();
    JobPool(const JobPool&) = delete;
    JobPool& operator=(const JobPool&) = delete;

    void Submit(Job* job);
    void Wait(Job* job);

private:
    void Worker();
    std::mutex lock_;
    std::condition_variable work_, finished_;
    std::deque<Job*> queue_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

// Runs one job on the calling thread (used by the pool's workers).
void RunJob(Job& job);

// Compresses n bytes (n > 0) at level 1..3 into `out` as one piece of a
// deflate stream: the piece starts and ends on a byte boundary and, unless
// `final`, has no block marked as the last one, so pieces of consecutive
// input concatenate into a valid stream.  Blocks are compressed independently
// (no back references into earlier pieces).  False when the piece could not
// be made (the caller then uses DeflatePieceWithDictionary).
bool DeflatePiece(int level, const unsigned char* in, std::size_t n, bool final,
                  std::vector<unsigned char>& out);
// The same through a primed stream: `dict` holds up to 32 KiB of the input
// just before this piece, which matches may reach back into.
bool DeflatePieceWithDictionary(int level, const unsigned char* dict, std::size_t dictLength,
                                const unsigned char* in, std::size_t n, bool final,
                                std::vector<unsigned char>& out);

}  // namespace zipw
