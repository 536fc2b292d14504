// CVOHaFile: ha listing by its headers; changes through the ha program.
#include "formats/ha_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "formats/external_program.h"
#include "platform/file_util.h"
#include "platform/strings.h"

namespace {

constexpr unsigned kMsgNotArchive = 401;
constexpr unsigned kMsgCannotOpen = 420;
constexpr unsigned kMsgReadError = 425;
constexpr unsigned kMsgCannotRun = 445;

// An entry whose type has this value in its low four bits is listed as a folder.
constexpr std::uint8_t kMethodFolder = 0x0E;
// Longest path or name read; a header claiming more is not one.
constexpr std::size_t kMaxName = 1 << 16;

std::uint32_t Le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// A NUL-terminated string at `pos`; false when the file (or the limit) ends first.
bool ReadCString(int fd, std::uint64_t fileSize, std::uint64_t& pos, std::string& out) {
    out.clear();
    unsigned char buf[256];
    // Reads 256 bytes at a time and checks the length only between reads, so a name somewhat over
    // kMaxName can still be returned; a string with no NUL before the end of the file or the limit
    // gives false.
    while (pos < fileSize && out.size() <= kMaxName) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, fileSize - pos));
        if (!WY_PReadAll(fd, buf, want, pos)) return false;
        for (std::size_t i = 0; i < want; ++i) {
            if (buf[i] == 0) {
                pos += i + 1;
                return true;
            }
            out.push_back(static_cast<char>(buf[i]));
        }
        pos += want;
    }
    return false;
}

void Separators(std::string& s) {
    // Both backslashes and 0xFF bytes in a stored path become '/'.
    for (char& c : s)
        if (static_cast<unsigned char>(c) == 0xFF || c == '\\') c = '/';
}


}  // namespace

// The header is 17 fixed bytes (type, then packed size, original size, CRC-32 and time as
// little-endian 32-bit values), then path and name as NUL-terminated strings, then a length byte
// followed by that many machine bytes, which are skipped. For path "a", name "b.txt" and a length
// of 2 at position 0, dataOffset is 17 + 2 + 6 + 1 + 2 = 28. A short fixed or machine part gives
// Truncated; a string with no end gives NotArchive.
WYHaRead WY_ReadHaHeader(int fd, std::uint64_t fileSize, std::uint64_t pos, WYHaHeader& h) {
    h = WYHaHeader{};
    unsigned char fixed[17];
    // pos > fileSize is tested first, so fileSize - pos cannot wrap.
    if (pos > fileSize || fileSize - pos < sizeof fixed || !WY_PReadAll(fd, fixed, sizeof fixed, pos))
        return WYHaRead::Truncated;
    h.type = fixed[0];
    h.packedSize = Le32(fixed + 1);
    h.originalSize = Le32(fixed + 5);
    h.crc = Le32(fixed + 9);
    h.time = Le32(fixed + 13);
    pos += sizeof fixed;
    if (!ReadCString(fd, fileSize, pos, h.path) || !ReadCString(fd, fileSize, pos, h.name))
        return WYHaRead::NotArchive;
    unsigned char machineLen = 0;
    if (pos >= fileSize || !WY_PReadAll(fd, &machineLen, 1, pos)) return WYHaRead::Truncated;
    pos += 1 + machineLen;
    if (pos > fileSize) return WYHaRead::Truncated;
    Separators(h.path);
    Separators(h.name);
    h.dataOffset = pos;
    return WYHaRead::Header;
}

CVOHaFile::CVOHaFile() {
    hasEncryptedItems = 0;
    capabilities = 0x063 | WY_CAN_TEST;
}

WY_ARCH_TYPE* CVOHaFile::GetArchType() {
    auto* t = new WY_ARCH_TYPE;
    t->extensions = {"Ha"};
    t->create = [] { return static_cast<CWYArchive*>(new CVOHaFile); };
    t->filter = WY_LoadString(1583);
    t->className = "CVOHaFile";
    return t;
}

