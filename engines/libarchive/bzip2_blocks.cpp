// bzip2 blocks found by their magics and decoded two at a time.
#include "engines/libarchive/bzip2_blocks.h"

#include <bzlib.h>

#include <array>
#include <cstdlib>
#include <future>
#include <system_error>

namespace lareader {

namespace {

constexpr std::uint64_t kBlockMagic = 0x314159265359ull;
constexpr std::uint64_t kEndMagic = 0x177245385090ull;
constexpr std::uint64_t kMask48 = (std::uint64_t(1) << 48) - 1;
// Compressed input is read in pieces of this size.
constexpr std::size_t kReadSize = 1 << 20;
// Bytes already used are dropped from the buffer once there are this many.
constexpr std::size_t kForgetSize = 4 << 20;
// Decoded data of one block grows by this much at a time; a block never
// decodes to more than about 46 MB (900 000 bytes, each run of 4 to 255
// equal bytes stored in 5), so more than the limit is not a block.
constexpr std::size_t kOutStep = 1 << 20;
constexpr std::size_t kOutLimit = 64u << 20;

// Which pairs of bytes can be the second and third byte of an 8-byte window
// holding a magic that starts at bit 0..7 of its first byte: those two bytes
// lie inside the magic whatever its shift.
struct MagicFilter {
    std::array<unsigned char, 65536> maybe{};
    MagicFilter() {
        for (std::uint64_t magic : {kBlockMagic, kEndMagic})
            for (unsigned shift = 0; shift < 8; ++shift) maybe[((magic << (16 - shift)) >> 40) & 0xFFFF] = 1;
    }
};
const MagicFilter kFilter;

bool IsMagic(std::uint64_t v) { return v == kBlockMagic || v == kEndMagic; }

std::uint32_t Rotate(std::uint32_t crc) { return (crc << 1) | (crc >> 31); }

// Appends bits, high bit first.
class BitWriter {
public:
    explicit BitWriter(std::vector<unsigned char>& out) : m_out(out) {}
    void Put(std::uint64_t value, unsigned bits) {
        while (bits > 0) {
            --bits;
            m_acc = static_cast<unsigned char>((m_acc << 1) | ((value >> bits) & 1));
            if (++m_fill == 8) {
                m_out.push_back(m_acc);
                m_acc = 0;
                m_fill = 0;
            }
        }
    }
    void Flush() {
        if (m_fill) m_out.push_back(static_cast<unsigned char>(m_acc << (8 - m_fill)));
        m_acc = 0;
        m_fill = 0;
    }

private:
    std::vector<unsigned char>& m_out;
    unsigned char m_acc = 0;
    unsigned m_fill = 0;
};

}  // namespace

// A block under way, and the memory it keeps for the next block it takes:
// its buffers and what libbz2 asked for, so that each block does not start
// on fresh (cold, not yet mapped) memory.
struct Bzip2Blocks::Job {
    std::uint64_t start = 0;  // bit of its magic
    std::uint64_t end = 0;    // bit of the next magic
    std::uint32_t crc = 0;
    std::vector<unsigned char> in;  // the block as a stream of its own
    std::vector<unsigned char> out;
    bool ok = false;
    bool noMemory = false;  // libbz2 could not get its memory
    struct Piece {
        void* at;
        std::size_t size;
        bool used;
    };
    std::vector<Piece> pieces;
    // Last, so that it is waited for before the rest goes.
    std::future<void> done;

    ~Job() {
        if (done.valid()) done.wait();
        for (const Piece& p : pieces) std::free(p.at);
    }

