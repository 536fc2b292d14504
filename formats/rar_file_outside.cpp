// CVORarFile: the operations that go through the unar and lsar programs
// (formats/rar_outside.h): archives with encrypted headers, encrypted
// entries, and data that the layer's decoder cannot read.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "core/safe_links.h"
#include "engines/rar/rar3_headers.h"
#include "engines/rar/rar_layer.h"
#include "formats/rar_file.h"
#include "platform/file_util.h"
#include "platform/strings.h"
#include "platform/ui_services.h"

namespace {

constexpr unsigned kMsgCorrupt = 409;        // "At least one of the files is corrupt. ... continue?"
constexpr unsigned kMsgCannotCreate = 421;   // "Cannot create one or more of the files ... continue?"
constexpr unsigned kMsgWrongPassword = 423;  // "The password you supplied is incorrect. ... continue?"
constexpr unsigned kMsgUnsupported = 434;    // "Error opening archive: '%1' ... unsupported version of %2."
constexpr unsigned kMsgTempFile = 439;       // "Cannot create a temporary file!"
constexpr unsigned kMsgCannotRun = 445;      // "Cannot execute the external program ..."

// Test results as the zip test reports them.
constexpr unsigned kTestCorrupt = 1;
constexpr unsigned kTestWrongPassword = 14;
constexpr unsigned kTestNotChecked = 24;

// "\a\b\" and "a/b" => "a\b".
std::string CompareName(std::string name) {
    std::replace(name.begin(), name.end(), '/', '\\');
    while (!name.empty() && name.front() == '\\') name.erase(0, 1);
    while (!name.empty() && name.back() == '\\') name.pop_back();
    return name;
}

std::string ItemCompareName(const CWYItem& item) {
    return CompareName(item.path.empty() ? std::string(item.name) : std::string(item.path ^ item.name));
}

// The entry of `listing` named like `item`: the same spelling first, else
// the same ignoring case.
const WYRarOutsideEntry* FindEntry(const WYRarOutsideListing& listing, const CWYItem& item) {
    std::string want = ItemCompareName(item);
    const WYRarOutsideEntry* folded = nullptr;
    for (const auto& e : listing.entries) {
        std::string name = e.name;
        CWYPath normal = name;
        WY_NormalizePath(normal);
        std::string have = CompareName(normal);
        if (have == want) return &e;
        if (!folded && WY_EqualNoCase(have, want)) folded = &e;
    }
    return folded;
}

// `relative` under `root` names a file that unar wrote, reached without
// passing through a link.
bool PlainPathUnder(const std::string& root, const std::string& relative) {
    if (relative.empty() || WY_IsUnsafeStoredName(relative)) return false;
    std::size_t pos = 0;
    for (;;) {
        std::size_t slash = relative.find('/', pos);
        if (slash == std::string::npos) return true;
        WYFileInfo folder = WY_Stat(root + "/" + relative.substr(0, slash), false);
        if (!folder.exists || folder.isLink || !folder.isDir) return false;
        pos = slash + 1;
    }
}

bool FileCrc(const std::string& path, std::uint32_t& crc) {
    int fd = WY_OpenForReading(path);
    if (fd < 0) return false;
    std::vector<unsigned char> buf(64 * 1024);
    uLong c = crc32(0L, Z_NULL, 0);
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        c = crc32(c, buf.data(), static_cast<uInt>(n));
    }
    ::close(fd);
    crc = static_cast<std::uint32_t>(c);
    return ok;
}

bool ReadLink(const std::string& path, std::string& target) {
    std::vector<char> buf(4096);
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0 || static_cast<std::size_t>(n) >= buf.size()) return false;
    target.assign(buf.data(), static_cast<std::size_t>(n));
    return true;
}

// Moves a file that unar wrote to `target`, copying when the two are on
// different file systems.
bool MoveInto(const std::string& from, const std::string& target) {
    if (::rename(from.c_str(), target.c_str()) == 0) return true;
    if (errno != EXDEV) return false;
    int in = WY_OpenForReading(from);
    if (in < 0) return false;
    int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    bool ok = out >= 0;
    std::vector<char> buf(64 * 1024);
    while (ok) {
        ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        ok = WY_WriteAll(out, buf.data(), static_cast<std::size_t>(n));
    }
    ::close(in);
    if (out >= 0 && ::close(out) != 0) ok = false;
    if (!ok) {
        if (out >= 0) ::unlink(target.c_str());
        return false;
    }
    WYFileInfo info = WY_Stat(from, false);
    if (info.exists) WY_SetFileTime(target, info.mtime);
    ::unlink(from.c_str());
    return true;
}

