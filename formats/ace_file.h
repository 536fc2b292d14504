// CVOAceFile: lists, tests and extracts ace archives through our ace
// library (engines/ace/ace_layer.h).  Ace archives are never created or changed.
//
// Listing reads every header and steps over the data; extraction walks the
// archive again and extracts the entries whose names match the selection,
// so solid archives and volume sets are read front to back as they must
// be.  Test decodes every entry and checks its CRC without writing.
// Encrypted entries take the one password asked for before the run; a
// wrong one shows as a CRC failure, reported as a wrong password.  The library's data callback carries no user value: it reaches the
// running handler through one process-wide pointer, so one ace operation
// runs at a time.
#pragma once
#include <cstdint>

#include "core/archive.h"
#include "core/archive_manager.h"

class CVOAceFile : public CWYArchive {
public:
    CVOAceFile();
    static WY_ARCH_TYPE* GetArchType();

    // Turns a library result into a message or question.  1 to go on, 0 to stop.
    int ReportError(int code, int atOpen);

protected:
    using CWYArchive::ReportError;
    void _Init() override;
    void _ListThread() override;
    void _ExtThread() override;
    void _AddThread() override {}
    void _DelThread() override {}
    void _TestThread() override;

private:
    // The position in extractIds of the item named like the current entry
    // (ignoring case); false when the entry is not selected.
    bool IsExtractCurFile(unsigned long& n) const;
    static int DataCallback(unsigned size);
    // Gives the library the password when the listing found encrypted
    // entries: the commit's, or one asked for.  False when refused.
    bool SetPassword(void* handle);
    // Opens the archive for decoding (extraction or Test); null when it
    // cannot be opened, which is reported.
    void* OpenForDecoding();

    CWYPath curName;               // entry being processed, '\' between folders
    int writing = 0;               // the current entry's bytes are being written
    std::uint64_t totalBytes = 0;  // bytes to extract in this commit
    std::uint64_t doneBytes = 0;   // bytes extracted or passed over so far
};