    // libbz2's allocation: a piece of the same size kept from before, else a new one.
    static void* Alloc(void* self, int n, int m) {
        auto* job = static_cast<Job*>(self);
        const std::size_t size = static_cast<std::size_t>(n) * static_cast<std::size_t>(m);
        for (Piece& p : job->pieces)
            if (!p.used && p.size == size) {
                p.used = true;
                return p.at;
            }
        if (job->pieces.size() >= kPieces) {
            // Sizes changed (another block size): let the unused ones go.
            std::vector<Piece> kept;
            for (const Piece& p : job->pieces)
                if (p.used) kept.push_back(p);
                else std::free(p.at);
            job->pieces.swap(kept);
        }
        void* at = std::malloc(size);
        if (at) job->pieces.push_back({at, size, true});
        return at;
    }
    static void Free(void* self, void* at) {
        for (Piece& p : static_cast<Job*>(self)->pieces)
            if (p.at == at) p.used = false;
    }
    static constexpr std::size_t kPieces = 8;
};

Bzip2Blocks::Bzip2Blocks(ReadFn read, bool threaded) : m_read(std::move(read)), m_threaded(threaded) {}

Bzip2Blocks::~Bzip2Blocks() { Drop(); }

void Bzip2Blocks::Drop() {
    for (auto& job : m_jobs) {
        if (job->done.valid()) job->done.wait();
        m_spare.push_back(std::move(job));
    }
    m_jobs.clear();
}

Result Bzip2Blocks::Fail(Result r, const std::string& message) {
    if (m_failure == Result::Ok) {
        m_failure = r;
        m_message = message;
    }
    return m_failure;
}

bool Bzip2Blocks::Have(std::uint64_t end) {
    while (m_base + m_buf.size() < end && !m_eof) {
        const std::size_t at = m_buf.size();
        m_buf.resize(at + kReadSize);
        const long n = m_read(m_buf.data() + at, kReadSize);
        m_buf.resize(at + static_cast<std::size_t>(n > 0 ? n : 0));
        if (n < 0) {
            Fail(Result::OpenFailed, "bzip2: the file cannot be read");
            m_eof = true;
        } else if (n == 0) {
            m_eof = true;
        }
    }
    return m_base + m_buf.size() >= end;
}

std::uint64_t Bzip2Blocks::Bits48(std::uint64_t bit) const {
    const std::size_t at = static_cast<std::size_t>(bit / 8 - m_base);
    std::uint64_t v = 0;
    for (std::size_t k = 0; k < 7; ++k) v = (v << 8) | (at + k < m_buf.size() ? m_buf[at + k] : 0);
    return (v >> (8 - bit % 8)) & kMask48;
}

std::uint32_t Bzip2Blocks::Bits32(std::uint64_t bit) const {
    const std::size_t at = static_cast<std::size_t>(bit / 8 - m_base);
    std::uint64_t v = 0;
    for (std::size_t k = 0; k < 5; ++k) v = (v << 8) | (at + k < m_buf.size() ? m_buf[at + k] : 0);
    return static_cast<std::uint32_t>(v >> (8 - bit % 8));
}

std::uint64_t Bzip2Blocks::NextMagic(std::uint64_t after, std::uint64_t limit) {
    for (;;) {
        for (std::uint64_t m : m_magics)
            if (m > after) return m <= limit ? m : 0;
        if (m_scanned > limit) return 0;
        // Search what the buffer holds, reading more first.
        const std::uint64_t before = m_base + m_buf.size();
        Have(m_scanned / 8 + kReadSize + 8);
        const std::uint64_t bits = (m_base + m_buf.size()) * 8;
        if (bits < 48 || m_scanned + 48 > bits) return 0;
        // Whole bytes whose eight positions all have 48 bits after them.
        std::uint64_t byte = m_scanned / 8;
        const std::uint64_t lastByte = (bits - 55) / 8;
        const unsigned char* p = m_buf.data();
        for (; bits >= 55 && byte <= lastByte; ++byte) {
            const std::size_t at = static_cast<std::size_t>(byte - m_base);
            if (!kFilter.maybe[(p[at + 1] << 8) | p[at + 2]]) continue;
            for (unsigned s = 0; s < 8; ++s)
                if (IsMagic(Bits48(byte * 8 + s))) m_magics.push_back(byte * 8 + s);
        }
        std::uint64_t bit = byte * 8;
        if (m_eof) {
            // The last few positions, one bit at a time.
            for (; bit + 48 <= bits; ++bit)
                if (IsMagic(Bits48(bit))) m_magics.push_back(bit);
        }
        m_scanned = bit;
        if (m_eof && before == m_base + m_buf.size() && m_scanned + 48 > bits) {
            for (std::uint64_t m : m_magics)
                if (m > after) return m <= limit ? m : 0;
            return 0;
        }
    }
}

void Bzip2Blocks::Prepare(Job& job) const {
    job.ok = false;
    job.out.clear();
    job.crc = Bits32(job.start + 48);
    std::vector<unsigned char>& in = job.in;
    in.clear();
    // A stream of this one block: header, the block's bits, the end magic
    // and the block's CRC as the stream's.
    const std::uint64_t bits = job.end - job.start;
    in.reserve(static_cast<std::size_t>(bits / 8) + 16);
    in.insert(in.end(), {'B', 'Z', 'h', static_cast<unsigned char>(m_level)});
    const std::size_t at = static_cast<std::size_t>(job.start / 8 - m_base);
    const unsigned shift = job.start % 8;
    const std::size_t whole = static_cast<std::size_t>(bits / 8);
    auto byteAt = [&](std::size_t k) -> unsigned { return k < m_buf.size() ? m_buf[k] : 0; };
    if (shift == 0) {
        in.insert(in.end(), m_buf.begin() + static_cast<std::ptrdiff_t>(at),
                  m_buf.begin() + static_cast<std::ptrdiff_t>(at + whole));
    } else {
        for (std::size_t k = 0; k < whole; ++k)
            in.push_back(static_cast<unsigned char>((byteAt(at + k) << shift) | (byteAt(at + k + 1) >> (8 - shift))));
    }
    BitWriter w(in);
    const unsigned rest = static_cast<unsigned>(bits % 8);
    if (rest) {
        const unsigned next = ((byteAt(at + whole) << shift) | (byteAt(at + whole + 1) >> (8 - shift))) & 0xFF;
        w.Put(next >> (8 - rest), rest);
    }
    w.Put(kEndMagic, 48);
    w.Put(job.crc, 32);
    w.Flush();

}

void Bzip2Blocks::Decode(Job& job) {
    std::vector<unsigned char>& in = job.in;
    bz_stream s{};
    s.bzalloc = &Job::Alloc;
    s.bzfree = &Job::Free;
    s.opaque = &job;
    job.noMemory = false;
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) {
        job.noMemory = true;
        return;
    }
    s.next_in = reinterpret_cast<char*>(in.data());
    s.avail_in = static_cast<unsigned>(in.size());
    int r = BZ_OK;
    std::size_t made = 0;
    while (r == BZ_OK && job.out.size() < kOutLimit) {
        job.out.resize(made + kOutStep);
        s.next_out = reinterpret_cast<char*>(job.out.data() + made);
        s.avail_out = static_cast<unsigned>(kOutStep);
        r = BZ2_bzDecompress(&s);
        made += kOutStep - s.avail_out;
        // All input taken and room left: the block wants bits it does not have.
        if (r == BZ_OK && s.avail_in == 0 && s.avail_out > 0) break;
    }
    job.out.resize(made);
    BZ2_bzDecompressEnd(&s);
    job.ok = r == BZ_STREAM_END && s.avail_in == 0;
    job.noMemory = r == BZ_MEM_ERROR;
    if (!job.ok) job.out.clear();
    in.clear();
}

