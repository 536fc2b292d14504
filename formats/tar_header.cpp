// Tar header reading and writing; see tar_header.h for the block layout.
#include "formats/tar_header.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

namespace wytar {
namespace {

// The ceiling for the overflow checks of the decimal and octal parsers below; a value that would
// pass it makes the parse fail instead of wrapping.
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// Rounds a data length up to whole blocks, the space it takes in the archive: 0 stays 0, kBlock
// stays kBlock, kBlock + 1 becomes 2 * kBlock.
std::uint64_t RoundUp(std::uint64_t n) { return (n + kBlock - 1) / kBlock * kBlock; }

// pread until `len` bytes or end of file; -1 on error.
long long ReadAt(int fd, void* buf, std::size_t len, std::uint64_t offset) {
    // pread may return fewer bytes than asked, so the loop repeats until `len` bytes are in; a
    // caller tells end of file by a count below `len`.
    std::size_t done = 0;
    while (done < len) {
        ssize_t r = ::pread(fd, static_cast<char*>(buf) + done, len - done,
                            static_cast<off_t>(offset + done));
        if (r < 0) {
            // An interrupted call is retried rather than reported as an error.
            if (errno == EINTR) continue;
            return -1;
        }
        // End of file: the bytes read so far are returned, possibly 0.
        if (r == 0) break;
        done += static_cast<std::size_t>(r);
    }
    return static_cast<long long>(done);
}

// Decimal number of a pax record; pax times may carry a fraction and a sign.
bool ParseDecimal(const std::string& s, bool allowSignAndFraction, std::int64_t& out) {
    std::size_t i = 0;
    bool neg = false;
    // A sign is taken only when the caller allows it; a lone "-" then fails at the digit check
    // below.
    if (allowSignAndFraction && i < s.size() && s[i] == '-') {
        neg = true;
        ++i;
    }
    // At least one digit must come first, so "", "+1" and ".5" are rejected.
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    std::int64_t v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        // Overflow test without overflowing: v * 10 + d exceeds the maximum exactly when v exceeds
        // (max - d) / 10, rounded down.
        if (v > (kInt64Max - (s[i] - '0')) / 10) return false;
        v = v * 10 + (s[i] - '0');
    }
    bool fraction = false;
    // Fraction digits are only looked at for being non-zero: "7.000" gives 7 and "-7.000" gives
    // -7, while "-7.25" gives -8. "5." is accepted as 5.
    if (allowSignAndFraction && i < s.size() && s[i] == '.') {
        for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
            if (s[i] != '0') fraction = true;
    }
    // Any other character left over, as in "12s" or "1e3", rejects the whole number.
    if (i != s.size()) return false;
    // Whole seconds, rounded down (so -1.5 is -2).
    out = neg ? -v - (fraction ? 1 : 0) : v;
    return true;
}

// No sign and no fraction, so the result is never above the signed 64-bit maximum even though it
// is returned unsigned.
bool ParseUnsigned(const std::string& s, std::uint64_t& out) {
    std::int64_t v = 0;
    if (!ParseDecimal(s, false, v)) return false;
    out = static_cast<std::uint64_t>(v);
    return true;
}

// Sparse maps: offsets ascending, chunks inside the file, stored bytes enough.
bool ValidSparseMap(const std::vector<SparseChunk>& map, std::uint64_t realSize,
                    std::uint64_t stored) {
    // `end` is where the previous chunk stopped; `total` counts the stored bytes the chunks need.
    // An empty map passes.
    std::uint64_t end = 0, total = 0;
    for (const SparseChunk& c : map) {
        // Rejects chunks that overlap or go backwards ({0,10} then {5,3}) and chunks past the real
        // size; the length is compared with realSize - offset so offset + length cannot wrap.
        if (c.offset < end || c.offset > realSize || c.length > realSize - c.offset) return false;
        end = c.offset + c.length;
        total += c.length;
        // Checked after each chunk, so the map can never ask for more data than the entry stores.
        if (total > stored) return false;
    }
    return true;
}

// GNU.sparse.map = "offset,length,offset,length,...".
bool ParseSparseList(const std::string& text, std::vector<SparseChunk>& map) {
    // Numbers are collected first and paired only after the count is known to be even; pairs are
    // appended to `map`, which is not cleared.
    std::vector<std::uint64_t> numbers;
    std::size_t start = 0;
    // The `<=` makes a trailing comma produce one last, empty field, which ParseUnsigned rejects;
    // an empty text fails the same way.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        std::uint64_t v = 0;
        if (!ParseUnsigned(text.substr(start, comma - start), v)) return false;
        numbers.push_back(v);
        // Caps the list at kMaxSparseChunks pairs before the vector can grow without bound.
        if (numbers.size() > 2 * kMaxSparseChunks) return false;
        start = comma + 1;
    }
    if (numbers.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < numbers.size(); i += 2) map.push_back({numbers[i], numbers[i + 1]});
    return true;
}

