// CVOStreamFile: files compressed with xz, bzip2, zstd, lz4, lzip or lzma.
// One that holds a tar archive is shown as the tar's tree; any other is an
// archive of one item, the decompressed file, named after the archive
// without its last extension.  New .tar.xz, .tar.zst and .tar.bz2 archives
// are written through our libarchive layer, and adding to one rewrites it.
#pragma once
#include <cstddef>

#include "formats/la_archive.h"

class CVOStreamFile : public CVOLaArchive {
public:
    CVOStreamFile();
    static WY_ARCH_TYPE* GetArchType();
    // True when the file's first `n` bytes `head` carry this family's signature.
    static bool Recognise(const unsigned char* head, std::size_t n);
};
