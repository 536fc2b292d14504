// Writing ace compressed streams bit by bit, for tests that need data the
// fixtures do not have: tables that give every symbol a code of one width,
// LZ77 blocks, type codes.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engines/ace/ace_bits.h"

namespace acestream {

// Bits as the decoder reads them: 32-bit little-endian words, filled from
// the top bit down.
class BitWriter {
public:
    void Put(std::uint32_t value, unsigned bits) {
        for (unsigned i = bits; i-- > 0;) {
            m_word = (m_word << 1) | ((value >> i) & 1u);
            if (++m_used == 32) Flush();
        }
    }
    std::string Bytes() {
        std::string out = m_bytes;
        if (m_used) {
            std::uint32_t w = m_word << (32 - m_used);
            for (int k = 0; k < 4; ++k) out += static_cast<char>(w >> (8 * k));
        }
        return out;
    }

private:
    void Flush() {
        for (int k = 0; k < 4; ++k) m_bytes += static_cast<char>(m_word >> (8 * k));
        m_word = 0;
        m_used = 0;
    }
    std::string m_bytes;
    std::uint32_t m_word = 0;
    unsigned m_used = 0;
};

// The code of each symbol in a table as the decoder builds it.
inline std::vector<std::uint32_t> CodesOf(unsigned maxWidth, std::vector<std::uint8_t> widths) {
    std::vector<std::uint16_t> table(std::size_t{1} << maxWidth);
    EXPECT_TRUE(wyace::MakeHuffCodes(maxWidth, static_cast<unsigned>(widths.size()), widths.data(), table.data()));
    std::vector<std::uint32_t> codes(widths.size(), 0xFFFFFFFF);
    for (std::size_t i = table.size(); i-- > 0;)
        if (table[i] != 0xFFFF) codes[table[i]] = static_cast<std::uint32_t>(i >> (maxWidth - widths[table[i]]));
    return codes;
}

// A table giving every one of `count` symbols a code of `width` bits: all
// stored widths are 1 above a lowest width of width - 1, sent as a first
// difference of 1 and then differences of 0.
struct Table {
    unsigned width;
    std::vector<std::uint32_t> codes;
    void Put(BitWriter& w, unsigned symbol) const { w.Put(codes.at(symbol), width); }
};

inline Table WriteTable(BitWriter& w, unsigned maxWidth, unsigned count, unsigned width) {
    const std::vector<std::uint32_t> alphabet = CodesOf(7, {2, 2, 2});
    w.Put(count - 1, 9);
    w.Put(width - 1, 4);  // lowest width
    w.Put(2, 4);          // highest stored width
    for (int i = 0; i < 3; ++i) w.Put(2, 3);
    w.Put(alphabet[1], 2);
    for (unsigned i = 1; i < count; ++i) w.Put(alphabet[0], 2);
    return Table{width, CodesOf(maxWidth, std::vector<std::uint8_t>(count, static_cast<std::uint8_t>(width)))};
}

constexpr unsigned kTypeCode = 283;

struct Lz {
    Table main, length;
    // Starts a block of `count` symbols.
    static Lz Block(BitWriter& w, unsigned count) {
        Lz lz{WriteTable(w, 11, 285, 9), WriteTable(w, 11, 256, 9)};
        w.Put(count, 15);
        return lz;
    }
    void Literal(BitWriter& w, unsigned char c) const { main.Put(w, c); }
    void Literals(BitWriter& w, const std::string& s) const {
        for (unsigned char c : s) Literal(w, c);
    }
    void Mode(BitWriter& w, unsigned mode, unsigned arg = 0, unsigned length = 0) const {
        main.Put(w, kTypeCode);
        w.Put(mode, 8);
        if (mode == 1) {
            w.Put(arg, 8);
            w.Put(length, 17);
        } else if (mode == 2) {
            w.Put(arg, 8);
        }
    }
};

}  // namespace acestream