// Old GNU map entries: offset and length, 12 bytes each; an empty offset ends the list.
bool ReadGnuSparseEntries(const unsigned char* p, std::size_t count, std::vector<SparseChunk>& map) {
    // Each entry is 24 bytes, offset then length. Entries are appended, so the header's entries
    // and those of its extension blocks build one map.
    for (std::size_t i = 0; i < count; ++i, p += 24) {
        if (p[0] == 0) break;
        std::int64_t off = 0, len = 0;
        if (!ParseNumber(p, 12, off) || !ParseNumber(p + 12, 12, len) || off < 0 || len < 0)
            return false;
        // The same chunk cap as the pax map, counted over all blocks together.
        if (map.size() >= kMaxSparseChunks) return false;
        map.push_back({static_cast<std::uint64_t>(off), static_cast<std::uint64_t>(len)});
    }
    return true;
}

// Sparse 1.0: decimal numbers, one per line, at the start of the data: the
// chunk count, then offset and length of each chunk; padded to a block.
// Sets `mapBytes` to the padded size of the map.
ReadStatus ReadSparseMap10(int fd, std::uint64_t dataOffset, std::uint64_t stored,
                           std::vector<SparseChunk>& map, std::uint64_t& mapBytes) {
    // The map is read whole blocks at a time from the entry's data; a number may run across a
    // block boundary because `digits` outlives each block.
    std::uint64_t count = 0;
    bool haveCount = false;
    std::vector<std::uint64_t> numbers;
    std::string digits;
    std::uint64_t pos = 0;
    unsigned char blk[kBlock];
    for (;;) {
        // The map must end inside the entry's stored bytes; running past them is a bad entry, not
        // a short archive.
        if (pos + kBlock > stored) return ReadStatus::BadEntry;
        long long n = ReadAt(fd, blk, kBlock, dataOffset + pos);
        if (n < 0) return ReadStatus::IoError;
        // A partial block means the archive ends inside the map.
        if (n < static_cast<long long>(kBlock)) return ReadStatus::Short;
        pos += kBlock;
        for (std::size_t i = 0; i < kBlock; ++i) {
            char c = static_cast<char>(blk[i]);
            if (c >= '0' && c <= '9') {
                // At most 20 digits are gathered; ParseUnsigned still rejects any value above the
                // signed 64-bit maximum.
                if (digits.size() > 19) return ReadStatus::BadEntry;
                digits += c;
                continue;
            }
            // Only digits and newlines may appear until the map is complete; an empty line gives
            // no digits and fails in ParseUnsigned.
            if (c != '\n') return ReadStatus::BadEntry;
            std::uint64_t v = 0;
            if (!ParseUnsigned(digits, v)) return ReadStatus::BadEntry;
            digits.clear();
            if (!haveCount) {
                // The count is checked before anything is stored, so a huge count cannot make the
                // loop gather numbers without limit.
                if (v > kMaxSparseChunks) return ReadStatus::BadEntry;
                count = v;
                haveCount = true;
            } else {
                numbers.push_back(v);
            }
            // Checked after every number, including the count: a count of 0 ends at its own
            // newline with an empty map. Example: "2\n0\n10\n4096\n5\n" in the first block gives
            // {0,10},{4096,5} and mapBytes = kBlock.
            if (haveCount && numbers.size() == 2 * count) {
                for (std::size_t k = 0; k < numbers.size(); k += 2)
                    map.push_back({numbers[k], numbers[k + 1]});
                // The padding after the last newline is part of the map, so the data starts at the
                // next block.
                mapBytes = pos;
                return ReadStatus::Entry;
            }
        }
    }
}

}  // namespace

