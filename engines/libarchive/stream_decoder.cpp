// Decoding ahead of the reader with liblzma, libzstd, liblz4 and libbz2.
#include "engines/libarchive/stream_decoder.h"

#include "engines/libarchive/bzip2_blocks.h"

#include <fcntl.h>
#include <lz4frame.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace lareader {

namespace {

// Compressed input is read in pieces of this size.
constexpr std::size_t kInputSize = 1 << 20;
// The memory limits the decoders work under (see la_reader.h).
constexpr std::uint64_t kXzMemoryLimit = std::uint64_t(1) << 30;
// Above this much memory, liblzma's multithreaded decoder decodes in one thread; kXzMemoryLimit is
// where decoding stops with LZMA_MEMLIMIT_ERROR.
constexpr std::uint64_t kXzThreadingLimit = std::uint64_t(256) << 20;
// This allows windows of at most 2^27 bytes (128 MiB); a frame that needs more fails with
// windowTooLarge, which Fill reports as TooLarge.
constexpr int kZstdWindowLogMax = 27;
// Threads of liblzma's decoder for xz files of several blocks with sizes
// (as multithreaded encoders write them); one block is decoded by one.
constexpr std::uint32_t kXzThreads = 2;

// Matches "BZh" followed by a block-size digit from '1' to '9'.
bool IsBzip2Start(const unsigned char* p, std::size_t n) {
    return n >= 4 && p[0] == 'B' && p[1] == 'Z' && p[2] == 'h' && p[3] >= '1' && p[3] <= '9';
}

}  // namespace

// Tests signatures in a fixed order, and each test needs enough bytes; with fewer than 4 bytes
// nothing matches, since every test needs at least 4.
Codec CodecOf(const unsigned char* head, std::size_t n) {
    static const unsigned char kXz[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
    if (n >= 6 && std::memcmp(head, kXz, 6) == 0) return Codec::Xz;
    if (n >= 4) {
        // The first four bytes are read as a little-endian number.
        const std::uint32_t magic = std::uint32_t(head[0]) | std::uint32_t(head[1]) << 8 |
                                    std::uint32_t(head[2]) << 16 | std::uint32_t(head[3]) << 24;
        // The mask ignores the low four bits, so any of the sixteen values 0x184D2A50 to
        // 0x184D2A5F is taken as zstd too.
        if (magic == 0xFD2FB528u || (magic & 0xFFFFFFF0u) == 0x184D2A50u) return Codec::Zstd;
        if (magic == 0x184D2204u) return Codec::Lz4;
    }
    if (IsBzip2Start(head, n)) return Codec::Bzip2;
    if (n >= 4 && std::memcmp(head, "LZIP", 4) == 0) return Codec::Lzip;
    // This test is tried last; it checks field ranges rather than a fixed signature.
    if (IsLzmaAloneHeader(head, n)) return Codec::Lzma;
    return Codec::None;
}

// A 13-byte header is accepted when the first byte is below 225 and the little-endian dictionary
// size in bytes 1 to 4 is 2^b or 2^b + 2^(b-1) for b from 12 to 31 (such as 4096 or 6144). The
// 8-byte size in bytes 5 to 12 must also be all 0xFF or have its top three bytes zero.
bool IsLzmaAloneHeader(const unsigned char* head, std::size_t n) {
    if (n < 13 || head[0] >= 225) return false;
    const std::uint32_t dict = std::uint32_t(head[1]) | std::uint32_t(head[2]) << 8 |
                               std::uint32_t(head[3]) << 16 | std::uint32_t(head[4]) << 24;
    bool dictOk = false;
    for (unsigned b = 12; b < 32 && !dictOk; ++b)
        dictOk = dict == (1u << b) || dict == (1u << b) + (1u << (b - 1));
    bool unknown = true;
    for (int i = 5; i < 13; ++i) unknown = unknown && head[i] == 0xFF;
    // Zero top bytes keep a stated size below 2^40, so a size of exactly 1 TiB is refused.
    return dictOk && (unknown || (head[10] == 0 && head[11] == 0 && head[12] == 0));
}

// The state of whichever codec the file uses.
struct StreamDecoder::Codecs {
    lzma_stream xz = LZMA_STREAM_INIT;
    // lzma_end is called only for a stream that one of the init calls in Open set up.
    bool xzOpen = false;
    ZSTD_DCtx* zstd = nullptr;
    // What the last call of the zstd decoder said: 0 when a frame ended and
    // all its data came out.  Not 0 before the first frame is read.
    std::size_t zstdLeft = 1;
    LZ4F_dctx* lz4 = nullptr;
    std::size_t lz4Left = 1;  // as zstdLeft
    // bzip2: blocks decoded two at a time (bzip2_blocks.h), and what they
    // gave that is not handed out yet.
    std::unique_ptr<Bzip2Blocks> bzBlocks;
    // pendingPos equal to pending.size() means every decoded byte has been handed out and Fill
    // must fetch more.
    std::vector<unsigned char> pending;
    std::size_t pendingPos = 0;

    ~Codecs() {
        if (xzOpen) lzma_end(&xz);
        if (zstd) ZSTD_freeDCtx(zstd);
        if (lz4) LZ4F_freeDecompressionContext(lz4);
    }
};

// With `threaded` false, every block is decoded in the caller's thread and the ring has one slot.
StreamDecoder::StreamDecoder(bool threaded) : m_threaded(threaded) {}

StreamDecoder::~StreamDecoder() {
    Stop();
    if (m_fd >= 0) ::close(m_fd);
}

// Sets m_stop under the lock so a waiting worker sees it, wakes that worker and joins it; Fill
// also checks m_stop between passes, so a worker in the middle of decoding ends at its next pass.
void StreamDecoder::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_freed.notify_all();
    if (m_worker.joinable()) m_worker.join();
}

