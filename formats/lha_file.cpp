// CVOLhaFile: lzh listing by its headers; extraction through lhasa.
#include "formats/lha_file.h"

#include <fcntl.h>
#include <iconv.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "core/safe_links.h"
#include "formats/external_program.h"
#include "platform/file_util.h"
#include "platform/strings.h"

namespace {

constexpr unsigned kMsgNotArchive = 401;
constexpr unsigned kMsgCannotOpen = 420;
constexpr unsigned kMsgReadError = 425;
constexpr unsigned kMsgCannotCreateFile = 449;  // "Cannot create the file: %1!s!"


std::uint16_t Le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// CRC-16 with the reflected polynomial 0xA001, as the level-2 header check uses.
std::uint16_t Crc16(const unsigned char* p, std::size_t n) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

bool ValidUtf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
        if (n == 9 || i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n + 1;
    }
    return true;
}

bool ShiftJisLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// Stored separators ('\\' and 0xFF) to '/'.  A name that is not UTF-8 is
// taken as Shift-JIS, the code page of most lzh archives, whose two-byte
// characters may end in 0x5C: that byte belongs to the character and is
// not a separator.
std::string SeparatorsToSlash(const unsigned char* p, std::size_t n) {
    std::string s(reinterpret_cast<const char*>(p), n);
    const bool sjis = !ValidUtf8(s);
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (sjis && ShiftJisLead(c) && i + 1 < s.size()) {
            ++i;
            continue;
        }
        if (c == 0xFF || c == '\\') s[i] = '/';
    }
    return s;
}

// A name that is not UTF-8, read as Shift-JIS (CP932); unchanged when it is
// not that either.
std::string ToUtf8(const std::string& raw) {
    if (ValidUtf8(raw)) return raw;
    iconv_t cd = ::iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) return raw;
    std::string out(raw.size() * 3 + 4, '\0');
    char* in = const_cast<char*>(raw.data());
    std::size_t inLeft = raw.size();
    char* o = out.data();
    std::size_t outLeft = out.size();
    std::size_t r = ::iconv(cd, &in, &inLeft, &o, &outLeft);
    ::iconv_close(cd);
    if (r == static_cast<std::size_t>(-1) || inLeft != 0) return raw;
    out.resize(out.size() - outLeft);
    return out;
}

// Applies one extended header (type byte first) to the header being read.
void ApplyExtended(const unsigned char* e, std::size_t n, WYLzhHeader& h, std::string& folder,
                   bool& haveName) {
    if (n < 1) return;
    const unsigned char* d = e + 1;
    const std::size_t len = n - 1;
    switch (e[0]) {
    case 0x01:  // file name
        h.name = SeparatorsToSlash(d, len);
        haveName = true;
        break;
    case 0x02:  // folder, 0xFF separated
        folder = SeparatorsToSlash(d, len);
        break;
    case 0x50:  // Unix mode
        if (len >= 2) {
            h.unixMode = Le16(d);
            h.hasUnixMode = true;
        }
        break;
    case 0x54:  // Unix time
        if (len >= 4) {
            h.unixTime = Le32(d);
            h.hasUnixTime = true;
        }
        break;
    default:
        break;
    }
}

bool HasDotDot(const std::string& name) {
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        if (end - start == 2 && name.compare(start, 2, "..") == 0) return true;
        start = end + 1;
    }
    return false;
}

std::string JoinFolder(std::string folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() != '/') folder += '/';
    return folder + name;
}

}  // namespace

