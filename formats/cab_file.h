// CVOCabFile: lists, extracts and creates cabinet files, split sets included.
//
// Reading and writing go through the cabinet engine (engines/cab/cab_decompress.h,
// engines/cab/cab_compress.h): the handler supplies the callbacks that turn the
// engine's walk into items, destination files, progress and questions.
// A cabinet is written once, whole: nothing can be added to an existing one,
// and entries cannot be deleted or tested.
//
// Creation levels (variable 11): 0 stores, 1 compresses each file in a folder
// of its own (MSZIP), 2 and 3 compress into shared folders, level 2 starting
// a new folder every 200 KiB.  Multi-part creation (variables 13 and 14)
// names the parts NAME.cab, NAME_2.cab, NAME_3.cab ...
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>

#include "core/archive.h"
#include "core/archive_manager.h"
#include "engines/cab/cab_common.h"

struct WYCAB_NOTIFICATION;
struct WYCAB_CCAB;

class CVOCabFile : public CWYArchive {
public:
    CVOCabFile();
    static WY_ARCH_TYPE* GetArchType();
    // Adding is only offered while the archive holds no items.
    int IsSupported(unsigned long flags) override;

    // Turn the engine's error record into a message (and the error or abort flag).
    void ReportFDIError();
    void ReportFCIError();

protected:
    void _ListThread() override;
    void _ExtThread() override;
    void _AddThread() override;
    void _DelThread() override {}
    void _TestThread() override;
    void _Init() override {}

private:
    static long ListNotify(int code, WYCAB_NOTIFICATION* n);
    static long ExtractNotify(int code, WYCAB_NOTIFICATION* n);
    static long long WriteData(int handle, const void* data, std::size_t size);
    static long AddStatus(unsigned code, std::uint32_t a, std::uint32_t b, void* user);
    static bool GetNextCabinet(WYCAB_CCAB* ccab, std::uint32_t previousSize, void* user);
    long OnExtract(int code, WYCAB_NOTIFICATION* n);
    bool OnNextPart(WYCAB_CCAB* ccab);
    // The archive's folder with a trailing separator, and its file name.
    void SplitArchiveName(std::string& folder, std::string& name) const;

    WYCAB_ERF m_erf;
    unsigned long m_entry = 0;          // running entry number of an extraction
    std::uint64_t m_extTotal = 0, m_extDone = 0;
    std::uint64_t m_addTotal = 0, m_addDone = 0;
    CWYPath m_current;                  // name of the entry or file being processed
    std::string m_openTarget;           // destination file being written, until it is complete
    std::unordered_map<unsigned long, unsigned long> m_wanted;  // entry number => position in extractIds
    bool m_multiPart = false;
    bool m_testing = false;             // a test: every entry decoded to nowhere
    std::unordered_map<unsigned long, unsigned long> m_testItems;  // entry number => item id, while testing
    bool m_testOpen = false;            // a tested entry is being decoded
    unsigned long m_partKb = 0;
};
