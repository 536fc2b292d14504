// CVOTarFile: lists and extracts uncompressed tar archives.
//
// The listing walks the archive entry by entry (tar_header.h does the
// reading of headers, GNU long names, pax records and sparse maps) and keeps
// in each item's handler data the offset of the entry's first block, so that
// extraction reads the entry again from there.  Extraction writes regular
// files (sparse ones with their holes), folders, and links inside the
// destination (safe_links.h): a symbolic link when its target stays inside,
// a hard link as a link to the entry already extracted, or, when that entry
// was not extracted this time, with its data.  Devices and FIFOs are listed
// but never written, and nothing is written through a link leading outside.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/archive.h"
#include "core/folder_stamps.h"
#include "core/archive_manager.h"

class CVOTarWriteQueue;

namespace wytar {
struct TarEntry;
class HeaderReadAhead;
}  // namespace wytar

class CVOTarFile : public CWYArchive {
public:
    CVOTarFile();
    static WY_ARCH_TYPE* GetArchType();

protected:
    void _ListThread() override;
    void _ExtThread() override;
    void _AddThread() override {}
    void _DelThread() override {}
    void _TestThread() override;
    void _Init() override {}

private:
    // Extracts the n-th queued item from the open archive `fd`, its header
    // read through `heads` and data this thread writes through `in`; false
    // when the extraction must stop.
    bool UnTarFile(unsigned long n, CWYItem* item, int fd, std::uint64_t fileSize, wytar::HeaderReadAhead& heads,
                   wytar::HeaderReadAhead& in);
    // Asks whether to go on after `target`, the item's place on disk, could
    // not be made (a batch run names the item and goes on); false stops.
    bool CannotCreate(const CWYPath& target, const CWYItem& item, unsigned why = WY_ENTRY_CANNOT_CREATE);
    // Fills the open file `out` (the entry `e`, at `rel` below the
    // destination) with the entry's data and time and closes it.
    bool WriteFile(const wytar::TarEntry& e, const CWYItem& item, const std::string& rel, const CWYPath& target,
                   int fd, wytar::HeaderReadAhead& in, int out);
    // Waits for the files handed to the writing thread; those not whole
    // are removed.  False (the error reported once) when a write failed.
    bool SettleWrites();
    void ShowProgress(const CWYPath& name);
    bool CopyData(const wytar::TarEntry& e, int fd, wytar::HeaderReadAhead& in, int out, const CWYPath& name,
                  bool& shortRead);

    std::uint64_t totalBytes = 0;  // bytes to extract in this commit
    std::uint64_t doneBytes = 0;   // bytes extracted or skipped so far
    std::map<std::string, std::string> extracted;  // entry name => where this extraction put it
    CWYFolderStamps folderStamps;  // the folder entries this extraction made
    CVOTarWriteQueue* writer = nullptr;  // during an extraction: fills plain files on a second thread
    bool writeErrorShown = false;
};