// A block of zeros is the end-of-archive marker.
bool IsZeroBlock(const unsigned char* block) {
    for (std::size_t i = 0; i < kBlock; ++i)
        if (block[i] != 0) return false;
    return true;
}

// A checksum field that does not parse fails the header, as does a sum that matches neither way of
// adding.
bool ChecksumOk(const unsigned char* block) {
    std::int64_t stored = 0;
    if (!ParseNumber(block + kChecksum, kChecksumLen, stored)) return false;
    // Both sums over the whole block, the checksum field counted as spaces;
    // a byte read as signed counts 256 less when its high bit is set.
    long unsignedSum = 0, high = 0;
    for (std::size_t i = 0; i < kBlock; ++i) {
        // `high` counts bytes with the top bit set, the only ones whose signed and unsigned values
        // differ.
        unsignedSum += block[i];
        high += block[i] >> 7;
    }
    // The eight checksum bytes are replaced by spaces in the sum, since the writer summed them as
    // spaces before filling them in.
    for (std::size_t i = kChecksum; i < kChecksum + kChecksumLen; ++i) {
        unsignedSum += ' ' - block[i];
        high -= block[i] >> 7;
    }
    // Example: a block whose only high byte is 0xE9 sums 256 less as signed, as 0xE9 reads -23
    // instead of 233. Both sums are accepted because writers differ.
    const long signedSum = unsignedSum - 256 * high;
    return stored == unsignedSum || stored == signedSum;
}

bool ParseNumber(const unsigned char* field, std::size_t len, std::int64_t& out) {
    // An empty field has no value to read.
    if (len == 0) return false;
    if (field[0] & 0x80) {
        // Base-256: big-endian two's complement; bit 7 of the first byte is
        // the marker and bit 6 the sign.  Only values that fit 64 bits.
        bool neg = (field[0] & 0x40) != 0;
        unsigned char fill = neg ? 0xFF : 0x00;
        // Only the last eight bytes can carry the value; every byte before them must hold just the
        // sign fill, or the value does not fit.
        std::size_t keep = len < 8 ? len : 8;
        for (std::size_t i = 0; i < len - keep; ++i) {
            // The first byte is read with its marker bit turned into the sign fill: cleared for a
            // positive number, kept set for a negative one.
            unsigned char b = i == 0 ? static_cast<unsigned char>(neg ? field[0] | 0x80 : field[0] & 0x7F)
                                     : field[i];
            if (b != fill) return false;
        }
        // Starting a negative number from all ones sign-extends fields shorter than eight bytes.
        std::uint64_t v = neg ? ~std::uint64_t{0} : 0;
        for (std::size_t i = len - keep; i < len; ++i) {
            unsigned char b = i == 0 ? static_cast<unsigned char>(neg ? field[0] | 0x80 : field[0] & 0x7F)
                                     : field[i];
            // Example: a 12-byte field 80 00 00 00 00 00 00 00 00 00 12 34 gives 0x1234.
            v = (v << 8) | b;
        }
        std::int64_t s = static_cast<std::int64_t>(v);
        // A positive field whose eighth-last byte has its high bit set would read as negative;
        // that and the reverse are rejected.
        if ((s < 0) != neg) return false;
        out = s;
        return true;
    }
    // Octal: leading spaces are skipped, digits 0 to 7 are read, then a space or a zero byte may
    // end the field. "0000644" followed by a zero byte gives 420; a field of only spaces gives 0.
    std::size_t i = 0;
    while (i < len && field[i] == ' ') ++i;
    std::int64_t v = 0;
    for (; i < len && field[i] >= '0' && field[i] <= '7'; ++i) {
        // Past the maximum divided by 8, one more digit would overflow.
        if (v > (kInt64Max >> 3)) return false;
        v = (v << 3) | (field[i] - '0');
    }
    // Any other character, such as an '8', makes the field invalid.
    if (i < len && field[i] != ' ' && field[i] != 0) return false;
    out = v;
    return true;
}

