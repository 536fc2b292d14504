// Reading and writing tar headers (ustar, with the GNU and pax extensions
// that tar writers use today).
//
// A tar archive is a sequence of 512-byte blocks.  Each entry is one header
// block followed by its data, padded to a whole block; two zero blocks end
// the archive (readers stop at the first), and writers pad the archive to a
// whole record of 20 blocks.  The header block:
//
//   offset len  field           offset len  field (ustar "ustar\0" magic)
//   0      100  name            257    6    magic
//   100    8    mode            263    2    version
//   108    8    uid             265    32   uname
//   116    8    gid             297    32   gname
//   124    12   size            329    8    devmajor
//   136    12   mtime           337    8    devminor
//   148    8    checksum        345    155  prefix (name = prefix "/" name)
//   156    1    typeflag
//   157    100  linkname
//
// Numbers are octal text; a field whose first byte has bit 7 set holds a
// big-endian two's-complement binary number instead (base-256), which is how
// sizes of 8 GiB and more and times before 1970 are stored.
//
// Some entries are described by records in front of their header:
//   'L' / 'K'  (GNU) the data is the long name / long link target of the next entry
//   'x'        (pax) "LEN key=value\n" records for the next entry
//   'g'        (pax) the same for all following entries
// and sparse files (files with holes) come in three encodings: the old GNU
// 'S' header with its map in the header and extension blocks, pax keys
// GNU.sparse.offset/numbytes or GNU.sparse.map (0.0, 0.1), and pax
// GNU.sparse.major=1 with the map at the start of the data (1.0).
//
// ReadTarEntry reads one whole entry with all of that and validates every
// number before use, so the handler sees the final name, size, time and data
// position and never garbage.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wytar {

constexpr std::size_t kBlock = 512;

// Field offsets.
constexpr std::size_t kName = 0, kNameLen = 100;
constexpr std::size_t kMode = 100, kModeLen = 8;
constexpr std::size_t kSize = 124, kSizeLen = 12;
constexpr std::size_t kMtime = 136, kMtimeLen = 12;
constexpr std::size_t kChecksum = 148, kChecksumLen = 8;
constexpr std::size_t kType = 156;
constexpr std::size_t kLinkName = 157;
constexpr std::size_t kMagic = 257;
constexpr std::size_t kVersion = 263;
constexpr std::size_t kPrefix = 345, kPrefixLen = 155;
// Old GNU sparse header ('S'): four map entries, a continuation flag, the real size.
constexpr std::size_t kGnuSparse = 386, kGnuSparseEntries = 4;
constexpr std::size_t kGnuIsExtended = 482;
constexpr std::size_t kGnuRealSize = 483;
// A sparse continuation block: 21 map entries and the flag at 504.
constexpr std::size_t kGnuExtEntries = 21, kGnuExtIsExtended = 504;

// Limits against hostile archives.
constexpr std::uint64_t kMaxMetaSize = 8u << 20;       // one L/K/x/g record
constexpr std::size_t kMaxSparseChunks = 1u << 20;

bool IsZeroBlock(const unsigned char* block);
// The stored checksum equals the sum of the header with the checksum field
// counted as blanks; bytes summed unsigned (as the standard says) or signed
// (as some old writers did).
bool ChecksumOk(const unsigned char* block);
// Octal text (leading blanks, ended by a blank or zero byte) or base-256.
// False when the field holds something else.
bool ParseNumber(const unsigned char* field, std::size_t len, std::int64_t& out);
// Text of a field up to its first zero byte.
std::string FieldText(const unsigned char* field, std::size_t len);

struct SparseChunk {
    std::uint64_t offset = 0;  // where the data goes in the file
    std::uint64_t length = 0;  // how many stored bytes go there
};