bool Bzip2Blocks::StartStream(std::uint64_t at) {
    if (!Have(at + 4)) return false;
    const unsigned char* p = m_buf.data() + (at - m_base);
    if (p[0] != 'B' || p[1] != 'Z' || p[2] != 'h' || p[3] < '1' || p[3] > '9') return false;
    m_level = static_cast<char>(p[3]);
    m_bit = (at + 4) * 8;
    m_combined = 0;
    return true;
}

void Bzip2Blocks::Forget(std::uint64_t bit) {
    const std::uint64_t byte = bit / 8;
    if (byte - m_base < kForgetSize) return;
    m_buf.erase(m_buf.begin(), m_buf.begin() + static_cast<std::ptrdiff_t>(byte - m_base));
    m_base = byte;
    std::size_t keep = 0;
    while (keep < m_magics.size() && m_magics[keep] < bit) ++keep;
    m_magics.erase(m_magics.begin(), m_magics.begin() + static_cast<std::ptrdiff_t>(keep));
}

void Bzip2Blocks::Launch() {
    const std::uint64_t reach = std::uint64_t(kMaxBlockBytes) * 8;
    while (m_jobs.size() < (m_threaded ? 2u : 1u) && !m_stall && m_failure == Result::Ok) {
        if (!Have((m_next + 80 + 7) / 8) || Bits48(m_next) != kBlockMagic) {
            // The stream's end, or trouble: seen to when it is next.
            m_stall = true;
            return;
        }
        std::unique_ptr<Job> job;
        if (m_spare.empty()) {
            job = std::make_unique<Job>();
        } else {
            job = std::move(m_spare.back());
            m_spare.pop_back();
        }
        job->start = m_next;
        job->end = NextMagic(job->start, job->start + reach);
        if (job->end == 0) {
            m_stall = true;
            return;
        }
        Prepare(*job);
        Job* j = job.get();
        try {
            if (m_threaded) j->done = std::async(std::launch::async, [j] { Decode(*j); });
        } catch (const std::system_error&) {
            // No thread: decoded here and now.
        }
        if (!j->done.valid()) Decode(*j);
        m_next = job->end;
        m_jobs.push_back(std::move(job));
    }
}

