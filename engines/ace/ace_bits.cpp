// Bit input and Huffman tables of ace compressed data.
#include "engines/ace/ace_bits.h"

#include <algorithm>
#include <utility>

#include "engines/ace/ace_decoder.h"

namespace wyace {

namespace {

constexpr std::size_t kInputBlock = 64 * 1024;
// Zero words handed out past the end before the reader counts as overrun:
// enough for the longest look-ahead of a code or a count.
constexpr unsigned kPadWordsAllowed = 2;

// Widths of the width alphabet: 3 bits each, codes of up to 7 bits.
constexpr unsigned kWidthAlphabetMax = 15;
constexpr unsigned kWidthCodeBits = 7;

// The encoder's ordering of symbols by width: a quicksort that puts wider
// codes first, with the partition below.  Symbols of equal width come out
// in the order this exact procedure leaves them, and that order decides
// their codes, so no other sort will do.
void SortByWidth(std::uint8_t* keys, std::uint16_t* values, int left, int right) {
    int lo = left, hi = right;
    const std::uint8_t pivot = keys[right];
    for (;;) {
        while (lo < right && keys[lo] > pivot) ++lo;
        while (hi > left && keys[hi] < pivot) --hi;
        if (lo <= hi) {
            std::swap(keys[lo], keys[hi]);
            std::swap(values[lo], values[hi]);
            ++lo;
            --hi;
        }
        if (lo >= hi) break;
    }
    auto orderPair = [&](int a, int b) {
        if (keys[a] < keys[b]) {
            std::swap(keys[a], keys[b]);
            std::swap(values[a], values[b]);
        }
    };
    if (left < hi) {
        if (left < hi - 1)
            SortByWidth(keys, values, left, hi);
        else
            orderPair(left, hi);
    }
    if (right > lo) {
        if (lo < right - 1)
            SortByWidth(keys, values, lo, right);
        else
            orderPair(lo, right);
    }
}

}  // namespace

// ---- bits ----

void BitReader::Start(PackedSource* src) {
    m_src = src;
    m_buf.resize(kInputBlock);
    m_at = m_len = 0;
    m_reg = 0;
    m_count = 0;
    m_ended = false;
    m_padWords = 0;
    m_overrun = false;
    m_readError = false;
}

bool BitReader::NextByte(std::uint8_t& b) {
    while (m_at == m_len) {
        if (m_ended || !m_src) return false;
        std::size_t got = 0;
        if (!m_src->Read(m_buf.data(), m_buf.size(), got)) {
            m_readError = true;
            m_ended = true;
            return false;
        }
        if (got == 0) {
            m_ended = true;
            return false;
        }
        m_at = 0;
        m_len = got;
    }
    b = m_buf[m_at++];
    return true;
}

void BitReader::Refill() {
    while (m_count <= 32) {
        std::uint32_t word = 0;
        unsigned have = 0;
        for (; have < 4; ++have) {
            std::uint8_t b;
            if (!NextByte(b)) break;
            word |= static_cast<std::uint32_t>(b) << (8 * have);
        }
        if (have == 0 && ++m_padWords > kPadWordsAllowed) m_overrun = true;
        m_reg |= static_cast<std::uint64_t>(word) << (32 - m_count);
        m_count += 32;
    }
}

// ---- Huffman tables ----

bool MakeHuffCodes(unsigned maxWidth, unsigned count, std::uint8_t* widths, std::uint16_t* codes) {
    const std::size_t tableSize = std::size_t{1} << maxWidth;
    std::fill(codes, codes + tableSize, std::uint16_t{0xFFFF});
    if (count == 0) return false;
    std::vector<std::uint8_t> keys(widths, widths + count);
    std::vector<std::uint16_t> symbols(count);
    for (unsigned i = 0; i < count; ++i) symbols[i] = static_cast<std::uint16_t>(i);
    SortByWidth(keys.data(), symbols.data(), 0, static_cast<int>(count) - 1);

    unsigned used = 0;
    while (used < count && keys[used] != 0) ++used;
    if (used < 2) {
        // One symbol (or none): it is sent with one bit, though the table
        // is filled as its width was given.
        widths[symbols[0]] = 1;
        if (used == 0) used = 1;
    }
    std::size_t pos = 0;
    for (unsigned i = used; i-- > 0 && pos < tableSize;) {
        if (keys[i] > maxWidth) return false;
        const std::size_t n = std::size_t{1} << (maxWidth - keys[i]);
        if (pos + n > tableSize) return false;
        std::fill(codes + pos, codes + pos + n, symbols[i]);
        pos += n;
    }
    return true;
}

bool HuffTable::Read(BitReader& in, unsigned maxWidth, unsigned numCodes) {
    m_maxWidth = maxWidth;
    m_codes.assign(std::size_t{1} << maxWidth, kNoCode);
    m_widths.assign(numCodes + 1, 0);

    unsigned numWidths = in.Get(9) + 1;
    numWidths = std::min(numWidths, numCodes + 1);
    const unsigned lower = in.Get(4);
    const unsigned upper = in.Get(4);

    std::uint8_t alphabetWidths[kWidthAlphabetMax + 1] = {};
    for (unsigned i = 0; i <= upper; ++i) alphabetWidths[i] = static_cast<std::uint8_t>(in.Get(3));
    std::uint16_t alphabet[1u << kWidthCodeBits];
    if (!MakeHuffCodes(kWidthCodeBits, upper + 1, alphabetWidths, alphabet)) return false;

    unsigned pos = 0;
    while (pos < numWidths) {
        const std::uint16_t code = alphabet[in.Peek(kWidthCodeBits)];
        if (code == kNoCode || in.Failed()) return false;
        in.Skip(alphabetWidths[code]);
        if (code < upper) {
            m_widths[pos++] = static_cast<std::uint8_t>(code);
        } else {
            unsigned run = in.Get(4) + 4;
            while (run-- > 0 && pos < numWidths) m_widths[pos++] = 0;
        }
    }
    if (upper > 0)
        for (unsigned i = 1; i < numWidths; ++i)
            m_widths[i] = static_cast<std::uint8_t>((m_widths[i] + m_widths[i - 1]) % upper);
    for (unsigned i = 0; i < numWidths; ++i)
        if (m_widths[i] > 0) m_widths[i] = static_cast<std::uint8_t>(m_widths[i] + lower);
    if (!MakeHuffCodes(maxWidth, numWidths, m_widths.data(), m_codes.data())) return false;
    return !in.Failed();
}

}  // namespace wyace
