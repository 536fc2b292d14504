// CWYZipFile: zip archives, Java archives (.jar) and self-extracting zip
// programs.
//
// Every reading of zip data goes through the unzip engine (engines/unzip): the
// handler sets the engine's options, installs one of its callbacks, runs the
// engine on the worker thread and turns each engine message into items,
// progress, questions and errors for the feedback chain.  Writing (adding,
// deleting, comments, self-extractor conversion) is the zip writer's side,
// in zip_file_write.cpp.
//
// The engine calls back through plain functions and keeps one global option
// set, so the handler keeps one process-wide pointer to the zip archive whose
// run is active, and every engine run holds EngineLock(): two zip archives
// worked on at the same time by two workers wait for each other instead of
// mixing their runs.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/archive.h"
#include "core/archive_manager.h"

class CWYZipFile : public CWYArchive {
public:
    CWYZipFile();
    ~CWYZipFile() override;

    static WY_ARCH_TYPE* GetArchType();
    // 1 when `path` holds an end-of-central-directory record in its last 65,557 bytes.
    static int IsZipFile(const CWYPath& path);

    // Writer side (zip_file_write.cpp).
    void SetComment(std::string comment) override;
    void ConvertToSFX(CWYPath target) override;

    // 1 when the end record is found.
    int IsArchive() override;
    // Adding is refused for a multi-disk archive, spanning once the archive
    // has items, conversion for a multi-disk archive or an .exe.
    int IsSupported(unsigned long flags) override;

    bool HasLegacyNames() const override { return m_legacyNames; }
    std::string GuessedCodePage() const override { return m_guess; }

    int IsMultiDisk() const { return multiDisk; }
    int IsSplitArchive() const { return splitArchive; }
    // A piece of a byte-split archive (name.zip.001, ...): read only.
    bool IsBytePiece() const;

    // The archive whose engine run is active (callbacks find it here).
    static CWYZipFile* Active() { return s_active; }
    // Held for the whole of every engine run (reader and writer).
    static std::mutex& EngineLock();

    // The include item for one entry: its stored name with '/' separators,
    // a '/' after a folder, and the wildcard characters * ? [ wrapped in a
    // set ("[[]") so that the engine matches the name as it is.
    static std::string IncludeItem(const CWYItem& item);

protected:
    void _ListThread() override;
    void _ExtThread() override;
    void _AddThread() override;   // zip_file_write.cpp
    void _DelThread() override;   // zip_file_write.cpp
    void _TestThread() override;
    void _Init() override;

    // Reads the last 65,557 bytes of the archive and looks for the end
    // record's signature from 6 bytes before their end backwards; `found`
    // is set, and the multi-disk flag when the record's disk number is not 0.
    // 0 when the file cannot be read.
    int ReadEOCDR(int& found);

    // ---- engine callbacks: listing, and test or extraction ----
    static int ListCallback(int one, int type, const char* text);
    static int RunCallback(int one, int type, const char* text);

    // Message handlers.
    void OnListFile(const std::vector<std::string_view>& fields);
    void OnProgress(const std::vector<std::string_view>& fields);
    int OnExtDiskPrompt(unsigned disk);
    int OnExtError(unsigned code);
    int OnExtWarning(const CWYPath& path, unsigned code);
    int OnTstWarning(const CWYPath& path, unsigned code);
    int OnOverWrite(const std::vector<std::string_view>& fields);
    // "Question": Yes/No; Cancel, Abort and No set the error flag and stop (0).
    int Question(unsigned stringId);
    void ShowError(unsigned stringId);

    // The common start of a test or an extraction run (see zip_file.cpp).
    bool StartRun(bool testing);
    // Sets the engine's archive name and the code page of legacy names; the
    // framework's memory exception when refused.
    void SetEngineArchive();
    // The engine's name decoder: legacy names in the code page of the run,
    // sampled for the guess while listing.
    static std::string DecodeLegacyName(std::string_view raw);

    // ---- writer side: members the zip writer works with ----
    // Self-extractors (zip_sfx.cpp): target = the stub followed by the bytes
    // of `zip`, made executable; and the stub's settings block in target
    // filled from variables 16 to 24.  1 on success, else 0 after a message.
    int MakeWin32SFX(const CWYPath& target, const CWYPath& zip);
    int SetSFXVariables(const CWYPath& target);
    // MakeWin32SFX, and with `settings` SetSFXVariables before the program
    // is renamed into place.
    int WriteProgram(const std::string& target, const std::string& zip, bool settings);
    // Does `path` start with a program (an ELF header), so that it is a
    // self-extractor already, whatever its name?
    static bool IsProgramFile(const CWYPath& path);

    static int WriteCallback(int one, int type, const char* text);
    int OnWriteMessage(int type, const std::vector<std::string_view>& fields);
    int OnAddError(unsigned code);
    int OnAddWarning(unsigned code);
    void OnWriteNote(const std::vector<std::string_view>& fields);

    int multiDisk = 0;       // the end record names a disk other than 0
    int splitArchive = 0;    // multi-disk and not on removable media: refused
    int byteSplit = 0;       // pieces of one archive: name.zip.001, name.zip.002, ...
    unsigned missingPiece = 0;  // of those, the first that may be missing (1-based), or 0
    int progressCounter = 0; // files reported done by the adding and deleting runs

private:
    static CWYZipFile* s_active;
    // The last entry time converted while listing (see OnListFile).
    std::string m_lastDate, m_lastTimeText;
    CWYTime m_lastTime;
    // The last folder field as sent and as items keep it: entries of one
    // folder follow each other, and its normalising is done once.
    std::string m_lastFolderField;
    CWYPath m_lastFolder;
    // The run of RunCallback is a test (else an extraction).
    bool m_testing = false;
    // Legacy names: the code page of the current run, what a listing saw.
    std::string m_runCodePage;
    bool m_sampling = false;
    bool m_legacyNames = false;
    std::string m_legacySample;
    std::string m_guess;
};

// Splits an engine message at '|' (fields counted from 0 = the archive name).
std::vector<std::string_view> WY_SplitZipMessage(std::string_view text);
void WY_SplitZipMessage(std::string_view text, std::vector<std::string_view>& fields);
