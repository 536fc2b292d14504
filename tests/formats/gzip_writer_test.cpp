// The parallel gzip writer against gzip itself: whatever the input size
// (nothing, less than a block, block boundaries, several blocks) and the
// number of threads, `gzip -t` accepts the stream and `gzip -dc` gives the
// input back.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "formats/gzip_writer.h"
#include "support/test_support.h"

using namespace testsupport;

namespace {

constexpr std::size_t kMiB = 1u << 20;

// Text-like bytes (compressible, with matches reaching across block
// boundaries) mixed with random runs.
std::string Input(std::size_t n) {
    std::string text;
    const char* words[] = {"header ", "block ", "stream ", "folder ", "entry\n"};
    for (unsigned i = 0; text.size() < n; ++i) {
        text += words[(i * 7 + i / 3) % 5];
        if (i % 5000 == 4999) text += RandomBytes(3000, i);
    }
    text.resize(n);
    return text;
}

TEST(GzipWriter, GzipReadsBackWhatWasWritten) {
    if (!HaveTool("gzip")) GTEST_SKIP() << "gzip not installed";
    const std::size_t sizes[] = {0, 1, 70000, kMiB - 1, kMiB, kMiB + 1, 2 * kMiB, 3 * kMiB + 12345};
    TempDir dir;
    for (int threads : {1, 2, 3}) {
        for (std::size_t size : sizes) {
            SCOPED_TRACE("threads " + std::to_string(threads) + ", size " + std::to_string(size));
            const std::string input = Input(size);
            const std::string path = dir / "out.gz";
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            {
                CWYGzipWriter gz(fd, 2, threads);
                // Uneven pieces, so that blocks fill across calls.
                std::size_t at = 0, piece = 1;
                while (at < input.size()) {
                    std::size_t n = std::min(piece, input.size() - at);
                    ASSERT_TRUE(gz.Write(input.data() + at, n));
                    at += n;
                    piece = piece * 3 + 1;
                    if (piece > kMiB) piece = 777;
                }
                ASSERT_TRUE(gz.Finish());
            }
            ASSERT_EQ(::close(fd), 0);
            EXPECT_EQ(testsupport::Run({"gzip", "-t", path}).exitCode, 0);
            RunResult out = testsupport::Run({"gzip", "-dc", path});
            ASSERT_EQ(out.exitCode, 0);
            EXPECT_TRUE(out.out == input) << "decoded " << out.out.size() << " bytes";
        }
    }
}

TEST(GzipWriter, WriteErrorIsReported) {
    // A descriptor that cannot be written (read-only): the writer says so.
    TempDir dir;
    WriteFile(dir / "ro", "");
    int fd = ::open((dir / "ro").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        CWYGzipWriter gz(fd, 2, 2);
        const std::string input = Input(3 * kMiB);
        gz.Write(input.data(), input.size());
        EXPECT_FALSE(gz.Finish());
    }
    ::close(fd);
}

}  // namespace
