// Method 9: Deflate64, our own decoder.
//
// Deflate64 is the deflate format (RFC 1951: stored, fixed-code and
// dynamic-code blocks, the same code-length alphabets and the same bit
// order) with three differences:
//   - the window is 64 KiB instead of 32 KiB;
//   - length symbol 285 takes 16 extra bits on a base of 3 (lengths 3 to
//     65,538) instead of meaning 258;
//   - distance symbols 30 and 31 are used, with 14 extra bits each on the
//     bases 32,769 and 49,153 (distances up to 65,536).
// zlib has no Deflate64 decoder, hence this one.
//
// Bits arrive least significant first into a 64-bit buffer that is topped
// up a byte at a time.  Huffman codes are looked up in a table indexed by
// the next 10 bits; longer codes (rare) are decoded canonically, one bit at
// a time, from the code-length counts.  Output is built in a linear window
// that is written out and slid back to its last 64 KiB whenever a longest
// match might not fit any more, so memory is fixed (about 320 KiB) whatever
// the entry says.
//
// When the packed data run out, zero bytes are fed in and counted; taking
// any of them as real bits means the stream was cut short.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engines/unzip/unzip_internal.h"

namespace wyunzip {

namespace {

constexpr unsigned kFastBits = 10;
constexpr unsigned kMaxCodeLength = 15;
constexpr std::size_t kHistory = 65536;
constexpr std::size_t kMaxMatch = 65538;
constexpr std::size_t kWindow64 = 1u << 18;
constexpr std::size_t kFlushAt = kWindow64 - kMaxMatch - 1;

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr std::uint32_t kDistanceBase[32] = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,    33,    49,    65,    97,    129,   193,
    257,  385,  513,  769,  1025, 1537,  2049,  3073,  4097,  6145,  8193,  12289, 16385, 24577, 32769, 49153};
constexpr std::uint8_t kDistanceExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2,   3,  3,  4,  4,  5,  5,  6,  6,
                                             7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// One Huffman code.
struct Huffman {
    // (symbol << 4) | length for codes of up to kFastBits bits; 0: decode slowly.
    std::uint16_t fast[1u << kFastBits];
    std::uint16_t count[kMaxCodeLength + 1];  // codes of each length
    std::uint16_t symbol[320];                // symbols by code, canonical order

    // False for an over-subscribed set of lengths.  Incomplete codes are
    // accepted; a code that does not exist fails when it is met.
    bool Build(const std::uint8_t* lengths, unsigned n) {
        std::memset(count, 0, sizeof count);
        for (unsigned s = 0; s < n; ++s) ++count[lengths[s]];
        count[0] = 0;
        int left = 1;
        for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
            left = (left << 1) - count[len];
            if (left < 0) return false;
        }
        std::uint16_t offset[kMaxCodeLength + 2];
        offset[1] = 0;
        for (unsigned len = 1; len <= kMaxCodeLength; ++len)
            offset[len + 1] = static_cast<std::uint16_t>(offset[len] + count[len]);
        for (unsigned s = 0; s < n; ++s)
            if (lengths[s]) symbol[offset[lengths[s]]++] = static_cast<std::uint16_t>(s);

        std::memset(fast, 0, sizeof fast);
        unsigned next[kMaxCodeLength + 1];
        unsigned code = 0;
        next[0] = 0;
        for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
            code = (code + count[len - 1]) << 1;
            next[len] = code;
        }
        for (unsigned s = 0; s < n; ++s) {
            unsigned len = lengths[s];
            if (len == 0 || len > kFastBits) continue;
            unsigned c = next[len]++;
            unsigned reversed = 0;
            for (unsigned b = 0; b < len; ++b) reversed |= ((c >> b) & 1u) << (len - 1 - b);
            for (unsigned k = reversed; k < (1u << kFastBits); k += 1u << len)
                fast[k] = static_cast<std::uint16_t>((s << 4) | len);
        }
        return true;
    }
};

