// The .Z decoder on its own: streams from a small reference encoder (checked
// against the compress program's own decoder), fed whole and byte by byte,
// and corrupt streams.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "formats/lzw_decoder.h"
#include "support/test_support.h"

using namespace testsupport;

namespace {

// A plain encoder of the .Z format: codes grow when the table outgrows the
// width, an unfinished group of eight codes is padded to its full length at
// each width change and after a clear.  `clearEvery` > 0 emits a clear code
// (block mode only) after that many codes.
std::string Encode(const std::string& data, int maxBits, bool block, int clearEvery = 0) {
    std::string out = {'\x1f', '\x9d', static_cast<char>(maxBits | (block ? 0x80 : 0))};
    const unsigned first = block ? 257 : 256, maxMax = 1u << maxBits;
    unsigned width = 9, maxCode = 511, freeCode = first;
    std::vector<unsigned> group;
    auto flushGroup = [&](bool full) {
        std::string bytes;
        unsigned long long acc = 0;
        unsigned bits = 0;
        for (unsigned c : group) {
            acc |= static_cast<unsigned long long>(c) << bits;
            bits += width;
            while (bits >= 8) {
                bytes += static_cast<char>(acc & 0xFF);
                acc >>= 8;
                bits -= 8;
            }
        }
        if (bits) bytes += static_cast<char>(acc & 0xFF);
        if (full) bytes.resize(width, '\0');  // padding to n bytes
        out += bytes;
        group.clear();
    };
    std::map<std::pair<unsigned, unsigned char>, unsigned> table;
    int sinceClear = 0;
    auto emit = [&](unsigned code) {
        group.push_back(code);
        if (group.size() == 8) flushGroup(true);
    };
    auto grow = [&] {
        if (freeCode > maxCode && width < static_cast<unsigned>(maxBits)) {
            if (!group.empty()) flushGroup(true);
            ++width;
            maxCode = (width == static_cast<unsigned>(maxBits)) ? maxMax : (1u << width) - 1;
        }
    };
    if (data.empty()) return out;
    unsigned ent = static_cast<unsigned char>(data[0]);
    for (std::size_t i = 1; i < data.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        auto it = table.find({ent, c});
        if (it != table.end()) {
            ent = it->second;
            continue;
        }
        emit(ent);
        grow();
        if (freeCode < maxMax) table[{ent, c}] = freeCode++;
        ent = c;
        if (block && clearEvery > 0 && ++sinceClear == clearEvery) {
            sinceClear = 0;
            emit(256);
            if (!group.empty()) flushGroup(true);
            table.clear();
            freeCode = first;
            width = 9;
            maxCode = 511;
        }
    }
    emit(ent);
    if (!group.empty()) flushGroup(false);
    return out;
}

struct Decoded {
    CWYLzwDecoder::Status status;
    std::string data;
    std::uint64_t tableWalks = 0;
};

Decoded Decode(const std::string& stream, std::size_t piece) {
    std::string out;
    CWYLzwDecoder d([&](const unsigned char* p, std::size_t n) {
        out.append(reinterpret_cast<const char*>(p), n);
        return true;
    }, 1 << 12);
    for (std::size_t i = 0; i < stream.size(); i += piece) {
        std::size_t n = std::min(piece, stream.size() - i);
        if (!d.Feed(reinterpret_cast<const unsigned char*>(stream.data() + i), n)) break;
    }
    d.Finish();
    return {d.GetStatus(), out, d.TableWalks()};
}

std::string Sample() {
    std::string s;
    for (int i = 0; i < 3000; ++i) s += "line " + std::to_string(i * 7 % 113) + " of the sample text\n";
    s += RandomBytes(20000, 7);
    s += std::string(5000, 'a');  // long runs exercise the code-equals-next-free case
    return s;
}

}  // namespace

// Every width limit in block and non-block mode, with clears landing at
// different places inside a group of eight; the compress program must read
// the same streams to the same bytes, so the encoder above is the real format.
TEST(LzwDecoder, DecodesEveryModeLikeTheCompressProgram) {
    const std::string data = Sample();
    const bool haveTool = HaveTool("compress");
    TempDir tmp;
    struct Case { int maxBits; bool block; int clearEvery; };
    const Case cases[] = {
        {9, true, 0}, {9, false, 0}, {10, false, 0}, {12, true, 0}, {12, false, 0},
        {13, true, 1001}, {14, true, 333}, {16, true, 0}, {16, false, 0}, {16, true, 4099},
        {11, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("maxbits " + std::to_string(c.maxBits) + (c.block ? " block" : " non-block") +
                     " clear every " + std::to_string(c.clearEvery));
        std::string z = Encode(data, c.maxBits, c.block, c.clearEvery);
        for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
            Decoded d = Decode(z, piece);
            EXPECT_EQ(d.status, CWYLzwDecoder::LZW_OK);
            EXPECT_TRUE(d.data == data) << "piece " << piece;
        }
        // The compress program's own reader widens 9-bit codes to 10 once
        // the table is full, which its writer does not do.
        if (haveTool && c.maxBits > 9) {
            WriteFile(tmp / "s.Z", z);
            RunResult r = testsupport::Run({"sh", "-c", "compress -d -c < s.Z"}, tmp.path());
            EXPECT_TRUE(r.out == data) << "the compress program reads this stream differently";
        }
    }
}

