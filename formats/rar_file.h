// CVORarFile: lists, tests and extracts rar archives, volume sets included,
// through our rar layer (engines/rar/rar_layer.h).  Encrypted archives, and data
// the layer's decoder cannot read, go through the unar program instead
// (formats/rar_outside.h).  Rar archives are never created or changed here.
//
// The layer's callbacks carry no user value, so the handler whose operation
// runs is kept in one process-wide pointer: one rar operation at a time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/archive.h"
#include "core/archive_manager.h"
#include "formats/rar_outside.h"

class CVORarFile : public CWYArchive {
public:
    CVORarFile();
    ~CVORarFile() override;
    static WY_ARCH_TYPE* GetArchType();

    // Reports a layer result: 1 to go on, 0 to stop.  `atOpen` when the
    // archive could not be opened.
    int ReportError(int code, int atOpen);

protected:
    void _ListThread() override;
    void _ExtThread() override;
    void _AddThread() override {}
    void _DelThread() override {}
    void _TestThread() override;
    void _Init() override {}

private:
    // Position in extractIds of the entry being read, or false.
    bool IsExtractCurFile(unsigned long& n) const;
    // Asks a yes/no question; 1 when the answer is OK, Yes or Retry.
    int Question(unsigned id);

    // The password for encrypted entries or headers: the operation's own,
    // else the one given while listing, else asked for.  False when the
    // user refused to give one.
    bool GetPassword(std::string& password);
    // Lists an archive whose headers are encrypted, through lsar.
    void ListOutside();
    // Extracts the entries at `positions` of extractIds through unar.
    // `approved` positions were already cleared for overwriting.
    void ExtractOutside(const std::vector<unsigned long>& positions, const std::vector<unsigned long>& approved,
                        const std::string& password);
    // Tests through lsar the entries the layer could not check (all when
    // `all`), reporting each failing one.
    void TestOutside(const std::vector<long>& indexes, bool all, const std::string& password);
    // The outside listing of the archive, read once per operation.
    bool OutsideListing(const std::string& password, WYRarOutsideListing& out);
    // The archive name the outside programs are given: the first volume,
    // or of the copy with plain headers when there is one.
    std::string OutsideArchiveName() const;
    // Makes a copy of every volume with its headers decrypted (RAR 1.5-4.x
    // archives with encrypted headers, which unar cannot walk itself).
    // 1 made, 0 the password is wrong, -1 it cannot be made.
    int MakePlainHeaderCopy(const std::string& password);
    // For an operation with `password`: the copy with plain headers and data
    // when one can be made and holds nothing encrypted, else empty.  False
    // when the password is wrong (already said).
    bool PlainCopyFor(const std::string& password, std::string& copy);

    // The destination as the extraction's paths start with.
    CWYPath DestinationRoot() const;
    // Asks whether to go on without `target`, the place of the entry being
    // extracted (curName); false (and the error flag) when the answer is No.
    // A batch run names the entry and goes on.
    bool CannotCreate(const CWYPath& target, unsigned why = WY_ENTRY_CANNOT_CREATE);
    // Makes a link entry at `target`, or says why not; false to stop.
    bool MakeLink(unsigned kind, const std::string& linkTarget, const CWYPath& root, const CWYPath& target);

    static int ProcessDataProc(const unsigned char* data, std::size_t size);
    static int ChangeVolProc(const char* volumeName, int mode);

    CWYPath curName;          // entry being read: no outer separators, backslashes
    bool writing = false;     // the current entry's data is being written
    std::uint64_t totalBytes = 0;
    std::uint64_t doneBytes = 0;

    bool headersEncrypted = false;  // listed through lsar
    std::string plainCopyFolder;    // the copy with plain headers, when made
    std::string plainCopyFirst;
    std::string plainCopyPassword;  // the password it was made with
    bool plainCopyComplete = false; // no entry of it is still encrypted
    std::string listPassword;       // the password that opened the headers
    // Entries extracted so far (names in the compared form) and where they
    // went: hard links and file copies name them.
    std::map<std::string, std::string> extracted;

    static CVORarFile* s_active;
};
