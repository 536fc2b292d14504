// Imploded entries (method 6), as described in the zip application note.
//
// The data starts with two or three Shannon-Fano trees (literals when flag
// bit 2 is set, then lengths, then distances), each given as a count of
// bytes followed by bytes of (number of codes - 1) << 4 | (bit length - 1).
// The codes are built from the bit lengths: sorted by length (then by
// value), they are counted up from the longest, every length getting the
// increment 1 << (16 - length); the code of a value is the top `length` bits
// of its 16-bit count, which the stream holds most significant bit first
// (so, read least significant bit first, the code appears bit-reversed).
//
// The data is then a sequence of: a 1 bit and a literal (through the literal
// tree, or 8 plain bits without one), or a 0 bit and a (distance, length)
// pair: 6 (4 KB window) or 7 (8 KB window, flag bit 1) low distance bits,
// the high distance bits through the distance tree, the length through the
// length tree (63 is followed by 8 more bits), plus the minimum match of 3
// with a literal tree, else 2.  Data before the start of the output reads
// as zeros.  There is no end code: the stated size ends the entry.
//
// Decoding goes through a table indexed by the next 16 stream bits; a tree
// whose codes overlap, or leave gaps that the data then uses, is reported as
// corrupt.
#include <algorithm>
#include <array>
#include <vector>

#include "engines/unzip/unzip_internal.h"

namespace wyunzip {

namespace {

class Bits {
public:
    explicit Bits(EntryInput& in) : m_in(in) {}
    // Next n (<= 16) bits, least significant first; zeros past the end.
    std::uint32_t Peek(int n) {
        while (m_count < n) {
            int b = m_in.ReadByte();
            if (b < 0) {
                b = 0;
                m_over += 8;
            }
            m_bits |= static_cast<std::uint32_t>(b) << m_count;
            m_count += 8;
        }
        return m_bits & ((1u << n) - 1);
    }
    void Drop(int n) {
        m_bits >>= n;
        m_count -= n;
    }
    std::uint32_t Get(int n) {
        std::uint32_t v = Peek(n);
        Drop(n);
        return v;
    }
    // More bits were used than the data holds.
    bool Past() const { return m_over > m_count; }

private:
    EntryInput& m_in;
    std::uint32_t m_bits = 0;
    int m_count = 0;
    int m_over = 0;  // padding bits added past the end
};

constexpr int kLookup = 16;

struct Tree {
    // Index: the next 16 stream bits.  Value: symbol << 5 | length, 0 = no code.
    std::vector<std::uint16_t> table;
};

std::uint32_t Reverse(std::uint32_t v, int bits) {
    std::uint32_t r = 0;
    for (int i = 0; i < bits; ++i) {
        r = (r << 1) | (v & 1);
        v >>= 1;
    }
    return r;
}

// Reads a tree of `count` values; false when it is malformed.
bool ReadTree(EntryInput& in, int count, Tree& tree) {
    int bytes = in.ReadByte();
    if (bytes < 0) return false;
    ++bytes;
    std::vector<int> lengths;
    lengths.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < bytes; ++i) {
        int b = in.ReadByte();
        if (b < 0) return false;
        int n = (b >> 4) + 1, len = (b & 15) + 1;
        for (int k = 0; k < n; ++k) lengths.push_back(len);
        if (static_cast<int>(lengths.size()) > count) return false;
    }
    if (static_cast<int>(lengths.size()) != count) return false;

