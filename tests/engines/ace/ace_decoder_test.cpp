// The ace decoder's sub-modes on small hand-made streams.  The shared
// fixtures cover LZ77 and EXE data made by the real archiver; DELTA, SOUND,
// PIC and comments are written here bit by bit, with the expected bytes
// worked out by hand from the rules of each mode.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engines/ace/ace_bits.h"
#include "engines/ace/ace_blocks.h"
#include "engines/ace/ace_decoder.h"
#include "support/ace_stream.h"
#include "support/test_support.h"

using namespace wyace;
using namespace acestream;

namespace {

class StringSource : public PackedSource {
public:
    explicit StringSource(std::string s) : m_s(std::move(s)) {}
    bool Read(std::uint8_t* buf, std::size_t want, std::size_t& got) override {
        got = std::min(want, m_s.size() - m_at);
        std::copy(m_s.begin() + static_cast<std::ptrdiff_t>(m_at),
                  m_s.begin() + static_cast<std::ptrdiff_t>(m_at + got), buf);
        m_at += got;
        return true;
    }

private:
    std::string m_s;
    std::size_t m_at = 0;
};

class StringSink : public ByteSink {
public:
    std::string bytes;
    bool Put(const std::uint8_t* data, std::size_t n) override {
        bytes.append(reinterpret_cast<const char*>(data), n);
        return true;
    }
};

std::string Decode(const std::string& packed, std::size_t size, DecodeStatus expect = DecodeStatus::Ok) {
    AceDecoder d;
    StringSource in(packed);
    StringSink out;
    std::uint32_t crc = 0;
    EXPECT_EQ(d.Decode(kMethodBlocked, 10, size, in, out, crc), expect);
    EXPECT_EQ(crc, AceCrcUpdate(kAceCrcStart, out.bytes.data(), out.bytes.size()));
    return out.bytes;
}

std::string Bytes(std::initializer_list<int> v) {
    std::string s;
    for (int b : v) s += static_cast<char>(b);
    return s;
}

}  // namespace

TEST(AceDecoder, DeltaBlocksAreSummedAndRegrouped) {
    // Two planes of four: the running sums 1 2 3 4 | 14 14 14 14 are
    // interleaved.  The type codes right behind each block take effect
    // after it; the sum goes on into the next DELTA block.
    BitWriter w;
    Lz lz = Lz::Block(w, 1 + 8 + 1 + 4 + 1 + 1);
    lz.Mode(w, 1, 2, 8);
    lz.Literals(w, Bytes({1, 1, 1, 1, 10, 0, 0, 0}));
    lz.Mode(w, 1, 2, 4);
    lz.Literals(w, Bytes({0, 1, 0, 1}));
    lz.Mode(w, 0);
    lz.Literal(w, 'Z');
    const std::string got = Decode(w.Bytes(), 8 + 4 + 1);
    EXPECT_EQ(got, Bytes({1, 14, 2, 14, 3, 14, 4, 14, 14, 15, 15, 16}) + "Z");
}

TEST(AceDecoder, DeltaBlockThatCannotBeRegroupedIsDamage) {
    BitWriter w;
    Lz lz = Lz::Block(w, 4);
    lz.Mode(w, 1, 2, 3);  // three bytes in two planes
    lz.Literals(w, "abc");
    Decode(w.Bytes(), 3, DecodeStatus::Corrupt);
}

TEST(AceDecoder, ExeTargetsAreMadeRelative) {
    struct Case {
        const char* name;
        unsigned exeMode;
        std::string in, out;
    };
    const Case cases[] = {
        // 32-bit call at 1: 0x10 - 1; 16-bit jump at 6: 0x20 - 6; a call in
        // the last four bytes is left alone.
        {"32-bit calls", 1, Bytes({0x90, 0xE8, 0x10, 0, 0, 0, 0xE9, 0x20, 0, 0x90, 0x90, 0x90, 0xE8, 1, 2}),
         Bytes({0x90, 0xE8, 0x0F, 0, 0, 0, 0xE9, 0x1A, 0, 0x90, 0x90, 0x90, 0xE8, 1, 2})},
        // 16-bit calls: two bytes each, wrapping below zero.
        {"16-bit calls", 0, Bytes({0x90, 0x90, 0xE8, 0x01, 0x00, 0xE8, 0x00, 0x00, 0x90, 0x90, 0x90, 0x90}),
         Bytes({0x90, 0x90, 0xE8, 0xFF, 0xFF, 0xE8, 0xFB, 0xFF, 0x90, 0x90, 0x90, 0x90})},
    };
    for (const Case& c : cases) {
        BitWriter w;
        Lz lz = Lz::Block(w, static_cast<unsigned>(1 + c.in.size()));
        lz.Mode(w, 2, c.exeMode);
        lz.Literals(w, c.in);
        EXPECT_EQ(Decode(w.Bytes(), c.in.size()), c.out) << c.name;
    }
}

