// CWYArchive: the base of every format handler and the one object through
// which front ends work on an archive; CWYCompFeedback: the chain through
// which the worker reports progress, asks questions and reports errors.
//
// A front end gets an archive from the registry, pushes its feedback onto
// the chain, sets operation variables, queues requests and commits.  The
// commit runs every queued request on one worker thread in a fixed order
// (list, test, extract, delete, add); the caller pumps its event loop
// (PumpMessages) or blocks (Wait).  Handlers supply only the six
// underscore operations.  The idle event is the only lock between the two
// threads; the abort flag is polled between steps and items.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/beneath.h"
#include "core/item.h"
#include "core/path.h"
#include "platform/event.h"
#include "platform/ui_services.h"

class CWYArchive;

// Capability bits (IsSupported).
enum : std::uint32_t {
    WY_CAN_ADD = 0x001, WY_CAN_EXTRACT = 0x002, WY_CAN_SPAN = 0x004, WY_CAN_ENCRYPT = 0x008,
    WY_CAN_TEST = 0x010, WY_CAN_DELETE = 0x020, WY_CAN_SAVEPATH = 0x040,
    WY_CAN_SAVERELPATH = 0x080, WY_CAN_COMMENT = 0x100, WY_CAN_SFX = 0x200,
    WY_CAN_MULTIPART = 0x400,
};

// Operation variable ids.
enum : unsigned {
    WYV_PASSWORD = 0, WYV_OVERWRITE = 1, WYV_ACTION = 2, WYV_DESTINATION = 3,
    WYV_USE_FOLDERS = 4, WYV_ARCHIVE_ATTR_ONLY = 5, WYV_STORE_FOLDERS = 6, WYV_RECURSE = 7,
    WYV_INC_SUBDIRS = 8, WYV_BASE_DIR = 9, WYV_SPANNING = 10, WYV_LEVEL = 11,
    WYV_ADD_FOLDER_ENTRY = 12, WYV_MULTIPART = 13, WYV_PART_SIZE = 14, WYV_MAKE_SFX = 15,
    WYV_SFX_FOLDER = 16, WYV_SFX_MESSAGE = 17, WYV_SFX_COMMAND = 18, WYV_SFX_PARAMS = 19,
    WYV_SFX_USE_FOLDERS = 20, WYV_SFX_OVERWRITE = 21, WYV_SFX_SKIP_DIALOG = 22,
    WYV_SFX_READONLY = 23, WYV_SFX_STYLE = 24, WYV_COUNT = 40,
    // How a password protects added zip entries: WY_ENCRYPT_TRADITIONAL or
    // WY_ENCRYPT_AES256 (the front ends take their default from the [ST]
    // setting "ZipEncryption").
    WYV_ENCRYPTION = 37,
};
enum : unsigned { WY_ENCRYPT_TRADITIONAL = 0, WY_ENCRYPT_AES256 = 1 };
// Adding modes (variable 2).
enum : unsigned { WY_ACTION_ADD = 0, WY_ACTION_MOVE = 1, WY_ACTION_UPDATE = 2, WY_ACTION_FRESHEN = 3 };

// An operation variable: a number or a text, keeping the kind last assigned.
struct WYA_VAR {
    int kind = 0;  // 0 number, 1 text
    CWYPath text;
    unsigned long number = 0;
};

// Why an entry could not be extracted: OnEntryFailed's code.  The numbers
// are the zip handler's warnings; the others use the same ones.
enum : unsigned {
    WY_ENTRY_CORRUPT = 1, WY_ENTRY_CANNOT_CREATE = 9, WY_ENTRY_UNKNOWN_METHOD = 11,
    WY_ENTRY_WRONG_PASSWORD = 14, WY_ENTRY_NEWER_VERSION = 24,
    WY_ENTRY_LINK_OUTSIDE = 40,   // a link that would lead outside the destination
    WY_ENTRY_UNSAFE_NAME = 41,    // a stored name that climbs out of the destination
    WY_ENTRY_CANNOT_DECRYPT = 42, // encrypted in a way no password lets Corvane read
};