    std::vector<int> order(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) order[static_cast<std::size_t>(i)] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return lengths[static_cast<std::size_t>(a)] < lengths[static_cast<std::size_t>(b)]; });
    std::vector<std::uint32_t> codes(static_cast<std::size_t>(count));
    std::uint32_t code = 0, increment = 0;
    int last = 0;
    for (int i = count - 1; i >= 0; --i) {
        int v = order[static_cast<std::size_t>(i)];
        code += increment;
        int len = lengths[static_cast<std::size_t>(v)];
        if (len != last) {
            last = len;
            increment = 1u << (16 - len);
        }
        codes[static_cast<std::size_t>(v)] = code;
    }
    tree.table.assign(1u << kLookup, 0);
    for (int v = 0; v < count; ++v) {
        int len = lengths[static_cast<std::size_t>(v)];
        std::uint32_t top = (codes[static_cast<std::size_t>(v)] >> (16 - len)) & ((1u << len) - 1);
        std::uint32_t r = Reverse(top, len);  // first stream bit in bit 0
        for (std::uint32_t fill = r; fill < (1u << kLookup); fill += 1u << len) {
            if (tree.table[fill] != 0) return false;  // overlapping codes
            tree.table[fill] = static_cast<std::uint16_t>((v << 5) | len);
        }
    }
    return true;
}

// -1 when the bits name no code.
int Decode(Bits& bits, const Tree& tree) {
    std::uint32_t peek = bits.Peek(kLookup);
    std::uint16_t e = tree.table[peek];
    if (e == 0) return -1;
    bits.Drop(e & 31);
    return e >> 5;
}

}  // namespace

int Explode(EntryInput& in, EntryOutput& out, std::uint16_t flags, std::uint64_t /*packedSize*/) {
    const bool bigWindow = (flags & 2) != 0;
    const bool literalTree = (flags & 4) != 0;
    const std::uint64_t size = out.Expected();
    Tree literals, lengths, distances;
    if (literalTree && !ReadTree(in, 256, literals)) return kWarnImplodeCorrupt;
    if (!ReadTree(in, 64, lengths) || !ReadTree(in, 64, distances)) return kWarnImplodeCorrupt;
    const int lowBits = bigWindow ? 7 : 6;
    const int minMatch = literalTree ? 3 : 2;

    // The window holds the last 8 KB of output (zeros before the start) and
    // is written out every time it fills.
    constexpr std::size_t kWin = 8192;
    std::vector<unsigned char> window(kWin, 0);
    std::size_t pos = 0;       // next write position in the window
    std::size_t pending = 0;   // bytes in the window not yet written out
    std::uint64_t total = 0;
    Bits bits(in);
    auto put = [&](unsigned char c) -> bool {
        window[pos] = c;
        pos = (pos + 1) & (kWin - 1);
        ++pending;
        ++total;
        if (pos == 0) {
            bool ok = out.Write(window.data() + (kWin - pending), pending);
            pending = 0;
            return ok;
        }
        return true;
    };
    auto flush = [&] {
        if (pending) out.Write(window.data() + (pos - pending), pending);
        pending = 0;
    };

    while (total < size) {
        if (bits.Get(1)) {
            int c;
            if (literalTree) {
                c = Decode(bits, literals);
                if (c < 0) { flush(); return kWarnImplodeCorrupt; }
            } else {
                c = static_cast<int>(bits.Get(8));
            }
            if (!put(static_cast<unsigned char>(c))) return 0;
        } else {
            std::uint32_t low = bits.Get(lowBits);
            int high = Decode(bits, distances);
            if (high < 0) { flush(); return kWarnImplodeCorrupt; }
            std::size_t dist = ((static_cast<std::size_t>(high) << lowBits) | low) + 1;
            int len = Decode(bits, lengths);
            if (len < 0) { flush(); return kWarnImplodeCorrupt; }
            if (len == 63) len += static_cast<int>(bits.Get(8));
            len += minMatch;
            std::size_t from = (pos + kWin - dist) & (kWin - 1);
            for (int k = 0; k < len && total < size; ++k) {
                unsigned char c = window[from];
                from = (from + 1) & (kWin - 1);
                if (!put(c)) return 0;
            }
        }
        if (bits.Past()) {
            flush();
            return kWarnImplodeShort;
        }
    }
    flush();
    return 0;
}

}  // namespace wyunzip