TEST(AceDecoder, SoundRunsBetweenLz77Symbols) {
    // The type code to SOUND sits inside an LZ77 block: the sound data
    // follows the whole block, and the symbol after the type code is used
    // when LZ77 comes back.  Value code 32 (a difference of 0) from a fresh
    // predictor gives zeros; code 0 is a run of one zero, after which code
    // 32 in the "after a run" table is a difference of 16.
    BitWriter w;
    Lz lz = Lz::Block(w, 3);
    lz.Literal(w, 'A');
    lz.Mode(w, 3);
    lz.Literal(w, 'B');
    Table t[3] = {WriteTable(w, 10, 290, 9), WriteTable(w, 10, 290, 9), WriteTable(w, 10, 290, 9)};
    w.Put(6, 15);
    for (int i = 0; i < 3; ++i) t[0].Put(w, 32);
    t[0].Put(w, 0);   // a run of one zero...
    t[2].Put(w, 32);  // ...then the value 32 / 2 = 16
    t[0].Put(w, 256 + 32);
    w.Put(0, 8);  // back to LZ77
    EXPECT_EQ(Decode(w.Bytes(), 7), Bytes({'A', 0, 0, 0, 0, 16, 'B'}));
}

TEST(AceDecoder, PicLinesOfAFlatImage) {
    // A 3-byte wide, one-plane image of two flat lines: every pixel falls
    // in context 0 and is sent as an error of 0, in as many bits as the
    // context's average calls for (3, 2, 1, 1, then none).
    BitWriter w;
    Lz lz = Lz::Block(w, 1);
    lz.Mode(w, 7);
    w.Put(3, 12);  // width, Golomb-Rice with 12 bits
    w.Put(0, 1);
    w.Put(1, 2);  // planes
    w.Put(0, 1);
    const unsigned bits[6] = {3, 2, 1, 1, 0, 0};
    for (int line = 0; line < 2; ++line) {
        w.Put(1, 1);
        for (int px = 0; px < 3; ++px) {
            w.Put(0, bits[line * 3 + px]);
            w.Put(0, 1);
        }
    }
    w.Put(0, 1);  // no more lines: a type code
    w.Put(0, 8);
    Lz more = Lz::Block(w, 1);
    more.Literal(w, 'C');
    EXPECT_EQ(Decode(w.Bytes(), 7), Bytes({0, 0, 0, 0, 0, 0, 'C'}));
}

TEST(AceDecoder, UnknownSubModeAndDamagedTablesAreDamage) {
    {
        BitWriter w;
        Lz lz = Lz::Block(w, 2);
        lz.Mode(w, 9);
        lz.Literal(w, 'x');
        Decode(w.Bytes(), 1, DecodeStatus::Corrupt);
    }
    {
        // Codes of 16 bits, where 11 is the most the table allows.
        const std::vector<std::uint32_t> alphabet = CodesOf(7, {2, 2, 2});
        BitWriter w;
        w.Put(284, 9);
        w.Put(15, 4);
        w.Put(2, 4);
        for (int i = 0; i < 3; ++i) w.Put(2, 3);
        w.Put(alphabet[1], 2);
        for (int i = 1; i < 285; ++i) w.Put(alphabet[0], 2);
        Decode(w.Bytes(), 10, DecodeStatus::Corrupt);
    }
    // Data that ends long before the entry does.
    Decode(std::string(8, '\0'), 100000, DecodeStatus::Truncated);
}

TEST(AceDecoder, CommentsUnpack) {
    // "hello", then a copy of two bytes from where the pair "lo" was last
    // seen (nowhere yet: the start).
    BitWriter w;
    w.Put(7, 15);
    Table t = WriteTable(w, 11, 285, 9);
    for (char c : std::string("hello")) t.Put(w, static_cast<unsigned char>(c));
    t.Put(w, 256);
    const std::string packed = w.Bytes();
    std::string text;
    ASSERT_TRUE(UnpackComment(reinterpret_cast<const std::uint8_t*>(packed.data()), packed.size(), text));
    EXPECT_EQ(text, "hellohe");

    // A copy before anything was written is damage, not a read outside.
    BitWriter bad;
    bad.Put(4, 15);
    Table b = WriteTable(bad, 11, 285, 9);
    b.Put(bad, 260);
    const std::string damaged = bad.Bytes();
    EXPECT_FALSE(UnpackComment(reinterpret_cast<const std::uint8_t*>(damaged.data()), damaged.size(), text));
}

TEST(AceDecoder, RandomDataInEverySubModeEndsCleanly) {
    // A valid switch into each sub-mode, then noise: every run ends with a
    // status (damage, usually) and never reads or writes out of bounds.
    for (unsigned mode : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u}) {
        for (std::uint32_t seed = 1; seed <= 12; ++seed) {
            BitWriter w;
            Lz lz = Lz::Block(w, 1);
            lz.Mode(w, mode, mode == 1 ? 4 : 1, mode == 1 ? 64 : 0);
            const std::string packed = w.Bytes() + testsupport::RandomBytes(4096, seed * 7919 + mode);
            AceDecoder d;
            StringSource in(packed);
            StringSink out;
            std::uint32_t crc = 0;
            const DecodeStatus st = d.Decode(kMethodBlocked, 10, 1 << 20, in, out, crc);
            EXPECT_NE(st, DecodeStatus::Stopped) << mode << " " << seed;
            EXPECT_LE(out.bytes.size(), std::size_t{1} << 20) << mode << " " << seed;
        }
    }
}
