// CVOIsoFile: the iso9660 images family on the shared libarchive handler.
#include "formats/iso_file.h"

#include <cstring>

#include "platform/strings.h"

namespace {
constexpr unsigned kFilter = 16602;
}  // namespace

CVOIsoFile::CVOIsoFile() : CVOLaArchive(lareader::Family::Iso) {}

WY_ARCH_TYPE* CVOIsoFile::GetArchType() {
    auto* t = new WY_ARCH_TYPE;
    t->extensions = {"ISO"};
    t->create = [] { return static_cast<CWYArchive*>(new CVOIsoFile); };
    t->filter = WY_LoadString(kFilter);
    t->className = "CVOIsoFile";
    return t;
}

bool CVOIsoFile::Recognise(const unsigned char* head, std::size_t n) {
    // The first volume descriptor sits at sector 16: type, then "CD001".
    return n >= kIsoSignatureEnd && std::memcmp(head + 0x8001, "CD001", 5) == 0;
}