// The feedback interface with default behaviour: every callback forwards to
// `next`, or at the end of the chain does something sensible through the UI
// services.  Front ends derive and override what they show.
class CWYCompFeedback {
public:
    CWYCompFeedback() = default;
    virtual ~CWYCompFeedback() = default;

    virtual void OnList_Begin();
    virtual void OnList_File(CWYItem* item);
    virtual void OnList_Comment(std::string comment);
    virtual void OnList_End();
    virtual void OnCopying();
    virtual void OnCopied();
    virtual void OnWipe_End();
    virtual void OnWipe_Begin();
    virtual void OnSearch_File(CWYPath path);
    virtual void OnTest_Begin();
    virtual void OnTest_Error(CWYPath item, unsigned code);
    virtual void OnTest_End();
    virtual void Progress(float fraction, CWYPath current);
    virtual void OnExt_End();
    virtual void OnAdd_End();
    // disk 0 stands for the last disk of a set.
    virtual int DiskPrompt(unsigned disk, int writing, int nextPart);
    virtual int OnOverWrite(CWYPath existing, CWYPath incoming, std::string existingDate,
                            std::string incomingDate, std::uint64_t existingSize,
                            std::uint64_t incomingSize);
    virtual int OnPassword(CWYPath item, std::string& password);
    virtual void OnError(std::string message, int fatal, unsigned code);
    virtual unsigned OnQuestion(std::string message, unsigned style, unsigned helpId);
    virtual void OnAbort();
    // One entry could not be extracted (damaged, unknown method, wrong
    // password...; `code` as the handler's warnings number them).  1: the
    // failure is reported, go on with the next entry; 0: stop; -1 (the
    // default, and a window's answer): ask the handler's question instead.
    virtual int OnEntryFailed(CWYPath item, unsigned code);

    int yesToAll = 0;
    int noToAll = 0;
    CWYCompFeedback* next = nullptr;
    CWYArchive* archive = nullptr;
    WYWindow ownerWindow = nullptr;
};

class CWYArchive {
public:
    CWYArchive();
    virtual ~CWYArchive();
    CWYArchive(const CWYArchive&) = delete;
    CWYArchive& operator=(const CWYArchive&) = delete;

    // Virtual operations with base behaviour.
    virtual void SetComment(std::string comment);
    virtual void ConvertToSFX(CWYPath target);
    virtual int IsArchive();
    virtual int IsSupported(unsigned long flags);

    // Life and set-up.
    void Init();  // called once by the registry after creation
    void Open(const CWYPath& path) { fileName = path; }
    void GetFileName(CWYPath& out) const { out = fileName; }
    const CWYPath& GetFileName() const { return fileName; }
    void SetFeedback(CWYCompFeedback* fb, int replace);
    void DelLastFeedback();
    CWYCompFeedback* GetFeedback() const { return feedback; }
    void SetOwnerWindow(WYWindow owner);
    void SetVariable(unsigned long id, unsigned long value);
    void SetVariable(unsigned long id, const CWYPath& text);
    void SetVariable(unsigned long id, const char* text) { SetVariable(id, CWYPath(text)); }
    void GetVariable(unsigned long id, unsigned long& value) const;
    void GetVariable(unsigned long id, CWYPath& text) const;
    unsigned long GetNumber(unsigned long id) const { unsigned long v; GetVariable(id, v); return v; }
    CWYPath GetText(unsigned long id) const { CWYPath t; GetVariable(id, t); return t; }
    void SetDefaults();

    // Requests.
    void ListFiles();
    void Test();
    void Extract(unsigned long index);
    void Delete(unsigned long index);
    void ExtractAll();
    void Extract(const CWYPath& path);
    void Delete(const CWYPath& path);
    void Add(const CWYPath& path);
    void AsyncCommit();

