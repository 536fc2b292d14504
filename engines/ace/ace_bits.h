// Bit input of ace compressed data and the Huffman tables read from it.
//
// Packed data is a run of little-endian 32-bit words; bits are taken from
// each word's most significant end down.  A partial last word is padded
// with zero bits, and a few zero words more may be read past the end, since
// a table look-up peeks further than the last code reaches.  Past that
// margin the reader fails, and stays failed.
//
// A Huffman table is sent as code widths: a 9-bit count, a 4-bit lowest
// and a 4-bit highest width, 3-bit widths of the width alphabet (which
// itself has up to 16 symbols, the highest meaning "a run of 4 to 19 zero
// widths", with a 4-bit run length), then the widths, each the difference
// to the one before modulo the highest.  Codes are given out by width and,
// among equal widths, in the order a particular in-place quicksort leaves
// them, which the encoder relies on.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace wyace {

class PackedSource;

class BitReader {
public:
    // Reads from `src` from its current position on.
    void Start(PackedSource* src);

    // The next `n` bits (0..32) without using them up.
    std::uint32_t Peek(unsigned n) {
        if (m_count < n) Refill();
        return n == 0 ? 0 : static_cast<std::uint32_t>(m_reg >> (64 - n));
    }
    void Skip(unsigned n) {
        if (m_count < n) Refill();
        if (m_count < n) {  // only after a failure
            m_reg = 0;
            m_count = 0;
            return;
        }
        m_reg = n == 64 ? 0 : m_reg << n;
        m_count -= n;
    }
    std::uint32_t Get(unsigned n) {
        std::uint32_t v = Peek(n);
        Skip(n);
        return v;
    }
    // The data ended well before the decoder stopped asking for bits.
    bool Overrun() const { return m_overrun; }
    // The source reported a read error.
    bool ReadError() const { return m_readError; }
    bool Failed() const { return m_overrun || m_readError; }

private:
    void Refill();
    bool NextByte(std::uint8_t& b);

    PackedSource* m_src = nullptr;
    std::vector<std::uint8_t> m_buf;
    std::size_t m_at = 0, m_len = 0;
    std::uint64_t m_reg = 0;  // valid bits from the top down
    unsigned m_count = 0;
    bool m_ended = false;
    unsigned m_padWords = 0;  // zero words handed out past the end
    bool m_overrun = false;
    bool m_readError = false;
};

class HuffTable {
public:
    // Reads a table of `numCodes` symbols (the stream may name one more)
    // whose codes are at most `maxWidth` bits.  False on damaged data.
    bool Read(BitReader& in, unsigned maxWidth, unsigned numCodes);
    // The next symbol, or -1 when the bits match no code.
    int Decode(BitReader& in) const {
        std::uint16_t s = m_codes[in.Peek(m_maxWidth)];
        if (s == kNoCode) return -1;
        in.Skip(m_widths[s]);
        return s;
    }

private:
    static constexpr std::uint16_t kNoCode = 0xFFFF;
    unsigned m_maxWidth = 0;
    std::vector<std::uint16_t> m_codes;
    std::vector<std::uint8_t> m_widths;
};

// Fills `codes` (1 << maxWidth entries) from the first `count` widths.  A
// table of fewer than two used symbols gets one of width 1 (its width is
// changed in `widths`).  False when the widths do not fit.
bool MakeHuffCodes(unsigned maxWidth, unsigned count, std::uint8_t* widths, std::uint16_t* codes);

}  // namespace wyace