// Only the first failure is kept and later ones are dropped, so Next reports the first cause.
void StreamDecoder::SetFailure(Result r, const std::string& message) {
    std::lock_guard lock(m_mutex);
    if (m_failure != Result::Ok) return;
    m_failure = r;
    m_message = message;
}

// Guarded because ReadInput, on the worker thread, advances m_position while another thread may
// read it.
std::uint64_t StreamDecoder::Position() const {
    std::lock_guard lock(m_mutex);
    return m_position;
}

std::string StreamDecoder::Message() const {
    std::lock_guard lock(m_mutex);
    return m_message;
}

// Moves unread bytes to the front, then does at most one read into the space behind them. For
// example, with m_inPos at 900 KiB and m_inEnd at 1 MiB, 124 KiB move to offset 0 and up to 900
// KiB are read after them.
bool StreamDecoder::ReadInput() {
    // Keep what is not used yet at the front, then fill the rest.
    if (m_inPos == m_inEnd) {
        m_inPos = m_inEnd = 0;
    } else if (m_inPos > 0) {
        std::memmove(m_in.data(), m_in.data() + m_inPos, m_inEnd - m_inPos);
        m_inEnd -= m_inPos;
        m_inPos = 0;
    }
    // A full buffer returns true without reading; a read of 0 bytes below marks the end of the
    // file.
    if (m_inEnd == m_in.size()) return true;
    for (;;) {
        const ssize_t n = ::read(m_fd, m_in.data() + m_inEnd, m_in.size() - m_inEnd);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            SetFailure(Result::OpenFailed, std::string("read: ") + std::strerror(errno));
            return false;
        }
        if (n == 0) m_inEof = true;
        m_inEnd += static_cast<std::size_t>(n);
        std::lock_guard lock(m_mutex);
        m_position += static_cast<std::uint64_t>(n);
        return true;
    }
}