    // Control and queries.
    void Wait();
    // Runs `pump` (the caller's event processing) and waits up to 20 ms for
    // the idle event, until the worker has finished.  The GUI passes a
    // function that processes Qt events; null just waits.
    void PumpMessages(const std::function<void()>& pump = nullptr);
    void Abort() { abortFlag = 1; }
    int IsAbort() const { return abortFlag; }
    int IsError() const { return errorFlag; }
    // For a front end that only prints a listing and needs nothing of it
    // afterwards: items are shown to OnList_File and then let go instead of
    // kept, so memory does not grow with the archive.  Only handlers whose
    // listing never reads its items back take the offer.
    void DropListedItems(bool drop) { dropListed = drop; }
    bool DropsListedItems() const { return dropListed && listsWithoutKeeping; }
    // Lists the archive and extracts every entry as it is listed, in one
    // reading, with the variables of an extraction: for a front end that
    // extracts everything at once after opening.  Only handlers that read
    // the whole archive to list it (a compressed tar) take the offer, and
    // save decoding it twice; ask ExtractsAsListed() first.  The items are
    // kept, and each is shown to OnList_File before it is extracted.
    void ListAndExtractAll();
    bool ExtractsAsListed() const { return extractsAsListed; }
    CWYItem* GetFile(unsigned long index) const { return items[index].get(); }
    std::size_t GetFileCount() const { return items.size(); }
    const std::vector<std::unique_ptr<CWYItem>>& GetItems() const { return items; }
    int IsOnFloppy();
    // Empties the folder (disk) that holds the archive, asking on failures.
    int WipeDisk();
    int HasEncryptedItems() const { return hasEncryptedItems; }
    std::uint32_t GetCapabilities() const { return capabilities; }
    // Entry names stored in a legacy code page (names the archive does not
    // mark as Unicode): the code page they are read in ("" the settings'
    // default) for the next listing, test and extraction; after a listing,
    // whether there were such names and the code page they look like ("" no
    // guess).  Handlers without such names keep the defaults.
    void SetNameCodePage(const std::string& id) { nameCodePage = id; }
    const std::string& GetNameCodePage() const { return nameCodePage; }
    virtual bool HasLegacyNames() const { return false; }
    virtual std::string GuessedCodePage() const { return std::string(); }

    // Queue inspection (front ends and tests).
    const std::vector<unsigned long>& GetExtractIds() const { return extractIds; }
    const std::vector<unsigned long>& GetDeleteIds() const { return deleteIds; }
    const std::vector<std::string>& GetAddFiles() const { return addFiles; }

protected:
    // The six handler operations, called on the worker thread.
    virtual void _ListThread() = 0;
    virtual void _ExtThread() = 0;
    virtual void _AddThread() = 0;
    virtual void _DelThread() = 0;
    virtual void _TestThread() = 0;
    virtual void _Init() = 0;

