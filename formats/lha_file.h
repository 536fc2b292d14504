// CVOLhaFile: lzh archives, listed by their headers and extracted by lhasa.
//
// Header levels 0, 1 and 2 are read.  Level 2 is what current lzh
// programs write by default, and its layout differs from level 1 only in
// the size fields and the time (Unix seconds instead of a DOS date), so it
// is read rather than refused; level 3 (32-bit size fields, rare) is
// reported as not an archive.
//
// Extraction runs lhasa with "f" (overwrite without asking: like arj's
// "-y", since nobody can answer a prompt) and "w=<destination>" in the
// command word, where lhasa takes it; "i" drops the stored folders.  It gets
// no names when every entry is chosen, otherwise the chosen entries' names
// (several per run).  Folder entries are made here.
#pragma once
#include <cstdint>
#include <string>

#include "core/archive.h"
#include "core/archive_manager.h"
#include "formats/external_program.h"

struct WYLzhHeader {
    std::string method;  // "-lh5-"
    std::uint64_t packedSize = 0, originalSize = 0;
    std::uint16_t dosDate = 0, dosTime = 0;
    std::int64_t unixTime = 0;
    bool hasUnixTime = false;
    std::uint8_t attribute = 0, level = 0;
    std::string name;  // folder and name, '/' separated
    std::uint16_t unixMode = 0;
    bool hasUnixMode = false;
    std::uint64_t dataOffset = 0;  // first byte of the packed data
};

enum class WYLzhRead {
    Header,
    End,
    NotArchive,  // bad checksum or CRC, unknown level, inconsistent sizes
    Truncated,   // the file ends inside the header
};

// Reads the header at `pos` of the open file `fd` of `fileSize` bytes.
WYLzhRead WY_ReadLzhHeader(int fd, std::uint64_t fileSize, std::uint64_t pos, WYLzhHeader& h);

class CVOLhaFile : public CWYExternalProgramArchive {
public:
    CVOLhaFile();
    static WY_ARCH_TYPE* GetArchType();

protected:
    void _ListThread() override;
    void _ExtThread() override;
    void _AddThread() override {}
    void _DelThread() override {}
    void _TestThread() override {}
    void _Init() override {}
};
