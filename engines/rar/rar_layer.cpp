// The rar layer: our own walk over the block headers of each volume, and
// libarchive's readers fed with the volumes as one stream.
//
// Block layouts read here (all numbers little-endian):
//
//   RAR 1.5-4.x: signature "Rar!" 1A 07 00, then blocks
//     +0 CRC16  +2 type  +3 flags(2)  +5 header size(2)  [+7 data size(4) when flags & 0x8000]
//     0x73 main:    flags 0x0001 volume, 0x0002 old-style comment inside, 0x0080 encrypted headers;
//                   +7 reserved(6), then at +13 the embedded comment block when 0x0002:
//                   +0 CRC16 +2 type 0x75 +3 flags +5 size +7 unpacked size(2) +9 version
//                   +10 method +11 CRC16, comment bytes at +13
//     0x74 file, 0x7A service (same layout):
//                   +7 packed(4) +11 unpacked(4) +15 host +16 CRC32 +20 DOS time(4)
//                   +24 version +25 method +26 name size(2) +28 attributes(4)
//                   [+32 high packed(4) +36 high unpacked(4) when flags 0x0100], name
//                   flags: 0x01 continued from the previous volume, 0x02 continued in the
//                   next, 0x04 encrypted, 0xE0 == 0xE0 folder, 0x200 name has a Unicode part
//     0x7B end:     flags 0x0001 another volume follows
//   RAR 5: signature "Rar!" 1A 07 01 00, then blocks
//     CRC32(4), header size (vint, counted from the type), type, flags [, extra size]
//     [, data size], fields, extra area; flags 0x01 extra, 0x02 data, 0x08 data continued
//     from the previous volume, 0x10 continued in the next
//     1 main:       archive flags: 0x01 volume
//     2 file, 3 service: file flags (0x01 folder, 0x02 time, 0x04 CRC), unpacked size,
//                   attributes, [mtime(4)], [CRC32(4)], compression info, host, name
//                   length, name; extra record type 1 = encryption
//     4 archive encryption (every header after it is encrypted)
//     5 end:        flags 0x01 another volume follows
//   Vints: 7 bits a byte, low group first, high bit set while more follow.
#include "engines/rar/rar_layer.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/item.h"
#include "platform/file_util.h"
#include "platform/utf8_locale.h"

namespace rarlayer {

namespace {

constexpr unsigned char kSig4[7] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
constexpr unsigned char kSig5[8] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
// Self-extracting archives carry the program first; the signature is looked
// for this far in.
constexpr std::uint64_t kSfxSearch = 1 << 20;
// RAR 5 headers are limited to 2 MiB by the format.
constexpr std::uint64_t kMaxHeader5 = 2 << 20;
constexpr std::size_t kReadBlock = 64 * 1024;
// Comments are shown up to 64 KiB; their packed form is read this far.
constexpr std::uint64_t kMaxPackedComment = 1 << 20;
constexpr std::size_t kMaxComment = 64 * 1024;

// What the walk learnt about one entry.
struct EntryRecord {
    std::string name;
    std::string volume;
    bool encrypted = false;
    bool folder = false;
    bool hasCrc = false;
    std::uint32_t crc = 0;
    std::uint64_t packSize = 0;
    std::uint64_t unpSize = 0;
    bool unpKnown = true;
    unsigned host = 0;
    std::uint32_t dosTime = 0;
    unsigned unpVer = 0;
    unsigned method = 0;
    std::uint32_t attr = 0;
    unsigned linkKind = RL_LINK_NONE;  // from a RAR 5 redirection record
    std::string linkTarget;
};

// What the walk learnt about one volume.
struct VolumeInfo {
    int format = 0;               // 4 (RAR 1.5-4.x) or 5; 0 not a rar archive
    std::uint64_t start = 0;      // offset of the signature
    bool isVolume = false;
    bool moreVolumes = false;
    bool encryptedHeaders = false;
    bool truncated = false;       // a header or data area runs past the end of the file
    bool commentStored = false;
    bool commentPacked = false;   // present but compressed
    std::string comment;
    // A compressed comment kept in a service header: the header as stored
    // (RAR 1.5-4.x from its CRC, RAR 5 from its type) and its packed data.
    std::string packedCommentHeader;
    std::string packedCommentData;
    std::vector<EntryRecord> entries;  // first entry may continue one of the previous volume
    std::vector<bool> continued;       // per entry: data continued from the previous volume
};

std::uint16_t Get16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Get32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// A bounds-checked reader over one header.
class ByteReader {
public:
    ByteReader(const unsigned char* p, std::size_t n) : m_p(p), m_n(n) {}
    bool ok() const { return m_ok; }
    std::size_t pos() const { return m_pos; }
    std::size_t left() const { return m_ok ? m_n - m_pos : 0; }
    std::uint64_t Vint() {
        std::uint64_t v = 0;
        for (unsigned shift = 0; shift < 70; shift += 7) {
            if (m_pos >= m_n) return Fail();
            unsigned char b = m_p[m_pos++];
            if (shift < 64) v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
            if (!(b & 0x80)) return v;
        }
        return Fail();
    }
    std::uint32_t U32() {
        if (left() < 4) return static_cast<std::uint32_t>(Fail());
        std::uint32_t v = Get32(m_p + m_pos);
        m_pos += 4;
        return v;
    }
    std::string Bytes(std::uint64_t n) {
        if (left() < n) {
            Fail();
            return {};
        }
        std::string s(reinterpret_cast<const char*>(m_p + m_pos), static_cast<std::size_t>(n));
        m_pos += static_cast<std::size_t>(n);
        return s;
    }
    void Skip(std::uint64_t n) {
        if (left() < n) Fail();
        else m_pos += static_cast<std::size_t>(n);
    }

private:
    std::uint64_t Fail() {
        m_ok = false;
        m_pos = m_n;
        return 0;
    }
    const unsigned char* m_p;
    std::size_t m_n;
    std::size_t m_pos = 0;
    bool m_ok = true;
};

bool ReadAt(int fd, std::vector<unsigned char>& buf, std::uint64_t offset, std::size_t n) {
    buf.resize(n);
    return n == 0 || WY_PReadAll(fd, buf.data(), n, offset);
}

std::uint32_t UnixToDos(std::int64_t t) {
    std::uint16_t d = 0, tm = 0;
    CWYTime(t).ToDos(d, tm);
    return (static_cast<std::uint32_t>(d) << 16) | tm;
}

// Finds the signature at the start or, for a self-extractor, in the first MiB.
int FindSignature(int fd, std::uint64_t size, std::uint64_t& start) {
    std::vector<unsigned char> buf;
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, kSfxSearch + sizeof kSig5));
    if (!ReadAt(fd, buf, 0, n)) return 0;
    for (std::size_t i = 0; i + sizeof kSig4 <= n; ++i) {
        if (buf[i] != 'R' || std::memcmp(&buf[i], kSig4, 6) != 0) continue;
        if (buf[i + 6] == 0x00) {
            start = i;
            return 4;
        }
        if (i + sizeof kSig5 <= n && std::memcmp(&buf[i], kSig5, sizeof kSig5) == 0) {
            start = i;
            return 5;
        }
    }
    return 0;
}

