// CVORarFile: lists and extracts rar archives, volume sets included, through
// our rar layer (engines/rar_layer.h).  Rar archives are never created,
// changed or tested here.
//
// The layer's callbacks carry no user value, so the handler whose operation
// runs is kept in one process-wide pointer: one rar operation at a time.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/archive.h"
#include "core/archive_manager.h"

class CVORarFile : public CWYArchive {
public:
    CVORarFile();
    static WY_ARCH_TYPE* GetArchType();

    // Reports a layer result: 1 to go on, 0 to stop.  `atOpen` when the
    // archive could not be opened.
    int ReportError(int code, int atOpen);

protected:
    void _ListThread() override;
    void _ExtThread() override;
    void _AddThread() override {}
    void _DelThread() override {}
    void _TestThread() override {}
    void _Init() override {}

private:
    // Position in extractIds of the entry being read, or false.
    bool IsExtractCurFile(unsigned long& n) const;
    // Asks a yes/no question; 1 when the answer is OK, Yes or Retry.
    int Question(unsigned id);

    static int ProcessDataProc(const unsigned char* data, std::size_t size);
    static int ChangeVolProc(const char* volumeName, int mode);

    CWYPath curName;          // entry being read: no outer separators, backslashes
    bool writing = false;     // the current entry's data is being written
    std::uint64_t totalBytes = 0;
    std::uint64_t doneBytes = 0;

    static CVORarFile* s_active;
};