class Decoder {
public:
    Decoder(EntryInput& in, EntryOutput& out) : m_in(in), m_out(out), m_window(kWindow64) {}

    int Run() {
        bool last = false;
        while (!last) {
            last = Bits(1) != 0;
            unsigned type = Bits(2);
            bool ok;
            if (type == 0) ok = Stored();
            else if (type == 1) ok = Codes(FixedLiterals(), FixedDistances());
            else if (type == 2) ok = Dynamic();
            else ok = false;
            if (m_stopped) return 0;  // more output than stated: the caller reports it
            if (!ok || Overrun()) return kWarnInflate;
        }
        Flush();
        return 0;
    }

private:
    // ---- bits ----
    void Refill() {
        while (m_count <= 56) {
            if (m_pos == m_len) {
                m_len = m_in.Read(m_buf, sizeof m_buf);
                m_pos = 0;
                if (m_len == 0) {
                    // Past the end: zeros, remembered so that using them fails.
                    if (m_padding < 64) ++m_padding;
                    m_count += 8;
                    continue;
                }
            }
            m_bits |= static_cast<std::uint64_t>(m_buf[m_pos++]) << m_count;
            m_count += 8;
        }
    }
    // True once a padding byte has been taken as data.
    bool Overrun() const { return m_padding > 0 && m_count < 8u * m_padding; }
    unsigned Bits(unsigned n) {
        if (m_count < n) Refill();
        unsigned v = static_cast<unsigned>(m_bits & ((1ull << n) - 1));
        m_bits >>= n;
        m_count -= n;
        return v;
    }
    int Decode(const Huffman& h) {
        if (m_count < kMaxCodeLength) Refill();
        unsigned e = h.fast[m_bits & ((1u << kFastBits) - 1)];
        if (e & 15) {
            m_bits >>= (e & 15);
            m_count -= (e & 15);
            return static_cast<int>(e >> 4);
        }
        int code = 0, first = 0, index = 0;
        for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
            code |= static_cast<int>((m_bits >> (len - 1)) & 1u);
            int count = h.count[len];
            if (code - first < count) {
                m_bits >>= len;
                m_count -= len;
                return h.symbol[index + code - first];
            }
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return -1;
    }

    // ---- output ----
    void Flush() {
        if (m_stopped || m_flushed == m_wpos) return;
        if (!m_out.Write(m_window.data() + m_flushed, m_wpos - m_flushed)) m_stopped = true;
        m_flushed = m_wpos;
    }
    // Makes room for a longest match, keeping 64 KiB of history.
    void Room() {
        if (m_wpos < kFlushAt) return;
        Flush();
        std::memmove(m_window.data(), m_window.data() + m_wpos - kHistory, kHistory);
        m_wpos = m_flushed = kHistory;
    }

    // ---- blocks ----
    bool Stored() {
        // Whole bytes still in the bit buffer come first.
        Bits(m_count % 8);
        unsigned len = Bits(16), nlen = Bits(16);
        if (len != (~nlen & 0xFFFFu)) return false;
        while (len > 0 && m_count >= 8) {
            Room();
            m_window[m_wpos++] = static_cast<unsigned char>(Bits(8));
            ++m_total;
            --len;
        }
        while (len > 0) {
            Room();
            if (m_pos == m_len) {
                m_len = m_in.Read(m_buf, sizeof m_buf);
                m_pos = 0;
                if (m_len == 0) return false;
            }
            std::size_t take = std::min<std::size_t>({len, m_len - m_pos, kWindow64 - m_wpos});
            std::memcpy(m_window.data() + m_wpos, m_buf + m_pos, take);
            m_pos += take;
            m_wpos += take;
            m_total += take;
            len -= static_cast<unsigned>(take);
        }
        return true;
    }