// Reads enough bytes to pick the codec, creates that codec's state and then sizes the block ring;
// the bytes already read stay in m_in for the first Fill.
Result StreamDecoder::Open(const std::string& path) {
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) {
        m_message = std::string("open: ") + std::strerror(errno);
        return Result::OpenFailed;
    }
    struct stat st {};
    // A failed fstat or a directory is refused with OpenFailed, and no message is set.
    if (::fstat(m_fd, &st) != 0 || S_ISDIR(st.st_mode)) return Result::OpenFailed;
    (void)::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    m_in.resize(kInputSize);
    // 13 bytes is the most any CodecOf test needs (the lzma header); a shorter file is tested on
    // what it has.
    while (m_inEnd < 13 && !m_inEof)
        if (!ReadInput()) return Result::OpenFailed;
    m_codec = CodecOf(m_in.data(), m_inEnd);
    if (m_codec == Codec::None) return Result::NotArchive;

    m_codecs = std::make_unique<Codecs>();
    switch (m_codec) {
    case Codec::Xz: {
        lzma_mt mt{};
        mt.flags = LZMA_CONCATENATED;
        mt.threads = kXzThreads;
        mt.memlimit_threading = kXzThreadingLimit;
        mt.memlimit_stop = kXzMemoryLimit;
        // Tries the multithreaded decoder first and falls back to the single-threaded one with the
        // same hard limit; LZMA_CONCATENATED keeps decoding across streams joined end to end.
        lzma_ret r = lzma_stream_decoder_mt(&m_codecs->xz, &mt);
        if (r != LZMA_OK) r = lzma_stream_decoder(&m_codecs->xz, kXzMemoryLimit, LZMA_CONCATENATED);
        if (r != LZMA_OK) return Result::NoMemory;
        m_codecs->xzOpen = true;
        break;
    }
    case Codec::Lzma:
        if (lzma_alone_decoder(&m_codecs->xz, kXzMemoryLimit) != LZMA_OK) return Result::NoMemory;
        m_codecs->xzOpen = true;
        break;
    case Codec::Lzip:
        if (lzma_lzip_decoder(&m_codecs->xz, kXzMemoryLimit, LZMA_CONCATENATED) != LZMA_OK) return Result::NoMemory;
        m_codecs->xzOpen = true;
        break;
    case Codec::Zstd:
        m_codecs->zstd = ZSTD_createDCtx();
        if (!m_codecs->zstd) return Result::NoMemory;
        if (ZSTD_isError(ZSTD_DCtx_setParameter(m_codecs->zstd, ZSTD_d_windowLogMax, kZstdWindowLogMax)))
            return Result::NoMemory;
        break;
    case Codec::Lz4:
        if (LZ4F_isError(LZ4F_createDecompressionContext(&m_codecs->lz4, LZ4F_VERSION))) {
            m_codecs->lz4 = nullptr;
            return Result::NoMemory;
        }
        break;
    case Codec::Bzip2:
        // The blocks take the input through the same buffer, from the start.
        m_codecs->bzBlocks = std::make_unique<Bzip2Blocks>(
            [this](unsigned char* buf, std::size_t n) -> long {
                // Refills only once all buffered input is used; it returns 0 at end of file and -1
                // when the read failed, and ReadInput has already recorded that failure.
                if (m_inPos == m_inEnd) {
                    if (m_inEof) return 0;
                    if (!ReadInput()) return -1;
                }
                const std::size_t k = std::min(n, m_inEnd - m_inPos);
                std::memcpy(buf, m_in.data() + m_inPos, k);
                m_inPos += k;
                return static_cast<long>(k);
            },
            m_threaded);
        break;
    case Codec::None:
        break;
    }

    // Threaded decoding uses kBlocks slots, so the worker can fill some while the caller reads
    // another; without a worker, the one slot is reused for every block.
    m_ring.resize(m_threaded ? kBlocks : 1);
    for (Block& b : m_ring) b.data.resize(kBlockSize);
    return Result::Ok;
}