// One entry as the handler needs it.
struct TarEntry {
    std::uint64_t firstOffset = 0;  // first block of the entry (its first meta record)
    std::string name;               // final stored name, before normalisation
    std::string linkName;           // target of a hard ('1') or symbolic ('2') link
    char type = '0';                // typeflag of the main header ('S' for old GNU sparse)
    std::uint64_t size = 0;         // size of the file when extracted
    std::uint64_t storedSize = 0;   // bytes of data kept in the archive (for sparse files)
    std::uint64_t dataOffset = 0;   // where the stored data starts
    std::int64_t mtime = 0;
    std::uint32_t mode = 0644;
    bool sparse = false;
    std::vector<SparseChunk> map;   // sparse files only; ordered, inside `size`
    std::uint64_t nextOffset = 0;   // the block after the entry's data
    bool truncated = false;         // the archive ends inside the data

    bool IsRegular() const { return type == '0' || type == '\0' || type == '7' || sparse; }
    bool IsDirectory() const { return type == '5'; }
    bool IsHardLink() const { return type == '1'; }
    bool IsSymlink() const { return type == '2'; }
};

enum class ReadStatus {
    Entry,      // `entry` is filled
    End,        // end of the archive: end of file or a zero block
    Short,      // the file ends inside a header block (or a meta record)
    BadHeader,  // a block that is not a header (checksum or numbers wrong)
    BadEntry,   // a header that is valid but describes impossible data
    IoError,
};

// Global pax records that apply to every later entry (only mtime is used).
struct PaxGlobals {
    bool hasMtime = false;
    std::int64_t mtime = 0;
};

// Reads the entry whose first block is at `offset` of open file `fd` (of
// `fileSize` bytes).  Meta records are consumed; volume labels are skipped.
// `errorOffset` tells where a BadHeader was met.  A hard link whose size
// field holds the linked file's size (as old writers did) while no data
// follows is read with no data.
//
// `ahead`, for a walk over the entries of one open file: header blocks
// (and meta records) are taken from its buffer rather than read one system
// call each.
//
// The buffer is refilled where it is asked for.  A read that goes on near
// where the last one ended (inside it, or less than its length after it)
// takes twice as much as the last, up to `most`; one after a longer jump
// starts again at `least`.  A listing, which jumps
// over the data, reads little more than the headers; an extraction, which
// takes headers and data in order, soon reads `most` at a time and writes
// the data straight from the buffer (View).
class HeaderReadAhead {
public:
    explicit HeaderReadAhead(std::size_t most = 16384, std::size_t least = kBlock);
    // Copies `n` bytes at `pos` to `out`; fewer only at the end of the file.
    // The count, or -1 with errno.
    long long Read(int fd, unsigned char* out, std::size_t n, std::uint64_t pos);
    // Up to `n` bytes at `pos` where they lie in the buffer (valid until the
    // next call); fewer when the buffer ends first, 0 at the end of the file,
    // -1 with errno.
    long long View(int fd, std::uint64_t pos, std::size_t n, const unsigned char*& data);

private:
    // Reads the buffer anew at `pos`, at least `n` bytes when `most` allows.
    bool Fill(int fd, std::uint64_t pos, std::size_t n);

    std::size_t m_most, m_least;
    std::size_t m_next = 0;  // size of the next refill that goes on
    std::vector<unsigned char> m_buf;
    std::uint64_t m_start = 0;
    std::size_t m_length = 0;
};
ReadStatus ReadTarEntry(int fd, std::uint64_t offset, std::uint64_t fileSize, PaxGlobals& globals,
                        TarEntry& entry, std::uint64_t* errorOffset = nullptr,
                        HeaderReadAhead* ahead = nullptr);

// Parses pax records "LEN key=value\n"; false on a malformed record.
bool ParsePaxRecords(const std::string& data,
                     std::vector<std::pair<std::string, std::string>>& out);

// Writes a ustar header for a regular file into `block` (512 bytes).
// Names longer than 100 bytes are split at a '/' into prefix and name;
// false when the name cannot be stored that way (over 255 bytes, or no
// split fits).  Sizes and times that do not fit 11 octal digits (or are
// negative) are written base-256.  `mode` holds the permission bits (only
// 0777 of it is stored).
bool BuildFileHeader(const std::string& name, std::uint64_t size, std::int64_t mtime,
                     unsigned char* block, std::uint32_t mode = 0666);

}  // namespace wytar
