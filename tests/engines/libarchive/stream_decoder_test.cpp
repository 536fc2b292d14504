// The decoder that reads xz, lzma, lzip, zstd, lz4 and bzip2 ahead of libarchive:
// files made by the real tools decode to the original bytes in both modes
// (worker thread and caller's thread), and a damaged file gives all the
// data before the damage first, then the failure, never a clean end.
#include <gtest/gtest.h>

#include <string>

#include "engines/libarchive/stream_decoder.h"
#include "support/test_support.h"

using namespace testsupport;
using lareader::Result;
using lareader::StreamDecoder;

namespace {

struct Decoded {
    Result result = Result::Ok;
    std::string data;
};

Decoded DecodeAll(const std::string& path, bool threaded) {
    Decoded d;
    StreamDecoder decoder(threaded);
    d.result = decoder.Open(path);
    while (d.result == Result::Ok) {
        const void* block = nullptr;
        std::size_t size = 0;
        d.result = decoder.Next(block, size);
        if (d.result != Result::Ok || size == 0) break;
        d.data.append(static_cast<const char*>(block), size);
    }
    return d;
}

std::string Q(const std::string& s) { return "'" + s + "'"; }

struct ToolCase {
    const char* label;
    const char* tool;
    const char* make;  // shell line turning "plain" into "packed"
};

const ToolCase kCases[] = {
    {"xz", "xz", "xz -0 -c plain > packed"},
    // Blocks with sizes in their headers: liblzma decodes them on threads.
    {"xz in blocks", "xz", "xz -0 -T2 --block-size=300KiB -c plain > packed"},
    {"xz twice", "xz", "xz -0 -c plain > packed && xz -0 -c plain >> packed"},
    {"lzma", "xz", "xz -0 --format=lzma -c plain > packed"},
    {"lzip twice", "lzip", "lzip -0 -c plain > packed && lzip -0 -c plain >> packed"},
    {"zstd", "zstd", "zstd -q -1 -c plain > packed"},
    {"zstd twice", "zstd", "zstd -q -1 -c plain > packed && zstd -q -1 -c plain >> packed"},
    {"lz4 twice", "lz4", "lz4 -q -c plain > packed && lz4 -q -c plain >> packed"},
    {"bzip2", "bzip2", "bzip2 -1 -c plain > packed"},
    {"bzip2 twice", "bzip2", "bzip2 -1 -c plain > packed && bzip2 -1 -c plain >> packed"},
    {"bzip2 after an empty stream", "bzip2", "printf '' | bzip2 -c > packed && bzip2 -9 -c plain >> packed"},
};

// More than a ring of blocks, so the worker waits for the caller; text and
// bytes that do not compress, so blocks come out at different speeds.
std::string Plain() {
    std::string text;
    for (int i = 0; text.size() < 2'500'000; ++i) text += "row " + std::to_string(i) + " of some text\n";
    return text + RandomBytes(1'000'000, 11) + text.substr(0, 100'000);
}

TEST(StreamDecoder, ToolFilesDecodeToTheOriginalInBothModes) {
    const std::string plain = Plain();
    for (const ToolCase& c : kCases) {
        SCOPED_TRACE(c.label);
        if (!HaveTool(c.tool)) {
            ADD_FAILURE() << c.tool << " missing";
            continue;
        }
        TempDir work;
        WriteFile(work / "plain", plain);
        ASSERT_EQ(Shell("cd " + Q(work.path()) + " && " + c.make), 0);
        const bool twice = std::string(c.label).find("twice") != std::string::npos;
        const std::string expected = twice ? plain + plain : plain;
        for (bool threaded : {true, false}) {
            SCOPED_TRACE(threaded ? "worker thread" : "caller's thread");
            Decoded d = DecodeAll(work / "packed", threaded);
            EXPECT_EQ(d.result, Result::Ok);
            EXPECT_TRUE(d.data == expected) << d.data.size() << " bytes, expected " << expected.size();
        }
    }
}

// Damage near the end: what comes out before the failure is the original's
// beginning, and the failure is never taken for the end.
TEST(StreamDecoder, DamageComesAfterTheGoodData) {
    const std::string plain = Plain();
    struct Damage {
        const char* label;
        const char* make;
        Result expected;
    } cases[] = {
        {"xz cut short", "xz -0 -c plain | head -c -40 > packed", Result::Damaged},
        {"xz with junk after", "xz -0 -c plain > packed && printf 'junk' >> packed", Result::Damaged},
        {"zstd cut short", "zstd -q -1 -c plain | head -c -40 > packed", Result::Damaged},
        {"zstd with junk after", "zstd -q -1 -c plain > packed && printf 'junk' >> packed", Result::Damaged},
        {"bzip2 cut short", "bzip2 -1 -c plain | head -c -40 > packed", Result::Damaged},
        // bzip2 blocks are decoded two at a time: a bad one in the middle
        // stops the data at the blocks before it.
        {"bzip2 changed in the middle",
         "bzip2 -1 -c plain > packed && printf 'U' | dd of=packed bs=1 seek=300000 conv=notrunc 2>/dev/null",
         Result::Damaged},
        {"lz4 cut short", "lz4 -q -c plain | head -c -40 > packed", Result::Damaged},
        {"lzip cut short", "lzip -0 -c plain | head -c -40 > packed", Result::Damaged},
        // bzip2 and lzip tools ignore what follows the last stream; so do we.
        {"bzip2 with junk after", "bzip2 -1 -c plain > packed && printf 'junk' >> packed", Result::Ok},
        {"lzip with junk after", "lzip -0 -c plain > packed && printf 'junk' >> packed", Result::Ok},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir work;
        WriteFile(work / "plain", plain);
        ASSERT_EQ(Shell("cd " + Q(work.path()) + " && " + c.make), 0);
        for (bool threaded : {true, false}) {
            SCOPED_TRACE(threaded ? "worker thread" : "caller's thread");
            Decoded d = DecodeAll(work / "packed", threaded);
            EXPECT_EQ(d.result, c.expected);
            ASSERT_LE(d.data.size(), plain.size());
            EXPECT_TRUE(plain.compare(0, d.data.size(), d.data) == 0);
            if (c.expected == Result::Ok) {
                EXPECT_EQ(d.data.size(), plain.size());
            }
        }
    }
}

TEST(StreamDecoder, OtherFilesAreRefusedAtOpening) {
    TempDir work;
    WriteFile(work / "text", "just some text, no codec\n");
    WriteFile(work / "short", "BZ");
    for (const char* name : {"text", "short"}) {
        StreamDecoder d;
        EXPECT_EQ(d.Open(work / name), Result::NotArchive) << name;
    }
    StreamDecoder missing;
    EXPECT_EQ(missing.Open(work / "missing"), Result::OpenFailed);
}

// Dropping a decoder while its worker waits for room must not hang.
TEST(StreamDecoder, StopsWhenDroppedHalfWay) {
    TempDir work;
    WriteFile(work / "plain", Plain() + Plain());
    ASSERT_EQ(Shell("cd " + Q(work.path()) + " && zstd -q -1 -c plain > packed"), 0);
    StreamDecoder d;
    ASSERT_EQ(d.Open(work / "packed"), Result::Ok);
    const void* block = nullptr;
    std::size_t size = 0;
    ASSERT_EQ(d.Next(block, size), Result::Ok);
    EXPECT_GT(size, 0u);
}

}  // namespace