    const Huffman& FixedLiterals() {
        if (!m_fixedBuilt) BuildFixed();
        return m_fixedLiterals;
    }
    const Huffman& FixedDistances() {
        if (!m_fixedBuilt) BuildFixed();
        return m_fixedDistances;
    }
    void BuildFixed() {
        std::uint8_t lengths[288];
        for (unsigned s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        m_fixedLiterals.Build(lengths, 288);
        for (unsigned s = 0; s < 32; ++s) lengths[s] = 5;
        m_fixedDistances.Build(lengths, 32);
        m_fixedBuilt = true;
    }

    bool Dynamic() {
        unsigned nlit = Bits(5) + 257, ndist = Bits(5) + 1, nclen = Bits(4) + 4;
        if (nlit > 286) return false;
        std::uint8_t lengths[286 + 32] = {};
        for (unsigned i = 0; i < nclen; ++i) lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(Bits(3));
        if (!m_lengths.Build(lengths, 19)) return false;
        std::memset(lengths, 0, sizeof lengths);
        unsigned i = 0;
        while (i < nlit + ndist) {
            int sym = Decode(m_lengths);
            if (sym < 0 || Overrun()) return false;
            if (sym < 16) {
                lengths[i++] = static_cast<std::uint8_t>(sym);
                continue;
            }
            unsigned repeat;
            std::uint8_t value = 0;
            if (sym == 16) {
                if (i == 0) return false;
                value = lengths[i - 1];
                repeat = 3 + Bits(2);
            } else if (sym == 17) {
                repeat = 3 + Bits(3);
            } else {
                repeat = 11 + Bits(7);
            }
            if (i + repeat > nlit + ndist) return false;
            while (repeat--) lengths[i++] = value;
        }
        if (lengths[256] == 0) return false;  // no end-of-block code
        if (!m_literals.Build(lengths, nlit) || !m_distances.Build(lengths + nlit, ndist)) return false;
        return Codes(m_literals, m_distances);
    }

    bool Codes(const Huffman& literals, const Huffman& distances) {
        for (;;) {
            Room();
            if (m_stopped) return true;
            int sym = Decode(literals);
            if (sym < 0) return false;
            if (sym < 256) {
                m_window[m_wpos++] = static_cast<unsigned char>(sym);
                ++m_total;
                continue;
            }
            if (sym == 256) return true;
            sym -= 257;
            if (sym >= 29) return false;
            std::size_t length = kLengthBase[sym] + Bits(kLengthExtra[sym]);
            int dsym = Decode(distances);
            if (dsym < 0 || dsym >= 32) return false;
            std::size_t distance = kDistanceBase[dsym] + Bits(kDistanceExtra[dsym]);
            if (Overrun() || distance > m_total || distance > kHistory) return false;
            unsigned char* dst = m_window.data() + m_wpos;
            const unsigned char* src = dst - distance;
            if (distance >= length) {
                std::memcpy(dst, src, length);
            } else {
                for (std::size_t k = 0; k < length; ++k) dst[k] = src[k];
            }
            m_wpos += length;
            m_total += length;
        }
    }

    EntryInput& m_in;
    EntryOutput& m_out;
    std::uint64_t m_bits = 0;
    unsigned m_count = 0;      // bits in m_bits
    unsigned m_padding = 0;    // zero bytes fed in after the packed data
    unsigned char m_buf[16384];
    std::size_t m_pos = 0, m_len = 0;
    std::vector<unsigned char> m_window;
    std::size_t m_wpos = 0;     // next byte of the window to write
    std::size_t m_flushed = 0;  // window bytes before this are written out
    std::uint64_t m_total = 0;  // bytes produced so far
    bool m_stopped = false;     // the output refused more
    bool m_fixedBuilt = false;
    Huffman m_fixedLiterals, m_fixedDistances, m_literals, m_distances, m_lengths;
};

}  // namespace

int Inflate64(EntryInput& in, EntryOutput& out) {
    auto decoder = std::make_unique<Decoder>(in, out);
    return decoder->Run();
}

}  // namespace wyunzip
