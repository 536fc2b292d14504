/*
 * Rewrites the offsets stored in a zip archive that ends a file so that they count from the start
 * of the file. WY_AbsoluteZipOffsets finds the end record in the file's tail, then a zip64 locator
 * and zip64 end record if one sits right in front of it. It takes the shift as the central
 * directory's real start minus its stored offset. It patches a copy of the whole directory in
 * memory, and it writes anything back only after every header has been checked. The helpers read
 * and write little-endian fields and do positioned I/O.
 */
#include "formats/zip_offsets.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kLocatorSig = 0x07064b50;
constexpr std::uint64_t kMax32 = 0xFFFFFFFF;

// End record: disk 4, directory disk 6, entries 10, size 12, offset 16, comment length 20.
constexpr std::size_t kEndSize = 22;
// Zip64 end record: disk 16, directory disk 20, size 40, offset 48.
constexpr std::size_t kEnd64Size = 56;
// Zip64 locator: record offset 8.
constexpr std::size_t kLocatorSize = 20;
// Central header: sizes 20/24, name/extra/comment lengths 28/30/32, disk 34, offset 42.
constexpr std::size_t kCentralSize = 46;

// Fields are little-endian: bytes {0x34, 0x12} give 0x1234, and the wider readers join two halves
// with the low one first.
std::uint16_t Get16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Get32(const unsigned char* p) { return Get16(p) | static_cast<std::uint32_t>(Get16(p + 2)) << 16; }
std::uint64_t Get64(const unsigned char* p) { return Get32(p) | static_cast<std::uint64_t>(Get32(p + 4)) << 32; }
void Put32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void Put64(unsigned char* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Reads exactly n bytes at `at`, continuing after short reads and retrying on EINTR; end of file
// (r == 0) or any other error gives false.
bool ReadAt(int fd, void* buf, std::size_t n, std::uint64_t at) {
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
        ssize_t r = ::pread(fd, p, n, static_cast<off_t>(at));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
        at += static_cast<std::uint64_t>(r);
    }
    return true;
}

// Same loop as ReadAt with pwrite; a write that returns 0 counts as failure rather than looping
// forever.
bool WriteAt(int fd, const void* buf, std::size_t n, std::uint64_t at) {
    auto* p = static_cast<const char*>(buf);
    while (n > 0) {
        ssize_t r = ::pwrite(fd, p, n, static_cast<off_t>(at));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
        at += static_cast<std::uint64_t>(r);
    }
    return true;
}

// The zip64 extra field's local-header offset in central header `h` (whose
// 32-bit offset is 0xFFFFFFFF): its position in `cd`, or npos.
std::size_t Zip64OffsetField(const std::vector<unsigned char>& cd, std::size_t h) {
    const unsigned char* r = cd.data() + h;
    // The extra field follows the fixed header and the name; the comment comes after it, so only
    // the name and extra lengths matter here.
    std::size_t at = h + kCentralSize + Get16(r + 28);
    const std::size_t end = at + Get16(r + 30);
    // Each block is a 2-byte id and a 2-byte length; a block that claims to run past the extra
    // field stops the search.
    while (at + 4 <= end) {
        const std::size_t len = Get16(cd.data() + at + 2);
        if (at + 4 + len > end) return std::string::npos;
        if (Get16(cd.data() + at) == 0x0001) {
            // The sizes come first, each only when its 32-bit field is full.
            std::size_t field = at + 4;
            // Example: with both 32-bit sizes full, the offset sits 16 bytes into the block's
            // data, and the block must hold 8 more bytes for it.
            if (Get32(r + 24) == kMax32) field += 8;
            if (Get32(r + 20) == kMax32) field += 8;
            return field + 8 <= at + 4 + len ? field : std::string::npos;
        }
        at += 4 + len;
    }
    return std::string::npos;
}

}  // namespace

