// Blocks of an ace archive: the archive header that opens every volume, the
// file blocks, and whatever else (recovery records) the reader steps over.
//
// Every block starts with a 16-bit check value, a 16-bit size (counted from
// the type byte), a type byte and 16 flag bits; flag bit 0 announces a
// 32-bit "additional size" right after the flags, the size of the raw data
// that follows the block.  The check value is the low half of a CRC-32
// without its final inversion, taken over the block from the type byte on.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wyace {

// Block types.
constexpr std::uint8_t kBlockMain = 0, kBlockFile = 1;

// Archive header flags.
constexpr std::uint16_t kMainComment = 0x0002, kMainMultiVolume = 0x0800, kMainHasAv = 0x1000,
                        kMainSolid = 0x8000;
// File block flags.
constexpr std::uint16_t kFileAddSize = 0x0001, kFileComment = 0x0002, kFileFromPrevious = 0x1000,
                        kFileToNext = 0x2000, kFilePassword = 0x4000, kFileSolid = 0x8000;
// File attribute bit of a folder.
constexpr std::uint32_t kAttrFolder = 0x10;
// Compression types of a file block.
constexpr std::uint8_t kMethodStored = 0, kMethodLz77 = 1, kMethodBlocked = 2;

// The CRC-32 the format uses: the usual polynomial and start value, but the
// register is stored as it is, not inverted at the end.
std::uint32_t AceCrcUpdate(std::uint32_t crc, const void* data, std::size_t n);
constexpr std::uint32_t kAceCrcStart = 0xFFFFFFFFu;

enum class BlockStatus {
    Ok,
    End,        // the file ends exactly where a block would start
    Truncated,  // the file ends inside a block header
    BadCrc,     // the header's check value does not match, or its size cannot be
    IoError,
};

struct RawBlock {
    std::uint64_t offset = 0;      // of the check value
    std::uint8_t type = 0;
    std::uint16_t flags = 0;
    std::vector<std::uint8_t> body;  // from the type byte, HEAD_SIZE bytes
    std::uint64_t dataOffset = 0;  // first byte after the header
    std::uint64_t dataSize = 0;    // the additional size, 0 without one
};

// Reads and checks the block at `pos` of a file of `fileSize` bytes.
BlockStatus ReadBlock(int fd, std::uint64_t pos, std::uint64_t fileSize, RawBlock& out);

struct MainHeader {
    std::uint16_t flags = 0;
    std::uint8_t versionToExtract = 0;
    std::uint8_t versionCreated = 0;
    std::uint8_t host = 0;
    std::uint8_t volume = 0;
    std::uint32_t dosTime = 0;
    std::string av;
    std::vector<std::uint8_t> packedComment;
};
bool ParseMainHeader(const RawBlock& b, MainHeader& out);

struct FileHeader {
    std::uint16_t flags = 0;
    std::uint32_t packedSize = 0;
    std::uint32_t size = 0;
    std::uint32_t dosTime = 0;
    std::uint32_t attributes = 0;
    std::uint32_t crc = 0;  // as stored (not inverted)
    std::uint8_t method = 0;
    std::uint8_t quality = 0;
    std::uint16_t parameter = 0;
    std::string name;  // bytes as stored, '\' between folders
    std::vector<std::uint8_t> packedComment;
    bool IsFolder() const { return (attributes & kAttrFolder) != 0; }
};
bool ParseFileHeader(const RawBlock& b, FileHeader& out);

// Finds the archive header: at the start of the file, or after a
// self-extractor stub within the first `searchLimit` bytes.  Sets `pos` to
// it; false when there is none.
bool FindMainHeader(int fd, std::uint64_t fileSize, std::uint64_t searchLimit, std::uint64_t& pos);

// Name of the volume that follows volume `index` (0 = the .ace file
// itself): x.ace, x.c00 ... x.c99, x.d00 ...
std::string VolumeName(const std::string& first, unsigned index);

}  // namespace wyace