// The private folder unar writes into, removed with all it holds.
struct PrivateFolder {
    std::string path;
    ~PrivateFolder() { WY_RemoveTree(path); }
};

}  // namespace

CVORarFile::~CVORarFile() { WY_RemoveTree(plainCopyFolder); }

int CVORarFile::MakePlainHeaderCopy(const std::string& password) {
    WY_RemoveTree(plainCopyFolder);
    plainCopyFolder.clear();
    plainCopyFirst.clear();
    plainCopyPassword = password;
    plainCopyComplete = true;
    CWYPath temp;
    temp.GetTempDir();
    temp.AppendSlash();
    std::string pattern = std::string(temp) + "rar-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) return -1;
    plainCopyFolder = buf.data();
    std::string volume = rarlayer::FirstVolumeName(fileName);
    if (!WY_FileExists(volume)) volume = fileName;
    rarlayer::SplitChain chain;  // entries split across volumes: decrypted volume after volume
    for (int count = 0; count < 100000 && WY_FileExists(volume); ++count) {
        CWYPath base = volume;
        base.CutPath();
        std::string copy = plainCopyFolder + "/" + std::string(base);
        bool left = false;
        auto r = rarlayer::WritePlainHeaderCopy(volume, password, copy, &left, &chain);
        if (left) plainCopyComplete = false;
        if (r == rarlayer::PlainCopyResult::WrongPassword) return 0;
        if (r != rarlayer::PlainCopyResult::Written) return count > 0 ? 1 : -1;
        if (count == 0) plainCopyFirst = copy;
        std::string next = rarlayer::NextVolumeName(volume);
        if (next == volume) break;
        volume = next;
    }
    return plainCopyFirst.empty() ? -1 : 1;
}

bool CVORarFile::PlainCopyFor(const std::string& password, std::string& copy) {
    copy.clear();
    if (plainCopyFirst.empty() || plainCopyPassword != password) {
        int made = MakePlainHeaderCopy(password);
        if (made == 0) {
            Question(kMsgWrongPassword);
            errorFlag = 1;
            return false;
        }
        if (made < 0) return true;
    }
    if (plainCopyComplete) copy = plainCopyFirst;
    return true;
}

std::string CVORarFile::OutsideArchiveName() const {
    if (!plainCopyFirst.empty()) return plainCopyFirst;
    std::string first = rarlayer::FirstVolumeName(fileName);
    return first != std::string(fileName) && WY_FileExists(first) ? first : std::string(fileName);
}

bool CVORarFile::GetPassword(std::string& password) {
    password = std::string(GetText(WYV_PASSWORD));
    if (password.empty()) password = listPassword;
    if (!password.empty()) return true;
    return feedback && feedback->OnPassword(fileName, password);
}

bool CVORarFile::OutsideListing(const std::string& password, WYRarOutsideListing& out) {
    CWYPath unar = WY_FindExternalProgram(kWYUnarProgram);
    CWYPath lsar = unar.empty() ? CWYPath() : WY_FindLsar(unar);
    if (unar.empty() || lsar.empty()) {
        CWYArchive::ReportError(WY_LoadString(kWYUnarProgram.missingMessage));
        return false;
    }
    if (!WY_RarOutsideList(lsar, OutsideArchiveName(), password, out)) {
        CWYArchive::ReportError(WY_LoadString(kMsgCannotRun));
        return false;
    }
    return true;
}

void CVORarFile::ListOutside() {
    std::string password = std::string(GetText(WYV_PASSWORD));
    for (;;) {
        if (password.empty() && (!feedback || !feedback->OnPassword(fileName, password))) {
            // Without the password nothing can be listed.
            Abort();
            return;
        }
        WYRarOutsideListing listing;
        if (!OutsideListing(password, listing)) return;
        if (listing.failed && listing.entries.empty() && !listing.wrongPassword) {
            // RAR 1.5-4.x headers: decrypted here, then read from the copy.
            int made = MakePlainHeaderCopy(password);
            if (made == 0) listing.wrongPassword = true;
            if (made == 1 && !OutsideListing(password, listing)) return;
        }
        if (listing.wrongPassword) {
            // Yes tries another password; No ends the listing.
            if (!Question(kMsgWrongPassword)) return;
            password.clear();
            continue;
        }
        if (listing.entries.empty() && listing.failed) {
            errorFlag = 1;
            Feedback()->OnError(WY_FormatString(kMsgUnsupported, {fileName, "Rar"}), 0, 0);
            return;
        }
        headersEncrypted = true;
        listPassword = password;
        hasEncryptedItems = 1;
        if (feedback) feedback->OnList_Comment(listing.hasComment ? listing.comment : std::string());
        long index = 0;
        for (const auto& e : listing.entries) {
            auto item = std::make_unique<CWYItem>();
            if (!WY_FillItemName(*item, e.name, e.folder)) continue;
            item->size = e.size;
            item->packedSize = e.packedSize;
            if (e.hasTime) item->time = CWYTime(e.mtime);
            item->attributes = item->isFolder ? rarlayer::RL_ATTR_DIRECTORY : rarlayer::RL_ATTR_ARCHIVE;
            // Behind encrypted headers every entry needs the password.
            item->encrypted = 1;
            item->handlerData = index++;
            AddItem(std::move(item));
            if (abortFlag) return;
        }
        if (listing.failed) Question(kMsgCorrupt);
        return;
    }
}