TEST(LzwDecoder, EmptyAndTinyStreams) {
    EXPECT_EQ(Decode(std::string("\x1f\x9d\x90", 3), 1).status, CWYLzwDecoder::LZW_OK);
    EXPECT_EQ(Decode(std::string("\x1f\x9d\x90", 3), 1).data, "");
    EXPECT_EQ(Decode(std::string("\x1f\x9d", 2), 1).status, CWYLzwDecoder::LZW_SHORT_HEADER);
    EXPECT_EQ(Decode("", 1).status, CWYLzwDecoder::LZW_SHORT_HEADER);
    std::string one = Encode("x", 16, true);
    EXPECT_EQ(Decode(one, 1).data, "x");
}

TEST(LzwDecoder, RejectsCorruptStreams) {
    struct Case { const char* what; std::string stream; CWYLzwDecoder::Status status; };
    // 9-bit codes, LSB first: first code 300 (a string code before any literal).
    std::string firstIsString = {'\x1f', '\x9d', '\x90', static_cast<char>(300 & 0xFF),
                                 static_cast<char>(300 >> 8)};
    // 'A' then code 400, far beyond the next free code 257.
    unsigned long long bits = 'A' | (400ull << 9);
    std::string beyondFree = {'\x1f', '\x9d', '\x90', static_cast<char>(bits & 0xFF),
                              static_cast<char>((bits >> 8) & 0xFF), static_cast<char>((bits >> 16) & 0xFF)};
    const Case cases[] = {
        {"wrong magic", std::string("\x1f\x8b\x08\x00", 4), CWYLzwDecoder::LZW_BAD_MAGIC},
        {"maxbits 17", std::string("\x1f\x9d\x91\x00", 4), CWYLzwDecoder::LZW_BAD_MAGIC},
        {"string code first", firstIsString, CWYLzwDecoder::LZW_CORRUPT},
        {"code beyond next free", beyondFree, CWYLzwDecoder::LZW_CORRUPT},
    };
    for (const Case& c : cases) EXPECT_EQ(Decode(c.stream, 1).status, c.status) << c.what;
}

// Random data after a valid header must end in an error or in some output,
// never in a crash or a hang (the sanitizer builds watch the memory).
TEST(LzwDecoder, GarbageNeverCrashes) {
    for (std::uint32_t seed = 1; seed <= 300; ++seed) {
        std::string s = std::string("\x1f\x9d", 2) + static_cast<char>(0x80 | (9 + seed % 8)) +
                        RandomBytes(64 + seed * 13 % 3000, seed);
        Decoded d = Decode(s, 1 + seed % 5000);
        EXPECT_TRUE(d.status == CWYLzwDecoder::LZW_OK || d.status == CWYLzwDecoder::LZW_CORRUPT);
    }
}

TEST(LzwDecoder, SinkRefusalStopsWithWriteError) {
    std::string z = Encode(Sample(), 16, true);
    CWYLzwDecoder d([](const unsigned char*, std::size_t) { return false; }, 1 << 12);
    d.Feed(reinterpret_cast<const unsigned char*>(z.data()), z.size());
    EXPECT_FALSE(d.Finish());
    EXPECT_EQ(d.GetStatus(), CWYLzwDecoder::LZW_WRITE_ERROR);
}

// Strings are copied from the output already written while it is still in
// the decoder's window (256 KiB with the 4 KiB buffer asked for above) and
// rebuilt from the table when their last copy is older.  Text, then a long
// run that leaves the text behind the window but adds few codes, then the
// text again, whose codes must come from the table; the run itself has
// strings of hundreds of bytes that cross the moves of the window.
TEST(LzwDecoder, StringsOlderThanTheWindowComeFromTheTable) {
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "entry " + std::to_string(i * 37 % 1009) + " of the table\n";
    std::string data = text + std::string(400000, 'z') + text.substr(0, 20000) + "q" + text;
    for (int maxBits : {12, 16}) {
        SCOPED_TRACE("maxbits " + std::to_string(maxBits));
        const std::string z = Encode(data, maxBits, true);
        for (std::size_t piece : {std::size_t{1}, z.size()}) {
            Decoded d = Decode(z, piece);
            EXPECT_EQ(d.status, CWYLzwDecoder::LZW_OK);
            EXPECT_TRUE(d.data == data) << "piece " << piece;
            EXPECT_GT(d.tableWalks, 0u);
        }
    }
}
