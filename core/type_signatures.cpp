// Signatures and extension aliases of the formats this program was written
// with.  A signature is certain when a format's magic bytes stand where the
// format puts them, likely when the evidence is weaker (a checksum that
// fits, a record found near the end of a program).
#include "core/type_signatures.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/archive_manager.h"

namespace {

bool At(const unsigned char* head, std::size_t n, std::size_t pos, std::string_view magic) {
    return pos + magic.size() <= n && std::memcmp(head + pos, magic.data(), magic.size()) == 0;
}

// An end-of-central-directory record in the last 65,557 bytes of the file.
bool ZipEndRecord(const CWYPath& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    off_t size = ::lseek(fd, 0, SEEK_END);
    std::size_t len = size > 0 ? static_cast<std::size_t>(std::min<off_t>(size, 65557)) : 0;
    std::vector<unsigned char> buf(len);
    bool found = false;
    if (len >= 22 && ::pread(fd, buf.data(), len, size - static_cast<off_t>(len)) == static_cast<ssize_t>(len)) {
        for (std::size_t i = len - 22 + 1; i-- > 0 && !found;)
            found = buf[i] == 'P' && buf[i + 1] == 'K' && buf[i + 2] == 5 && buf[i + 3] == 6;
    }
    ::close(fd);
    return found;
}

int Zip(const unsigned char* h, std::size_t n, const CWYPath& path) {
    if (At(h, n, 0, "PK\x03\x04") || At(h, n, 0, "PK\x05\x06") || At(h, n, 0, "PK\x07\x08PK"))
        return WY_SIG_CERTAIN;
    // A self-extracting program: the archive follows the program.
    if ((At(h, n, 0, "\x7f" "ELF") || At(h, n, 0, "MZ")) && ZipEndRecord(path)) return WY_SIG_LIKELY;
    return WY_SIG_NONE;
}

int Rar(const unsigned char* h, std::size_t n, const CWYPath&) {
    if (At(h, n, 0, std::string_view("Rar!\x1a\x07\x00", 7)) || At(h, n, 0, std::string_view("Rar!\x1a\x07\x01\x00", 8)))
        return WY_SIG_CERTAIN;
    return WY_SIG_NONE;
}

int Cab(const unsigned char* h, std::size_t n, const CWYPath&) {
    return At(h, n, 0, std::string_view("MSCF\0\0\0\0", 8)) ? WY_SIG_CERTAIN : WY_SIG_NONE;
}

int Ace(const unsigned char* h, std::size_t n, const CWYPath&) {
    return At(h, n, 7, "**ACE**") ? WY_SIG_CERTAIN : WY_SIG_NONE;
}

int Arj(const unsigned char* h, std::size_t n, const CWYPath&) {
    // Header id, then a basic header of at most 2,600 bytes.
    if (n < 4 || h[0] != 0x60 || h[1] != 0xEA) return WY_SIG_NONE;
    unsigned size = h[2] | (h[3] << 8);
    return size > 0 && size <= 2600 ? WY_SIG_CERTAIN : WY_SIG_NONE;
}

int Tar(const unsigned char* h, std::size_t n, const CWYPath&) {
    if (n < 512) return WY_SIG_NONE;
    if (At(h, n, 257, "ustar")) return WY_SIG_CERTAIN;
    // An old-style header: only its checksum tells.
    unsigned stored = 0;
    bool digits = false;
    for (std::size_t i = 148; i < 156; ++i) {
        if (h[i] >= '0' && h[i] <= '7') {
            stored = stored * 8 + (h[i] - '0');
            digits = true;
        } else if (h[i] != ' ' && h[i] != 0) {
            return WY_SIG_NONE;
        } else if (digits) {
            break;
        }
    }
    unsigned sum = 0;
    for (std::size_t i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : h[i];
    return digits && h[0] != 0 && sum == stored ? WY_SIG_LIKELY : WY_SIG_NONE;
}

int Lzh(const unsigned char* h, std::size_t n, const CWYPath&) {
    if (n < 7 || h[2] != '-' || h[3] != 'l' || h[6] != '-') return WY_SIG_NONE;
    return (h[4] == 'h' || h[4] == 'z') ? WY_SIG_CERTAIN : WY_SIG_NONE;
}

int Ha(const unsigned char* h, std::size_t n, const CWYPath&) {
    // "HA", a file count, then the first header's method in the low nibble.
    if (n < 5 || h[0] != 'H' || h[1] != 'A') return WY_SIG_NONE;
    unsigned method = h[4] & 0x0F;
    return method <= 2 || method == 14 || method == 15 ? WY_SIG_LIKELY : WY_SIG_NONE;
}

int Gzip(const unsigned char* h, std::size_t n, const CWYPath&) {
    return n >= 3 && h[0] == 0x1F && h[1] == 0x8B && h[2] == 8 ? WY_SIG_CERTAIN : WY_SIG_NONE;
}

int UnixCompress(const unsigned char* h, std::size_t n, const CWYPath&) {
    return n >= 3 && h[0] == 0x1F && h[1] == 0x9D ? WY_SIG_CERTAIN : WY_SIG_NONE;
}

struct Known {
    const char* className;
    const char* formatName;
    int (*signature)(const unsigned char*, std::size_t, const CWYPath&);
    std::vector<std::string> aliases;
};

const std::vector<Known>& KnownTypes() {
    static const std::vector<Known> known = {
        {"CWYZipFile", "zip", &Zip,
         {"ZIPX", "DOCX", "DOCM", "DOTX", "XLSX", "XLSM", "XLTX", "PPTX", "PPTM", "POTX", "XPS",
          "OXPS", "VSDX", "ODT", "ODS", "ODP", "ODG", "ODF", "OTT", "EPUB", "APK", "AAR", "WAR",
          "EAR", "XPI", "CRX", "VSIX", "NUPKG", "WHL", "CBZ", "KMZ", "IPA", "SXW", "SXC"}},
        {"CVORarFile", "rar", &Rar, {"CBR"}},
        {"CVOCabFile", "cab", &Cab, {}},
        {"CVOAceFile", "ace", &Ace, {}},
        {"CVOArjFile", "arj", &Arj, {}},
        {"CVOTarFile", "tar", &Tar, {}},
        {"CVOLhaFile", "lzh", &Lzh, {"LHA"}},
        {"CVOHaFile", "ha", &Ha, {}},
        {"CVOGzFile", "gzip", &Gzip, {"GZIP"}},
        {"CVOZFile", ".Z (compress)", &UnixCompress, {"TAZ"}},
    };
    return known;
}

}  // namespace

int WY_ZipSignature(const unsigned char* head, std::size_t n, const CWYPath& path) { return Zip(head, n, path); }

void WY_AddKnownRecognition(WY_ARCH_TYPE& type) {
    for (const Known& k : KnownTypes()) {
        if (type.className != k.className) continue;
        if (type.aliases.empty()) type.aliases = k.aliases;
        if (!type.signature) type.signature = k.signature;
        if (type.formatName.empty()) type.formatName = k.formatName;
        return;
    }
}
