// Pieces shared by the cabinet reader (cab_decompress.h) and the cabinet
// writer (cab_compress.h): the error record both contexts fill in, the
// handle-based file callbacks they do their I/O through, and the layout of
// the cabinet records.
//
// On-disk layout (all numbers little-endian):
//
//   CFHEADER  "MSCF" | res u32 | cbCabinet u32 | res u32 | coffFiles u32 |
//             res u32 | verMinor u8 (3) | verMajor u8 (1) | cFolders u16 |
//             cFiles u16 | flags u16 | setID u16 | iCabinet u16
//             [flags&4: cbCFHeader u16 | cbCFFolder u8 | cbCFData u8 | reserve]
//             [flags&1: szCabinetPrev | szDiskPrev]  [flags&2: szCabinetNext | szDiskNext]
//   CFFOLDER  coffCabStart u32 | cCFData u16 | typeCompress u16 | [reserve]
//   CFFILE    cbFile u32 | uoffFolderStart u32 | iFolder u16 | date u16 |
//             time u16 | attribs u16 | szName
//   CFDATA    csum u32 | cbData u16 | cbUncomp u16 | [reserve] | data
#pragma once
#include <cstddef>
#include <cstdint>

// Why a context call failed.  `oper` is the operation's error code (the
// decompression and compression codes are listed with their interfaces),
// `type` the system errno behind it when there is one.
struct WYCAB_ERF {
    int oper = 0;
    int type = 0;
    bool error = false;
};

// File callbacks: handles are plain file descriptors (0 and up), -1 is a
// failure.  open takes open(2) flags and a mode; seek takes SEEK_SET/CUR/END
// and returns the new position or -1.
struct WYCAB_FILEOPS {
    int (*open)(const char* path, int flags, int mode) = nullptr;
    long long (*read)(int h, void* buf, std::size_t n) = nullptr;
    long long (*write)(int h, const void* buf, std::size_t n) = nullptr;
    int (*close)(int h) = nullptr;
    long long (*seek)(int h, long long offset, int whence) = nullptr;
    // Writing side only.
    int (*remove)(const char* path) = nullptr;
    // Creates a new empty file in `folder` and writes its path to `out`
    // (at most `outSize` bytes with the terminator); false on failure.
    bool (*tempfile)(const char* folder, char* out, std::size_t outSize) = nullptr;
};
// POSIX implementations of every callback (no link is followed when a file
// is created for writing).
const WYCAB_FILEOPS& WY_CabPosixFileOps();

namespace wycab {

constexpr std::uint16_t kFlagPrevCabinet = 0x0001, kFlagNextCabinet = 0x0002,
                        kFlagReservePresent = 0x0004;
constexpr std::uint16_t kFolderContinuedFromPrev = 0xFFFD, kFolderContinuedToNext = 0xFFFE,
                        kFolderContinuedPrevAndNext = 0xFFFF;
constexpr std::uint16_t kAttrNameIsUtf8 = 0x80;
constexpr std::uint16_t kCompNone = 0, kCompMszip = 1, kCompQuantum = 2, kCompLzx = 3;
constexpr std::size_t kHeaderFixed = 36, kFolderFixed = 8, kFileFixed = 16, kDataFixed = 8;
constexpr std::uint32_t kMaxBlockUncompressed = 32768;

inline std::uint16_t Get16(const unsigned char* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
inline std::uint32_t Get32(const unsigned char* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}
inline void Put16(unsigned char* p, std::uint32_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}
inline void Put32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

// The CFDATA checksum: the data XORed as little-endian 32-bit words, a
// trailing 1-3 bytes folded in with the first of them highest, continued
// from `seed`.  A block's checksum is this over its data, continued over
// the four bytes cbData/cbUncomp.
std::uint32_t Checksum(const unsigned char* data, std::size_t n, std::uint32_t seed);

}  // namespace wycab
