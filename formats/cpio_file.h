// CVOCpioFile: cpio archives (portable, new and crc ASCII forms, and the
// old binary form either way round), listed, tested and extracted through
// our libarchive layer.
#pragma once
#include <cstddef>

#include "formats/la_archive.h"

class CVOCpioFile : public CVOLaArchive {
public:
    CVOCpioFile();
    static WY_ARCH_TYPE* GetArchType();
    // True when the file's first `n` bytes `head` carry this family's signature.
    static bool Recognise(const unsigned char* head, std::size_t n);
};
