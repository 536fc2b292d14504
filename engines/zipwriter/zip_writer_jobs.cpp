// Compression jobs: reading a piece of a source file, its CRC, and deflate.
//
// Everything is compressed with libdeflate, which is both faster and tighter
// than zlib at each level but only makes complete streams from complete
// buffers.  A block of a split file is compressed as a stream of its own and
// then made joinable: walking its codes once (without producing output) finds
// the bit where its last block's header starts, whose final-block bit is
// cleared, and the bit where it ends, after which an empty stored block
// brings the end to a byte boundary.  The walk also checks the stream's shape
// (it gives exactly the block's length and ends in its last byte).  Should
// that ever fail, the block goes through zlib's raw deflate instead, primed
// with the 32 KiB before it and ended with a sync flush.
#include "engines/zipwriter/zip_writer_jobs.h"

#include <cerrno>
#include <cstring>
#include <endian.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "engines/zipwriter/zip_writer_internal.h"

namespace zipw {

namespace {

// Level code 1..3 to the libraries' levels.  libdeflate's 6 is already a bit
// tighter than zlib's 9 on most data; 8 gains a little more at about half the
// cost of its slowest lazy level.
int LibdeflateLevel(int level) { return level <= 1 ? 1 : level == 2 ? 6 : 8; }
int ZlibLevel(int level) { return level <= 1 ? 1 : level == 2 ? 6 : 9; }

struct Compressors {
    libdeflate_compressor* ld[4] = {};
    z_stream zs[4] {};
    bool zsReady[4] = {};
    Compressors() = default;
    Compressors(const Compressors&) = delete;
    Compressors& operator=(const Compressors&) = delete;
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

int ClampLevel(int level) { return level < 1 ? 1 : level > 3 ? 3 : level; }

// Reads a deflate stream bit by bit, least significant bit first; bytes past
// the end read as zero bits (the walk checks afterwards that it stayed inside).
class BitReader {
public:
    BitReader(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
    // At least the next 57 bits without taking them.
    std::uint64_t Peek57() const {
        std::size_t byte = std::size_t(pos_ >> 3);
        std::uint64_t v = 0;
        if (byte + 8 <= size_) {
            std::memcpy(&v, data_ + byte, 8);
            v = le64toh(v);
        } else {
            for (std::size_t i = 0; i < 8 && byte + i < size_; ++i) v |= std::uint64_t(data_[byte + i]) << (8 * i);
        }
        return v >> (pos_ & 7);
    }
    // The next n (<= 25) bits without taking them.
    std::uint32_t Peek(unsigned n) const { return std::uint32_t(Peek57()) & ((1u << n) - 1); }
    std::uint32_t Take(unsigned n) {
        std::uint32_t v = Peek(n);
        pos_ += n;
        return v;
    }
    void Skip(std::uint64_t n) { pos_ += n; }
    void AlignToByte() { pos_ = (pos_ + 7) & ~std::uint64_t(7); }
    std::uint64_t Position() const { return pos_; }
    bool Overrun() const { return pos_ > std::uint64_t(size_) * 8; }

private:
    const unsigned char* data_;
    std::size_t size_;
    std::uint64_t pos_ = 0;
};

// A canonical Huffman code: codes of up to kFastBits bits are found in one
// table look-up, longer ones by walking the code lengths.
class HuffmanCode {
public:
    static constexpr unsigned kFastBits = 10;
    // False for an over-subscribed set of lengths.
    bool Build(const unsigned char* lengths, unsigned count) {
        std::fill(std::begin(count_), std::end(count_), std::uint16_t(0));
        for (unsigned i = 0; i < count; ++i) ++count_[lengths[i]];
        count_[0] = 0;
        int left = 1;
        for (unsigned len = 1; len <= 15; ++len) {
            left = left * 2 - count_[len];
            if (left < 0) return false;
        }
        std::uint16_t offset[16];
        offset[1] = 0;
        for (unsigned len = 1; len < 15; ++len) offset[len + 1] = std::uint16_t(offset[len] + count_[len]);
        for (unsigned i = 0; i < count; ++i)
            if (lengths[i]) sorted_[offset[lengths[i]]++] = std::uint16_t(i);
        std::fill(std::begin(fast_), std::end(fast_), std::uint16_t(0));
        unsigned code = 0, index = 0;
        for (unsigned len = 1; len <= kFastBits; ++len) {
            for (unsigned k = 0; k < count_[len]; ++k, ++code, ++index) {
                unsigned reversed = 0;
                for (unsigned b = 0; b < len; ++b) reversed |= ((code >> b) & 1u) << (len - 1 - b);
                for (unsigned r = reversed; r < (1u << kFastBits); r += 1u << len)
                    fast_[r] = std::uint16_t((sorted_[index] << 4) | len);
            }
            code <<= 1;
        }
        return true;
    }
    // The table entry for codes of up to kFastBits bits starting at the low
    // bits of `bits`: the symbol shifted left by 4 and the code's length, or
    // 0 when the code is longer (or no code).
    std::uint16_t Fast(std::uint64_t bits) const { return fast_[bits & ((1u << kFastBits) - 1)]; }
    // The next symbol, or -1 for bits that are no code.
    int Decode(BitReader& in) const {
        std::uint16_t e = Fast(in.Peek57());
        if (e) {
            in.Skip(e & 15);
            return e >> 4;
        }
        return DecodeSlow(in);
    }
    int DecodeSlow(BitReader& in) const {
        int code = 0, first = 0, index = 0;
        for (unsigned len = 1; len <= 15; ++len) {
            code |= int(in.Take(1));
            int n = count_[len];
            if (code - n < first) return sorted_[index + (code - first)];
            index += n;
            first = (first + n) << 1;
            code <<= 1;
        }
        return -1;
    }

private:
    std::uint16_t count_[16] {};
    std::uint16_t sorted_[288] {};
    std::uint16_t fast_[1u << kFastBits] {};
};

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr unsigned char kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                            2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                             33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                             1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr unsigned char kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                              6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

struct Walker {
    HuffmanCode litlen, distance, lengths;
};

// Walks a complete raw deflate stream of `size` bytes without producing its
// output: the bit offsets of its last block's header and of its end.  The
// stream must stand alone (no match reaches before its start), give exactly
// n bytes and end in its last byte; anything else is refused.
bool WalkStream(const unsigned char* data, std::size_t size, std::size_t n, std::uint64_t& lastHeader,
                std::uint64_t& end) {
    static thread_local std::unique_ptr<Walker> walker;
    if (!walker) walker = std::make_unique<Walker>();
    Walker& w = *walker;
    BitReader in(data, size);
    std::uint64_t produced = 0;
    for (bool final = false; !final;) {
        if (in.Overrun()) return false;
        lastHeader = in.Position();
        final = in.Take(1) != 0;
        unsigned type = in.Take(2);
        if (type == 0) {
            in.AlignToByte();
            std::uint32_t len = in.Take(16), nlen = in.Take(16);
            if ((len ^ 0xFFFFu) != nlen) return false;
            in.Skip(std::uint64_t(len) * 8);
            produced += len;
            continue;
        }
        if (type == 3) return false;
        unsigned char lens[288 + 32];
        unsigned nlit = 288, ndist = 32;
        if (type == 1) {
            std::fill(lens, lens + 144, 8);
            std::fill(lens + 144, lens + 256, 9);
            std::fill(lens + 256, lens + 280, 7);
            std::fill(lens + 280, lens + 288, 8);
            std::fill(lens + 288, lens + 320, 5);
        } else {
            nlit = in.Take(5) + 257;
            ndist = in.Take(5) + 1;
            unsigned ncode = in.Take(4) + 4;
            static constexpr unsigned char kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
            unsigned char codeLens[19] = {};
            for (unsigned i = 0; i < ncode; ++i) codeLens[kOrder[i]] = static_cast<unsigned char>(in.Take(3));
            if (!w.lengths.Build(codeLens, 19)) return false;
            for (unsigned i = 0; i < nlit + ndist;) {
                int sym = w.lengths.Decode(in);
                if (sym < 0) return false;
                if (sym < 16) {
                    lens[i++] = static_cast<unsigned char>(sym);
                    continue;
                }
                unsigned repeat;
                unsigned char value = 0;
                if (sym == 16) {
                    if (i == 0) return false;
                    value = lens[i - 1];
                    repeat = 3 + in.Take(2);
                } else if (sym == 17) {
                    repeat = 3 + in.Take(3);
                } else {
                    repeat = 11 + in.Take(7);
                }
                if (i + repeat > nlit + ndist) return false;
                std::fill(lens + i, lens + i + repeat, value);
                i += repeat;
            }
            if (nlit > 286 || ndist > 30 || lens[256] == 0 || in.Overrun()) return false;
        }
        if (!w.litlen.Build(lens, nlit) || !w.distance.Build(lens + nlit, ndist)) return false;
        // Most symbols are taken from one 57-bit look-ahead: a length code
        // with its extra bits and a distance code with its extra bits need
        // at most 15 + 5 + 15 + 13 = 48 bits.
        for (;;) {
            std::uint64_t bits = in.Peek57();
            unsigned used;
            int sym;
            if (std::uint16_t e = w.litlen.Fast(bits)) {
                sym = e >> 4;
                used = e & 15;
            } else {
                sym = w.litlen.DecodeSlow(in);
                bits = in.Peek57();
                used = 0;
            }
            if (sym < 256) {
                in.Skip(used);
                if (sym < 0 || ++produced > n) return false;
                continue;
            }
            if (sym == 256) {
                in.Skip(used);
                break;
            }
            sym -= 257;
            if (sym >= 29) return false;
            unsigned length = kLengthBase[sym] + unsigned((bits >> used) & ((1u << kLengthExtra[sym]) - 1));
            used += kLengthExtra[sym];
            int d;
            if (std::uint16_t e = w.distance.Fast(bits >> used)) {
                d = e >> 4;
                used += e & 15;
            } else {
                in.Skip(used);
                d = w.distance.DecodeSlow(in);
                bits = in.Peek57();
                used = 0;
            }
            if (d < 0 || d >= 30) return false;
            std::uint64_t distance = kDistanceBase[d] + ((bits >> used) & ((1u << kDistanceExtra[d]) - 1));
            in.Skip(used + kDistanceExtra[d]);
            if (distance > produced) return false;  // reaches before the start
            produced += length;
            if (produced > n) return false;
        }
    }
    end = in.Position();
    return produced == n && end <= std::uint64_t(size) * 8 && end + 8 > std::uint64_t(size) * 8;
}

}  // namespace

bool DeflatePiece(int level, const unsigned char* in, std::size_t n, bool final,
                  std::vector<unsigned char>& out) {
    if (n == 0) return false;
    libdeflate_compressor* ld = ThreadCompressors().Whole(ClampLevel(level));
    if (!ld) throw std::bad_alloc();
    out.resize(libdeflate_deflate_compress_bound(ld, n) + 5);
    std::size_t size = libdeflate_deflate_compress(ld, in, n, out.data(), out.size() - 5);
    if (size == 0) return false;
    if (!final) {
        std::uint64_t header = 0, end = 0;
        if (!WalkStream(out.data(), size, n, header, end)) return false;
        out[header >> 3] &= static_cast<unsigned char>(~(1u << (header & 7)));
        unsigned spare = unsigned(std::uint64_t(size) * 8 - end);  // zero bits after the end, 0..7
        if (spare > 0) {
            out[size - 1] &= static_cast<unsigned char>((1u << (8 - spare)) - 1);
            // An empty stored block: three zero header bits (in the spare bits
            // when they fit), padding to the byte, then length 0 and its
            // complement.
            if (spare < 3) out[size++] = 0;
            const unsigned char stored[4] = {0, 0, 0xFF, 0xFF};
            std::memcpy(out.data() + size, stored, 4);
            size += 4;
        }
    }
    out.resize(size);
    return true;
}

bool DeflatePieceWithDictionary(int level, const unsigned char* dict, std::size_t dictLength,
                                const unsigned char* in, std::size_t n, bool final,
                                std::vector<unsigned char>& out) {
    z_stream* zs = ThreadCompressors().Stream(ClampLevel(level));
    if (!zs) throw std::bad_alloc();
    if (dictLength > 32768) {
        dict += dictLength - 32768;
        dictLength = 32768;
    }
    if (dictLength > 0 && deflateSetDictionary(zs, dict, unsigned(dictLength)) != Z_OK) return false;
    out.resize(deflateBound(zs, uLong(n)) + 64);
    zs->next_in = const_cast<unsigned char*>(in);
    zs->avail_in = unsigned(n);
    std::size_t produced = 0;
    int flush = final ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        zs->next_out = out.data() + produced;
        zs->avail_out = unsigned(out.size() - produced);
        int rc = deflate(zs, flush);
        produced = out.size() - zs->avail_out;
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
        if (zs->avail_in == 0 && zs->avail_out != 0 && flush == Z_SYNC_FLUSH) break;
        out.resize(out.size() * 2 + 1024);
    }
    out.resize(produced);
    return true;
}

namespace {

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
    } else if (!DeflatePiece(job.level, in.data(), in.size(), job.last, job.out)) {
        std::size_t dict = std::size_t(std::min<std::uint64_t>(job.offset, 32768));
        unsigned char d[32768];
        if (!ReadExact(fd, d, dict, job.offset - dict)) {
            job.error = 2;
            return;
        }
        if (!DeflatePieceWithDictionary(job.level, d, dict, in.data(), in.size(), job.last, job.out))
            throw std::bad_alloc();
    }

    if (job.whole && job.password && job.aes) {
        EncryptWholeAes(*job.password, job.out);
    } else if (job.whole && job.password) {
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
