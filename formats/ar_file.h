// CVOArFile: ar archives (GNU and BSD long names), Debian packages among
// them, listed, tested and extracted through our libarchive layer.  A
// package shows its members (control and data tars); they are opened in
// turn like any archive.
#pragma once
#include <cstddef>

#include "formats/la_archive.h"

class CVOArFile : public CVOLaArchive {
public:
    CVOArFile();
    static WY_ARCH_TYPE* GetArchType();
    // True when the file's first `n` bytes `head` carry this family's signature.
    static bool Recognise(const unsigned char* head, std::size_t n);
};