// One pass of the codec over the input at hand into the rest of `block`.
// Each case leaves m_inPos and block.size where the codec got to, and ends
// the decoding (m_done, with or without a failure) when the streams end.
bool StreamDecoder::Fill(Block& block, std::size_t cap) {
    block.size = 0;
    cap = std::min(cap, block.data.size());
    // A false return means decoding is over (the streams ended or a failure was recorded) or a
    // stop was asked for; true means more data may follow.
    while (block.size < cap && !m_done) {
        if (m_threaded && m_stop) return false;
        // ReadInput has already recorded its failure, so only the loop ends here.
        if (m_inPos == m_inEnd && !m_inEof && !ReadInput()) {
            m_done = true;
            break;
        }
        // `last` means all input is buffered; liblzma is then told to finish, and zstd and lz4 use
        // it to tell the normal end from data cut short.
        const bool last = m_inEof && m_inPos == m_inEnd;
        const std::size_t inBefore = m_inPos, outBefore = block.size;
        switch (m_codec) {
        case Codec::Xz:
        case Codec::Lzma:
        case Codec::Lzip: {
            lzma_stream& s = m_codecs->xz;
            s.next_in = m_in.data() + m_inPos;
            s.avail_in = m_inEnd - m_inPos;
            s.next_out = block.data.data() + block.size;
            s.avail_out = cap - block.size;
            // With LZMA_FINISH, liblzma reports a stream cut short as LZMA_BUF_ERROR instead of
            // waiting for more input.
            const lzma_ret r = lzma_code(&s, last ? LZMA_FINISH : LZMA_RUN);
            // Both positions come back from what liblzma left unused.
            m_inPos = m_inEnd - s.avail_in;
            block.size = cap - s.avail_out;
            switch (r) {
            case LZMA_OK:
                break;
            case LZMA_STREAM_END:
                m_done = true;
                break;
            case LZMA_MEMLIMIT_ERROR:
                SetFailure(Result::TooLarge, "lzma: memory limit reached");
                m_done = true;
                break;
            case LZMA_MEM_ERROR:
                SetFailure(Result::NoMemory, "lzma: out of memory");
                m_done = true;
                break;
            case LZMA_OPTIONS_ERROR:
                SetFailure(Result::Unsupported, "lzma: unsupported options");
                m_done = true;
                break;
            case LZMA_BUF_ERROR:
                SetFailure(Result::Damaged, "lzma: the data is cut short");
                m_done = true;
                break;
            default:
                SetFailure(Result::Damaged, "lzma: the data is damaged");
                m_done = true;
                break;
            }
            break;
        }
        case Codec::Zstd: {
            Codecs& c = *m_codecs;
            // A frame that ended exactly at the end of the input is the normal end; zstdLeft
            // starts at 1, so this cannot trigger before a frame is read.
            if (last && c.zstdLeft == 0) {
                m_done = true;
                break;
            }
            // zstd works on absolute positions, so m_inPos and block.size are taken directly from
            // in.pos and out.pos.
            ZSTD_inBuffer in{m_in.data(), m_inEnd, m_inPos};
            ZSTD_outBuffer out{block.data.data(), cap, block.size};
            const std::size_t r = ZSTD_decompressStream(c.zstd, &out, &in);
            m_inPos = in.pos;
            block.size = out.pos;
            if (ZSTD_isError(r)) {
                const ZSTD_ErrorCode code = ZSTD_getErrorCode(r);
                Result why = Result::Damaged;
                if (code == ZSTD_error_frameParameter_windowTooLarge) why = Result::TooLarge;
                else if (code == ZSTD_error_memory_allocation) why = Result::NoMemory;
                else if (code == ZSTD_error_frameParameter_unsupported) why = Result::Unsupported;
                SetFailure(why, std::string("zstd: ") + ZSTD_getErrorName(r));
                m_done = true;
                break;
            }
            c.zstdLeft = r;
            // All input is in hand, the frame is unfinished and the call neither took nor gave
            // bytes, so the rest of the frame is missing; without this test the loop would repeat
            // the same call without end.
            if (last && r != 0 && m_inPos == inBefore && block.size == outBefore) {
                SetFailure(Result::Damaged, "zstd: the data is cut short");
                m_done = true;
            }
            break;
        }
        case Codec::Lz4: {
            Codecs& c = *m_codecs;
            if (last && c.lz4Left == 0) {
                m_done = true;
                break;
            }
            // LZ4F_decompress takes in-out sizes: on return, `used` holds the input consumed and
            // `made` the output produced.
            std::size_t used = m_inEnd - m_inPos, made = cap - block.size;
            const std::size_t r = LZ4F_decompress(c.lz4, block.data.data() + block.size, &made,
                                                  m_in.data() + m_inPos, &used, nullptr);
            m_inPos += used;
            block.size += made;
            if (LZ4F_isError(r)) {
                SetFailure(Result::Damaged, std::string("lz4: ") + LZ4F_getErrorName(r));
                m_done = true;
                break;
            }
            c.lz4Left = r;
            // This is the same cut-short test as for zstd: all input is read, the frame is
            // unfinished and nothing moved.
            if (last && r != 0 && used == 0 && made == 0) {
                SetFailure(Result::Damaged, "lz4: the data is cut short");
                m_done = true;
            }
            break;
        }
        case Codec::Bzip2: {
            Codecs& c = *m_codecs;
            // Once every pending byte is handed out, the next decoded blocks are fetched; an empty
            // result means the bzip2 data ended.
            if (c.pendingPos == c.pending.size()) {
                c.pendingPos = 0;
                const Result r = c.bzBlocks->Next(c.pending);
                if (r != Result::Ok) {
                    SetFailure(r, c.bzBlocks->Message());
                    m_done = true;
                    break;
                }
                if (c.pending.empty()) {
                    m_done = true;
                    break;
                }
            }
            // Copies what fits and leaves the rest pending for the next pass; for example, 900 KB
            // pending and 300 KB of free space leave 600 KB.
            const std::size_t n = std::min(cap - block.size, c.pending.size() - c.pendingPos);
            std::memcpy(block.data.data() + block.size, c.pending.data() + c.pendingPos, n);
            block.size += n;
            c.pendingPos += n;
            break;
        }
        case Codec::None:
            m_done = true;
            break;
        }
    }
    return !m_done;
}