WYLzhRead WY_ReadLzhHeader(int fd, std::uint64_t fileSize, std::uint64_t pos, WYLzhHeader& h) {
    h = WYLzhHeader{};
    if (pos >= fileSize) return WYLzhRead::End;
    unsigned char first = 0;
    if (!WY_PReadAll(fd, &first, 1, pos)) return WYLzhRead::Truncated;
    if (first == 0) return WYLzhRead::End;
    unsigned char fixed[22];
    if (fileSize - pos < sizeof fixed || !WY_PReadAll(fd, fixed, sizeof fixed, pos)) return WYLzhRead::Truncated;
    h.level = fixed[20];
    h.method.assign(reinterpret_cast<const char*>(fixed + 2), 5);
    h.packedSize = Le32(fixed + 7);
    h.originalSize = Le32(fixed + 11);
    h.attribute = fixed[19];
    std::string folder;
    bool haveName = false;

    if (h.level == 0 || h.level == 1) {
        const std::size_t size = fixed[0];
        if (size + 2 < 24) return WYLzhRead::NotArchive;  // not even the fixed fields and a CRC
        std::vector<unsigned char> b(size + 2);
        if (fileSize - pos < b.size() || !WY_PReadAll(fd, b.data(), b.size(), pos)) return WYLzhRead::Truncated;
        unsigned sum = 0;
        for (std::size_t i = 2; i < b.size(); ++i) sum += b[i];
        if ((sum & 0xFF) != b[1]) return WYLzhRead::NotArchive;
        const std::size_t nameLen = b[21];
        // Level 0: name and CRC; level 1 adds the system id and the size
        // of the first extended header.
        if (22 + nameLen + 2 + (h.level == 1 ? 3 : 0) > b.size()) return WYLzhRead::NotArchive;
        // Some level-0 writers put a comment after a zero byte in the name field.
        std::size_t shownLen = nameLen;
        for (std::size_t k = 0; k < nameLen; ++k)
            if (b[22 + k] == 0) {
                shownLen = k;
                h.comment.assign(reinterpret_cast<const char*>(b.data()) + 22 + k + 1, nameLen - k - 1);
                break;
            }
        h.name = SeparatorsToSlash(b.data() + 22, shownLen);
        h.dataCrc = Le16(b.data() + 22 + nameLen);
        h.dosTime = Le16(b.data() + 15);
        h.dosDate = Le16(b.data() + 17);
        std::uint64_t at = pos + b.size();
        if (h.level == 1) {
            std::size_t next = Le16(b.data() + b.size() - 2);
            while (next != 0) {
                if (next < 3) return WYLzhRead::NotArchive;
                std::vector<unsigned char> e(next);
                if (fileSize - at < next || !WY_PReadAll(fd, e.data(), next, at)) return WYLzhRead::Truncated;
                // Extended headers are counted in the packed size.
                if (h.packedSize < next) return WYLzhRead::NotArchive;
                h.packedSize -= next;
                ApplyExtended(e.data(), next - 2, h, folder, haveName);
                at += next;
                next = Le16(e.data() + next - 2);
            }
        }
        h.dataOffset = at;
    } else if (h.level == 2 || h.level == 3) {
        // Level 2 counts the header in 16 bits, level 3 in 32 (at 24, with
        // 32-bit sizes for its extended headers); both end with a CRC-16
        // over the whole header in extended header 0.
        const bool wide = h.level == 3;
        unsigned char more[8];
        if (wide && (fileSize - pos < 32 || !WY_PReadAll(fd, more, 8, pos + 24))) return WYLzhRead::Truncated;
        const std::size_t size = wide ? Le32(more) : Le16(fixed);
        const std::size_t lenBytes = wide ? 4 : 2;
        const std::size_t first = wide ? 28 : 24;
        if (size < first + lenBytes || size > (1u << 20)) return WYLzhRead::NotArchive;
        std::vector<unsigned char> b(size);
        if (fileSize - pos < size || !WY_PReadAll(fd, b.data(), size, pos)) return WYLzhRead::Truncated;
        h.unixTime = Le32(b.data() + 15);
        h.hasUnixTime = true;
        h.dataCrc = Le16(b.data() + 21);
        auto sizeAt = [&](std::size_t at) -> std::size_t { return wide ? Le32(b.data() + at) : Le16(b.data() + at); };
        std::size_t at = first;
        std::size_t next = sizeAt(at);
        at += lenBytes;
        std::size_t crcAt = 0;
        bool haveCrc = false;
        while (next != 0) {
            if (next < lenBytes + 1 || next > size || at + next > size) return WYLzhRead::NotArchive;
            const unsigned char* e = b.data() + at;
            if (e[0] == 0x00 && next >= lenBytes + 3) {
                crcAt = at + 1;
                haveCrc = true;
            }
            ApplyExtended(e, next - lenBytes, h, folder, haveName);
            at += next;
            next = sizeAt(at - lenBytes);
        }
        if (haveCrc) {
            const std::uint16_t stored = Le16(b.data() + crcAt);
            b[crcAt] = b[crcAt + 1] = 0;
            if (Crc16(b.data(), size) != stored) return WYLzhRead::NotArchive;
        }
        h.dataOffset = pos + size;
    } else {
        return WYLzhRead::NotArchive;
    }
    h.name = JoinFolder(folder, h.name);
    return WYLzhRead::Header;
}

CVOLhaFile::CVOLhaFile() {
    hasEncryptedItems = 0;
    capabilities = WY_CAN_EXTRACT | WY_CAN_TEST;
}

