// Shrunk entries (method 1): dynamic LZW as described in the zip
// application note.
//
// Codes are read least significant bit first, starting at 9 bits.  Codes
// 0-255 are bytes; 256 is a control code followed by one more code: 1 makes
// codes one bit longer (up to 13), 2 is a partial clear, which frees every
// code that is not the prefix of another code in use.  New strings take the
// lowest free code above 256, each being the previous string followed by the
// first byte of the current one.  A code that is not yet in use can only be
// the one about to be defined (the previous string followed by its own first
// byte).  The table is fixed-size (8192 codes), strings are unwound through a
// bounded stack, and output stops at the stated size.
#include <vector>

#include "engines/unzip/unzip_internal.h"

namespace wyunzip {

namespace {

constexpr int kMaxBits = 13;
constexpr int kCodes = 1 << kMaxBits;
constexpr int kFirstFree = 257;

class BitReader {
public:
    explicit BitReader(EntryInput& in) : m_in(in) {}
    // -1 when the data has ended.
    int Get(int bits) {
        while (m_count < bits) {
            int b = m_in.ReadByte();
            if (b < 0) return -1;
            m_bits |= static_cast<std::uint32_t>(b) << m_count;
            m_count += 8;
        }
        int v = static_cast<int>(m_bits & ((1u << bits) - 1));
        m_bits >>= bits;
        m_count -= bits;
        return v;
    }

private:
    EntryInput& m_in;
    std::uint32_t m_bits = 0;
    int m_count = 0;
};

}  // namespace

int Unshrink(EntryInput& in, EntryOutput& out) {
    std::vector<std::uint16_t> prefix(kCodes, 0);
    std::vector<unsigned char> suffix(kCodes, 0);
    std::vector<unsigned char> used(kCodes, 0);
    std::vector<unsigned char> stack(kCodes + 1);
    std::vector<unsigned char> buf;
    buf.reserve(kWindow + kCodes);
    for (int c = 0; c < 256; ++c) {
        suffix[c] = static_cast<unsigned char>(c);
        used[c] = 1;
    }
    BitReader bits(in);
    int codeSize = 9;
    int nextFree = kFirstFree;
    auto advanceFree = [&] {
        while (nextFree < kCodes && used[nextFree]) ++nextFree;
    };

    // Unwinds `code` onto the stack; returns its length, or 0 when the chain is broken.
    auto unwind = [&](int code) -> int {
        int len = 0;
        while (code >= 256) {
            if (code >= kCodes || !used[code] || len >= kCodes) return 0;
            stack[len++] = suffix[code];
            code = prefix[code];
        }
        stack[len++] = static_cast<unsigned char>(code);
        return len;
    };
    auto flush = [&]() -> bool {
        bool ok = out.Write(buf.data(), buf.size());
        buf.clear();
        return ok;
    };

    if (out.Expected() == 0) return 0;
    int prev = bits.Get(codeSize);
    if (prev < 0) return kWarnCrc;
    if (prev > 255) return kWarnCrc;
    buf.push_back(static_cast<unsigned char>(prev));
    std::uint64_t total = 1;

    while (total < out.Expected()) {
        int code = bits.Get(codeSize);
        if (code < 0) break;
        if (code == 256) {
            int sub = bits.Get(codeSize);
            if (sub == 1) {
                if (codeSize >= kMaxBits) return kWarnCrc;
                ++codeSize;
            } else if (sub == 2) {
                std::vector<unsigned char> isPrefix(kCodes, 0);
                for (int c = kFirstFree; c < kCodes; ++c)
                    if (used[c] && prefix[c] >= kFirstFree) isPrefix[prefix[c]] = 1;
                for (int c = kFirstFree; c < kCodes; ++c)
                    if (used[c] && !isPrefix[c]) used[c] = 0;
                nextFree = kFirstFree;
                advanceFree();
            } else {
                return kWarnCrc;
            }
            continue;
        }
        if (code >= 256 && !used[code]) {
            // Not defined yet: only the code about to be defined is possible.
            if (code != nextFree) return kWarnCrc;
            int plen = unwind(prev);
            if (plen == 0) return kWarnCrc;
            prefix[code] = static_cast<std::uint16_t>(prev);
            suffix[code] = stack[plen - 1];
            used[code] = 1;
            advanceFree();
        } else if (nextFree < kCodes) {
            int len = unwind(code);
            if (len == 0) return kWarnCrc;
            prefix[nextFree] = static_cast<std::uint16_t>(prev);
            suffix[nextFree] = stack[len - 1];
            used[nextFree] = 1;
            advanceFree();
        }
        int len = unwind(code);
        if (len == 0) return kWarnCrc;
        for (int k = len - 1; k >= 0; --k) buf.push_back(stack[k]);
        total += static_cast<std::uint64_t>(len);
        if (buf.size() >= kWindow && !flush()) return 0;
        prev = code;
    }
    flush();
    return 0;
}

}  // namespace wyunzip
