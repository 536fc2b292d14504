// Decoding of bzip2 streams on two threads, two blocks at a time.
//
// A bzip2 stream is "BZh" and a block size digit, then blocks that do not
// depend on each other, each starting with a 48-bit magic (31 41 59 26 53 59)
// at any bit position and its CRC32, then the end-of-stream magic (17 72 45
// 38 50 90), the combined CRC of the blocks and padding to a byte.  Block
// boundaries are found by searching the bits for the two magics.  Each
// block is then decoded by libbz2 on its own, as a stream of one block:
// the same header, the block's bits, an end-of-stream magic and, as the
// combined CRC, the block's CRC, so that libbz2 checks both.  Two blocks
// are decoded at any time, each on a thread of its own; their data is
// handed out in order, and the next block starts as soon as one is handed
// out.
//
// A magic may also turn up inside a block's data.  A block cut short at
// such a place fails its decoding (or its CRC); it is then tried again up
// to the next magic found, and so on.  Data of a block is handed out only
// once its CRC matched, and the combined CRC of each stream is compared
// with the one stored at its end.  A block that cannot be decoded up to any
// later magic, within the most a block can take, is damage.
//
// Streams written one after another decode as one; bytes after the last
// stream that start no new stream are ignored, as the bzip2 tool ignores
// them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engines/libarchive/la_reader.h"

namespace lareader {

class Bzip2Blocks {
public:
    // Reads up to `n` bytes of the file into `buf`; 0 at its end, -1 when
    // the file cannot be read.
    using ReadFn = std::function<long(unsigned char* buf, std::size_t n)>;

    // `threaded` false decodes one block at a time in the caller's thread.
    explicit Bzip2Blocks(ReadFn read, bool threaded = true);
    ~Bzip2Blocks();
    Bzip2Blocks(const Bzip2Blocks&) = delete;
    Bzip2Blocks& operator=(const Bzip2Blocks&) = delete;

    // Replaces `out` with the data of the next blocks, in order.  Ok with
    // `out` empty after the last stream.  A failure (Damaged, NoMemory,
    // OpenFailed for a read error) is sticky.
    [[nodiscard]] Result Next(std::vector<unsigned char>& out);
    const std::string& Message() const { return m_message; }

    // The most compressed bytes one block may take (its data coded with the
    // longest codes, and then some).
    static constexpr std::size_t kMaxBlockBytes = 2560 * 1024;

private:
    struct Job;

    // Makes sure bytes up to `end` (exclusive) of the file are in the
    // buffer, reading more as needed; false at the file's end.
    bool Have(std::uint64_t end);
    // The 48 bits at bit position `bit` (which must be in the buffer).
    std::uint64_t Bits48(std::uint64_t bit) const;
    std::uint32_t Bits32(std::uint64_t bit) const;
    // The first magic strictly after bit `after`, searching no further than
    // `limit`; 0 when there is none.
    std::uint64_t NextMagic(std::uint64_t after, std::uint64_t limit);
    // The block in bits [start, end) as a stream of its own.
    void Prepare(Job& job) const;
    static void Decode(Job& job);
    // Starts blocks until two are under way or the stream's end is next.
    void Launch();
    // Waits for the blocks under way and drops them.
    void Drop();
    // Starts a stream at byte `at` if one starts there.
    bool StartStream(std::uint64_t at);
    Result Fail(Result r, const std::string& message);
    // Drops buffered bytes before bit `bit`.
    void Forget(std::uint64_t bit);

    ReadFn m_read;
    bool m_threaded;
    std::vector<unsigned char> m_buf;  // file bytes from m_base on
    std::uint64_t m_base = 0;
    bool m_eof = false;
    std::uint64_t m_scanned = 0;  // bits before this were searched for magics
    std::vector<std::uint64_t> m_magics;  // found and not yet passed, in order

    bool m_started = false;
    bool m_ended = false;
    char m_level = '9';
    std::uint64_t m_bit = 0;   // where the next block or the stream end is
    std::uint64_t m_next = 0;  // where the next block to start is
    bool m_stall = false;      // no block can start at m_next
    std::deque<std::unique_ptr<Job>> m_jobs;  // under way, in order
    std::vector<std::unique_ptr<Job>> m_spare;  // done with, kept for their memory
    std::uint32_t m_combined = 0;
    Result m_failure = Result::Ok;
    std::string m_message;
};

}  // namespace lareader
