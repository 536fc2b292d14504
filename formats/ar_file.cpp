// CVOArFile: the ar archives family on the shared libarchive handler.
#include "formats/ar_file.h"

#include <cstring>

#include "platform/strings.h"

namespace {
// Number of the file-type filter string that GetArchType loads.
constexpr unsigned kFilter = 16604;
}  // namespace

// Every ar archive is handled by the shared libarchive layer, with the family fixed to Ar.
CVOArFile::CVOArFile() : CVOLaArchive(lareader::Family::Ar) {}

WY_ARCH_TYPE* CVOArFile::GetArchType() {
    auto* t = new WY_ARCH_TYPE;
    t->extensions = {"AR", "DEB", "UDEB", "A"};
    t->create = [] { return static_cast<CWYArchive*>(new CVOArFile); };
    t->filter = WY_LoadString(kFilter);
    t->className = "CVOArFile";
    return t;
}

// The length check comes first, so memcmp never reads past the `n` bytes given.
bool CVOArFile::Recognise(const unsigned char* head, std::size_t n) {
    return n >= 8 && std::memcmp(head, "!<arch>\n", 8) == 0;
}