void WalkRar4(int fd, std::uint64_t size, const std::string& volName, VolumeInfo& v) {
    std::uint64_t pos = v.start + sizeof kSig4;
    std::vector<unsigned char> h;
    bool sawEnd = false;
    bool lastSplitAfter = false;
    while (pos + 7 <= size) {
        if (!ReadAt(fd, h, pos, 7)) break;
        unsigned type = h[2];
        unsigned flags = Get16(&h[3]);
        unsigned hsize = Get16(&h[5]);
        if (hsize < 7) {
            v.truncated = true;
            return;
        }
        if (pos + hsize > size || !ReadAt(fd, h, pos, hsize)) {
            v.truncated = true;
            return;
        }
        std::uint64_t dataSize = 0;
        if ((flags & 0x8000) && hsize >= 11) dataSize = Get32(&h[7]);
        if (type == 0x73) {
            v.isVolume = (flags & 0x0001) != 0;
            if (flags & 0x0080) {
                v.encryptedHeaders = true;
                return;
            }
            if ((flags & 0x0002) && hsize >= 13 + 13 && h[13 + 2] == 0x75) {
                unsigned csize = Get16(&h[13 + 5]);
                if (h[13 + 10] == 0x30 && csize >= 13 && 13 + csize <= hsize)
                    v.comment.assign(reinterpret_cast<const char*>(&h[26]), csize - 13), v.commentStored = true;
                else
                    v.commentPacked = true;
            }
        } else if ((type == 0x74 || type == 0x7A) && hsize >= 32) {
            std::uint64_t packed = Get32(&h[7]);
            std::uint64_t unpacked = Get32(&h[11]);
            unsigned nameSize = Get16(&h[26]);
            std::size_t nameAt = 32;
            if (flags & 0x0100) {
                if (hsize < 40) {
                    v.truncated = true;
                    return;
                }
                packed |= static_cast<std::uint64_t>(Get32(&h[32])) << 32;
                unpacked |= static_cast<std::uint64_t>(Get32(&h[36])) << 32;
                nameAt = 40;
            }
            dataSize = packed;
            if (nameAt + nameSize > hsize) {
                v.truncated = true;
                return;
            }
            std::string name(reinterpret_cast<const char*>(&h[nameAt]), nameSize);
            if (type == 0x7A) {
                // The archive's comment comes before the first entry; later
                // ones belong to entries.
                if (name == "CMT" && v.entries.empty() && !v.commentStored && !v.commentPacked) {
                    if (h[25] == 0x30 && packed <= 65536 && pos + hsize + packed <= size) {
                        std::vector<unsigned char> c;
                        if (ReadAt(fd, c, pos + hsize, static_cast<std::size_t>(packed))) {
                            v.comment.assign(c.begin(), c.end());
                            v.commentStored = true;
                        }
                    } else {
                        v.commentPacked = true;
                        std::vector<unsigned char> c;
                        if (!(flags & 0x04) && packed <= kMaxPackedComment && pos + hsize + packed <= size &&
                            ReadAt(fd, c, pos + hsize, static_cast<std::size_t>(packed))) {
                            v.packedCommentData.assign(c.begin(), c.end());
                            v.packedCommentHeader.assign(h.begin(), h.begin() + hsize);
                        }
                    }
                }
            } else {
                // A Unicode name follows the plain one after a NUL; the plain
                // part stands in when the decoder cannot supply the name.
                std::size_t nul = name.find('\0');
                if (nul != std::string::npos) name.resize(nul);
                EntryRecord e;
                e.name = name;
                e.volume = volName;
                e.packSize = packed;
                e.unpSize = unpacked;
                e.host = h[15];
                e.crc = Get32(&h[16]);
                e.hasCrc = !(flags & 0x02);  // a part's CRC covers only that part
                e.dosTime = Get32(&h[20]);
                e.unpVer = h[24];
                e.method = h[25];
                e.encrypted = (flags & 0x04) != 0;
                e.folder = (flags & 0xE0) == 0xE0;
                std::uint32_t attr = Get32(&h[28]);
                // Only DOS, OS/2 and Windows hosts store DOS attributes; the
                // others store a mode whose bits mean something else.
                if (e.host == 0 || e.host == 1 || e.host == 2)
                    e.attr = attr;
                else
                    e.attr = RL_ATTR_ARCHIVE;
                if (e.folder) e.attr = (e.attr & ~RL_ATTR_ARCHIVE) | RL_ATTR_DIRECTORY;
                if (e.attr & RL_ATTR_DIRECTORY) e.folder = true;
                v.entries.push_back(std::move(e));
                v.continued.push_back((flags & 0x01) != 0);
                lastSplitAfter = (flags & 0x02) != 0;
            }
        } else if (type == 0x7B) {
            sawEnd = true;
            v.moreVolumes = (flags & 0x0001) != 0;
            break;
        }
        // Checked before adding: a declared size near 2^64 would otherwise
        // wrap the position back to an earlier block and walk forever.
        if (dataSize > size - pos - hsize) {
            v.truncated = true;
            break;
        }
        pos += hsize + dataSize;
    }
    // Archives without an end block: a volume whose last entry goes on
    // continues in the next one.
    if (!sawEnd) v.moreVolumes = v.isVolume && lastSplitAfter;
}

