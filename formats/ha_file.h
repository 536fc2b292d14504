// CVOHaFile: ha archives, listed by their headers; extraction, adding,
// updating, freshening and deleting run the ha program
// (external_program.h).  Changes run it once per name, as the program
// expects.  Extraction runs it once, in a private folder, on a copy of the
// archive that holds only the approved plain files under generated names
// ("1.f", "2.f", ...) and no machine-specific data, so that ha never makes
// a link or a special file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/archive.h"
#include "core/archive_manager.h"
#include "formats/external_program.h"

struct WYHaHeader {
    std::uint8_t type = 0;  // high nibble version, low nibble method (0xE folder)
    std::uint32_t packedSize = 0, originalSize = 0, crc = 0, time = 0;
    std::string path, name;  // separators turned into '/'
    std::uint64_t dataOffset = 0;
};

enum class WYHaRead { Header, NotArchive, Truncated };

// Reads the entry header at `pos` of the open file `fd` of `fileSize` bytes.
WYHaRead WY_ReadHaHeader(int fd, std::uint64_t fileSize, std::uint64_t pos, WYHaHeader& h);

class CVOHaFile : public CWYExternalProgramArchive {
public:
    CVOHaFile();
    static WY_ARCH_TYPE* GetArchType();

protected:
    void _ListThread() override;
    void _ExtThread() override;
    void _AddThread() override;
    void _DelThread() override;
    void _TestThread() override;
    void _Init() override {}

private:
    // Writes the copy for ha: the entries `ids`, in order.
    bool WriteCopy(const std::string& path, const std::vector<unsigned long>& ids);
    std::vector<WYHaHeader> m_headers;  // per item
};
