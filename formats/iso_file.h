// CVOIsoFile: iso9660 images (with Joliet and Rock Ridge names, Rock Ridge
// links and modes), listed, tested and extracted through our libarchive
// layer.  Images are never created or changed here.
#pragma once
#include <cstddef>

#include "formats/la_archive.h"

class CVOIsoFile : public CVOLaArchive {
public:
    CVOIsoFile();
    static WY_ARCH_TYPE* GetArchType();
    // Recognise needs this many bytes of the file's start.
    static constexpr std::size_t kIsoSignatureEnd = 0x8006;
    // True when the file's first `n` bytes `head` carry this family's signature.
    static bool Recognise(const unsigned char* head, std::size_t n);
};