void WalkRar5(int fd, std::uint64_t size, const std::string& volName, VolumeInfo& v) {
    std::uint64_t pos = v.start + sizeof kSig5;
    std::vector<unsigned char> h;
    while (pos + 5 < size) {
        // CRC32 then the header size as a vint of at most 3 bytes (2 MiB).
        if (!ReadAt(fd, h, pos, static_cast<std::size_t>(std::min<std::uint64_t>(size - pos, 7)))) break;
        ByteReader pre(h.data() + 4, h.size() - 4);
        std::uint64_t hsize = pre.Vint();
        if (!pre.ok() || hsize == 0 || hsize > kMaxHeader5) {
            v.truncated = true;
            return;
        }
        std::uint64_t hstart = pos + 4 + pre.pos();
        if (hstart + hsize > size || !ReadAt(fd, h, hstart, static_cast<std::size_t>(hsize))) {
            v.truncated = true;
            return;
        }
        ByteReader r(h.data(), h.size());
        std::uint64_t type = r.Vint();
        std::uint64_t hflags = r.Vint();
        std::uint64_t extraSize = (hflags & 0x01) ? r.Vint() : 0;
        std::uint64_t dataSize = (hflags & 0x02) ? r.Vint() : 0;
        if (!r.ok() || extraSize > hsize) {
            v.truncated = true;
            return;
        }
        if (type == 1) {
            std::uint64_t af = r.Vint();
            v.isVolume = (af & 0x01) != 0;
        } else if (type == 4) {
            v.encryptedHeaders = true;
            return;
        } else if (type == 2 || type == 3) {
            std::uint64_t ff = r.Vint();
            EntryRecord e;
            e.unpSize = r.Vint();
            e.unpKnown = !(ff & 0x08);
            std::uint64_t attr = r.Vint();
            std::uint32_t mtime = (ff & 0x02) ? r.U32() : 0;
            if (ff & 0x04) {
                e.crc = r.U32();
                e.hasCrc = !(hflags & 0x10);
            }
            std::uint64_t comp = r.Vint();
            e.host = static_cast<unsigned>(r.Vint());
            std::uint64_t nameLen = r.Vint();
            e.name = r.Bytes(nameLen);
            if (!r.ok()) {
                v.truncated = true;
                return;
            }
            bool keyedCrc = false;
            // Extra records: only the encryption record matters here.
            std::size_t extraAt = static_cast<std::size_t>(hsize - extraSize);
            if (extraSize && extraAt >= r.pos()) {
                ByteReader x(h.data() + extraAt, static_cast<std::size_t>(extraSize));
                while (x.ok() && x.left() > 0) {
                    std::uint64_t recSize = x.Vint();
                    std::size_t recStart = x.pos();
                    std::uint64_t recType = x.Vint();
                    if (!x.ok() || recSize == 0) break;
                    if (recType == 1) {
                        // Encryption: version, then flags; 0x02 keys the stored
                        // CRC with the password, so it says nothing here.
                        e.encrypted = true;
                        x.Vint();
                        if (x.Vint() & 0x02) keyedCrc = true;
                    }
                    if (recType == 5) {
                        // Redirection: type (1 Unix link, 2 Windows link, 3
                        // junction, 4 hard link, 5 file copy), flags, name.
                        std::uint64_t kind = x.Vint();
                        x.Vint();
                        std::string target = x.Bytes(x.Vint());
                        if (x.ok() && kind >= 1 && kind <= 5) {
                            e.linkKind = kind <= 3 ? RL_LINK_SYMBOLIC : kind == 4 ? RL_LINK_HARD : RL_LINK_COPY;
                            e.linkTarget = target;
                        }
                    }
                    if (recType == 3) {
                        // File times: flags 0x01 Unix seconds (else FILETIME), 0x02 mtime first.
                        std::uint64_t tf = x.Vint();
                        if (tf & 0x02) {
                            if (tf & 0x01) {
                                mtime = x.U32();
                                ff |= 0x02;
                            } else {
                                std::uint64_t lo = x.U32(), hi = x.U32();
                                std::uint64_t ft = (hi << 32) | lo;
                                if (ft >= 116444736000000000ULL && x.ok()) {
                                    mtime = static_cast<std::uint32_t>(
                                        std::min<std::uint64_t>((ft - 116444736000000000ULL) / 10000000ULL, 0xFFFFFFFFULL));
                                    ff |= 0x02;
                                }
                            }
                        }
                    }
                    x.Skip(recSize - std::min<std::uint64_t>(recSize, x.pos() - recStart));
                }
            }
            if (keyedCrc) e.hasCrc = false;
            e.method = static_cast<unsigned>((comp >> 7) & 7);
            e.unpVer = static_cast<unsigned>(comp & 0x3F);
            e.packSize = dataSize;
            e.folder = (ff & 0x01) != 0;
            // Windows hosts (0) keep DOS attributes, Unix hosts (1) a mode.
            e.attr = e.host == 0 ? static_cast<std::uint32_t>(attr) : RL_ATTR_ARCHIVE;
            if (e.folder) e.attr = (e.attr & ~RL_ATTR_ARCHIVE) | RL_ATTR_DIRECTORY;
            if (e.attr & RL_ATTR_DIRECTORY) e.folder = true;
            e.dosTime = (ff & 0x02) ? UnixToDos(mtime) : 0;
            e.volume = volName;
            if (type == 3) {
                if (e.name == "CMT" && v.entries.empty() && !v.commentStored && !v.commentPacked) {
                    if (e.method == 0 && !e.encrypted && dataSize <= 65536 && hstart + hsize + dataSize <= size) {
                        std::vector<unsigned char> c;
                        if (ReadAt(fd, c, hstart + hsize, static_cast<std::size_t>(dataSize))) {
                            v.comment.assign(c.begin(), c.end());
                            v.commentStored = true;
                        }
                    } else {
                        v.commentPacked = true;
                        std::vector<unsigned char> c;
                        if (!e.encrypted && dataSize <= kMaxPackedComment && hstart + hsize + dataSize <= size &&
                            ReadAt(fd, c, hstart + hsize, static_cast<std::size_t>(dataSize))) {
                            v.packedCommentData.assign(c.begin(), c.end());
                            v.packedCommentHeader.assign(h.begin(), h.end());
                        }
                    }
                }
            } else {
                v.entries.push_back(std::move(e));
                v.continued.push_back((hflags & 0x08) != 0);
            }
        } else if (type == 5) {
            std::uint64_t ef = r.Vint();
            v.moreVolumes = (ef & 0x01) != 0;
            return;
        }
        if (dataSize > size - hstart - hsize) {  // see WalkRar4
            v.truncated = true;
            return;
        }
        pos = hstart + hsize + dataSize;
    }
}

