// CVOArjFile: arj listing by its headers; changes through the arj program.
#include "formats/arj_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "formats/external_program.h"
#include "platform/file_util.h"
#include "platform/strings.h"

namespace {

constexpr unsigned kMsgNotArchive = 401;
constexpr unsigned kMsgCannotOpen = 420;
constexpr unsigned kMsgNoTemp = 439;
constexpr unsigned kMsgCannotRun = 445;
constexpr unsigned kMsgCannotCreateFile = 449;  // "Cannot create the file: %1!s!"

constexpr std::size_t kMaxBasicHeader = 2600;
constexpr std::uint8_t kFlagGarbled = 0x01;
constexpr std::uint8_t kFlagVolume = 0x04;   // continues in the next volume
constexpr std::uint8_t kFlagExtFile = 0x08;  // continued from the previous volume
constexpr std::uint8_t kTypeDirectory = 3;
constexpr std::uint8_t kHostUnix = 2;        // host OS field: dates are Unix seconds
constexpr std::uint8_t kHostNext = 8;

std::uint16_t Le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Position of the next 0x60 0xEA at or after `pos`; false when none.
bool FindMark(int fd, std::uint64_t fileSize, std::uint64_t& pos) {
    unsigned char buf[8192];
    while (pos + 1 < fileSize) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, fileSize - pos));
        if (!WY_PReadAll(fd, buf, want, pos)) return false;
        for (std::size_t i = 0; i + 1 < want; ++i) {
            if (buf[i] == 0x60 && buf[i + 1] == 0xEA) {
                pos += i;
                return true;
            }
        }
        pos += want - 1;  // the last byte may start a mark across the boundary
    }
    return false;
}

std::string CString(const unsigned char* p, std::size_t n, std::size_t& used) {
    const void* end = std::memchr(p, 0, n);
    std::size_t len = end ? static_cast<std::size_t>(static_cast<const unsigned char*>(end) - p) : n;
    used = end ? len + 1 : n;
    return std::string(reinterpret_cast<const char*>(p), len);
}


}  // namespace

WYArjRead WY_ReadArjHeader(int fd, std::uint64_t fileSize, std::uint64_t& pos, WYArjHeader& h) {
    std::vector<unsigned char> hdr(kMaxBasicHeader + 4);
    for (;;) {
        if (!FindMark(fd, fileSize, pos)) return WYArjRead::Fail;
        unsigned char sz[2];
        if (pos + 4 > fileSize || !WY_PReadAll(fd, sz, 2, pos + 2)) return WYArjRead::Fail;
        const std::size_t size = Le16(sz);
        if (size == 0) {
            pos += 4;
            return WYArjRead::End;
        }
        // Too long for a header, cut off by the end of the file, or a wrong
        // CRC: not a header, so look for the next mark.
        if (size > kMaxBasicHeader || pos + 4 + size + 4 > fileSize ||
            !WY_PReadAll(fd, hdr.data(), size + 4, pos + 4) ||
            crc32(0L, hdr.data(), static_cast<uInt>(size)) != Le32(hdr.data() + size) || size < 30 ||
            hdr[0] < 30 || hdr[0] > size) {
            pos += 2;
            continue;
        }
        const unsigned char* b = hdr.data();
        h = WYArjHeader{};
        h.firstSize = b[0];
        h.version = b[1];
        h.minVersion = b[2];
        h.hostOs = b[3];
        h.flags = b[4];
        h.method = b[5];
        h.fileType = b[6];
        h.dosDateTime = Le32(b + 8);
        h.compressedSize = Le32(b + 12);
        h.originalSize = Le32(b + 16);
        h.crc = Le32(b + 20);
        h.fileMode = Le16(b + 26);
        if (h.firstSize >= 34) h.extFilePos = Le32(b + 30);
        h.fixed.assign(reinterpret_cast<const char*>(b), h.firstSize);
        std::size_t used = 0;
        std::size_t at = h.firstSize;
        h.name = CString(b + at, size - at, used);
        at += used;
        h.comment = CString(b + at, size - at, used);
        std::uint64_t next = pos + 4 + size + 4;
        // Extended headers: a 2-byte size, that many bytes and their CRC-32,
        // until a size of 0.  Their content is not needed here.
        for (;;) {
            if (next + 2 > fileSize || !WY_PReadAll(fd, sz, 2, next)) return WYArjRead::Fail;
            const std::size_t ext = Le16(sz);
            next += 2;
            if (ext == 0) break;
            if (next + ext + 4 > fileSize) return WYArjRead::Fail;
            std::vector<unsigned char> data(ext + 4);
            if (!WY_PReadAll(fd, data.data(), ext + 4, next)) return WYArjRead::Fail;
            if (crc32(0L, data.data(), static_cast<uInt>(ext)) != Le32(data.data() + ext))
                return WYArjRead::Fail;
            next += ext + 4;
        }
        pos = next;
        h.dataOffset = next;
        return WYArjRead::Header;
    }
}