void CVOHaFile::_ListThread() {
    m_headers.clear();
    std::uint64_t fileSize = 0;
    int fd = WY_OpenForReading(fileName, &fileSize);
    if (fd < 0) {
        ReportError(WY_LoadString(kMsgCannotOpen));
        return;
    }
    unsigned char top[4];
    if (fileSize < 4 || !WY_PReadAll(fd, top, 4, 0) || top[0] != 'H' || top[1] != 'A') {
        ::close(fd);
        ReportError(WY_LoadString(kMsgNotArchive));
        return;
    }
    // The entry count is a 16-bit little-endian value in bytes 2 and 3; only that many headers are
    // read, fewer on an error or abort.
    const unsigned count = static_cast<unsigned>(top[2] | (top[3] << 8));
    std::uint64_t pos = 4;
    for (unsigned i = 0; i < count && !abortFlag; ++i) {
        WYHaHeader h;
        WYHaRead r = WY_ReadHaHeader(fd, fileSize, pos, h);
        if (r != WYHaRead::Header) {
            ReportError(WY_LoadString(r == WYHaRead::NotArchive ? kMsgNotArchive : kMsgReadError));
            break;
        }
        std::string stored = h.path;
        // Path "dir" and name "x" give "dir/x"; an empty path gives the name alone.
        if (!stored.empty() && stored.back() != '/') stored += '/';
        stored += h.name;
        auto item = std::make_unique<CWYItem>();
        const bool isFolder = h.name.empty() || (h.type & 0x0F) == kMethodFolder;
        if (WY_FillItemName(*item, stored, isFolder)) {
            item->size = item->isFolder ? 0 : h.originalSize;
            item->packedSize = item->isFolder ? 0 : h.packedSize;
            item->time = CWYTime(static_cast<std::int64_t>(h.time));
            if (WY_IsUnsafeStoredName(stored)) item->handlerData |= kWYUnsafeEntry;
            AddItem(std::move(item));
            // m_headers gets a header exactly when an item is added, so the two stay in the same
            // order.
            m_headers.push_back(h);
        }
        // Checked after the entry is listed: an entry whose data runs past the end still appears,
        // and listing stops there. The header reader keeps dataOffset within the file, so the
        // subtraction cannot wrap.
        if (h.packedSize > fileSize - h.dataOffset) {
            ReportError(WY_LoadString(kMsgReadError));
            break;
        }
        pos = h.dataOffset + h.packedSize;
    }
    ::close(fd);
}

namespace {

// Methods of plain files: stored, and the two compressors.
bool PlainMethod(std::uint8_t type) { return (type & 0x0F) <= 2; }

std::string Le32Bytes(std::uint32_t v) {
    return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char((v >> 24) & 0xFF)};
}

constexpr const char* kCopySuffix = ".f";

}  // namespace

// Writes a new ha file at `path` holding only the entries in `ids`, in that order. Each keeps its
// type, sizes, CRC-32, time and packed data, and gets an empty path, the name WY_StagedName(i + 1)
// plus kCopySuffix, and no machine data. O_EXCL makes it fail if `path` already exists, and more
// than 0xFFFF entries give false.
bool CVOHaFile::WriteCopy(const std::string& path, const std::vector<unsigned long>& ids) {
    std::uint64_t size = 0;
    int in = WY_OpenForReading(fileName, &size);
    int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // "HA", the entry count, then per entry: type, packed and original
    // size, CRC-32, time, path, name, and the length of the machine data (0).
    const std::string top = std::string("HA") + char(ids.size() & 0xFF) + char((ids.size() >> 8) & 0xFF);
    bool ok = in >= 0 && out >= 0 && ids.size() <= 0xFFFF && WY_WriteAll(out, top.data(), top.size());
    for (std::size_t i = 0; ok && i < ids.size(); ++i) {
        const WYHaHeader& h = m_headers[ids[i]];
        const std::string header = std::string(1, char(h.type)) + Le32Bytes(h.packedSize) + Le32Bytes(h.originalSize) +
                                   Le32Bytes(h.crc) + Le32Bytes(h.time) + '\0' + WY_StagedName(i + 1) + kCopySuffix +
                                   '\0' + '\0';
        // The entry's data is checked against the source's size before it is copied.
        ok = h.dataOffset <= size && h.packedSize <= size - h.dataOffset &&
             WY_WriteAll(out, header.data(), header.size()) && WY_CopyRange(in, h.dataOffset, h.packedSize, out);
    }
    if (in >= 0) ::close(in);
    // A failed close of the copy counts as a failed write.
    if (out >= 0 && ::close(out) != 0) ok = false;
    return ok;
}