void Put16(std::string& s, std::size_t at, unsigned v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

std::uint32_t Crc32Of(const std::string& s, std::size_t from = 0) {
    return static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(s.data() + from), static_cast<uInt>(s.size() - from)));
}

// A RAR 1.5-4.x block with its CRC16 (the low half of the CRC32 of the
// block after the CRC field) filled in.
std::string Rar4Block(std::string block) {
    Put16(block, 0, Crc32Of(block, 2) & 0xFFFF);
    return block;
}

std::string Vint5(std::uint64_t v) {
    std::string out;
    do {
        unsigned char b = v & 0x7F;
        v >>= 7;
        if (v) b |= 0x80;
        out += static_cast<char>(b);
    } while (v);
    return out;
}

// A RAR 5 block from its type on: CRC32 and size in front.
std::string Rar5Block(const std::string& fromType) {
    std::string sized = Vint5(fromType.size()) + fromType;
    std::uint32_t crc = Crc32Of(sized);
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((crc >> (8 * i)) & 0xFF);
    return out + sized;
}

// A compressed comment is packed like a file's data, so it is decoded as
// one: its service header becomes the file header of a one-entry archive
// made in memory, which the decoder then reads.  Empty when that fails.
std::string DecodePackedComment(int format, std::string header, const std::string& data) {
    std::string archiveBytes;
    if (format == 4) {
        if (header.size() < 32) return {};
        header[2] = 0x74;  // file instead of service
        // Not continued from or in another volume, not solid.
        unsigned flags = Get16(reinterpret_cast<const unsigned char*>(&header[3])) & ~0x0013u;
        Put16(header, 3, flags);
        std::string main(13, '\0');
        main[2] = 0x73;
        Put16(main, 5, 13);
        std::string end(7, '\0');
        end[2] = 0x7B;
        Put16(end, 3, 0x4000);
        Put16(end, 5, 7);
        archiveBytes.assign(reinterpret_cast<const char*>(kSig4), sizeof kSig4);
        archiveBytes += Rar4Block(main) + Rar4Block(header) + data + Rar4Block(end);
    } else {
        if (header.size() < 2 || header[0] != 3) return {};
        header[0] = 2;  // file instead of service
        header[1] = static_cast<char>(header[1] & ~0x18);  // not split across volumes
        archiveBytes.assign(reinterpret_cast<const char*>(kSig5), sizeof kSig5);
        archiveBytes += Rar5Block(Vint5(1) + Vint5(0) + Vint5(0)) + Rar5Block(header) + data +
                        Rar5Block(Vint5(5) + Vint5(0) + Vint5(0));
    }
    struct archive* a = archive_read_new();
    if (!a) return {};
    archive_read_support_format_rar(a);
    archive_read_support_format_rar5(a);
    std::string text;
    bool ok = false;
    struct archive_entry* entry = nullptr;
    if (archive_read_open_memory(a, archiveBytes.data(), archiveBytes.size()) == ARCHIVE_OK &&
        archive_read_next_header(a, &entry) == ARCHIVE_OK) {
        char buf[8192];
        ok = true;
        for (;;) {
            la_ssize_t n = archive_read_data(a, buf, sizeof buf);
            if (n < 0) ok = false;
            if (n <= 0) break;
            text.append(buf, static_cast<std::size_t>(n));
            if (text.size() > kMaxComment) {
                text.resize(kMaxComment);
                break;
            }
        }
    }
    archive_read_free(a);
    return ok ? text : std::string();
}

