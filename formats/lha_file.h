// CVOLhaFile: lzh archives, listed by their headers and extracted by lhasa.
//
// Header levels 0 to 3 are read (3 has 32-bit sizes for the header and
// its extended headers), also after a self-extracting program in front of
// the first header.  Names that are not UTF-8 are read as Shift-JIS, so a
// character whose second byte is 0x5C is not taken for a separator;
// absolute names are listed and extracted below the destination; a level-0
// name field may carry a comment after a zero byte.
//
// Extraction: folders and symbolic links (stored "name|target") are made
// here, a link only when its target stays inside the destination.  Files
// are written by lhasa ("x", "f" so that it never asks, "w=<folder>") from
// a copy of the archive holding only the approved files, each under a
// level-2 header of ours with a generated name and the entry's method,
// sizes, CRC, time and mode, followed by its packed data as stored
// (external_program.h says why); what lhasa reports as sound is moved to
// the item's place, what it reports as damaged or never writes is reported
// entry by entry.  Test runs "lhasa t" and reports every entry that fails.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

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
    std::string name;     // folder and name, '/' separated, as stored (not yet UTF-8)
    std::string comment;  // level 0: what follows a zero byte in the name field
    std::uint16_t unixMode = 0;
    bool hasUnixMode = false;
    std::uint64_t dataOffset = 0;  // first byte of the packed data
    std::uint16_t dataCrc = 0;     // CRC-16 of the original data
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
    void _TestThread() override;
    void _Init() override {}

private:
    struct Stored {
        std::string name;        // as stored
        std::string linkTarget;  // symbolic links: the target (UTF-8)
        bool isLink = false;
        WYLzhHeader header;      // what the archive copy for lhasa needs
    };
    // Writes the archive copy lhasa extracts: the entries at `files`
    // (positions in extractIds) under generated names.
    bool WriteCopy(const std::string& path, const std::vector<unsigned long>& files);
    std::vector<Stored> m_stored;  // per item, by index
};
