// The .Z decoder.  See lzw_decoder.h for the stream layout.
//
// How a code becomes bytes: codes 0-255 are the bytes themselves; every
// later code k names the string of code prefix[k] followed by the byte
// suffix[k].  After each code (except the first and a clear) the decoder
// defines the next free code as the previous code's string plus the first
// byte of this one.  A code equal to the next free code is the one case
// where the decoder meets a code before defining it; its string is the
// previous string plus that string's own first byte.
//
// Since the new entry's string is the previous string plus the first byte
// of the current one, and the current string is written right after the
// previous one, the new entry's string already stands in the output: it
// starts where the previous string starts.  So each entry keeps the output
// offset of a copy of its string (moved to the newest copy each time the
// code is used) and its length, and a code is decoded by copying those
// bytes from the output window.  Only when that copy has left the window is
// the string rebuilt from the prefix chain, backwards from its end, until
// the chain reaches an entry whose copy is still in the window.
//
// The bit reader keeps at most 63 bits.  It is filled eight bytes at a time
// while eight bytes of input remain, else byte by byte.
#include "formats/lzw_decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

inline std::uint64_t LoadLE64(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

// Copies `n` bytes from `src` to `dst`, where src + n <= dst, in 16-byte
// steps: up to 15 bytes past dst + n are overwritten, and bytes up to 15
// past src + n are read.  Each step reads before it writes and a step only
// needs bytes below src + n, which no step writes, so the first n bytes come
// out right even when the two ranges are closer than 16 bytes.
inline void CopyString(unsigned char* dst, const unsigned char* src, std::size_t n) {
    unsigned char tmp[16];
    std::size_t done = 0;
    do {
        std::memcpy(tmp, src + done, 16);
        std::memcpy(dst + done, tmp, 16);
        done += 16;
    } while (done < n);
}

}  // namespace

CWYLzwDecoder::CWYLzwDecoder(Sink sink, std::size_t outBufferSize)
    : m_sink(std::move(sink)),
      m_at(new std::uint64_t[kTableSize]()),
      m_length(new std::uint16_t[kTableSize]()),
      m_prefix(new std::uint16_t[kTableSize]()),
      m_suffix(new unsigned char[kTableSize]()) {
    const std::size_t out = std::max<std::size_t>(outBufferSize, std::size_t{1} << 17);
    m_history = out;
    m_capacity = m_history + out;
    m_win.reset(new unsigned char[m_capacity + kCopySlack]());
    for (unsigned i = 0; i < 256; ++i) {
        m_suffix[i] = static_cast<unsigned char>(i);
        m_length[i] = 1;
    }
}

bool CWYLzwDecoder::Fail(Status s) {
    if (m_status == LZW_OK) m_status = s;
    return false;
}

bool CWYLzwDecoder::Flush() {
    if (m_used == m_flushed) return true;
    const std::size_t from = m_flushed;
    m_flushed = m_used;
    if (!m_sink(m_win.get() + from, m_used - from)) return Fail(LZW_WRITE_ERROR);
    return true;
}

// Hands the waiting output to the sink and keeps the last m_history bytes
// at the start of the window, which leaves room for at least one string.
bool CWYLzwDecoder::MakeRoom() {
    if (!Flush()) return false;
    const std::size_t keep = std::min(m_history, m_used);
    const std::size_t drop = m_used - keep;
    if (drop != 0) {
        std::memmove(m_win.get(), m_win.get() + drop, keep);
        m_base += drop;
        m_used = keep;
        m_flushed = keep;
    }
    return true;
}

// Writes the string of `code` (a defined entry of length `len`) at m_used
// from the prefix chain, stopping early at an entry still in the window.
bool CWYLzwDecoder::WalkTable(unsigned code, unsigned len) {
    ++m_tableWalks;
    unsigned char* const win = m_win.get();
    unsigned char* const start = win + m_used;
    unsigned char* p = start + len;
    while (code >= 256) {
        const std::uint64_t at = m_at[code];
        if (at >= m_base) {
            const unsigned n = m_length[code];
            if (static_cast<std::size_t>(p - start) != n) return Fail(LZW_CORRUPT);
            std::memmove(start, win + (at - m_base), n);
            return true;
        }
        if (p == start) return Fail(LZW_CORRUPT);  // the table does not add up
        *--p = m_suffix[code];
        code = m_prefix[code];
    }
    if (p != start + 1) return Fail(LZW_CORRUPT);
    *start = static_cast<unsigned char>(code);
    return true;
}

