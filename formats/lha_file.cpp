// CVOLhaFile: lzh listing by its headers; extraction through lhasa.
#include "formats/lha_file.h"

#include <glob.h>
#include <iconv.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "core/file_utils.h"
#include "core/safe_links.h"
#include "formats/external_program.h"
#include "platform/file_util.h"
#include "platform/strings.h"

namespace {

constexpr unsigned kMsgNotArchive = 401;
constexpr unsigned kMsgCannotOpen = 420;
constexpr unsigned kMsgReadError = 425;
constexpr unsigned kMsgCannotRun = 445;
constexpr unsigned kMsgCannotCreateFile = 449;  // "Cannot create the file: %1!s!"

// Names handed to one run of the program; more are split over several runs.
constexpr std::size_t kNamesPerRun = 200;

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
        // Links are stored with the folder method (-lhd-) too.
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
            m_stored.push_back({stored, linkTarget, isLink});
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

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string MatchKey(const std::string& name) {
    std::string key;
    for (char c : Lower(name))
        if (c != '/' && c != '_') key += c;
    return key;
}

// Names lhasa can be given and will print back as they are.
bool PlainName(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c >= 0x7F || c == '\\' || c == '|' || c == '*' || c == '?' || c == '[') return false;
    return !s.empty();
}

// lhasa prints a byte it cannot show as '?', but writes the byte: the file
// it wrote under `printed`, of `size` bytes, not yet taken by another entry.
std::string PrintedToWritten(const std::string& printed, std::uint64_t size, const std::set<std::string>& claimed) {
    if (printed.find('?') == std::string::npos) return printed;
    std::string pattern;
    for (char c : printed) {
        if (c == '*' || c == '[' || c == '\\') pattern += '\\';
        pattern += c;
    }
    glob_t g{};
    std::string found = printed;
    if (::glob(pattern.c_str(), 0, nullptr, &g) == 0) {
        for (std::size_t i = 0; i < g.gl_pathc; ++i) {
            struct stat st {};
            std::string p = g.gl_pathv[i];
            if (!claimed.count(p) && ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                (size == WY_SIZE_UNKNOWN || static_cast<std::uint64_t>(st.st_size) == size)) {
                found = p;
                break;
            }
        }
    }
    ::globfree(&g);
    return found;
}

}  // namespace

