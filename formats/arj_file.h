// CVOArjFile: arj archives.
//
// Listing reads the archive's own headers: the main header (with the
// archive comment), then one local header per entry, each found by its
// 0x60 0xEA mark and checked by its CRC-32, so stray bytes before or between
// headers are skipped.  A multi-volume set (name.arj, name.a01, ...) lists as
// one archive: entries continued from the previous volume are folded into
// the entry they continue.
//
// Extraction runs the arj program (external_program.h) on a copy of the
// archive (of each volume of a set) that holds only the approved entries,
// each with its own header under a generated name and its packed data as
// stored; plain files only (binary or text), since arj would make the
// links and special files of type 6 itself.  "-y" keeps it from ever asking
// anything, "-v" lets it read across the volumes, and "-g" gives it the
// password of garbled entries (arj takes it on its command line only).
// What arj prints is read back: every entry it refuses (damaged, encrypted,
// wrong password) or never writes is reported.  Adding, updating,
// freshening and deleting run arj with a list file of names; Test runs
// "arj t".
#pragma once
#include <cstdint>
#include <string>
#include <vector>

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
    std::string fixed;             // the first `firstSize` bytes, as stored
    std::uint64_t dataOffset = 0;  // first byte of the packed data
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
    // The item the header belongs to (a new one, or the one it continues).
    long TranslateLocalHeader(const WYArjHeader& h);
    // Writes the copy of the set for arj into `folder`: one file per volume
    // ("a.arj", "a.a01", ...), holding the entries at `places` (item ids,
    // in order) under the names WY_StagedName(1), (2), ...
    bool WriteCopy(const std::string& folder, const std::vector<unsigned long>& places);
    // Adds "-g<password>" when an entry to be read is garbled and the
    // user gives a password (true then); without one arj skips those
    // entries and says so, and each is reported.
    bool PasswordSwitch(const std::vector<unsigned long>& ids, std::vector<std::string>& args);

    // One part of an entry as stored in a volume.
    struct Chunk {
        std::size_t volume = 0;
        unsigned long item = 0;
        WYArjHeader header;
    };
    bool m_multiVolume = false;
    std::vector<CWYPath> m_volumes;
    std::vector<WYArjHeader> m_mainHeaders;  // per volume
    std::vector<Chunk> m_chunks;
};

// The name of the volume after `path` ("x.arj" -> "x.a01" -> "x.a02"), empty
// after the 99th.
CWYPath WY_NextArjVolume(const CWYPath& path);