// Header text fields end at their first zero byte, or fill the whole field: a name of exactly
// kNameLen bytes has no terminator.
std::string FieldText(const unsigned char* field, std::size_t len) {
    std::size_t n = 0;
    while (n < len && field[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(field), n);
}

// Each record is "length key=value\n", the length counting the whole record, its own digits
// included. Example: "18 path=dir/a.txt\n" gives key "path" and value "dir/a.txt".
bool ParsePaxRecords(const std::string& data,
                     std::vector<std::pair<std::string, std::string>>& out) {
    std::size_t pos = 0;
    while (pos < data.size()) {
        if (data[pos] == '\0') break;  // zero padding after the last record
        std::size_t i = pos;
        std::uint64_t len = 0;
        // At most 12 length digits are read, which keeps `len` from overflowing.
        while (i < data.size() && data[i] >= '0' && data[i] <= '9' && i - pos < 12)
            len = len * 10 + static_cast<std::uint64_t>(data[i++] - '0');
        // The length must be followed by a space within the data.
        if (i == pos || i >= data.size() || data[i] != ' ') return false;
        // Together with the empty-key check below, this makes the shortest record digits, space,
        // one key byte, '=', newline; the record must also end inside the data.
        if (len < i - pos + 3 || len > data.size() - pos) return false;  // "N k=\n" at least
        std::size_t end = pos + static_cast<std::size_t>(len);
        // The last byte counted by the length must be the newline, or the length is wrong.
        if (data[end - 1] != '\n') return false;
        // The first '=' splits key from value, so a value may itself hold '='; an '=' beyond this
        // record or an empty key rejects the data.
        std::size_t eq = data.find('=', i + 1);
        if (eq == std::string::npos || eq >= end - 1 || eq == i + 1) return false;
        out.emplace_back(data.substr(i + 1, eq - i - 1), data.substr(eq + 1, end - 1 - eq - 1));
        // Records follow each other with no separator; the next starts right after the newline.
        pos = end;
    }
    return true;
}

namespace {

// Whether the block at `pos` is a header, a zero block, or the end of the file.
bool HeaderOrEndAt(int fd, std::uint64_t pos, std::uint64_t fileSize) {
    // Past the end of the file there is nothing that could be data, which counts the same as a
    // header.
    if (pos >= fileSize) return true;
    unsigned char blk[kBlock];
    long long n = ReadAt(fd, blk, kBlock, pos);
    // A partial last block counts as the end; a read error counts as neither.
    if (n < static_cast<long long>(kBlock)) return n >= 0;
    return IsZeroBlock(blk) || ChecksumOk(blk);
}

}  // namespace

// The buffer size is kept at least one block, and the first read size between one block and the
// largest.
HeaderReadAhead::HeaderReadAhead(std::size_t most, std::size_t least)
    : m_most(std::max<std::size_t>(most, kBlock)), m_least(std::min(std::max<std::size_t>(least, kBlock), m_most)) {}

// Each fill reads at `pos` at least `n` bytes, capped by the largest size; the buffer only grows,
// and an error empties it so the next request reads again.
bool HeaderReadAhead::Fill(int fd, std::uint64_t pos, std::size_t n) {
    // Going on: at most one buffer's length past its end, as when small
    // entries follow each other; a listing skipping larger data jumps.
    const bool goesOn = m_length > 0 && pos >= m_start && pos - m_start <= 2 * m_length;
    // Sequential reads double the read size up to m_most (least, 2x, 4x, ...); a jump back or far
    // ahead starts again at m_least, so a listing that skips large data does not read it.
    m_next = goesOn ? std::min(std::max(m_next * 2, m_least), m_most) : m_least;
    const std::size_t want = std::max(m_next, std::min(n, m_most));
    if (m_buf.size() < want) m_buf.resize(want);
    long long got = ReadAt(fd, m_buf.data(), want, pos);
    if (got < 0) {
        m_length = 0;
        return false;
    }
    m_start = pos;
    m_length = static_cast<std::size_t>(got);
    return true;
}

// Copies bytes out of the buffer, refilling it only when the whole range is not already in it.
long long HeaderReadAhead::Read(int fd, unsigned char* out, std::size_t n, std::uint64_t pos) {
    if (pos < m_start || pos + n > m_start + m_length) {
        // Requests larger than the largest buffer bypass it and are read directly.
        if (n > m_most) return ReadAt(fd, out, n, pos);
        if (!Fill(fd, pos, n)) return -1;
    }
    const std::size_t at = static_cast<std::size_t>(pos - m_start);
    // After a fill near the end of the file fewer than `n` bytes may be there; the count tells the
    // caller.
    const std::size_t take = std::min(n, m_length - at);
    std::memcpy(out, m_buf.data() + at, take);
    return static_cast<long long>(take);
}

// Returns a pointer into the buffer rather than a copy; it stays valid only until the next Read or
// View that refills it. Only `pos` need be buffered, so fewer than `n` bytes may come back and
// callers loop.
long long HeaderReadAhead::View(int fd, std::uint64_t pos, std::size_t n, const unsigned char*& data) {
    if (n == 0) return 0;
    if (pos < m_start || pos >= m_start + m_length) {
        if (!Fill(fd, pos, n)) return -1;
        // A fill at or past the end of the file yields no bytes: 0, end of data.
        if (m_length == 0) return 0;
    }
    const std::size_t at = static_cast<std::size_t>(pos - m_start);
    data = m_buf.data() + at;
    return static_cast<long long>(std::min(n, m_length - at));
}

// Starts at `offset` and reads headers until one names an entry: long names, long links, pax
// records and volume labels are consumed first and fill in the entry. `globals` outlives the call
// so a global mtime reaches later entries. `e` is always reset, and `errorOffset` is set only for
// a bad header.
ReadStatus ReadTarEntry(int fd, std::uint64_t offset, std::uint64_t fileSize, PaxGlobals& globals,
                        TarEntry& e, std::uint64_t* errorOffset, HeaderReadAhead* ahead) {
    e = TarEntry{};
    e.firstOffset = offset;
    std::string longName, longLink;
    bool haveLongName = false;
    std::vector<std::pair<std::string, std::string>> pax;
    unsigned char blk[kBlock];
    std::uint64_t pos = offset;
    bool sawMeta = false;   // records that must be followed by an entry
    bool sawLabel = false;  // a volume label, which may stand alone

    for (;;) {
        long long n = ahead ? ahead->Read(fd, blk, kBlock, pos) : ReadAt(fd, blk, kBlock, pos);
        if (n < 0) return ReadStatus::IoError;
        // Nothing left: the end, unless records were read that promised an entry.
        if (n == 0) return sawMeta ? ReadStatus::Short : ReadStatus::End;
        // A partial block is a cut archive, except after an archive holding only a volume label.
        if (n < static_cast<long long>(kBlock)) return sawMeta || !sawLabel ? ReadStatus::Short : ReadStatus::End;
        if (IsZeroBlock(blk)) return sawMeta ? ReadStatus::BadEntry : ReadStatus::End;
        std::int64_t rawSize = 0;
        // A failed checksum or an unreadable or negative size makes a bad header, the case a
        // listing can skip past block by block.
        if (!ChecksumOk(blk) || !ParseNumber(blk + kSize, kSizeLen, rawSize) || rawSize < 0) {
            if (errorOffset) *errorOffset = pos;
            return ReadStatus::BadHeader;
        }
        const char type = static_cast<char>(blk[kType]);
        const std::uint64_t dataPos = pos + kBlock;
        const std::uint64_t size = static_cast<std::uint64_t>(rawSize);

        if (type == 'L' || type == 'K' || type == 'x' || type == 'X' || type == 'g') {
            // The size is capped before a string of that size is allocated.
            if (size > kMaxMetaSize) return ReadStatus::BadEntry;
            // The whole record must be inside the file before it is read.
            if (dataPos + size > fileSize) return ReadStatus::Short;
            std::string data(static_cast<std::size_t>(size), '\0');
            long long got = ahead ? ahead->Read(fd, reinterpret_cast<unsigned char*>(data.data()), data.size(), dataPos)
                                  : ReadAt(fd, data.data(), data.size(), dataPos);
            if (got < 0) return ReadStatus::IoError;
            if (static_cast<std::uint64_t>(got) < size) return ReadStatus::Short;
            if (type == 'L') {
                // Long names and long links end at their first zero byte; a later 'L' replaces an
                // earlier one.
                longName = data.substr(0, data.find('\0'));
                haveLongName = true;
            } else if (type == 'K') {
                longLink = data.substr(0, data.find('\0'));
            } else {
                std::vector<std::pair<std::string, std::string>> records;
                if (!ParsePaxRecords(data, records)) return ReadStatus::BadEntry;
                if (type == 'x' || type == 'X') {  // 'X': Solaris tar's name for the same records
                    pax.insert(pax.end(), records.begin(), records.end());
                } else {
                    // From a global record only mtime is kept; it holds for every later entry read
                    // with the same `globals`.
                    for (auto& [key, value] : records) {
                        std::int64_t t = 0;
                        if (key == "mtime" && ParseDecimal(value, true, t)) {
                            globals.hasMtime = true;
                            globals.mtime = t;
                        }
                    }
                }
            }
            // The record's data is skipped in whole blocks to the next header.
            pos = dataPos + RoundUp(size);
            sawMeta = true;
            continue;
        }
        if (type == 'V') {  // volume label: not an entry, and an archive may hold only that
            pos = dataPos + RoundUp(size);
            sawLabel = true;
            continue;
        }

        // The main header.
        std::int64_t mtime = 0, mode = 0;
        // An unreadable mtime makes the header bad; an unreadable mode only leaves the mode at 0.
        if (!ParseNumber(blk + kMtime, kMtimeLen, mtime)) {
            if (errorOffset) *errorOffset = pos;
            return ReadStatus::BadHeader;
        }
        if (ParseNumber(blk + kMode, kModeLen, mode)) e.mode = static_cast<std::uint32_t>(mode & 07777);
        if (haveLongName) {
            e.name = longName;
        } else {
            e.name = FieldText(blk + kName, kNameLen);
            // POSIX ustar ("ustar\0") has the name prefix; the old GNU format
            // ("ustar  \0") keeps other fields there.  A star archive keeps
            // "tar\0" at 508 and a shorter prefix.
            if (std::memcmp(blk + kMagic, "ustar", 6) == 0) {
                // A star header keeps "tar" and a zero byte at 508, so its prefix is read as 131
                // bytes.
                std::size_t prefixLen = std::memcmp(blk + 508, "tar", 4) == 0 ? 131 : kPrefixLen;
                std::string prefix = FieldText(blk + kPrefix, prefixLen);
                if (!prefix.empty()) e.name = prefix + "/" + e.name;
            }
        }
        e.type = type;
        // A global pax mtime overrides the header's; a per-entry pax mtime, applied below,
        // overrides both.
        e.mtime = globals.hasMtime ? globals.mtime : mtime;
        e.size = size;
        e.storedSize = size;
        e.dataOffset = dataPos;
        std::uint64_t recordSize = size;  // data blocks that follow this header

        // pax records override the header.
        std::string sparseName, sparseMajor;
        bool haveSparseSize = false, haveMap = false;
        std::uint64_t sparseSize = 0;
        std::vector<SparseChunk> map;
        std::uint64_t pendingOffset = 0;
        bool havePendingOffset = false;
        // Records apply in archive order, so a key given twice takes its last value; "path"
        // overrides a GNU long name.
        for (auto& [key, value] : pax) {
            if (key == "path") {
                e.name = value;
            } else if (key == "size") {
                std::uint64_t v = 0;
                if (!ParseUnsigned(value, v)) return ReadStatus::BadEntry;
                // A pax size replaces the header's for the reported, stored and skipped sizes
                // alike.
                e.size = e.storedSize = recordSize = v;
            } else if (key == "mtime") {
                std::int64_t t = 0;
                if (!ParseDecimal(value, true, t)) return ReadStatus::BadEntry;
                e.mtime = t;
            } else if (key == "GNU.sparse.name") {
                sparseName = value;
            } else if (key == "GNU.sparse.size" || key == "GNU.sparse.realsize") {
                if (!ParseUnsigned(value, sparseSize)) return ReadStatus::BadEntry;
                haveSparseSize = true;
            } else if (key == "GNU.sparse.major") {
                sparseMajor = value;
            } else if (key == "GNU.sparse.map") {
                if (!ParseSparseList(value, map)) return ReadStatus::BadEntry;
                haveMap = true;
            } else if (key == "GNU.sparse.offset") {
                // Each offset must be followed by its numbytes; numbytes with no pending offset is
                // a bad entry.
                if (!ParseUnsigned(value, pendingOffset)) return ReadStatus::BadEntry;
                havePendingOffset = true;
            } else if (key == "GNU.sparse.numbytes") {
                std::uint64_t len = 0;
                if (!havePendingOffset || !ParseUnsigned(value, len)) return ReadStatus::BadEntry;
                if (map.size() >= kMaxSparseChunks) return ReadStatus::BadEntry;
                map.push_back({pendingOffset, len});
                havePendingOffset = false;
                haveMap = true;
            }
        }
        if (type == '1' || type == '2') {
            // A pax linkpath overrides a GNU long link, which overrides the header field.
            e.linkName = !longLink.empty() ? longLink : FieldText(blk + kLinkName, kNameLen);
            for (auto& [key, value] : pax)
                if (key == "linkpath") e.linkName = value;
        }
        bool paxSize = false;
        for (auto& [key, value] : pax)
            if (key == "size") paxSize = true;
        const bool noDataType = type == '1' || type == '2' || type == '3' || type == '4' || type == '5' || type == '6';
        // The zeroing needs a non-zero size from the header alone: a size given by pax is trusted.
        if (noDataType && recordSize > 0 && !paxSize && HeaderOrEndAt(fd, dataPos, fileSize)) {
            // Links, folders and special files carry no data.  A size there
            // is an old-style hard link's (the linked file's size) or a
            // folder's as some writers leave it: when a header follows at
            // once, no data follows.
            e.size = e.storedSize = recordSize = 0;
        }

        std::uint64_t afterHeader = dataPos;  // old GNU continuation blocks move the data
        // Old GNU sparse: the real size and the first map entries are in the header itself, more
        // in extension blocks that follow it.
        if (type == 'S') {
            std::int64_t real = 0;
            if (!ParseNumber(blk + kGnuRealSize, 12, real) || real < 0) return ReadStatus::BadEntry;
            if (!ReadGnuSparseEntries(blk + kGnuSparse, kGnuSparseEntries, map))
                return ReadStatus::BadEntry;
            bool extended = blk[kGnuIsExtended] != 0;
            while (extended) {
                unsigned char ext[kBlock];
                // Extension blocks are read directly, not through the read-ahead buffer.
                long long got = ReadAt(fd, ext, kBlock, afterHeader);
                if (got < 0) return ReadStatus::IoError;
                if (got < static_cast<long long>(kBlock)) return ReadStatus::Short;
                if (!ReadGnuSparseEntries(ext, kGnuExtEntries, map)) return ReadStatus::BadEntry;
                extended = ext[kGnuExtIsExtended] != 0;
                // Each extension block pushes the data, and the next header, one block further.
                afterHeader += kBlock;
            }
            e.sparse = true;
            // The stored size stays the header's size, the bytes actually in the archive; the real
            // size includes the holes.
            e.size = static_cast<std::uint64_t>(real);
            e.dataOffset = afterHeader;
        } else if (sparseMajor == "1") {
            std::uint64_t mapBytes = 0;
            ReadStatus st = ReadSparseMap10(fd, dataPos, recordSize, map, mapBytes);
            if (st != ReadStatus::Entry) return st;
            e.sparse = true;
            e.dataOffset = dataPos + mapBytes;
            e.storedSize = recordSize - mapBytes;
            e.size = sparseSize;
        } else if (haveMap) {
            e.sparse = true;
            e.size = sparseSize;
        }
        if (e.sparse) {
            if (!sparseName.empty()) e.name = sparseName;
            // Pax-described sparse files must give their real size; the old GNU header carries its
            // own.
            if (type != 'S' && !haveSparseSize) return ReadStatus::BadEntry;
            if (!ValidSparseMap(map, e.size, e.storedSize)) return ReadStatus::BadEntry;
            e.map = std::move(map);
        }
        // The next header follows the whole record in blocks, counted from after any extension
        // blocks.
        e.nextOffset = afterHeader + RoundUp(recordSize);
        if (e.nextOffset < afterHeader) return ReadStatus::BadEntry;  // wrapped around
        // An entry whose data runs past the end of the file is still returned, marked truncated,
        // so callers can list it and report the damage.
        e.truncated = e.dataOffset + e.storedSize > fileSize;
        return ReadStatus::Entry;
    }
}

// Builds a ustar header for a regular file; false when the name cannot be split to fit the two
// name fields.
bool BuildFileHeader(const std::string& name, std::uint64_t size, std::int64_t mtime,
                     unsigned char* block, std::uint32_t mode) {
    std::memset(block, 0, kBlock);
    std::string stem = name, prefix;
    if (name.size() > kNameLen) {
        // Split at a '/' so that the prefix takes at most 155 bytes and the
        // rest at most 100; the smallest possible prefix is taken.
        if (name.size() > kPrefixLen + 1 + kNameLen) return false;
        std::size_t cut = std::string::npos;
        // The search starts where the stem would be exactly kNameLen bytes and stops at
        // kPrefixLen, so the first '/' found gives the shortest prefix that lets the rest fit.
        for (std::size_t i = name.size() - kNameLen - 1; i < name.size() && i <= kPrefixLen; ++i) {
            // A cut at the first or last byte would leave an empty prefix or an empty name.
            if (name[i] == '/' && i > 0 && i + 1 < name.size()) {
                cut = i;
                break;
            }
        }
        if (cut == std::string::npos) return false;
        prefix = name.substr(0, cut);
        stem = name.substr(cut + 1);
    }
    std::memcpy(block + kName, stem.data(), stem.size());
    std::memcpy(block + kPrefix, prefix.data(), prefix.size());
    {
        // Six octal digits, a blank and a zero byte.
        char text[16];
        // Only the permission bits are stored; snprintf's terminating zero byte becomes the
        // field's eighth byte.
        std::snprintf(text, sizeof text, "%6o ", static_cast<unsigned>(mode & 0777));
        std::memcpy(block + kMode, text, 8);
    }
    // Placeholders: putNumber below overwrites the first 11 bytes with octal digits, leaving the
    // closing space, or all 12 bytes with base-256.
    std::memcpy(block + kSize, "          0 ", 12);
    std::memcpy(block + kMtime, "          0 ", 12);
    // Spaces while summing, matching how ChecksumOk counts this field.
    std::memset(block + kChecksum, ' ', kChecksumLen);
    block[kType] = '0';
    std::memcpy(block + kMagic, "ustar", 6);
    std::memcpy(block + kVersion, "00", 2);

    // 11 octal digits when they suffice, else base-256 over the whole field.
    auto putNumber = [&](std::size_t at, std::int64_t v) {
        char text[32];
        // 2^33 is 8^11, the first value needing a twelfth octal digit; a size of 8 GiB or more, or
        // any negative time, goes to base-256.
        if (v >= 0 && v < (std::int64_t{1} << 33)) {
            std::snprintf(text, sizeof text, "%11llo", static_cast<unsigned long long>(v));
            std::memcpy(block + at, text, 11);
            return;
        }
        // Base-256 as ParseNumber reads it: the value big-endian in the last eight bytes, the four
        // before them filled with the sign, then the marker bit set on the first byte.
        std::uint64_t u = static_cast<std::uint64_t>(v);
        unsigned char fill = v < 0 ? 0xFF : 0x00;
        for (std::size_t i = 0; i < 12; ++i) {
            std::size_t shift = 11 - i;
            block[at + i] = shift < 8 ? static_cast<unsigned char>(u >> (8 * shift)) : fill;
        }
        block[at] |= 0x80;
    };
    putNumber(kSize, static_cast<std::int64_t>(size));
    putNumber(kMtime, mtime);

    // The sum is taken with the checksum field still spaces, then written as six octal digits, a
    // zero byte and a space.
    unsigned long sum = 0;
    for (std::size_t i = 0; i < kBlock; ++i) sum += block[i];
    char text[16];
    std::snprintf(text, sizeof text, "%6lo", sum);
    std::memcpy(block + kChecksum, text, 6);
    block[kChecksum + 6] = 0;
    block[kChecksum + 7] = ' ';
    return true;
}

}  // namespace wytar