    // Helpers for handlers.
    // Appends an item (setting its index) and reports it with OnList_File.
    CWYItem* AddItem(std::unique_ptr<CWYItem> item);
    // When listed items are dropped, the last one let go, ready to be filled
    // again (saves its allocations); otherwise a new item.
    std::unique_ptr<CWYItem> SpareItem();
    // Sets the error flag and reports `message` as a non-fatal error.
    void ReportError(const std::string& message);
    // A yes/no question with the warning icon; No when nobody can answer.
    unsigned AskYesNo(const std::string& message);
    // One entry could not be extracted.  The feedback chain hears of it
    // first (OnEntryFailed: a batch run names it, and the run goes on and
    // ends with the error flag); otherwise `question`, a Yes/No, is asked.
    // True: go on with the next entry.  `entry` is the item's full name.
    bool EntryFailed(const CWYPath& entry, unsigned code, const std::string& question);
    // The same for a failure the window reports with `message` alone: the
    // run always goes on, with the error flag.
    void EntryFailedNotice(const CWYPath& entry, unsigned code, const std::string& message);
    // Path on disk for the n-th entry of extractIds; never outside the destination.
    void GetFullExtPath(unsigned long n, CWYPath& out);
    // Whether the n-th entry may be written at `target`: nothing there, or the
    // user lets it be replaced (which removes it, unless `removeExisting` is
    // false: then the caller replaces it itself).  0: leave it.
    int ManualOverWrite(CWYPath target, unsigned long n, bool removeExisting = true);
    int CreateDirStruct(CWYPath target);
    // The destination, opened on first use in each extraction, for making
    // folders and files below it without following a link (beneath.h).
    // Paths from GetFullExtPath go through Relative() first.
    CWYBeneath& Output();
    // Opens `target` (from GetFullExtPath) for writing with its folders
    // made, never through a link; -1 with errno (ELOOP: a link on the way).
    int CreateOutputFile(const CWYPath& target, mode_t mode = 0666);
    // Makes the folders of `target` (and `target` itself with
    // `includeLast`) below the destination, never through a link.
    bool MakeOutputFolders(const CWYPath& target, bool includeLast);
    int WipeFolder(CWYPath folder, int top);
    void DeleteAddedFiles();
    // Tells the move mode that `path`, queued for adding, did not go into
    // the archive (skipped, kept, unreadable): DeleteAddedFiles leaves it.
    // Files are matched by identity, so any spelling of the path will do.
    void KeepSource(const std::string& path);
    int IdExists(unsigned long index, int deleteList) const;
    void ExpandWildcard(const CWYPath& pattern, int deleteList);
    void ExpandFolder(const CWYPath& folder, int deleteList);
    void AddWildcard(const CWYPath& pattern);
    void AddFolder(const CWYPath& folder);
    void FreeVariables();
    // The feedback head, or a shared do-nothing-special default at the end of
    // the chain when no feedback is attached (never null).
    CWYCompFeedback* Feedback();

    std::vector<std::unique_ptr<CWYItem>> items;
    // Set by handlers whose listing never reads `items` back (see DropListedItems).
    bool listsWithoutKeeping = false;
    // Set by handlers that can extract during a listing (see ListAndExtractAll).
    bool extractsAsListed = false;
    // In _ListThread: this listing extracts each item it lists.  The handler
    // queues the item in extractIds and extracts it before listing the next.
    bool ExtractingAsListed() const { return m_extractAsListed; }
    CWYCompFeedback* feedback = nullptr;
    CWYAutoResetEvent idleEvent{true};
    CWYPath fileName;
    int hasEncryptedItems = 0;
    std::uint32_t capabilities = 0;
    std::string nameCodePage;
    std::unique_ptr<WYA_VAR> variables[WYV_COUNT];
    std::vector<std::string> addFiles;
    std::vector<unsigned long> extractIds;
    std::vector<unsigned long> deleteIds;
    int listRequested = 0;
    int testRequested = 0;
    std::vector<std::string> addFolders;
    std::vector<std::string> addWildcards;
    std::vector<std::string> extractPaths;
    std::vector<std::string> extractFolders;
    std::vector<std::string> deletePaths;
    std::vector<std::string> deleteFolders;
    std::atomic<int> errorFlag{0};
    std::atomic<int> abortFlag{0};
    std::thread workerThread;

private:
    void WorkerMain();
    // Device and inode of the sources KeepSource named during this add.
    std::set<std::pair<std::uint64_t, std::uint64_t>> m_keptSources;
    CWYBeneath m_output;
    void Cleanup();
    bool m_initialised = false;
    bool dropListed = false;
    bool m_extractAsListed = false;
    // Makes the extraction's destination; false (with the run aborted) when it cannot be made.
    bool PrepareDestination();
    std::int64_t m_dropped = 0;  // items listed and let go in this listing
    std::unique_ptr<CWYItem> m_spareItem;
};

// Hooks for the fault translation and bug-report layer: called on the worker
// when an exception escapes a handler (with its text), and once at the start
// of every worker thread (to install the per-thread fault translator).
using WYWorkerFaultHook = void (*)(const char* what);
using WYThreadSetupHook = void (*)();
void WY_SetWorkerFaultHook(WYWorkerFaultHook hook);
void WY_SetWorkerThreadSetupHook(WYThreadSetupHook hook);