Result Bzip2Blocks::Next(std::vector<unsigned char>& out) {
    out.clear();
    if (m_failure != Result::Ok) return m_failure;
    if (m_ended) return Result::Ok;
    if (!m_started) {
        m_started = true;
        if (!StartStream(0)) return Fail(Result::Damaged, "bzip2: not a bzip2 stream");
        m_next = m_bit;
    }
    for (;;) {
        Launch();
        if (m_failure != Result::Ok) return m_failure;
        if (!m_jobs.empty()) break;
        // Nothing under way: the stream's end is next, or damage.
        if (!Have((m_bit + 80 + 7) / 8)) {
            if (m_failure != Result::Ok) return m_failure;
            return Fail(Result::Damaged, "bzip2: the data is cut short");
        }
        const std::uint64_t magic = Bits48(m_bit);
        if (magic == kBlockMagic) return Fail(Result::Damaged, "bzip2: the data is damaged or cut short");
        if (magic != kEndMagic) return Fail(Result::Damaged, "bzip2: the data is damaged");
        if (Bits32(m_bit + 48) != m_combined) return Fail(Result::Damaged, "bzip2: the data is damaged");
        // Another stream may follow; anything else after the end is not
        // ours to read.
        if (!StartStream((m_bit + 80 + 7) / 8)) {
            if (m_failure != Result::Ok) return m_failure;
            m_ended = true;
            return Result::Ok;
        }
        m_next = m_bit;
        m_stall = false;
    }

    std::unique_ptr<Job> job = std::move(m_jobs.front());
    m_jobs.pop_front();
    if (job->done.valid()) job->done.get();
    if (job->noMemory) return Fail(Result::NoMemory, "bzip2: out of memory");
    if (!job->ok) {
        // The block may hold a magic in its data: the blocks started after
        // it started at that false magic.  Try up to the magics after it.
        Drop();
        const std::uint64_t reach = std::uint64_t(kMaxBlockBytes) * 8;
        while (!job->ok) {
            job->end = NextMagic(job->end, job->start + reach);
            if (m_failure != Result::Ok) return m_failure;
            if (job->end == 0) return Fail(Result::Damaged, "bzip2: the data is damaged");
            Prepare(*job);
            Decode(*job);
            if (job->noMemory) return Fail(Result::NoMemory, "bzip2: out of memory");
        }
        m_next = job->end;
        m_stall = false;
    }
    m_combined = Rotate(m_combined) ^ job->crc;
    // The caller's buffer goes back with the job, to be filled again.
    out.swap(job->out);
    m_bit = job->end;
    m_spare.push_back(std::move(job));
    Forget(m_bit);
    // The next block starts while this one's data is used; a failure to
    // read comes with the next call.
    Launch();
    return Result::Ok;
}

}  // namespace lareader