// The worker waits for a free slot, decodes into it outside the lock, then publishes it. The slot
// the caller holds counts as used, so in a ring of 4 with one slot held, at most 3 are filled
// ahead.
void StreamDecoder::Work() {
    for (;;) {
        std::size_t slot = 0;
        {
            std::unique_lock lock(m_mutex);
            m_freed.wait(lock, [&] { return m_stop || m_count + (m_holding ? 1 : 0) < m_ring.size(); });
            if (m_stop) return;
            // Slots are filled in order, following the oldest unread one.
            slot = (m_head + m_count) % m_ring.size();
        }
        const bool more = Fill(m_ring[slot], kBlockSize);
        {
            std::lock_guard lock(m_mutex);
            // An empty block is not published, so the same slot is filled again on the next turn.
            if (m_ring[slot].size > 0) ++m_count;
            // m_finished tells Next to stop waiting and return m_failure once the queued blocks
            // are read.
            if (!more) m_finished = true;
        }
        m_filled.notify_one();
        if (!more) return;
    }
}

// Hands out one decoded block, whose data stays valid until the next call. Size 0 with Ok means
// the data ended cleanly; otherwise the first recorded failure is returned.
Result StreamDecoder::Next(const void*& data, std::size_t& size) {
    data = nullptr;
    size = 0;
    if (!m_codecs) return Result::OpenFailed;
    if (!m_threaded || !m_started) {
        // The first block (both modes), or every block without a worker.
        Block& b = m_ring[0];
        b.size = 0;
        // The first block is capped at kFirstBlockSize and the later ones at kBlockSize.
        if (!m_done) Fill(b, m_started ? kBlockSize : kFirstBlockSize);
        const bool first = !m_started;
        m_started = true;
        if (m_threaded && first) {
            // The worker fills the blocks after this one.
            std::lock_guard lock(m_mutex);
            // Slot 0 holds the block just returned, so the worker starts at slot 1, and m_holding
            // keeps slot 0 untouched until the next call.
            m_head = 1;
            m_count = 0;
            m_holding = true;
            m_finished = m_done;
        }
        if (b.size > 0) {
            data = b.data.data();
            size = b.size;
            return Result::Ok;
        }
        std::lock_guard lock(m_mutex);
        return m_failure;
    }
    // The worker starts on the second call, and never starts when the first fill already ended the
    // decoding.
    if (!m_worker.joinable() && !m_finished) {
        try {
            m_worker = std::thread(&StreamDecoder::Work, this);
        } catch (...) {
            // No thread: decode in the caller's thread instead.
            m_threaded = false;
            // m_threaded is now false, so this call takes the single-slot path, which goes on from
            // where Fill stopped.
            return Next(data, size);
        }
    }
    std::unique_lock lock(m_mutex);
    // The caller is done with the block returned last, so its slot is freed for the worker.
    if (m_holding) {
        m_holding = false;
        m_freed.notify_one();
    }
    // Wakes for a published block or for the end of the worker.
    m_filled.wait(lock, [&] { return m_count > 0 || m_finished; });
    if (m_count > 0) {
        const Block& b = m_ring[m_head];
        m_head = (m_head + 1) % m_ring.size();
        --m_count;
        m_holding = true;
        data = b.data.data();
        size = b.size;
        return Result::Ok;
    }
    // This is Ok when the data ended cleanly, otherwise the first failure recorded.
    return m_failure;
}

}  // namespace lareader