CWYPath WY_NextArjVolume(const CWYPath& path) {
    std::size_t dot = path.find_last_of('.');
    std::size_t sep = path.find_last_of("/\\");
    if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return {};
    std::string ext = path.substr(dot + 1);
    if (ext.size() != 3) return {};
    char a = ext[0];
    int n = 0;
    if ((ext[1] == 'r' || ext[1] == 'R') && (ext[2] == 'j' || ext[2] == 'J') && (a == 'a' || a == 'A')) {
        n = 1;
    } else if ((a == 'a' || a == 'A') && ext[1] >= '0' && ext[1] <= '9' && ext[2] >= '0' && ext[2] <= '9') {
        n = (ext[1] - '0') * 10 + (ext[2] - '0') + 1;
        if (n > 99) return {};
    } else {
        return {};
    }
    std::string next = path.substr(0, dot + 1);
    next += a;
    next += static_cast<char>('0' + n / 10);
    next += static_cast<char>('0' + n % 10);
    return CWYPath(next);
}

CVOArjFile::CVOArjFile() {
    hasEncryptedItems = 0;
    capabilities = 0x067 | WY_CAN_TEST;
}

WY_ARCH_TYPE* CVOArjFile::GetArchType() {
    auto* t = new WY_ARCH_TYPE;
    t->extensions = {"A||", "ARJ"};
    t->create = [] { return static_cast<CWYArchive*>(new CVOArjFile); };
    t->filter = WY_LoadString(1579);
    t->className = "CVOArjFile";
    return t;
}

void CVOArjFile::_ListThread() {
    m_multiVolume = false;
    m_volumes.clear();
    m_mainHeaders.clear();
    m_chunks.clear();
    bool continues = false;
    if (!ListVolume(fileName, true, continues)) return;
    // Follow the set while the volumes are there; a missing one ends it
    // quietly, with what was read so far listed.
    CWYPath volume = fileName;
    while (continues && !abortFlag) {
        m_multiVolume = true;
        volume = WY_NextArjVolume(volume);
        if (volume.empty() || !WY_FileExists(volume)) break;
        continues = false;
        if (!ListVolume(volume, false, continues)) break;
    }
}