bool CWYLzwDecoder::Feed(const unsigned char* data, std::size_t size) {
    if (m_status != LZW_OK) return false;
    std::size_t i = 0;
    // Header: magic, then the flags byte.
    while (m_headerSeen < 3 && i < size) {
        unsigned char b = data[i++];
        if (m_headerSeen == 0 && b != 0x1F) return Fail(LZW_BAD_MAGIC);
        if (m_headerSeen == 1 && b != 0x9D) return Fail(LZW_BAD_MAGIC);
        if (m_headerSeen == 2) {
            m_maxBits = b & 0x1F;
            m_blockMode = (b & 0x80) != 0;
            if (m_maxBits > 16 || m_maxBits < 9) return Fail(LZW_BAD_MAGIC);
            m_maxMaxCode = 1u << m_maxBits;
            m_freeCode = m_blockMode ? 257 : 256;
        }
        ++m_headerSeen;
    }
    if (m_headerSeen < 3) return true;

    // The hot loop works on local copies (the output is written through a
    // char pointer, which would otherwise make the compiler reload every
    // member after each store); `save` writes them back.
    std::uint64_t bits = m_bits;
    unsigned bitCount = m_bitCount;
    std::uint64_t skipBits = m_skipBits;
    unsigned codesInGroup = m_codesInGroup;
    unsigned width = m_width;
    unsigned mask = (1u << width) - 1;
    unsigned maxCode = m_maxCode;
    unsigned freeCode = m_freeCode;
    int prevCode = m_prevCode;
    std::uint64_t prevAt = m_prevAt;
    unsigned prevLen = m_prevLen;
    std::size_t used = m_used;
    std::uint64_t base = m_base;
    unsigned char* const win = m_win.get();
    std::uint64_t* const at = m_at.get();
    std::uint16_t* const length = m_length.get();
    std::uint16_t* const prefix = m_prefix.get();
    unsigned char* const suffix = m_suffix.get();
    const unsigned maxMaxCode = m_maxMaxCode;
    const int maxBits = m_maxBits;
    const bool blockMode = m_blockMode;
    const std::size_t roomLimit = m_capacity - kMaxString;

    auto save = [&] {
        m_bits = bits;
        m_bitCount = bitCount;
        m_skipBits = skipBits;
        m_codesInGroup = codesInGroup;
        m_width = width;
        m_maxCode = maxCode;
        m_freeCode = freeCode;
        m_prevCode = prevCode;
        m_prevAt = prevAt;
        m_prevLen = prevLen;
        m_used = used;
    };
    // The compressor pads an unfinished group of eight codes to its full
    // length when it changes the width or clears the table; the rest of
    // the group is dropped.
    auto skipGroupRest = [&] {
        if (codesInGroup != 0) skipBits += std::uint64_t(8 - codesInGroup) * width;
        codesInGroup = 0;
    };

    for (;;) {
        if (skipBits != 0) {
            while (skipBits != 0) {
                if (bitCount == 0) {
                    // Byte aligned: whole bytes are skipped in the input.
                    bits = 0;
                    const std::size_t whole =
                        static_cast<std::size_t>(std::min<std::uint64_t>(skipBits / 8, size - i));
                    i += whole;
                    skipBits -= std::uint64_t(whole) * 8;
                    if (skipBits == 0 || i >= size) break;
                    bits = data[i++];
                    bitCount = 8;
                }
                const unsigned drop = static_cast<unsigned>(std::min<std::uint64_t>(skipBits, bitCount));
                bits >>= drop;  // drop <= 63
                bitCount -= drop;
                skipBits -= drop;
            }
            if (skipBits != 0) break;  // needs more input
        }
        if (bitCount < width) {
            if (size - i >= 8) {
                bits |= LoadLE64(data + i) << bitCount;
                i += (63 - bitCount) >> 3;
                bitCount |= 56;
            } else {
                while (bitCount <= 56 && i < size) {
                    bits |= std::uint64_t(data[i++]) << bitCount;
                    bitCount += 8;
                }
                if (bitCount < width) break;
            }
        }
        const unsigned code = static_cast<unsigned>(bits) & mask;
        bits >>= width;
        bitCount -= width;
        codesInGroup = (codesInGroup + 1) & 7;

        if (used > roomLimit) {
            save();
            if (!MakeRoom()) return false;
            used = m_used;
            base = m_base;
        }
        unsigned char* const dst = win + used;
        unsigned len;
        if (code < 256) {
            *dst = static_cast<unsigned char>(code);
            len = 1;
        } else if (code == kClear && blockMode) {
            if (prevCode < 0) {
                save();
                return Fail(LZW_CORRUPT);  // the first code must be a literal
            }
            // The table starts again; the previous code is kept, so the next
            // code defines the unused entry 256 and real entries resume at 257.
            freeCode = 256;
            skipGroupRest();
            width = 9;
            mask = 511;
            maxCode = 511;
            continue;
        } else if (code < freeCode) {
            len = length[code];
            const std::uint64_t from = at[code];
            if (from >= base) {
                CopyString(dst, win + (from - base), len);
            } else {
                save();
                if (!WalkTable(code, len)) return false;
            }
            at[code] = base + used;
        } else if (code == freeCode && prevCode >= 0) {
            // The previous string plus its own first byte; the previous
            // string ends right here.
            len = prevLen + 1;
            const unsigned char* src = win + (prevAt - base);
            CopyString(dst, src, prevLen);
            dst[prevLen] = *src;
        } else {
            // Beyond the next free code, or a string code before any literal
            // (while no entry is defined, only these reach here).
            save();
            return Fail(LZW_CORRUPT);
        }

        if (prevCode >= 0 && freeCode < maxMaxCode) {
            prefix[freeCode] = static_cast<std::uint16_t>(prevCode);
            suffix[freeCode] = *dst;
            length[freeCode] = static_cast<std::uint16_t>(prevLen + 1);
            at[freeCode] = prevAt;
            ++freeCode;
            // Never wider than maxbits: with maxbits 9 the table fills at
            // width 9 and the codes stay that wide.
            if (freeCode > maxCode && width < static_cast<unsigned>(maxBits)) {
                skipGroupRest();
                ++width;
                mask = (1u << width) - 1;
                maxCode = (width == static_cast<unsigned>(maxBits)) ? maxMaxCode : mask;
            }
        }
        prevCode = static_cast<int>(code);
        prevAt = base + used;
        prevLen = len;
        used += len;
    }
    save();
    return true;
}

bool CWYLzwDecoder::Finish() {
    if (m_status != LZW_OK) return false;
    if (m_headerSeen < 3) return Fail(LZW_SHORT_HEADER);
    return Flush();
}