// Walks one volume's headers.  False when it cannot be opened.
bool WalkVolume(const std::string& path, VolumeInfo& v) {
    std::uint64_t size = 0;
    int fd = WY_OpenForReading(path, &size);
    if (fd < 0) return false;
    v.format = FindSignature(fd, size, v.start);
    if (v.format == 4)
        WalkRar4(fd, size, path, v);
    else if (v.format == 5)
        WalkRar5(fd, size, path, v);
    ::close(fd);
    return true;
}

bool ContainsNoCase(const char* text, const char* word) {
    if (!text) return false;
    std::string t(text), w(word);
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return t.find(w) != std::string::npos;
}

}  // namespace

struct RarArchive {
    unsigned mode = RL_OM_LIST;
    std::string firstVolume;
    ChangeVolProc changeVol = nullptr;
    ProcessDataProc processData = nullptr;

    // The stream of volumes fed to libarchive.
    struct archive* reader = nullptr;
    int fd = -1;
    std::string currentVolume;
    bool currentMore = false;
    bool volumeRefused = false;
    std::vector<unsigned char> buffer;

    // Entries found by the walk, in archive order, each once.
    std::vector<EntryRecord> entries;
    std::size_t entriesSeen = 0;    // entries handed out by ReadHeader
    struct archive_entry* entry = nullptr;
    bool walkTruncated = false;     // a volume's headers or data run past its end
    bool readerFailed = false;      // libarchive can go no further
    int readerError = RL_SUCCESS;

    ~RarArchive() {
        if (reader) archive_read_free(reader);
        if (fd >= 0) ::close(fd);
    }

    void AddVolume(const VolumeInfo& v) {
        if (v.truncated) walkTruncated = true;
        for (std::size_t i = 0; i < v.entries.size(); ++i) {
            if (v.continued[i] && !entries.empty()) {
                EntryRecord& last = entries.back();
                last.packSize += v.entries[i].packSize;
                // The last part's CRC covers the whole entry.
                last.crc = v.entries[i].crc;
                last.hasCrc = v.entries[i].hasCrc;
                continue;
            }
            entries.push_back(v.entries[i]);
        }
    }

    // Opens the volume after the current one; false when there is none or
    // the caller gave up on it.
    bool NextVolume() {
        if (!currentMore || volumeRefused) return false;
        std::string next = NextVolumeName(currentVolume);
        for (;;) {
            VolumeInfo v;
            if (WalkVolume(next, v) && v.format != 0) {
                if (changeVol && !changeVol(next.c_str(), RL_VOL_NOTIFY)) break;
                int nfd = ::open(next.c_str(), O_RDONLY | O_CLOEXEC);
                if (nfd < 0) break;
                ::close(fd);
                fd = nfd;
                currentVolume = next;
                currentMore = v.moreVolumes && !v.encryptedHeaders;
                AddVolume(v);
                return true;
            }
            if (!changeVol || !changeVol(next.c_str(), RL_VOL_ASK)) break;
        }
        volumeRefused = true;
        return false;
    }

