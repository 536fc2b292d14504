// Tar header checksums (unsigned and signed sums, bytes with the high bit
// set) and the header walk with read-ahead against the walk without it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "formats/tar_header.h"
#include "support/test_support.h"

using namespace testsupport;

namespace {

// A header whose name holds `nameByte` and whose checksum field holds
// `sum` as tar writes it (six octal digits, NUL, space).
void Header(unsigned char* b, unsigned char nameByte, long sum) {
    std::memset(b, 0, wytar::kBlock);
    std::memset(b, nameByte, 10);
    std::memcpy(b + wytar::kMode, "0000644", 8);
    std::memcpy(b + wytar::kSize, "00000000000", 12);
    std::memcpy(b + wytar::kMtime, "00000000000", 12);
    b[wytar::kType] = '0';
    std::snprintf(reinterpret_cast<char*>(b + wytar::kChecksum), 8, "%06lo", sum);
    b[wytar::kChecksum + 7] = ' ';
}

long Sum(const unsigned char* b, bool asSigned) {
    long s = 0;
    for (std::size_t i = 0; i < wytar::kBlock; ++i) {
        unsigned char c = i >= wytar::kChecksum && i < wytar::kChecksum + 8 ? ' ' : b[i];
        s += asSigned ? static_cast<signed char>(c) : c;
    }
    return s;
}

TEST(TarHeader, ChecksumsUnsignedAndSigned) {
    struct Case {
        unsigned char nameByte;
        bool signedSum;
        long off;  // added to the right sum
        bool ok;
    } cases[] = {
        {'a', false, 0, true},   {'a', true, 0, true},  {0xE9, false, 0, true}, {0xE9, true, 0, true},
        {0xE9, false, 1, false}, {0xE9, true, -1, false}, {'a', false, 256, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.nameByte) + (c.signedSum ? " signed" : " unsigned") + " off " +
                     std::to_string(c.off));
        unsigned char b[wytar::kBlock];
        Header(b, c.nameByte, 0);
        long sum = Sum(b, c.signedSum) + c.off;
        if (sum < 0) continue;
        Header(b, c.nameByte, sum);
        EXPECT_EQ(wytar::ChecksumOk(b), c.ok);
    }
}

TEST(TarHeader, ReadAheadWalkMatchesPlainWalk) {
    if (!HaveTool("tar")) GTEST_SKIP() << "no tar";
    TempDir t;
    // Small and empty files (headers close together), one larger than the
    // read-ahead, a long name (a meta record) between them.
    for (int i = 0; i < 40; ++i) WriteFile(t / ("d/f" + std::to_string(i)), std::string(i * 97 % 700, 'x'));
    WriteFile(t / "d/big", RandomBytes(100000, 7));
    WriteFile(t / ("d/" + std::string(150, 'n')), "long");
    ASSERT_EQ(testsupport::Run({"tar", "--format=gnu", "-cf", t / "a.tar", "-C", t.path(), "d"}).exitCode, 0);
    int fd = ::open((t / "a.tar").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto size = static_cast<std::uint64_t>(::lseek(fd, 0, SEEK_END));
    wytar::PaxGlobals g1, g2;
    wytar::HeaderReadAhead ahead;
    std::uint64_t pos = 0;
    int entries = 0;
    for (;;) {
        wytar::TarEntry a, b;
        wytar::ReadStatus plain = wytar::ReadTarEntry(fd, pos, size, g1, a);
        wytar::ReadStatus read = wytar::ReadTarEntry(fd, pos, size, g2, b, nullptr, &ahead);
        ASSERT_EQ(plain, read);
        if (plain != wytar::ReadStatus::Entry) break;
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.size, b.size);
        EXPECT_EQ(a.nextOffset, b.nextOffset);
        pos = a.nextOffset;
        ++entries;
    }
    ::close(fd);
    EXPECT_EQ(entries, 43);  // the folder and its 42 files
}

}  // namespace