bool CVOArjFile::ListVolume(const CWYPath& path, bool first, bool& continues) {
    std::uint64_t fileSize = 0;
    int fd = WY_OpenForReading(path, &fileSize);
    if (fd < 0) {
        if (first) ReportError(WY_LoadString(kMsgCannotOpen));
        return false;
    }
    std::uint64_t pos = 0;
    WYArjHeader main;
    if (WY_ReadArjHeader(fd, fileSize, pos, main) != WYArjRead::Header) {
        ::close(fd);
        // Nothing in the file is an arj header: say so rather than show an
        // empty archive.
        if (first) ReportError(WY_LoadString(kMsgNotArchive));
        return false;
    }
    continues = (main.flags & kFlagVolume) != 0;
    m_volumes.push_back(path);
    m_mainHeaders.push_back(main);
    if (first && !main.comment.empty() && feedback) feedback->OnList_Comment(main.comment);
    bool ok = true;
    while (!abortFlag) {
        WYArjHeader h;
        WYArjRead r = WY_ReadArjHeader(fd, fileSize, pos, h);
        if (r == WYArjRead::End) break;
        if (r == WYArjRead::Fail) {
            ok = false;
            break;
        }
        if (h.flags & kFlagVolume) continues = true;
        long item = TranslateLocalHeader(h);
        if (item >= 0) m_chunks.push_back({m_volumes.size() - 1, static_cast<unsigned long>(item), h});
        pos += h.compressedSize;
    }
    ::close(fd);
    return ok;
}

long CVOArjFile::TranslateLocalHeader(const WYArjHeader& h) {
    if (h.flags & kFlagExtFile) {
        // The rest of an entry begun in an earlier volume.
        for (auto it = items.rbegin(); it != items.rend(); ++it) {
            CWYItem& prev = **it;
            CWYItem probe;
            if (WY_FillItemName(probe, h.name, h.fileType == kTypeDirectory) &&
                probe.FullName() == prev.FullName()) {
                prev.size += h.originalSize;
                prev.packedSize += h.compressedSize;
                return static_cast<long>(prev.index);
            }
        }
    }
    auto item = std::make_unique<CWYItem>();
    if (!WY_FillItemName(*item, h.name, h.fileType == kTypeDirectory)) return -1;
    item->size = item->isFolder ? 0 : h.originalSize;
    item->packedSize = item->isFolder ? 0 : h.compressedSize;
    // Archives made on Unix (and NeXT) keep Unix seconds in the date field.
    if (h.hostOs == kHostUnix || h.hostOs == kHostNext)
        item->time = CWYTime(static_cast<std::int64_t>(h.dosDateTime));
    else
        item->time = CWYTime(static_cast<std::uint16_t>(h.dosDateTime >> 16),
                             static_cast<std::uint16_t>(h.dosDateTime & 0xFFFF), -1);
    item->comment = h.comment;
    item->attributes = h.fileMode;
    if (h.flags & kFlagGarbled) {
        item->encrypted = 1;
        hasEncryptedItems = 1;
    }
    if (WY_IsUnsafeStoredName(h.name)) item->handlerData |= kWYUnsafeEntry;
    return static_cast<long>(AddItem(std::move(item))->index);
}

namespace {

constexpr std::uint8_t kTypeText = 1;
// Main header flags a copy must not keep: recovery records and the
// security envelope describe the original file.
constexpr std::uint8_t kMainFlagsDropped = 0x08 | 0x40;
constexpr std::size_t kNamePositionAt = 24;  // local header: where the name's last part starts

std::string Le16Bytes(unsigned v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)}; }

// A basic header as stored: mark, size, the fixed part, name and (empty)
// comment, its CRC-32, and no extended headers.
std::string BasicHeader(const std::string& fixed, const std::string& name) {
    const std::string body = fixed + name + '\0' + '\0';
    const std::uint32_t crc = crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return std::string("\x60\xEA") + Le16Bytes(static_cast<unsigned>(body.size())) + body + Le16Bytes(crc & 0xFFFF) +
           Le16Bytes(crc >> 16) + Le16Bytes(0);
}

std::string CopyVolumeName(std::size_t volume) {
    if (volume == 0) return "a.arj";
    return "a.a" + std::string(1, char('0' + volume / 10)) + char('0' + volume % 10);
}