void CVORarFile::ExtractOutside(const std::vector<unsigned long>& positions,
                                const std::vector<unsigned long>& approved, const std::string& password) {
    WYRarOutsideListing listing;
    if (!OutsideListing(password, listing)) return;
    if (listing.wrongPassword) {
        Question(kMsgWrongPassword);
        errorFlag = 1;
        return;
    }
    CWYPath unar = WY_FindExternalProgram(kWYUnarProgram);

    CWYPath dest = GetText(WYV_DESTINATION);
    if (dest.empty()) dest = ".";
    dest.MakePathAbsolute();
    dest.AppendSlash();
    if (!WY_CreateFullDir(dest)) {
        errorFlag = 1;
        return;
    }
    // Inside the destination, so that moving a file into place is a rename
    // on one file system; a name starting with a dot keeps it out of sight.
    std::string pattern = std::string(dest) + ".corvane-rar-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) {
        CWYArchive::ReportError(WY_LoadString(kMsgTempFile));
        return;
    }
    PrivateFolder privateFolder{buf.data()};

    std::vector<const WYRarOutsideEntry*> entries(positions.size(), nullptr);
    std::vector<std::uint64_t> indexes;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        unsigned long n = positions[i];
        if (n >= extractIds.size() || extractIds[n] >= items.size()) continue;
        const CWYItem& item = *items[extractIds[n]];
        entries[i] = FindEntry(listing, item);
        // Links are extracted one by one below, so that unar never writes
        // through a link it made itself; names that climb out are never
        // handed to it.
        const WYRarOutsideEntry* e = entries[i];
        if (e && !item.isFolder && !e->folder && !e->link && !WY_IsUnsafeStoredName(e->name))
            indexes.push_back(e->index);
    }
    int exitCode = 0;
    if (!indexes.empty() &&
        !WY_RarOutsideExtract(unar, OutsideArchiveName(), password, indexes, privateFolder.path, exitCode)) {
        CWYArchive::ReportError(WY_LoadString(kMsgCannotRun));
        return;
    }

    const CWYPath root = DestinationRoot();
    bool wrongPasswordTold = false;
    for (std::size_t i = 0; i < positions.size() && !abortFlag; ++i) {
        unsigned long n = positions[i];
        if (n >= extractIds.size() || extractIds[n] >= items.size()) continue;
        CWYItem* item = items[extractIds[n]].get();
        curName = CWYPath(ItemCompareName(*item));
        CWYPath target;
        GetFullExtPath(n, target);
        if (!WY_PathStaysInside(root, target)) {
            // A folder on the way is a link that leads out of the destination.
            doneBytes += item->size;
            if (!CannotCreate(target)) break;
            continue;
        }
        if (item->isFolder) {
            if (!CreateDirStruct(target) && abortFlag) break;
            WY_CreateDirectory(target);
            continue;
        }
        const WYRarOutsideEntry* e = entries[i];
        if (e && WY_IsUnsafeStoredName(e->name)) {
            doneBytes += item->size;
            EntryFailedNotice(curName, WY_ENTRY_UNSAFE_NAME, WY_UnsafeEntryMessage(e->name));
            continue;
        }
        std::string folder = privateFolder.path;
        if (e && e->link) {
            // A folder of its own for each link.
            folder += "/.link-" + std::to_string(i);
            int code = 0;
            if (!WY_CreateDirectory(folder) ||
                !WY_RarOutsideExtract(unar, OutsideArchiveName(), password, {e->index}, folder, code)) {
                CWYArchive::ReportError(WY_LoadString(kMsgCannotRun));
                break;
            }
        }
        std::string from = e ? folder + "/" + e->name : std::string();
        WYFileInfo info;
        if (e && PlainPathUnder(folder, e->name)) info = WY_Stat(from, false);
        if (e && (e->link || info.isLink)) {
            // unar wrote the link in the private folder; it is made again in
            // the destination by our own rules.
            std::string linkTarget;
            bool read = info.isLink && ReadLink(from, linkTarget);
            if (ManualOverWrite(target, n) && CreateDirStruct(target)) {
                if (!read) {
                    if (!CannotCreate(target)) break;
                } else if (!MakeLink(rarlayer::RL_LINK_SYMBOLIC, linkTarget, root, target)) {
                    break;
                }
                if (read) extracted[ItemCompareName(*item)] = std::string(target);
            }
            if (abortFlag) break;
            continue;
        }
        bool good = info.exists && !info.isDir && !info.isLink && info.size == e->size;
        // A RAR 5 CRC of an encrypted entry is keyed with the password.
        bool checkable = e && e->hasCrc && !(listing.format5 && e->encrypted);
        std::uint32_t crc = 0;
        if (good && checkable) good = FileCrc(from, crc) && crc == e->crc;
        // unar found fault with something; an entry that cannot be checked
        // here is not passed as good.
        if (good && !checkable && exitCode != 0) good = false;
        if (!good) {
            errorFlag = 1;
            doneBytes += item->size;
            bool encrypted = item->encrypted || (e && e->encrypted);
            if (encrypted) {
                // The window asks once; a batch run names every entry.
                if (int go = feedback ? feedback->OnEntryFailed(curName, WY_ENTRY_WRONG_PASSWORD) : -1; go >= 0) {
                    if (!go) break;
                    continue;
                }
                if (wrongPasswordTold) continue;
                wrongPasswordTold = true;
                if (!Question(kMsgWrongPassword)) break;
            } else if (!EntryFailed(curName, WY_ENTRY_CORRUPT, WY_LoadString(kMsgCorrupt))) {
                break;
            }
            continue;
        }
        bool cleared = std::find(approved.begin(), approved.end(), n) != approved.end();
        if (!cleared && !ManualOverWrite(target, n)) {
            doneBytes += item->size;
            if (abortFlag) break;
            continue;
        }
        if (!CreateDirStruct(target)) {
            if (abortFlag) break;
            continue;
        }
        if (!MoveInto(from, target)) {
            errorFlag = 1;
            if (!EntryFailed(curName, WY_ENTRY_CANNOT_CREATE, WY_LoadString(kMsgCannotCreate))) break;
            continue;
        }
        extracted[ItemCompareName(*item)] = std::string(target);
        doneBytes += item->size;
        if (feedback)
            feedback->Progress(totalBytes ? std::min(1.0f, static_cast<float>(static_cast<double>(doneBytes) /
                                                                              static_cast<double>(totalBytes)))
                                          : 1.0f,
                               curName);
    }
}