WY_ARCH_TYPE* CVOLhaFile::GetArchType() {
    auto* t = new WY_ARCH_TYPE;
    t->extensions = {"Lzh"};
    t->create = [] { return static_cast<CWYArchive*>(new CVOLhaFile); };
    t->filter = WY_LoadString(1584);
    t->className = "CVOLhaFile";
    return t;
}

// Where the lzh stream starts: 0, or after a self-extracting program, the
// first offset whose bytes read as a whole header; -1 when there is none.
static std::int64_t FindLzhStart(int fd, std::uint64_t fileSize) {
    WYLzhHeader h;
    if (WY_ReadLzhHeader(fd, fileSize, 0, h) == WYLzhRead::Header) return 0;
    constexpr std::uint64_t kScan = 16u << 20;  // self-extractors are much smaller
    std::vector<unsigned char> buf(static_cast<std::size_t>(std::min(fileSize, kScan)));
    if (buf.size() < 7 || !WY_PReadAll(fd, buf.data(), buf.size(), 0)) return -1;
    for (std::size_t i = 2; i + 5 <= buf.size(); ++i) {
        if (buf[i] != '-' || buf[i + 1] != 'l' || buf[i + 4] != '-') continue;
        if ((buf[i + 2] != 'h' && buf[i + 2] != 'z')) continue;
        if (WY_ReadLzhHeader(fd, fileSize, i - 2, h) == WYLzhRead::Header &&
            h.packedSize <= fileSize - h.dataOffset)
            return static_cast<std::int64_t>(i - 2);
    }
    return -1;
}

void CVOLhaFile::_ListThread() {
    m_stored.clear();
    std::uint64_t fileSize = 0;
    int fd = WY_OpenForReading(fileName, &fileSize);
    if (fd < 0) {
        ReportError(WY_LoadString(kMsgCannotOpen));
        return;
    }
    std::int64_t startAt = FindLzhStart(fd, fileSize);
    if (startAt < 0) {
        ReportError(WY_LoadString(kMsgNotArchive));
        ::close(fd);
        return;
    }
    std::uint64_t pos = static_cast<std::uint64_t>(startAt);
    while (!abortFlag) {
        WYLzhHeader h;
        WYLzhRead r = WY_ReadLzhHeader(fd, fileSize, pos, h);
        if (r == WYLzhRead::End) break;
        if (r == WYLzhRead::NotArchive) {
            ReportError(WY_LoadString(kMsgNotArchive));
            break;
        }
        if (r == WYLzhRead::Truncated) {
            ReportError(WY_LoadString(kMsgReadError));
            break;
        }
        // A symbolic link is stored as "name|target".
        std::string stored = h.name;
        std::string linkTarget;
        const bool isLink = (h.hasUnixMode && (h.unixMode & 0xF000) == 0xA000) ||
                            stored.find('|') != std::string::npos;
        if (isLink) {
            std::size_t bar = stored.find('|');
            if (bar != std::string::npos) linkTarget = ToUtf8(stored.substr(bar + 1));
            stored = stored.substr(0, bar);
        }
        // A link is stored with the folder method: it is a link all the same.
        const bool isFolder = !isLink && (h.method == "-lhd-" || (h.attribute & 0x10) != 0);
        auto item = std::make_unique<CWYItem>();
        // Absolute names are listed and extracted below the destination,
        // as every lzh program does; names that climb with ".." are refused.
        if (WY_FillItemName(*item, ToUtf8(stored), isFolder)) {
            item->size = item->isFolder ? 0 : h.originalSize;
            item->packedSize = item->isFolder ? 0 : h.packedSize;
            item->time = h.hasUnixTime ? CWYTime(h.unixTime) : CWYTime(h.dosDate, h.dosTime, -1);
            item->attributes = h.hasUnixMode ? h.unixMode : h.attribute;
            item->comment = h.comment;
            if (WY_IsUnsafeStoredName(stored) && !(stored[0] == '/' && !HasDotDot(stored)))
                item->handlerData |= kWYUnsafeEntry;
            if (isLink && linkTarget.empty()) item->handlerData |= kWYUnsafeEntry;
            m_stored.push_back({stored, linkTarget, isLink, h});
            AddItem(std::move(item));
        }
        if (h.packedSize > fileSize - h.dataOffset) {
            ReportError(WY_LoadString(kMsgReadError));
            break;
        }
        pos = h.dataOffset + h.packedSize;
    }
    ::close(fd);
}

