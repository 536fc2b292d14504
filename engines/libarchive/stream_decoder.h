// Decoding of xz, lzma, lzip, zstd, lz4 and bzip2 streams with the codec libraries
// themselves, for the reading layer: the decoded bytes are handed to
// libarchive's tar reader (or taken as one file) through its read callback.
//
// Why not libarchive's own filters: they decode in the thread that also
// parses the tar and writes the files, block by small block, so decoding
// and writing take turns.  Here a worker thread reads the compressed file
// and decodes ahead into a small ring of output blocks while the caller
// uses the blocks before; on two cores the decoding and the writing
// overlap, and the caller's thread does little more than write.
//
//   file --read--> input buffer --codec--> [block][block][block]... --> Next()
//          (worker thread)                  ring of kBlocks, in order  (caller)
//
// The ring is the back-pressure: the worker waits when every block is
// full, the caller when none is.  Memory stays bounded by the ring, the
// input buffer and the codec's own limits (xz: 1 GiB, zstd windows up to
// 128 MiB); a stream asking for more fails with TooLarge.
//
// bzip2 blocks are decoded two at a time, on threads of their own, and
// handed out whole in order (bzip2_blocks.h); in the single-thread mode one
// at a time.
//
// Every check the streams carry is verified: xz's block checks, index and
// footer, lzma's end, lzip's CRCs and sizes, zstd's and lz4's frame
// checksums (when written), bzip2's block and stream CRCs.  Data of a
// block that fails comes out only up to the failure (a bzip2 block's not
// at all); the failure itself comes after the blocks decoded before it, so
// a reader sees everything good first.  Streams written one after another decode as one; bytes
// after the last bzip2 or lzip stream that start no new stream are ignored,
// as those tools ignore them, while the other codecs refuse them.
//
// The worker starts only when a second block is asked for: the first is
// decoded in the caller's thread and kept small, so that a look at the
// beginning (is it a tar? an empty file?) costs little and nothing is
// decoded ahead for a caller that stops there.
//
// The single-thread mode (threaded = false) decodes in the caller's thread
// within Next(); it is also what a failure to start the worker falls back to.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engines/libarchive/la_reader.h"

namespace lareader {

enum class Codec { None, Xz, Lzma, Lzip, Zstd, Lz4, Bzip2 };

// The codec a file starts with, from its first 13 bytes: xz's magic, a
// zstd frame (or a skippable frame before one), an lz4 frame, "BZh" with a
// block size digit, "LZIP", or the header of the old lzma format (a
// properties byte below 225, a dictionary size of 2^n or 2^n + 2^(n-1) and
// a size that is unknown or below 2^40).  None for anything else (the
// legacy lz4 format is left to libarchive).
Codec CodecOf(const unsigned char* head, std::size_t n);
// Whether the first 13 bytes are the old lzma format's header (that format
// has no magic; the rule above).
bool IsLzmaAloneHeader(const unsigned char* head, std::size_t n);

class StreamDecoder {
public:
    explicit StreamDecoder(bool threaded = true);
    ~StreamDecoder();
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;

    // Opens `path` and starts decoding.  OpenFailed when the file cannot be
    // opened, NotArchive when it does not start with a codec of ours,
    // NoMemory when the codec cannot be set up.
    [[nodiscard]] Result Open(const std::string& path);
    // The next block of decoded data, valid until the next call; size 0 at
    // the end of the last stream.  A failure (Damaged, TooLarge, NoMemory,
    // OpenFailed for a read error) is sticky.
    [[nodiscard]] Result Next(const void*& data, std::size_t& size);
    // Bytes of the compressed file read so far.
    std::uint64_t Position() const;
    // What went wrong, for diagnostics.
    std::string Message() const;

    // Size of each block of the ring, and how many there are.
    static constexpr std::size_t kBlockSize = 512 * 1024;
    static constexpr std::size_t kBlocks = 6;
    // The most the first block holds.
    static constexpr std::size_t kFirstBlockSize = 64 * 1024;

private:
    struct Codecs;
    struct Block {
        std::vector<unsigned char> data;
        std::size_t size = 0;
    };

    // Decodes into `block` until it holds `cap` bytes (at most its size) or
    // the streams end or fail.  Returns false once nothing more will come
    // (end or failure).
    bool Fill(Block& block, std::size_t cap);
    bool ReadInput();
    void Work();
    void Stop();
    void SetFailure(Result r, const std::string& message);

    bool m_threaded;
    bool m_started = false;  // the first block was handed out
    int m_fd = -1;
    Codec m_codec = Codec::None;
    std::unique_ptr<Codecs> m_codecs;

    // Worker side: the compressed input.
    std::vector<unsigned char> m_in;
    std::size_t m_inPos = 0;
    std::size_t m_inEnd = 0;
    bool m_inEof = false;
    bool m_done = false;  // the decoding ended (both modes)

    // Shared between worker and caller, under m_mutex.
    mutable std::mutex m_mutex;
    std::condition_variable m_filled;   // a block or the end is ready
    std::condition_variable m_freed;    // a block may be reused
    std::vector<Block> m_ring;
    std::size_t m_head = 0;   // next block the caller takes
    std::size_t m_count = 0;  // blocks filled and not yet taken
    bool m_holding = false;   // the caller still uses the block before m_head
    bool m_finished = false;  // the worker pushed its last block
    std::atomic<bool> m_stop{false};
    Result m_failure = Result::Ok;
    std::string m_message;
    std::uint64_t m_position = 0;
    std::thread m_worker;
};

}  // namespace lareader
