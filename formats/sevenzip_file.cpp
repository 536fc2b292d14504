// CVO7zFile: the 7z archives family on the shared libarchive handler.
#include "formats/sevenzip_file.h"

#include <cstring>

#include "platform/strings.h"

namespace {
constexpr unsigned kFilter = 16600;
}  // namespace

CVO7zFile::CVO7zFile() : CVOLaArchive(lareader::Family::SevenZip) {}

WY_ARCH_TYPE* CVO7zFile::GetArchType() {
    auto* t = new WY_ARCH_TYPE;
    t->extensions = {"7Z"};
    t->create = [] { return static_cast<CWYArchive*>(new CVO7zFile); };
    t->filter = WY_LoadString(kFilter);
    t->className = "CVO7zFile";
    return t;
}

bool CVO7zFile::Recognise(const unsigned char* head, std::size_t n) {
    // The signature: '7' 'z' BC AF 27 1C.
    static const unsigned char kSig[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
    return n >= sizeof kSig && std::memcmp(head, kSig, sizeof kSig) == 0;
}