void CVOHaFile::_ExtThread() {
    constexpr unsigned kMsgCannotCreateFile = 449;  // "Cannot create the file: %1!s!"
    CWYPath program, dest;
    if (!BeginExtraction(kWYHaProgram, program, dest)) return;
    // An entry with no header, or with a method other than the plain ones, is reported as not
    // extracted and the callback returns true for it; plain entries return false.
    std::vector<unsigned long> files = FilesForProgram([&](unsigned long id, const CWYPath&) {
        if (id < m_headers.size() && PlainMethod(m_headers[id].type)) return false;
        EntryNotExtracted(items[id]->FullName(), "links and special files are not extracted");
        return true;
    });
    if (files.empty() || abortFlag) return;
    std::vector<unsigned long> ids;
    // files holds positions in extractIds; WriteCopy needs item ids.
    for (unsigned long n : files) ids.push_back(extractIds[n]);
    CWYPrivateFolder folder;
    // Failing to make the private folder or the copy is reported as a failure to create dest.
    if (!folder.Create(dest, "ha") || !WriteCopy(folder.ArchivePath(), ids)) {
        ReportError(WY_FormatString(kMsgCannotCreateFile, {dest}));
        return;
    }
    // ha extracts into the folder it runs in.  Its words are not read entry
    // by entry: after a clean run a file of the right size is taken as
    // extracted, after a failed one none is.
    RunOnCopy(program, {"e", folder.ArchivePath(), "*.*"}, folder.OutPath(), folder, files, nullptr, kCopySuffix);
}

// "ha t" checks every entry's CRC.  An output line that reports an error
// and names an entry names the damaged entry; a failed run that names none
// is reported with the program's last words.
void CVOHaFile::_TestThread() {
    WYProgramRun run;
    if (!RunTestProgram(kWYHaProgram, {"t", WY_ProgramArchiveArg(fileName)}, run)) return;
    std::vector<WYEntryOutcome> damaged;
    std::size_t start = 0;
    // The output is cut at every CR or LF. A line counts only if it contains "error" in any case,
    // and folders are never the entry it names.
    while (start < run.output.size()) {
        std::size_t end = run.output.find_first_of("\r\n", start);
        if (end == std::string::npos) end = run.output.size();
        std::string line = run.output.substr(start, end - start);
        start = end + 1;
        std::string lower = line;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.find("error") == std::string::npos) continue;
        // The longest entry name in the line, so "a.txt" does not claim "aa.txt".
        const CWYItem* named = nullptr;
        for (const auto& it : items) {
            if (it->isFolder) continue;
            std::string full = it->FullName();
            if (line.find(full) != std::string::npos && (!named || full.size() > named->FullName().size()))
                named = it.get();
        }
        if (named) damaged.push_back({named->FullName(), false, line});
    }
    ReportTestOutcomes(run, damaged);
}

void CVOHaFile::_AddThread() {
    CWYPath program;
    if (!BeginChange(kWYHaProgram, program, true)) return;
    ChangeEnd end{*this};
    const unsigned long action = GetNumber(WYV_ACTION);
    // Update, freshen and anything else give u, f and a. Then e is added when folders are not
    // stored, r for recursion and d for folder entries, so update with recursion and no stored
    // folders gives "uer".
    std::string word = action == WY_ACTION_UPDATE ? "u" : action == WY_ACTION_FRESHEN ? "f" : "a";
    if (GetNumber(WYV_STORE_FOLDERS) == 0) word += "e";
    if (GetNumber(WYV_RECURSE)) word += "r";
    if (GetNumber(WYV_ADD_FOLDER_ENTRY)) word += "d";
    const std::string archive = WY_ProgramArchiveArg(ChangedArchive());
    // ha runs once per added path; the first failed run ends adding, and an abort stops before the
    // next run.
    for (const std::string& f : addFiles) {
        if (abortFlag) break;
        if (!WY_RunExternal(program, {word, archive, f}, CWYPath())) {
            ReportError(WY_LoadString(kMsgCannotRun));
            return;
        }
    }
}

void CVOHaFile::_DelThread() {
    CWYPath program;
    if (!BeginChange(kWYHaProgram, program, false)) return;
    ChangeEnd end{*this};
    const std::string archive = WY_ProgramArchiveArg(ChangedArchive());
    // One "d" run per id; an id past the item list is skipped, and the first failed run ends
    // deleting.
    for (unsigned long id : deleteIds) {
        if (abortFlag) break;
        if (id >= items.size()) continue;
        if (!WY_RunExternal(program, {"d", archive, WY_ProgramItemName(*items[id])}, CWYPath())) {
            ReportError(WY_LoadString(kMsgCannotRun));
            return;
        }
    }
}
