// CVOLhaFile: lzh listing by its headers; extraction through lhasa.
#include "formats/lha_file.h"

#include <unistd.h>

#include <vector>

#include "formats/external_program.h"
#include "platform/file_util.h"
#include "platform/strings.h"

namespace {

constexpr unsigned kMsgNotArchive = 401;
constexpr unsigned kMsgCannotOpen = 420;
constexpr unsigned kMsgReadError = 425;
constexpr unsigned kMsgCannotRun = 445;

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

std::string SeparatorsToSlash(const unsigned char* p, std::size_t n) {
    std::string s(reinterpret_cast<const char*>(p), n);
    for (char& c : s)
        if (static_cast<unsigned char>(c) == 0xFF || c == '\\') c = '/';
    return s;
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
        h.name = SeparatorsToSlash(b.data() + 22, nameLen);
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
    } else if (h.level == 2) {
        const std::size_t size = Le16(fixed);
        if (size < 26) return WYLzhRead::NotArchive;
        std::vector<unsigned char> b(size);
        if (fileSize - pos < size || !WY_PReadAll(fd, b.data(), size, pos)) return WYLzhRead::Truncated;
        h.unixTime = Le32(b.data() + 15);
        h.hasUnixTime = true;
        std::size_t at = 24;
        std::size_t next = Le16(b.data() + at);
        at += 2;
        std::size_t crcAt = 0;
        bool haveCrc = false;
        while (next != 0) {
            if (next < 3 || at + next > size) return WYLzhRead::NotArchive;
            const unsigned char* e = b.data() + at;
            if (e[0] == 0x00 && next >= 5) {
                crcAt = at + 1;
                haveCrc = true;
            }
            ApplyExtended(e, next - 2, h, folder, haveName);
            at += next;
            next = Le16(b.data() + at - 2);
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
    capabilities = WY_CAN_EXTRACT;
}

WY_ARCH_TYPE* CVOLhaFile::GetArchType() {
    auto* t = new WY_ARCH_TYPE;
    t->extensions = {"Lzh"};
    t->create = [] { return static_cast<CWYArchive*>(new CVOLhaFile); };
    t->filter = WY_LoadString(1584);
    t->className = "CVOLhaFile";
    return t;
}

void CVOLhaFile::_ListThread() {
    std::uint64_t fileSize = 0;
    int fd = WY_OpenForReading(fileName, &fileSize);
    if (fd < 0) {
        ReportError(WY_LoadString(kMsgCannotOpen));
        return;
    }
    std::uint64_t pos = 0;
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
        const bool isLink = (h.hasUnixMode && (h.unixMode & 0xF000) == 0xA000) ||
                            stored.find('|') != std::string::npos;
        if (isLink) stored = stored.substr(0, stored.find('|'));
        const bool isFolder = h.method == "-lhd-" || (h.attribute & 0x10) != 0;
        auto item = std::make_unique<CWYItem>();
        if (WY_FillItemName(*item, stored, isFolder)) {
            item->size = item->isFolder ? 0 : h.originalSize;
            item->packedSize = item->isFolder ? 0 : h.packedSize;
            item->time = h.hasUnixTime ? CWYTime(h.unixTime) : CWYTime(h.dosDate, h.dosTime, -1);
            item->attributes = h.hasUnixMode ? h.unixMode : h.attribute;
            if (isLink || WY_IsUnsafeStoredName(stored)) item->handlerData |= kWYUnsafeEntry;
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

void CVOLhaFile::_ExtThread() {
    CWYPath program, dest;
    if (!BeginExtraction(kWYLhaProgram, program, dest)) return;
    const bool useFolders = GetNumber(WYV_USE_FOLDERS) != 0;
    std::vector<std::string> names;
    for (unsigned long n = 0; n < extractIds.size(); ++n) {
        unsigned long id = extractIds[n];
        if (id >= items.size()) continue;
        const CWYItem& item = *items[id];
        if (item.handlerData & kWYUnsafeEntry) {
            ReportError(WY_UnsafeEntryMessage(item.FullName()));
            continue;
        }
        if (item.isFolder) {
            if (useFolders) {
                CWYPath target;
                GetFullExtPath(n, target);
                if (!WY_CreateFullDir(target)) errorFlag = 1;
            }
            continue;
        }
        names.push_back(item.FullName());
        // lhasa shows and matches names from MS-DOS archives in lower case,
        // so an upper-case stored name is also given that way.
        std::string lower = item.FullName();
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (lower != names.back()) names.push_back(lower);
    }
    CWYPath archive = fileName;
    archive.MakePathAbsolute();
    // "i" drops the stored folders; "f" overwrites without asking.
    const std::string command = std::string(useFolders ? "x" : "xi") + "fq2w=" + dest;
    const bool all = ExtractsEverything();
    if (all) {
        if (!WY_RunExternal(program, {command, archive}, dest)) ReportError(WY_LoadString(kMsgCannotRun));
        return;
    }
    for (std::size_t start = 0; start < names.size() && !abortFlag; start += kNamesPerRun) {
        std::vector<std::string> args{command, archive};
        for (std::size_t i = start; i < names.size() && i < start + kNamesPerRun; ++i) args.push_back(names[i]);
        if (!WY_RunExternal(program, args, dest)) {
            ReportError(WY_LoadString(kMsgCannotRun));
            return;
        }
    }
}