WYOffsetFix WY_AbsoluteZipOffsets(int fd) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return WYOffsetFix::kIoError;
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    // A file too small for an end record holds no archive; this is not an I/O error.
    if (size < kEndSize) return WYOffsetFix::kUnchanged;

    // The end record: prefer the one whose comment reaches the end of the file.
    const std::size_t tailSize = static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndSize + 0xFFFF));
    std::vector<unsigned char> tail(tailSize);
    if (!ReadAt(fd, tail.data(), tailSize, size - tailSize)) return WYOffsetFix::kIoError;
    std::size_t found = std::string::npos;
    // Scans backward from the last place a whole record fits. The nearest signature is kept as a
    // fallback, but one whose comment ends exactly at the file's end wins. Example: tail of 100
    // bytes, signature at 70, comment length 8: 70 + 22 + 8 = 100, taken.
    for (std::size_t i = tailSize - kEndSize + 1; i-- > 0;) {
        if (Get32(tail.data() + i) != kEndSig) continue;
        if (found == std::string::npos) found = i;
        if (i + kEndSize + Get16(tail.data() + i + 20) == tailSize) {
            found = i;
            break;
        }
    }
    if (found == std::string::npos) return WYOffsetFix::kUnchanged;
    unsigned char* end = tail.data() + found;
    const std::uint64_t endPos = size - tailSize + found;
    // Nonzero disk numbers mean a multi-disk set, whose offsets are not changed.
    if (Get16(end + 4) != 0 || Get16(end + 6) != 0) return WYOffsetFix::kUnchanged;  // spanned
    std::uint64_t cdSize = Get32(end + 12), cdOffset = Get32(end + 16);
    std::uint64_t cdEnd = endPos;

    // A zip64 locator right in front, and the record it points at (where it
    // says, or right before the locator).
    unsigned char locator[kLocatorSize], end64[kEnd64Size];
    std::uint64_t locatorPos = 0, end64Pos = 0;
    bool zip64 = false;
    if (endPos >= kLocatorSize) {
        locatorPos = endPos - kLocatorSize;
        if (!ReadAt(fd, locator, kLocatorSize, locatorPos)) return WYOffsetFix::kIoError;
        if (Get32(locator) == kLocatorSig) {
            const std::uint64_t stored = Get64(locator + 8);
            // The stored position is tried before the spot directly in front of the locator;
            // either must leave room for all 56 bytes before the locator.
            const std::uint64_t before = locatorPos >= kEnd64Size ? locatorPos - kEnd64Size : 0;
            for (std::uint64_t at : {stored, before}) {
                if (at > locatorPos || locatorPos - at < kEnd64Size) continue;
                if (!ReadAt(fd, end64, kEnd64Size, at)) return WYOffsetFix::kIoError;
                if (Get32(end64) == kEnd64Sig) {
                    end64Pos = at;
                    zip64 = true;
                    break;
                }
            }
            // A locator without a readable zip64 record is a layout not understood.
            if (!zip64) return WYOffsetFix::kUnchanged;
            if (Get32(end64 + 16) != 0 || Get32(end64 + 20) != 0) return WYOffsetFix::kUnchanged;
            cdSize = Get64(end64 + 40);
            cdOffset = Get64(end64 + 48);
            cdEnd = end64Pos;
        }
    }
    // The directory must fit before its end, and its stored offset may not exceed its real start,
    // so the shift is never negative. Example: real start 5096, stored 1000 gives a shift of 4096.
    if (cdSize > cdEnd || cdOffset > cdEnd - cdSize) return WYOffsetFix::kUnchanged;
    const std::uint64_t cdStart = cdEnd - cdSize;
    const std::uint64_t shift = cdStart - cdOffset;
    if (shift == 0) return WYOffsetFix::kDone;

    // Every central header first, in memory; nothing is written unless all fit.
    std::vector<unsigned char> cd;
    // The directory size comes from the file, so a failed allocation leaves the file untouched
    // instead of throwing.
    try {
        cd.resize(static_cast<std::size_t>(cdSize));
    } catch (const std::bad_alloc&) {
        return WYOffsetFix::kUnchanged;
    }
    if (cdSize && !ReadAt(fd, cd.data(), cd.size(), cdStart)) return WYOffsetFix::kIoError;
    for (std::size_t h = 0; h < cd.size();) {
        if (h + kCentralSize > cd.size() || Get32(cd.data() + h) != kCentralSig) return WYOffsetFix::kUnchanged;
        unsigned char* r = cd.data() + h;
        // The next header starts after the fixed part plus the name, extra and comment lengths.
        const std::size_t next = h + kCentralSize + Get16(r + 28) + Get16(r + 30) + Get16(r + 32);
        if (next > cd.size()) return WYOffsetFix::kUnchanged;
        const std::uint64_t offset = Get32(r + 42);
        if (offset == kMax32) {
            const std::size_t field = Zip64OffsetField(cd, h);
            if (field == std::string::npos) return WYOffsetFix::kUnchanged;
            Put64(cd.data() + field, Get64(cd.data() + field) + shift);
        } else {
            // A shifted value reaching 0xFFFFFFFF would read as the zip64 marker, and there is no
            // extra field to hold it, so nothing is written.
            if (offset + shift >= kMax32) return WYOffsetFix::kUnchanged;
            Put32(r + 42, static_cast<std::uint32_t>(offset + shift));
        }
        h = next;
    }
    const std::uint64_t endOffset = Get32(end + 16);
    if (endOffset != kMax32) {
        if (endOffset + shift >= kMax32) return WYOffsetFix::kUnchanged;
        Put32(end + 16, static_cast<std::uint32_t>(endOffset + shift));
    } else if (!zip64) {
        return WYOffsetFix::kUnchanged;
    }
    if (zip64) {
        Put64(end64 + 48, Get64(end64 + 48) + shift);
        // The locator gets the record's real position, which differs from the stored one when the
        // record was found directly in front of the locator.
        Put64(locator + 8, end64Pos);
    }

    // Only changed bytes are written: the directory, the 4-byte end-record offset and, with zip64,
    // both 8-byte offsets; a failure partway leaves the file partly changed.
    bool ok = (cd.empty() || WriteAt(fd, cd.data(), cd.size(), cdStart)) && WriteAt(fd, end + 16, 4, endPos + 16);
    if (zip64)
        ok = ok && WriteAt(fd, end64 + 48, 8, end64Pos + 48) && WriteAt(fd, locator + 8, 8, locatorPos + 8);
    return ok ? WYOffsetFix::kDone : WYOffsetFix::kIoError;
}
