// What the arj, lzh and ha handlers share: finding the outside program that
// does their extraction and changes, list files for it, running it, and the
// checks on archive names made before an archive's names reach it.
//
// Finding the program: the user's setting (section "ST", entries "Arj",
// "LHA" and "Ha", matched ignoring case) comes first.  When the setting is
// empty the program is looked up on PATH under its usual name ("arj",
// "lhasa", "ha"), because a user who installed it from the distribution
// expects it to be found without visiting the settings.  Only when neither
// gives a program does the handler report that the program is missing (and
// run nothing).  A setting that names a program that does not exist is kept
// as it is: starting it fails, and that failure is reported as such.
//
// Running: always an argument vector through WY_SyncExec, never a shell, so
// archive and file names with blanks or shell characters are passed as they
// are.  Standard input is /dev/null, and the command lines carry the
// switches that stop the programs from asking anything.  Changes do not look
// at the exit code (the owner lists the archive again after a change);
// extraction and testing read the exit status and what the program printed,
// entry by entry, so that an entry the program refused, found damaged or
// never wrote is reported, and a file it left half-written is removed.
//
// Hostile names: an entry whose stored name is absolute or climbs with ".."
// (or, in lzh, is a symbolic link) is never handed to the program.  Both arj
// and lhasa were seen to strip such names down into the destination, but
// the ha program is whatever the user installed, and a link entry would let
// later entries be written through it; so the handlers refuse those entries
// themselves, say so once per entry, and extract the rest.
#pragma once
#include <string>
#include <vector>

#include "core/archive.h"
#include "core/path.h"

class CWYItem;

// Bit of CWYItem::handlerData: the entry is refused at extraction.
constexpr long long kWYUnsafeEntry = 1;

struct WYExternalProgram {
    const char* settingEntry;  // entry in section "ST"
    const char* commandName;   // name looked up on PATH
    unsigned missingMessage;   // message id when neither gives a program
};

extern const WYExternalProgram kWYArjProgram;
extern const WYExternalProgram kWYLhaProgram;
extern const WYExternalProgram kWYHaProgram;

// The program to run: the setting, else the command found on PATH; empty
// when there is none.
CWYPath WY_FindExternalProgram(const WYExternalProgram& program);

// Runs the program with `arguments` in `workFolder` and waits; false when
// it could not be started.
bool WY_RunExternal(const CWYPath& program, const std::vector<std::string>& arguments,
                    const CWYPath& workFolder);

// One run whose output is read.
struct WYProgramRun {
    bool started = false;
    int exitCode = -1;
    std::string output;  // standard output and error together
};
WYProgramRun WY_RunExternalCaptured(const CWYPath& program, const std::vector<std::string>& arguments,
                                    const CWYPath& workFolder);

// What a run said about one entry.
struct WYEntryOutcome {
    std::string name;    // as the program printed it
    bool ok = false;
    std::string reason;  // the program's words when not ok
};
// The entries of an arj run ("Extracting NAME to PATH ... OK", "Testing
// NAME ... CRC error!", "File is password encrypted, Skipped NAME"), in order.
std::vector<WYEntryOutcome> WY_ParseArjOutput(const std::string& output);
// The entries of a lhasa run ("PATH\t- Melted", "NAME\t- CRC error"), each
// with its last status, in order of first appearance.
std::vector<WYEntryOutcome> WY_ParseLhasaOutput(const std::string& output);
// The last line of the output that is not blank: the program's own words
// for a failed run.
std::string WY_LastOutputLine(const std::string& output);

// The message for an entry the program did not extract or test cleanly.
std::string WY_FailedEntryMessage(const std::string& name, const std::string& reason);

// A list file for one program run: created in the user's temporary folder,
// removed when the object goes.  Create returns false when the file cannot
// be made or written.
class CWYListFile {
public:
    CWYListFile() = default;
    ~CWYListFile();
    CWYListFile(const CWYListFile&) = delete;
    CWYListFile& operator=(const CWYListFile&) = delete;
    bool Create(const std::string& content);
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// True for a stored name that is absolute ("/x", "\x", "C:x") or has a ".."
// component: extracting it as stored would leave the destination.
bool WY_IsUnsafeStoredName(const std::string& storedName);

// The name of an item as the programs match it: folder and name joined with
// '/', no leading separator, a trailing '/' for folders.
std::string WY_ProgramItemName(const CWYItem& item);

// The message for an entry refused because of its name.
std::string WY_UnsafeEntryMessage(const std::string& storedName);

// Splits a stored, already normalised full name into the item's folder and
// name; a stored name ending with a separator (or `isFolder`) is a folder
// whose last component is its name.  False when nothing is left.
bool WY_FillItemName(CWYItem& item, std::string storedName, bool isFolder);

// The base of the arj, lzh and ha handlers: the start their extractions
// share.
class CWYExternalProgramArchive : public CWYArchive {
protected:
    // Finds `which` (reporting it when it is missing) and makes the
    // destination folder, absolute and with a trailing '/'.  False when the
    // extraction cannot start; the reason is already reported.
    bool BeginExtraction(const WYExternalProgram& which, CWYPath& program, CWYPath& dest);
    // Every listed item is wanted and none was refused as unsafe, so the
    // program may be asked for all of them at once.
    bool ExtractsEverything() const;
    // Finds `which` for a change (reporting it when it is missing).  When
    // adding to an archive that does not exist yet, first makes sure the
    // archive can be made there, so nothing runs when it cannot.  Resolves
    // the archive's links (core/archive_replace.h): the programs rewrite an
    // archive under a temporary name and rename it over the name they get,
    // so they get the real file's path, and the links keep naming it.
    bool BeginChange(const WYExternalProgram& which, CWYPath& program, bool adding);
    // Reports an entry the program did not extract cleanly (`reason`, its
    // own words), or one refused for its stored name; the run goes on.
    void EntryNotExtracted(const std::string& name, const std::string& reason);
    void EntryRefused(const std::string& name);
    // The archive's real path for the program, set by BeginChange.
    const CWYPath& ChangedArchive() const { return m_changed; }
    // After the program ran: a new file in the archive's place gets the old
    // one's owner, group and mode back, and the user hears that the other
    // names of a hard-linked archive keep the old content.
    void EndChange();
    // Calls EndChange when the change's function returns, whichever way.
    struct ChangeEnd {
        CWYExternalProgramArchive& archive;
        ~ChangeEnd() { archive.EndChange(); }
    };

private:
    CWYPath m_changed;
    bool m_changedExisted = false;
    struct ChangedFile {
        unsigned long long dev = 0, ino = 0, nlink = 0;
        unsigned uid = 0, gid = 0, mode = 0;
    } m_changedBefore;
};
