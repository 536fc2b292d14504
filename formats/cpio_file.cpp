// CVOCpioFile: the cpio archives family on the shared libarchive handler.
#include "formats/cpio_file.h"

#include <cstring>

#include "platform/strings.h"

namespace {
constexpr unsigned kFilter = 16603;
}  // namespace

CVOCpioFile::CVOCpioFile() : CVOLaArchive(lareader::Family::Cpio) {}

WY_ARCH_TYPE* CVOCpioFile::GetArchType() {
    auto* t = new WY_ARCH_TYPE;
    t->extensions = {"CPIO"};
    t->create = [] { return static_cast<CWYArchive*>(new CVOCpioFile); };
    t->filter = WY_LoadString(kFilter);
    t->className = "CVOCpioFile";
    return t;
}

bool CVOCpioFile::Recognise(const unsigned char* head, std::size_t n) {
    if (n >= 6 && (std::memcmp(head, "070707", 6) == 0 || std::memcmp(head, "070701", 6) == 0 ||
                   std::memcmp(head, "070702", 6) == 0))
        return true;
    // The binary form: the magic 070707 octal as a 16-bit number.
    return n >= 2 && ((head[0] == 0xC7 && head[1] == 0x71) || (head[0] == 0x71 && head[1] == 0xC7));
}