namespace {

// The level-2 header of an entry of the archive copy, named `name`:
//
//   0  header size (2)      7  packed size (4)    15 Unix time (4)
//   2  method "-lhX-" (5)   11 original size (4)  19 attribute 0x20, 20 level 2
//   21 CRC-16 of the data   23 OS 'U'             24 size of the first extended header
//   26 extended headers, each "type, data, size of the next": the header
//      CRC (type 0), the name (1) and, when stored, the Unix mode (0x50).
std::string CopyHeader(const WYLzhHeader& h, std::int64_t time, const std::string& name) {
    auto le16 = [](unsigned v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)}; };
    auto le32 = [&](std::uint64_t v) { return le16(v & 0xFFFF) + le16((v >> 16) & 0xFFFF); };
    std::vector<std::string> blocks{std::string(1, '\0') + le16(0), std::string(1, '\1') + name};
    // Permission bits only: the copy holds plain files.
    if (h.hasUnixMode) blocks.push_back(std::string(1, '\x50') + le16(0100000 | (h.unixMode & 0777)));
    std::string exts;
    for (std::size_t i = 0; i < blocks.size(); ++i)
        exts += blocks[i] + le16(i + 1 < blocks.size() ? static_cast<unsigned>(blocks[i + 1].size() + 2) : 0);
    std::string out = le16(0) + h.method.substr(0, 5) + le32(h.packedSize) + le32(h.originalSize) +
                      le32(static_cast<std::uint64_t>(std::max<std::int64_t>(time, 0))) + char(0x20) + char(2) +
                      le16(h.dataCrc) + 'U' + le16(static_cast<unsigned>(blocks[0].size() + 2)) + exts;
    const std::string size = le16(static_cast<unsigned>(out.size()));
    out[0] = size[0];
    out[1] = size[1];
    const std::string crc = le16(Crc16(reinterpret_cast<const unsigned char*>(out.data()), out.size()));
    out[27] = crc[0];
    out[28] = crc[1];
    return out;
}

}  // namespace

bool CVOLhaFile::WriteCopy(const std::string& path, const std::vector<unsigned long>& files) {
    std::uint64_t size = 0;
    int in = WY_OpenForReading(fileName, &size);
    if (in < 0) return false;
    int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool ok = out >= 0;
    for (std::size_t i = 0; ok && i < files.size(); ++i) {
        const unsigned long id = extractIds[files[i]];
        const WYLzhHeader& h = m_stored[id].header;
        const std::string header = CopyHeader(h, items[id]->time.GetTime(), WY_StagedName(i + 1));
        ok = h.dataOffset <= size && h.packedSize <= size - h.dataOffset &&
             WY_WriteAll(out, header.data(), header.size()) && WY_CopyRange(in, h.dataOffset, h.packedSize, out);
    }
    ok = ok && WY_WriteAll(out, "", 1);  // the end mark
    ::close(in);
    if (out >= 0 && ::close(out) != 0) ok = false;
    return ok;
}

void CVOLhaFile::_ExtThread() {
    CWYPath program, dest;
    if (!BeginExtraction(kWYLhaProgram, program, dest)) return;
    // Links are made here, only when they stay inside the destination;
    // files go through lhasa.
    std::vector<unsigned long> files = FilesForProgram([&](unsigned long id, const CWYPath& target) {
        if (id >= m_stored.size()) return true;
        if (!m_stored[id].isLink) return false;
        WYLinkResult made = WY_MakeSymlinkInside(Output(), target, m_stored[id].linkTarget);
        if (made != WYLinkResult::Created)
            EntryFailedNotice(items[id]->FullName(),
                              made == WYLinkResult::Outside ? WY_ENTRY_LINK_OUTSIDE : WY_ENTRY_CANNOT_CREATE,
                              WY_FormatString(kMsgCannotCreateFile, {target}));
        return true;
    });
    if (files.empty() || abortFlag) return;
    CWYPrivateFolder folder;
    if (!folder.Create(dest, "lzh") || !WriteCopy(folder.ArchivePath(), files)) {
        ReportError(WY_FormatString(kMsgCannotCreateFile, {dest}));
        return;
    }
    RunOnCopy(program, {"xfw=" + folder.OutPath(), folder.ArchivePath()}, folder.Path(), folder, files,
              &WY_ParseLhasaOutput);
}

void CVOLhaFile::_TestThread() {
    WYProgramRun run;
    if (RunTestProgram(kWYLhaProgram, {"t", WY_ProgramArchiveArg(fileName)}, run))
        ReportTestOutcomes(run, WY_ParseLhasaOutput(run.output));
}
