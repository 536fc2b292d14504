// CVOArjFile: arj archives.
//
// Listing reads the archive's own headers: the main header (with the
// archive comment), then one local header per entry, each found by its
// 0x60 0xEA mark and checked by its CRC-32, so stray bytes before or between
// headers are skipped.  A multi-volume set (name.arj, name.a01, ...) lists as
// one archive: entries continued from the previous volume are folded into
// the entry they continue.
//
// Extraction, adding, updating, freshening and deleting run the arj program
// (external_program.h) with a list file of names; "-y" keeps it from ever
// asking anything, and "-v" lets it read across the volumes of a set.  The
// archive and destination are given as absolute paths, since the program
// runs in another folder.  What arj prints is read back: every entry it
// refuses (damaged, encrypted) or never writes is reported, and a file it
// left for a damaged entry is removed.  Test runs "arj t".
#pragma once
#include <cstdint>
#include <string>

#include "core/archive.h"
#include "core/archive_manager.h"
#include "formats/external_program.h"

// One basic header as stored (main or local), with its extended headers skipped.
struct WYArjHeader {
    std::uint8_t firstSize = 0, version = 0, minVersion = 0, hostOs = 0, flags = 0, method = 0,
                 fileType = 0;
    std::uint32_t dosDateTime = 0, compressedSize = 0, originalSize = 0, crc = 0;
    std::uint16_t fileMode = 0;
    std::uint32_t extFilePos = 0;
    std::string name, comment;
};

enum class WYArjRead { Header, End, Fail };

// Reads the next header at or after `pos` in the open file `fd` of
// `fileSize` bytes, skipping bytes that do not start a valid header; `pos`
// moves past the header (and its extended headers).
WYArjRead WY_ReadArjHeader(int fd, std::uint64_t fileSize, std::uint64_t& pos, WYArjHeader& header);

class CVOArjFile : public CWYExternalProgramArchive {
public:
    CVOArjFile();
    static WY_ARCH_TYPE* GetArchType();

protected:
    void _ListThread() override;
    void _ExtThread() override;
    void _AddThread() override;
    void _DelThread() override;
    void _TestThread() override;
    void _Init() override {}

private:
    // Lists one volume; false when the listing must stop.  `continues` is
    // set when the volume says the set goes on.
    bool ListVolume(const CWYPath& path, bool first, bool& continues);
    void TranslateLocalHeader(const WYArjHeader& h);

    bool m_multiVolume = false;
};

// The name of the volume after `path` ("x.arj" -> "x.a01" -> "x.a02"), empty
// after the 99th.
CWYPath WY_NextArjVolume(const CWYPath& path);
