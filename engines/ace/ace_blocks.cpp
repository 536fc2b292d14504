// Reading and checking the blocks of an ace archive.
#include "engines/ace/ace_blocks.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "platform/file_util.h"

namespace wyace {

namespace {

constexpr char kSignature[] = "**ACE**";
constexpr std::size_t kSignatureLen = 7;

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

std::uint32_t AceCrcUpdate(std::uint32_t crc, const void* data, std::size_t n) {
    // zlib keeps the register inverted on both ends; undo that around it.
    const auto* p = static_cast<const Bytef*>(data);
    uLong c = ~crc & 0xFFFFFFFFu;
    while (n > 0) {
        uInt chunk = static_cast<uInt>(std::min<std::size_t>(n, 1u << 30));
        c = crc32(c, p, chunk);
        p += chunk;
        n -= chunk;
    }
    return ~static_cast<std::uint32_t>(c);
}

BlockStatus ReadBlock(int fd, std::uint64_t pos, std::uint64_t fileSize, RawBlock& out) {
    if (pos == fileSize) return BlockStatus::End;
    if (pos > fileSize || fileSize - pos < 4) return BlockStatus::Truncated;
    std::uint8_t head[4];
    if (!WY_PReadAll(fd, head, 4, pos)) return BlockStatus::IoError;
    const std::uint16_t check = Le16(head);
    const std::uint16_t size = Le16(head + 2);
    if (size < 3) return BlockStatus::BadCrc;
    if (fileSize - pos - 4 < size) return BlockStatus::Truncated;
    out.body.resize(size);
    if (!WY_PReadAll(fd, out.body.data(), size, pos + 4)) return BlockStatus::IoError;
    if ((AceCrcUpdate(kAceCrcStart, out.body.data(), size) & 0xFFFFu) != check) return BlockStatus::BadCrc;
    out.offset = pos;
    out.type = out.body[0];
    out.flags = Le16(out.body.data() + 1);
    out.dataOffset = pos + 4 + size;
    out.dataSize = 0;
    if (out.flags & kFileAddSize) {
        // The archive header never has one; for file blocks it is the packed size.
        if (out.type == kBlockMain) return BlockStatus::BadCrc;
        if (size < 7) return BlockStatus::BadCrc;
        out.dataSize = Le32(out.body.data() + 3);
    }
    return BlockStatus::Ok;
}

bool ParseMainHeader(const RawBlock& b, MainHeader& out) {
    const auto& d = b.body;
    if (b.type != kBlockMain || d.size() < 26) return false;
    if (std::memcmp(d.data() + 3, kSignature, kSignatureLen) != 0) return false;
    out.flags = b.flags;
    out.versionToExtract = d[10];
    out.versionCreated = d[11];
    out.host = d[12];
    out.volume = d[13];
    out.dosTime = Le32(d.data() + 14);
    std::size_t at = 26;
    out.av.clear();
    out.packedComment.clear();
    if (out.flags & kMainHasAv) {
        if (at + 1 > d.size()) return false;
        std::size_t n = d[at++];
        if (at + n > d.size()) return false;
        out.av.assign(reinterpret_cast<const char*>(d.data() + at), n);
        at += n;
    }
    if (out.flags & kMainComment) {
        if (at + 2 > d.size()) return false;
        std::size_t n = Le16(d.data() + at);
        at += 2;
        if (at + n > d.size()) return false;
        out.packedComment.assign(d.begin() + static_cast<std::ptrdiff_t>(at),
                                 d.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    return true;
}

bool ParseFileHeader(const RawBlock& b, FileHeader& out) {
    const auto& d = b.body;
    if (b.type != kBlockFile || d.size() < 31 || !(b.flags & kFileAddSize)) return false;
    out.flags = b.flags;
    out.packedSize = Le32(d.data() + 3);
    out.size = Le32(d.data() + 7);
    out.dosTime = Le32(d.data() + 11);
    out.attributes = Le32(d.data() + 15);
    out.crc = Le32(d.data() + 19);
    out.method = d[23];
    out.quality = d[24];
    out.parameter = Le16(d.data() + 25);
    const std::size_t nameLen = Le16(d.data() + 29);
    if (31 + nameLen > d.size()) return false;
    out.name.assign(reinterpret_cast<const char*>(d.data() + 31), nameLen);
    out.packedComment.clear();
    std::size_t at = 31 + nameLen;
    if (out.flags & kFileComment) {
        // A comment that does not fit is ignored: the entry itself is sound.
        if (at + 2 <= d.size()) {
            std::size_t n = Le16(d.data() + at);
            at += 2;
            if (at + n <= d.size())
                out.packedComment.assign(d.begin() + static_cast<std::ptrdiff_t>(at),
                                         d.begin() + static_cast<std::ptrdiff_t>(at + n));
        }
    }
    return true;
}

bool FindMainHeader(int fd, std::uint64_t fileSize, std::uint64_t searchLimit, std::uint64_t& pos) {
    const std::uint64_t span = std::min(fileSize, searchLimit);
    if (span < 4 + 3 + kSignatureLen) return false;
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(span));
    if (!WY_PReadAll(fd, buf.data(), buf.size(), 0)) return false;
    for (std::size_t at = 7; at + kSignatureLen <= buf.size(); ++at) {
        if (std::memcmp(buf.data() + at, kSignature, kSignatureLen) != 0) continue;
        RawBlock b;
        MainHeader m;
        if (ReadBlock(fd, at - 7, fileSize, b) == BlockStatus::Ok && ParseMainHeader(b, m)) {
            pos = at - 7;
            return true;
        }
    }
    return false;
}

std::string VolumeName(const std::string& first, unsigned index) {
    if (index == 0) return first;
    std::string base = first;
    std::size_t dot = base.find_last_of("./");
    bool upper = false;
    if (dot != std::string::npos && base[dot] == '.') {
        std::string ext = base.substr(dot + 1);
        upper = !ext.empty() && std::all_of(ext.begin(), ext.end(), [](char c) {
            return !(c >= 'a' && c <= 'z');
        });
        base.erase(dot);
    }
    const unsigned k = index - 1;
    char ext[8];
    ext[0] = '.';
    ext[1] = static_cast<char>((upper ? 'C' : 'c') + k / 100);
    ext[2] = static_cast<char>('0' + (k % 100) / 10);
    ext[3] = static_cast<char>('0' + k % 10);
    ext[4] = 0;
    return base + ext;
}

}  // namespace wyace