    static la_ssize_t Read(struct archive*, void* self, const void** out) {
        auto* a = static_cast<RarArchive*>(self);
        for (;;) {
            ssize_t n = ::read(a->fd, a->buffer.data(), a->buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return -1;
            if (n == 0 && a->NextVolume()) continue;
            *out = a->buffer.data();
            return n;
        }
    }
    // Skips within the current volume only; libarchive reads for the rest.
    static la_int64_t Skip(struct archive*, void* self, la_int64_t request) {
        auto* a = static_cast<RarArchive*>(self);
        off_t cur = ::lseek(a->fd, 0, SEEK_CUR);
        struct stat st {};
        if (cur < 0 || ::fstat(a->fd, &st) != 0) return 0;
        la_int64_t room = std::max<la_int64_t>(0, static_cast<la_int64_t>(st.st_size) - cur);
        la_int64_t step = std::min(request, room);
        if (step <= 0 || ::lseek(a->fd, static_cast<off_t>(step), SEEK_CUR) < 0) return 0;
        return step;
    }

    // Maps libarchive's last failure to a result.
    int Classify() const {
        if (volumeRefused) return RL_E_OPEN;
        if (!reader) return RL_E_BAD_ARCHIVE;
        const char* msg = archive_error_string(reader);
        if (archive_errno(reader) == ENOMEM) return RL_E_NO_MEMORY;
        if (ContainsNoCase(msg, "encrypt") || ContainsNoCase(msg, "password")) return RL_E_PASSWORD;
        // Variants this build of the decoder does not handle (solid RAR 1.5-4
        // archives in older versions, for one) are not damage.
        if (ContainsNoCase(msg, "unavailable") || ContainsNoCase(msg, "unsupported") ||
            ContainsNoCase(msg, "not supported"))
            return RL_E_UNSUPPORTED;
        return RL_E_BAD_DATA;
    }

    // Moves libarchive onto the entry with position `index` (never back).
    int SeekEntry(std::size_t index) {
        const auto want = static_cast<long long>(index);
        while (!readerFailed && readerPosition < want) {
            CWYUtf8Locale utf8;
            int r = archive_read_next_header(reader, &entry);
            if (r == ARCHIVE_EOF) {
                readerFailed = true;
                readerError = volumeRefused ? RL_E_OPEN : RL_END_ARCHIVE;
                break;
            }
            if (r < ARCHIVE_WARN) {
                readerFailed = true;
                readerError = Classify();
                break;
            }
            ++readerPosition;
        }
        if (readerPosition == want && !readerFailed) return RL_SUCCESS;
        return readerFailed ? readerError : RL_E_BAD_DATA;
    }
    long long readerPosition = -1;  // entry libarchive stands at
};

namespace {

// How a volume's name numbers it, looked at case-blind and only in the last
// component of the path:
//   name.part07.rar    kPart: the digits stand at [digitsAt, digitsEnd)
//   name.rar           kRar: the first volume of the older naming
//   name.r00, name.s12 kOld: the volumes after it
//   anything else      kOther
struct VolumeNameShape {
    enum Kind { kPart, kRar, kOld, kOther } kind = kOther;
    std::size_t digitsAt = 0, digitsEnd = 0;
};

VolumeNameShape ShapeOfVolumeName(const std::string& path) {
    std::size_t slash = path.rfind('/');
    std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    VolumeNameShape shape;
    if (lower.size() >= base + 4 && lower.compare(lower.size() - 4, 4, ".rar") == 0) {
        std::size_t end = lower.size() - 4;
        std::size_t d = end;
        while (d > base && std::isdigit(static_cast<unsigned char>(lower[d - 1]))) --d;
        if (d < end && d >= base + 5 && lower.compare(d - 5, 5, ".part") == 0) {
            shape.kind = VolumeNameShape::kPart;
            shape.digitsAt = d;
            shape.digitsEnd = end;
        } else {
            shape.kind = VolumeNameShape::kRar;
        }
    } else if (lower.size() >= base + 4 && lower[lower.size() - 4] == '.' &&
               std::isalpha(static_cast<unsigned char>(lower[lower.size() - 3])) &&
               std::isdigit(static_cast<unsigned char>(lower[lower.size() - 2])) &&
               std::isdigit(static_cast<unsigned char>(lower[lower.size() - 1]))) {
        shape.kind = VolumeNameShape::kOld;
    }
    return shape;
}

// The extension letters in the case of the name's own: "R00" after "A.RAR".
std::string InCaseOf(const std::string& path, const char* lower, const char* upper) {
    return std::isupper(static_cast<unsigned char>(path[path.size() - 3])) ? upper : lower;
}

}  // namespace

std::string FirstVolumeName(const std::string& path) {
    const VolumeNameShape shape = ShapeOfVolumeName(path);
    switch (shape.kind) {
    case VolumeNameShape::kPart: {
        std::string first = path;
        const std::size_t width = shape.digitsEnd - shape.digitsAt;
        first.replace(shape.digitsAt, width, std::string(width - 1, '0') + "1");
        return first;
    }
    case VolumeNameShape::kOld: return path.substr(0, path.size() - 3) + InCaseOf(path, "rar", "RAR");
    case VolumeNameShape::kRar:
    case VolumeNameShape::kOther: break;
    }
    return path;
}

std::string NextVolumeName(const std::string& path) {
    const VolumeNameShape shape = ShapeOfVolumeName(path);
    switch (shape.kind) {
    case VolumeNameShape::kPart: {
        std::string digits = path.substr(shape.digitsAt, shape.digitsEnd - shape.digitsAt);
        // Increment the decimal text, keeping its width (growing on overflow).
        int i = static_cast<int>(digits.size()) - 1;
        for (; i >= 0; --i) {
            if (digits[static_cast<std::size_t>(i)] == '9') {
                digits[static_cast<std::size_t>(i)] = '0';
            } else {
                ++digits[static_cast<std::size_t>(i)];
                break;
            }
        }
        if (i < 0) digits.insert(0, 1, '1');
        return path.substr(0, shape.digitsAt) + digits + path.substr(shape.digitsEnd);
    }
    case VolumeNameShape::kRar: return path.substr(0, path.size() - 3) + InCaseOf(path, "r00", "R00");
    case VolumeNameShape::kOld: {
        std::string next = path;
        char& letter = next[next.size() - 3];
        int n = (next[next.size() - 2] - '0') * 10 + (next[next.size() - 1] - '0') + 1;
        if (n == 100) {
            n = 0;
            ++letter;  // r99 => s00
        }
        next[next.size() - 2] = static_cast<char>('0' + n / 10);
        next[next.size() - 1] = static_cast<char>('0' + n % 10);
        return next;
    }
    case VolumeNameShape::kOther: break;
    }
    return path + ".r00";
}

RarArchive* OpenArchive(RarOpenData& data) {
    data.openResult = RL_SUCCESS;
    data.cmtSize = 0;
    data.cmtState = RL_CMT_NONE;
    if (data.cmtBuf && data.cmtBufSize) data.cmtBuf[0] = '\0';

    VolumeInfo given;
    if (!WalkVolume(data.arcName, given)) {
        data.openResult = RL_E_OPEN;
        return nullptr;
    }
    if (given.format == 0) {
        data.openResult = RL_E_UNKNOWN_FORMAT;
        return nullptr;
    }
    std::unique_ptr<RarArchive> arc(new (std::nothrow) RarArchive);
    if (!arc) {
        data.openResult = RL_E_NO_MEMORY;
        return nullptr;
    }
    arc->mode = data.openMode;
    arc->firstVolume = data.arcName;
    VolumeInfo first = given;
    // Any volume of a set opens the whole set, from its first volume.
    if (given.isVolume) {
        std::string firstName = FirstVolumeName(data.arcName);
        VolumeInfo v;
        if (firstName != data.arcName && WalkVolume(firstName, v) && v.format == given.format && v.isVolume) {
            arc->firstVolume = firstName;
            first = std::move(v);
        }
    }
    if (first.encryptedHeaders) {
        data.openResult = RL_E_PASSWORD;
        return nullptr;
    }
    if (!first.commentStored && first.commentPacked && !first.packedCommentHeader.empty()) {
        CWYUtf8Locale utf8;
        first.comment = DecodePackedComment(first.format, first.packedCommentHeader, first.packedCommentData);
        first.commentStored = !first.comment.empty();
    }
    // Comments are often stored with their C terminator.
    while (!first.comment.empty() && first.comment.back() == '\0') first.comment.pop_back();
    if (data.cmtBuf && data.cmtBufSize) {
        if (first.commentStored) {
            std::size_t n = std::min<std::size_t>(first.comment.size(), data.cmtBufSize - 1);
            std::memcpy(data.cmtBuf, first.comment.data(), n);
            data.cmtBuf[n] = '\0';
            data.cmtSize = static_cast<unsigned>(n);
            data.cmtState = n < first.comment.size() ? RL_CMT_TRUNCATED : RL_CMT_READ;
        } else if (first.commentPacked) {
            data.cmtState = RL_CMT_UNREADABLE;
        }
    }

    arc->fd = ::open(arc->firstVolume.c_str(), O_RDONLY | O_CLOEXEC);
    if (arc->fd < 0) {
        data.openResult = RL_E_OPEN;
        return nullptr;
    }
    arc->currentVolume = arc->firstVolume;
    arc->currentMore = first.moreVolumes;
    arc->AddVolume(first);
    arc->buffer.resize(kReadBlock);

    CWYUtf8Locale utf8;
    arc->reader = archive_read_new();
    if (!arc->reader) {
        data.openResult = RL_E_NO_MEMORY;
        return nullptr;
    }
    archive_read_support_format_rar(arc->reader);
    archive_read_support_format_rar5(arc->reader);
    archive_read_set_callback_data(arc->reader, arc.get());
    archive_read_set_read_callback(arc->reader, &RarArchive::Read);
    archive_read_set_skip_callback(arc->reader, &RarArchive::Skip);
    if (archive_read_open1(arc->reader) != ARCHIVE_OK) {
        // The walk found a signature, so the reader's refusal means damage
        // or a variant it cannot read; the walk's entries can still be
        // listed.
        arc->readerFailed = true;
        arc->readerError = arc->Classify();
    }
    return arc.release();
}

int CloseArchive(RarArchive* arc) {
    if (!arc) return RL_E_CLOSE;
    delete arc;
    return RL_SUCCESS;
}

int ReadHeader(RarArchive* arc, RarHeaderData& h) {
    if (!arc) return RL_E_BAD_ARCHIVE;
    const std::size_t index = arc->entriesSeen;
    // Let libarchive reach this entry first: reading its header is what
    // carries the stream into the volume that holds it.
    std::string decodedName;
    bool decodedFolder = false;
    unsigned decodedLink = RL_LINK_NONE;
    std::string decodedTarget;
    if (!arc->readerFailed && arc->SeekEntry(index) == RL_SUCCESS) {
        CWYUtf8Locale utf8;
        const char* n = archive_entry_pathname_utf8(arc->entry);
        if (!n) n = archive_entry_pathname(arc->entry);
        if (n) decodedName = n;
        decodedFolder = archive_entry_filetype(arc->entry) == AE_IFDIR;
        // RAR 1.5-4.x links keep their target as the entry's data, which
        // the decoder has read by now.
        if (archive_entry_filetype(arc->entry) == AE_IFLNK) {
            const char* t = archive_entry_symlink_utf8(arc->entry);
            if (!t) t = archive_entry_symlink(arc->entry);
            decodedLink = RL_LINK_SYMBOLIC;
            decodedTarget = t ? t : "";
        } else if (const char* h = archive_entry_hardlink(arc->entry)) {
            decodedLink = RL_LINK_HARD;
            decodedTarget = h;
        }
    }
    if (index >= arc->entries.size()) {
        if (arc->volumeRefused) return RL_E_OPEN;
        if (arc->walkTruncated) return RL_E_BAD_DATA;
        // libarchive found an entry the walk did not: trust neither.
        if (!arc->readerFailed) return RL_E_BAD_ARCHIVE;
        // Failures of the decoder itself surface when an entry is extracted.
        return RL_END_ARCHIVE;
    }
    const EntryRecord& e = arc->entries[index];
    h = RarHeaderData{};
    h.arcName = e.volume;
    h.fileName = decodedName.empty() ? e.name : decodedName;
    h.flags = e.encrypted ? RL_FLAG_ENCRYPTED : 0;
    h.packSize = e.packSize;
    h.unpSize = e.unpSize;
    h.hostOS = e.host;
    h.fileCRC = e.hasCrc ? e.crc : 0;
    h.fileTime = e.dosTime;
    h.unpVer = e.unpVer;
    h.method = e.method;
    h.fileAttr = e.attr | (decodedFolder ? RL_ATTR_DIRECTORY : 0);
    h.linkKind = e.linkKind ? e.linkKind : decodedLink;
    h.linkTarget = e.linkKind ? e.linkTarget : decodedTarget;
    ++arc->entriesSeen;
    return RL_SUCCESS;
}

namespace {

// Removes a partly written file unless released.
struct OutputGuard {
    std::string path;
    bool keep = false;
    ~OutputGuard() {
        if (!keep && !path.empty()) ::unlink(path.c_str());
    }
};

}  // namespace

int ProcessFile(RarArchive* arc, int operation, const char* destName) {
    if (!arc || arc->entriesSeen == 0) return RL_E_BAD_ARCHIVE;
    if ((operation != RL_EXTRACT && operation != RL_TEST) || arc->mode != RL_OM_EXTRACT) return RL_SUCCESS;
    const bool test = operation == RL_TEST;
    const std::size_t index = arc->entriesSeen - 1;
    // No reference into `entries` is held across the reading below: reaching
    // the next volume appends its entries and may move the vector.
    if (!test && (!destName || !*destName)) return RL_E_CREATE;
    if (arc->entries[index].folder) return test || WY_CreateDirectory(destName) ? RL_SUCCESS : RL_E_CREATE;
    // A link has no data of its own to write or check.
    if (arc->entries[index].linkKind != RL_LINK_NONE) return RL_SUCCESS;
    if (arc->entries[index].encrypted) return RL_E_PASSWORD;
    if (arc->readerFailed || arc->readerPosition != static_cast<long long>(index))
        return arc->readerFailed && arc->readerError != RL_END_ARCHIVE ? arc->readerError : RL_E_BAD_DATA;

    CWYUtf8Locale utf8;
    if (archive_entry_is_data_encrypted(arc->entry)) return RL_E_PASSWORD;
    // Links are made by the caller: one could point anywhere.
    if (archive_entry_filetype(arc->entry) == AE_IFLNK || archive_entry_hardlink(arc->entry)) return RL_SUCCESS;
    if (archive_entry_filetype(arc->entry) == AE_IFDIR)
        return test || WY_CreateDirectory(destName) ? RL_SUCCESS : RL_E_CREATE;

    int out = -1;
    if (!test) {
        out = ::open(destName, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (out < 0) return RL_E_CREATE;
    }
    OutputGuard guard{test ? std::string() : std::string(destName)};
    std::uint32_t crc = static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0));
    std::uint64_t total = 0;
    int result = RL_SUCCESS;
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int r = archive_read_data_block(arc->reader, &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) {
            result = arc->Classify();
            if (r == ARCHIVE_FATAL) {
                arc->readerFailed = true;
                arc->readerError = result;
            }
            break;
        }
        // The readers hand out data in order; a gap would be a hole of zeros.
        if (offset >= 0 && static_cast<std::uint64_t>(offset) > total) {
            std::vector<unsigned char> zeros(static_cast<std::size_t>(
                std::min<std::uint64_t>(static_cast<std::uint64_t>(offset) - total, kReadBlock)));
            while (total < static_cast<std::uint64_t>(offset)) {
                std::size_t n = static_cast<std::size_t>(
                    std::min<std::uint64_t>(zeros.size(), static_cast<std::uint64_t>(offset) - total));
                if (out >= 0 && !WY_WriteAll(out, zeros.data(), n)) {
                    result = RL_E_WRITE;
                    break;
                }
                crc = static_cast<std::uint32_t>(crc32(crc, zeros.data(), static_cast<uInt>(n)));
                total += n;
            }
            if (result != RL_SUCCESS) break;
        }
        if (size == 0) continue;
        if (out >= 0 && !WY_WriteAll(out, block, size)) {
            result = RL_E_WRITE;
            break;
        }
        crc = static_cast<std::uint32_t>(crc32(crc, static_cast<const Bytef*>(block), static_cast<uInt>(size)));
        total += size;
        if (arc->processData && !arc->processData(static_cast<const unsigned char*>(block), size)) {
            result = RL_E_WRITE;  // stopped by the caller
            break;
        }
    }
    if (out >= 0 && ::close(out) != 0 && result == RL_SUCCESS) result = RL_E_WRITE;
    // The decoder's word is not enough: the length and CRC must match what
    // the archive stored.  A split entry's CRC comes with its last part, so
    // it is read only now.
    const EntryRecord& e = arc->entries[index];
    if (result == RL_SUCCESS && e.unpKnown && total != e.unpSize) result = RL_E_BAD_DATA;
    if (result == RL_SUCCESS && e.hasCrc && crc != e.crc) result = RL_E_BAD_DATA;
    if (result != RL_SUCCESS) return result;
    guard.keep = true;
    return RL_SUCCESS;
}

void SetPassword(RarArchive* arc, const char* password) {
    // Decryption is not available; the password is accepted and unused, and
    // encrypted entries report RL_E_PASSWORD.
    (void)arc;
    (void)password;
}

bool HeadersIntact(const RarArchive* arc) { return arc && !arc->walkTruncated; }

void SetChangeVolProc(RarArchive* arc, ChangeVolProc proc) {
    if (arc) arc->changeVol = proc;
}

void SetProcessDataProc(RarArchive* arc, ProcessDataProc proc) {
    if (arc) arc->processData = proc;
}

}  // namespace rarlayer
