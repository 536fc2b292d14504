// The .Z decoder.  See lzw_decoder.h for the stream layout.
//
// How a code becomes bytes: codes 0-255 are the bytes themselves; every
// later code k names the string of code prefix[k] followed by the byte
// suffix[k].  Each code's string length is kept in the table, so the string
// is written backwards straight into the output buffer by walking the prefix
// chain down to a literal.  After each code
// (except the first and a clear) the decoder defines the next free code as
// the previous code's string plus the first byte of this one.  A code equal
// to the next free code is the one case where the decoder meets a code
// before defining it; its string is the previous string plus that string's
// own first byte.
//
// The bit reader keeps at most 63 bits; a byte is added only when fewer than
// a whole code remain, so it never overflows.
#include "formats/lzw_decoder.h"

#include <algorithm>
#include <cstring>

CWYLzwDecoder::CWYLzwDecoder(Sink sink, std::size_t outBufferSize)
    : m_sink(std::move(sink)),
      m_prefix(new std::uint16_t[kTableSize]()),
      m_suffix(new unsigned char[kTableSize]()),
      m_length(new std::uint16_t[kTableSize]()),
      m_outSize(std::max<std::size_t>(outBufferSize, std::size_t{1} << 17)) {
    m_out.reset(new unsigned char[m_outSize]);
    for (unsigned i = 0; i < 256; ++i) m_suffix[i] = static_cast<unsigned char>(i);
}

bool CWYLzwDecoder::Fail(Status s) {
    if (m_status == LZW_OK) m_status = s;
    return false;
}

bool CWYLzwDecoder::Flush() {
    if (m_outUsed == 0) return true;
    std::size_t n = m_outUsed;
    m_outUsed = 0;
    if (!m_sink(m_out.get(), n)) return Fail(LZW_WRITE_ERROR);
    return true;
}

// Drops the unread codes of the current group of eight: the compressor pads
// a group to its full length when it changes the width or clears the table.
void CWYLzwDecoder::SkipGroupRest() {
    if (m_codesInGroup != 0) m_skipBits += std::uint64_t(8 - m_codesInGroup) * m_width;
    m_codesInGroup = 0;
}

void CWYLzwDecoder::GrowWidth() {
    SkipGroupRest();
    ++m_width;
    m_maxCode = (m_width == static_cast<unsigned>(m_maxBits)) ? m_maxMaxCode : (1u << m_width) - 1;
}

bool CWYLzwDecoder::Code(unsigned code) {
    if (m_prevCode < 0) {
        // The first code (of the stream) must be a literal.
        if (code >= 256) return Fail(LZW_CORRUPT);
        if (m_outUsed == m_outSize && !Flush()) return false;
        m_out[m_outUsed++] = static_cast<unsigned char>(code);
        ++m_bytesOut;
        m_prevCode = static_cast<int>(code);
        m_firstChar = static_cast<unsigned char>(code);
        return true;
    }
    if (m_blockMode && code == kClear) {
        // The table starts again; the previous code is kept, so the next
        // code defines the unused entry 256 and real entries resume at 257.
        m_freeCode = 256;
        SkipGroupRest();
        m_width = 9;
        m_maxCode = 511;
        return true;
    }

    // The string's length is known from the table, so it is written straight
    // into the output buffer from its end backwards.
    const unsigned inCode = code;
    unsigned len;
    bool unknownYet = false;
    if (code >= m_freeCode) {
        if (code > m_freeCode) return Fail(LZW_CORRUPT);
        unknownYet = true;  // previous string plus its own first byte
        code = static_cast<unsigned>(m_prevCode);
        len = (code < 256 ? 1u : m_length[code]) + 1;
    } else {
        len = code < 256 ? 1u : m_length[code];
    }
    if (m_outSize - m_outUsed < len && !Flush()) return false;
    unsigned char* const start = m_out.get() + m_outUsed;
    unsigned char* p = start + len;
    if (unknownYet) *--p = m_firstChar;
    while (code >= 256) {
        if (p == start) return Fail(LZW_CORRUPT);  // the table does not add up
        *--p = m_suffix[code];
        code = m_prefix[code];
    }
    if (p != start + 1) return Fail(LZW_CORRUPT);
    m_firstChar = static_cast<unsigned char>(code);
    *--p = m_firstChar;
    m_outUsed += len;
    m_bytesOut += len;

    if (m_freeCode < m_maxMaxCode) {
        m_prefix[m_freeCode] = static_cast<std::uint16_t>(m_prevCode);
        m_suffix[m_freeCode] = m_firstChar;
        const unsigned prevLen = m_prevCode < 256 ? 1u : m_length[m_prevCode];
        m_length[m_freeCode] = static_cast<std::uint16_t>(std::min(prevLen + 1, 65535u));
        ++m_freeCode;
        if (m_freeCode > m_maxCode) GrowWidth();
    }
    m_prevCode = static_cast<int>(inCode);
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
            if (m_maxBits > 16) return Fail(LZW_BAD_MAGIC);
            m_maxMaxCode = 1u << m_maxBits;
            m_freeCode = m_blockMode ? 257 : 256;
        }
        ++m_headerSeen;
    }

    // The hot loop works on local copies of the bit reader.
    std::uint64_t bits = m_bits;
    unsigned bitCount = m_bitCount;
    for (;;) {
        // Padding after a width change or a clear: drop it as it arrives.
        while (m_skipBits != 0) {
            if (bitCount == 0) {
                if (i >= size) break;
                bits = data[i++];
                bitCount = 8;
            }
            unsigned drop = static_cast<unsigned>(std::min<std::uint64_t>(m_skipBits, bitCount));
            bits = drop >= 64 ? 0 : (bits >> drop);
            bitCount -= drop;
            m_skipBits -= drop;
        }
        if (m_skipBits != 0) break;  // needs more input
        const unsigned width = m_width;
        while (bitCount < width && i < size) {
            bits |= std::uint64_t(data[i++]) << bitCount;
            bitCount += 8;
        }
        if (bitCount < width) break;
        unsigned code = static_cast<unsigned>(bits & ((1u << width) - 1));
        bits >>= width;
        bitCount -= width;
        m_codesInGroup = (m_codesInGroup + 1) & 7;
        if (!Code(code)) {
            m_bits = bits;
            m_bitCount = bitCount;
            return false;
        }
    }
    m_bits = bits;
    m_bitCount = bitCount;
    return true;
}

bool CWYLzwDecoder::Finish() {
    if (m_status != LZW_OK) return false;
    if (m_headerSeen < 3) return Fail(LZW_SHORT_HEADER);
    return Flush();
}