// A command line that holds the password goes to arj through a response
// file, so that the process list never shows it: "-@" first (one token a
// line, blanks kept), then the tokens.  The file is the user's own (mode
// 0600 in the private temporary folder) and goes when `file` does.  A token
// with a line break cannot be written there: such a command line (an
// archive path with a newline in it), like one whose file cannot be made,
// keeps the password in the arguments rather than fail.
void ThroughResponseFile(std::vector<std::string>& args, CWYListFile& file) {
    std::string content = "-@\n";
    for (const std::string& a : args) {
        if (a.find_first_of("\r\n") != std::string::npos) return;
        content += a + "\n";
    }
    if (!file.Create(content)) return;
    args = {"@" + file.Path()};
}

}  // namespace

bool CVOArjFile::WriteCopy(const std::string& folder, const std::vector<unsigned long>& places) {
    std::map<unsigned long, std::size_t> placeOf;  // item id => place from 1
    for (std::size_t i = 0; i < places.size(); ++i) placeOf[places[i]] = i + 1;
    bool ok = m_volumes.size() == m_mainHeaders.size() && m_volumes.size() <= 100;
    for (std::size_t v = 0; ok && v < m_volumes.size(); ++v) {
        std::uint64_t size = 0;
        int in = WY_OpenForReading(m_volumes[v], &size);
        int out = ::open((folder + "/" + CopyVolumeName(v)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ok = in >= 0 && out >= 0;
        std::string main = m_mainHeaders[v].fixed;
        if (ok && main.size() > 4) main[4] = static_cast<char>(main[4] & ~kMainFlagsDropped);
        if (ok) {
            const std::string header = BasicHeader(main, CopyVolumeName(v));
            ok = WY_WriteAll(out, header.data(), header.size());
        }
        for (const Chunk& c : m_chunks) {
            if (!ok) break;
            auto place = placeOf.find(c.item);
            if (c.volume != v || place == placeOf.end()) continue;
            std::string fixed = c.header.fixed;
            if (fixed.size() > kNamePositionAt + 1) fixed[kNamePositionAt] = fixed[kNamePositionAt + 1] = 0;
            const std::string header = BasicHeader(fixed, WY_StagedName(place->second));
            ok = c.header.dataOffset <= size && c.header.compressedSize <= size - c.header.dataOffset &&
                 WY_WriteAll(out, header.data(), header.size()) &&
                 WY_CopyRange(in, c.header.dataOffset, c.header.compressedSize, out);
        }
        ok = ok && WY_WriteAll(out, "\x60\xEA\0\0", 4);  // the end mark
        if (in >= 0) ::close(in);
        if (out >= 0 && ::close(out) != 0) ok = false;
    }
    return ok;
}

bool CVOArjFile::PasswordSwitch(const std::vector<unsigned long>& ids, std::vector<std::string>& args) {
    bool garbled = false;
    for (unsigned long id : ids)
        if (id < items.size() && items[id]->encrypted) garbled = true;
    if (!garbled) return false;
    std::string password = GetText(WYV_PASSWORD);
    if (password.empty() && feedback && !feedback->OnPassword(fileName, password)) password.clear();
    if (password.empty()) return false;
    args.push_back("-g" + password);
    return true;
}

void CVOArjFile::_ExtThread() {
    CWYPath program, dest;
    if (!BeginExtraction(kWYArjProgram, program, dest)) return;
    std::vector<char> plain(items.size(), 1);  // every part a binary or text file
    for (const Chunk& c : m_chunks)
        if (c.item < plain.size() && c.header.fileType != 0 && c.header.fileType != kTypeText) plain[c.item] = 0;
    std::vector<unsigned long> files = FilesForProgram([&](unsigned long id, const CWYPath&) {
        if (plain[id]) return false;
        EntryNotExtracted(items[id]->FullName(), "links and special files are not extracted");
        return true;
    });
    if (files.empty() || abortFlag) return;
    std::vector<unsigned long> ids;
    for (unsigned long n : files) ids.push_back(extractIds[n]);

    std::vector<std::string> args{"e", "-y"};
    if (m_multiVolume) args.push_back("-v");
    const bool password = PasswordSwitch(ids, args);
    CWYPrivateFolder folder;
    if (!folder.Create(dest, "arj") || !WriteCopy(folder.Path(), ids)) {
        ReportError(WY_FormatString(kMsgCannotCreateFile, {dest}));
        return;
    }
    args.push_back(folder.ArchivePath());
    args.push_back(folder.OutPath() + "/");
    CWYListFile response;
    if (password) ThroughResponseFile(args, response);
    RunOnCopy(program, args, folder.Path(), folder, files, &WY_ParseArjOutput);
}

void CVOArjFile::_TestThread() {
    std::vector<std::string> args{"t", "-y"};
    if (m_multiVolume) args.push_back("-v");
    std::vector<unsigned long> all;
    for (const auto& it : items) all.push_back(static_cast<unsigned long>(it->index));
    const bool password = PasswordSwitch(all, args);
    args.push_back(WY_ProgramArchiveArg(fileName));
    CWYListFile response;
    if (password) ThroughResponseFile(args, response);
    WYProgramRun run;
    if (RunTestProgram(kWYArjProgram, args, run)) ReportTestOutcomes(run, WY_ParseArjOutput(run.output));
}

void CVOArjFile::_AddThread() {
    CWYPath program;
    if (!BeginChange(kWYArjProgram, program, true)) return;
    ChangeEnd end{*this};
    const unsigned long action = GetNumber(WYV_ACTION);
    std::vector<std::string> args{action == WY_ACTION_UPDATE    ? "u"
                                  : action == WY_ACTION_FRESHEN ? "f"
                                                                : "a",
                                  "-y"};
    if (GetNumber(WYV_STORE_FOLDERS) == 0) args.push_back("-e");
    if (GetNumber(WYV_RECURSE)) args.push_back("-r");
    unsigned long level = GetNumber(WYV_LEVEL);
    if (level == 0 || level > 4) level = 4;
    args.push_back(std::string("-m") + static_cast<char>('4' - level));
    if (GetNumber(WYV_ADD_FOLDER_ENTRY)) args.push_back("-a1");
    if (GetNumber(WYV_SPANNING)) args.push_back("-va");

    // With a base folder the names are stored relative to it: the program
    // runs there and gets the paths below it.
    CWYPath base = GetText(WYV_BASE_DIR);
    base.DelEndSlash();
    std::string content;
    bool relative = !base.empty();
    for (const std::string& f : addFiles)
        if (f.compare(0, base.size() + 1, base + "/") != 0) relative = false;
    for (const std::string& f : addFiles) content += (relative ? f.substr(base.size() + 1) : f) + "\n";
    CWYListFile list;
    if (!list.Create(content)) {
        ReportError(WY_LoadString(kMsgNoTemp));
        return;
    }
    args.push_back(WY_ProgramArchiveArg(ChangedArchive()));
    args.push_back("!" + list.Path());
    if (!WY_RunExternal(program, args, relative ? base : CWYPath()))
        ReportError(WY_LoadString(kMsgCannotRun));
}

void CVOArjFile::_DelThread() {
    CWYPath program;
    if (!BeginChange(kWYArjProgram, program, false)) return;
    ChangeEnd end{*this};
    std::string content;
    for (unsigned long id : deleteIds) {
        if (id >= items.size()) continue;
        // arj matches a folder entry by its name without a trailing separator.
        std::string name = WY_ProgramItemName(*items[id]);
        if (!name.empty() && name.back() == '/') name.pop_back();
        content += name + "\n";
    }
    if (content.empty()) return;
    CWYListFile list;
    if (!list.Create(content)) {
        ReportError(WY_LoadString(kMsgNoTemp));
        return;
    }
    std::vector<std::string> args{"d", "-y", WY_ProgramArchiveArg(ChangedArchive()), "!" + list.Path()};
    if (!WY_RunExternal(program, args, CWYPath())) ReportError(WY_LoadString(kMsgCannotRun));
}