void CVORarFile::TestOutside(const std::vector<long>& indexes, bool all, const std::string& password) {
    CWYPath unar = WY_FindExternalProgram(kWYUnarProgram);
    CWYPath lsar = unar.empty() ? CWYPath() : WY_FindLsar(unar);
    std::set<long> wanted(indexes.begin(), indexes.end());
    auto tested = [&](const CWYItem& item) {
        return !item.isFolder && (all || wanted.count(static_cast<long>(item.handlerData)));
    };
    auto reportAll = [&](unsigned code) {
        for (const auto& it : items)
            if (tested(*it) && feedback) feedback->OnTest_Error(CWYPath(ItemCompareName(*it)), code);
    };
    if (lsar.empty()) {
        CWYArchive::ReportError(WY_LoadString(kWYUnarProgram.missingMessage));
        reportAll(kTestNotChecked);
        return;
    }
    WYRarTestResult result;
    if (!WY_RarOutsideTest(lsar, OutsideArchiveName(), password, result)) {
        CWYArchive::ReportError(WY_LoadString(kMsgCannotRun));
        reportAll(kTestNotChecked);
        return;
    }
    for (const auto& it : items) {
        if (!tested(*it)) continue;
        std::string want = ItemCompareName(*it);
        const WYRarTestLine* line = nullptr;
        for (const auto& l : result.lines) {
            std::string have = CompareName(l.name);
            if (have == want) {
                line = &l;
                break;
            }
            if (!line && WY_EqualNoCase(have, want)) line = &l;
        }
        if (line && line->ok) continue;
        // An encrypted entry that does not check out most likely met the
        // wrong password.
        bool password = (line ? line->wrongPassword : result.wrongPassword) || it->encrypted;
        if (feedback) feedback->OnTest_Error(CWYPath(want), password ? kTestWrongPassword : kTestCorrupt);
    }
    if (feedback) feedback->Progress(1.0f, CWYPath());
}