void CVOLhaFile::_ExtThread() {
    CWYPath program, dest;
    if (!BeginExtraction(kWYLhaProgram, program, dest)) return;
    CWYPath root = dest;
    root.DelEndSlash();

    // Folders and links are made here; files go through lhasa.
    std::vector<unsigned long> files;  // positions in extractIds, in archive order
    for (unsigned long n = 0; n < extractIds.size(); ++n) {
        unsigned long id = extractIds[n];
        if (id >= items.size()) continue;
        const CWYItem& item = *items[id];
        if (item.handlerData & kWYUnsafeEntry) {
            EntryRefused(item.FullName());
            continue;
        }
        CWYPath target;
        GetFullExtPath(n, target);
        if (item.isFolder) {
            if (GetNumber(WYV_USE_FOLDERS) && !WY_MakeFoldersInside(root, target, true))
                ReportError(WY_FormatString(kMsgCannotCreateFile, {target}));
            continue;
        }
        if (id < m_stored.size() && m_stored[id].isLink) {
            // Made only when it stays inside the destination.
            WYLinkResult made = WY_MakeSymlinkInside(root, target, m_stored[id].linkTarget);
            if (made != WYLinkResult::Created)
                EntryFailedNotice(item.FullName(),
                                  made == WYLinkResult::Outside ? WY_ENTRY_LINK_OUTSIDE : WY_ENTRY_CANNOT_CREATE,
                                  WY_FormatString(kMsgCannotCreateFile, {target}));
            continue;
        }
        files.push_back(n);
    }
    std::sort(files.begin(), files.end(), [&](unsigned long a, unsigned long b) { return extractIds[a] < extractIds[b]; });
    if (files.empty() || abortFlag) return;

    // lhasa writes into a folder of its own inside the destination; each
    // file it reports as sound is moved to its place from there, and what
    // it reports as damaged, or never writes, is reported and left behind.
    std::string staging = root + "/.corvane-XXXXXX";
    if (!::mkdtemp(staging.data())) {
        ReportError(WY_FormatString(kMsgCannotCreateFile, {root}));
        return;
    }
    CWYPath archive = fileName;
    archive.MakePathAbsolute();
    const std::string command = "xfw=" + staging;
    // Given by name when every name is one lhasa takes and prints back as
    // it is; otherwise the whole archive, matched to the items by order.
    bool byName = true;
    for (unsigned long n : files)
        if (!PlainName(m_stored[extractIds[n]].name)) byName = false;
    // The whole archive only when it holds no link and no name that climbs:
    // lhasa would make those too, and a later entry could be written
    // through such a link.  Otherwise the entries lhasa cannot be given by
    // name are reported, and the rest go by name.
    if (!byName) {
        bool hazard = false;
        for (std::size_t i = 0; i < items.size() && i < m_stored.size(); ++i)
            if (m_stored[i].isLink || (items[i]->handlerData & kWYUnsafeEntry)) hazard = true;
        if (hazard) {
            std::vector<unsigned long> plain;
            for (unsigned long n : files) {
                if (PlainName(m_stored[extractIds[n]].name)) {
                    plain.push_back(n);
                    continue;
                }
                EntryNotExtracted(items[extractIds[n]]->FullName(),
                                  "lhasa cannot be given its name in an archive that holds links");
            }
            files = std::move(plain);
            byName = true;
        }
    }
    if (files.empty()) {
        // Never a run without names here: that would be the whole archive.
        int aborted = 0;
        WY_DelFullDirOrFile(staging, 0, aborted);
        return;
    }
    std::vector<unsigned long> expected;  // item ids lhasa reports on, in order
    std::vector<WYEntryOutcome> outcomes;
    std::string failure;
    auto run = [&](const std::vector<std::string>& names) {
        std::vector<std::string> args{command, archive};
        args.insert(args.end(), names.begin(), names.end());
        WYProgramRun r = WY_RunExternalCaptured(program, args, root);
        if (!r.started) {
            failure = WY_LoadString(kMsgCannotRun);
            return false;
        }
        auto got = WY_ParseLhasaOutput(r.output);
        outcomes.insert(outcomes.end(), got.begin(), got.end());
        if (r.exitCode != 0 && failure.empty()) failure = WY_LastOutputLine(r.output);
        return true;
    };
    if (byName) {
        for (std::size_t start = 0; start < files.size() && !abortFlag; start += kNamesPerRun) {
            std::vector<std::string> names;
            for (std::size_t i = start; i < files.size() && i < start + kNamesPerRun; ++i) {
                unsigned long id = extractIds[files[i]];
                expected.push_back(id);
                const std::string& name = m_stored[id].name;
                names.push_back(name);
                // lhasa shows and matches names from MS-DOS archives in lower
                // case, so an upper-case stored name is also given that way.
                if (Lower(name) != name) names.push_back(Lower(name));
            }
            if (!run(names)) break;
        }
    } else {
        for (const auto& it : items)
            if (!it->isFolder) expected.push_back(static_cast<unsigned long>(it->index));
        run({});
    }
    const bool matched = byName || outcomes.size() == expected.size();

    std::map<unsigned long, const WYEntryOutcome*> byId;
    if (matched) {
        std::size_t o = 0;
        for (unsigned long id : expected) {
            if (!byName) {
                if (o < outcomes.size()) byId[id] = &outcomes[o++];
                continue;
            }
            // By name, an entry lhasa passed over has no line: the next
            // line that names it, ignoring case, separators and the '_'
            // lhasa puts for a separator inside a name.
            const std::string want = MatchKey(m_stored[id].name);
            for (std::size_t k = o; k < outcomes.size(); ++k) {
                const std::string& printed = outcomes[k].name;
                if (printed.compare(0, staging.size(), staging) == 0 &&
                    MatchKey(printed.substr(staging.size())) == want) {
                    byId[id] = &outcomes[k];
                    o = k + 1;
                    break;
                }
            }
        }
    }
    bool reported = false;
    std::set<std::string> claimed;
    for (unsigned long n : files) {
        if (abortFlag) break;
        unsigned long id = extractIds[n];
        const CWYItem& item = *items[id];
        auto found = byId.find(id);
        if (found == byId.end() || !found->second->ok) {
            std::string why = found != byId.end() ? found->second->reason
                              : !matched && !failure.empty() ? failure
                                                             : std::string("the program did not write it");
            EntryNotExtracted(item.FullName(), why);
            reported = true;
            continue;
        }
        std::string staged = found->second->name;
        struct stat st {};
        if (::lstat(staged.c_str(), &st) != 0) staged = PrintedToWritten(staged, item.size, claimed);
        claimed.insert(staged);
        if (staged.compare(0, staging.size() + 1, staging + "/") != 0 || !WY_PathStaysInside(staging, staged) ||
            ::lstat(staged.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            (item.size != WY_SIZE_UNKNOWN && static_cast<std::uint64_t>(st.st_size) != item.size)) {
            EntryNotExtracted(item.FullName(), "the program did not write it");
            reported = true;
            continue;
        }
        CWYPath target;
        GetFullExtPath(n, target);
        struct stat old {};
        if (::lstat(target.c_str(), &old) == 0 && S_ISDIR(old.st_mode)) {
            ReportError(WY_FormatString(kMsgCannotCreateFile, {target}));
            reported = true;
            continue;
        }
        if (!WY_MakeFoldersInside(root, target) || ::rename(staged.c_str(), target.c_str()) != 0) {
            ReportError(WY_FormatString(kMsgCannotCreateFile, {target}));
            reported = true;
        }
    }
    int aborted = 0;
    WY_DelFullDirOrFile(staging, 0, aborted);
    if (!reported && !failure.empty()) ReportError(failure);
}

void CVOLhaFile::_TestThread() {
    CWYPath program = WY_FindExternalProgram(kWYLhaProgram);
    if (program.empty()) {
        ReportError(WY_LoadString(kWYLhaProgram.missingMessage));
        return;
    }
    CWYPath archive = fileName;
    archive.MakePathAbsolute();
    WYProgramRun r = WY_RunExternalCaptured(program, {"t", archive}, CWYPath());
    if (!r.started) {
        ReportError(WY_LoadString(kMsgCannotRun));
        return;
    }
    bool reported = false;
    std::size_t done = 0;
    auto outcomes = WY_ParseLhasaOutput(r.output);
    for (const WYEntryOutcome& e : outcomes) {
        Feedback()->Progress(static_cast<float>(++done) / static_cast<float>(outcomes.size()), e.name);
        if (e.ok) continue;
        Feedback()->OnTest_Error(e.name, 1);
        reported = true;
    }
    if (r.exitCode != 0 && !reported) ReportError(WY_LastOutputLine(r.output));
}
