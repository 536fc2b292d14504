// CVO7zFile: 7z archives, listed, tested and extracted through our
// libarchive layer (LZMA, LZMA2, PPMd, BCJ and BCJ2 filters, solid blocks),
// and created and added to through its writer (LZMA2).
//
// libarchive cannot decrypt 7z: archives whose headers are encrypted are
// refused with a message saying so, and encrypted entries are listed with
// the key mark and reported when extracted or tested.
#pragma once
#include <cstddef>

#include "formats/la_archive.h"

class CVO7zFile : public CVOLaArchive {
public:
    CVO7zFile();
    static WY_ARCH_TYPE* GetArchType();
    // True when the file's first `n` bytes `head` carry this family's signature.
    static bool Recognise(const unsigned char* head, std::size_t n);
};
