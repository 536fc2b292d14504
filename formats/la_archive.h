// CVOLaArchive: what the handlers on our libarchive layer share (7z,
// compressed tar and single compressed files, iso, cpio, ar): listing,
// extraction, testing and, for the kinds the writer knows, creation and
// adding.
//
// The readers walk an archive only front to back, so each item keeps its
// position in the walk (handler data) and extraction walks again, writing
// the queued positions.
//
// Extraction rules, the same for every family:
//   - names are cleaned as the tar handler cleans them; nothing lands
//     outside the destination;
//   - every folder on the way is checked on disk: an existing link that
//     leads outside the destination is never followed, and files are
//     opened with O_NOFOLLOW, so nothing is written through a link;
//   - symbolic links are made only when their target, read from the
//     link's folder, stays inside the destination; hard links only to a
//     file this extraction can name inside the destination;
//   - devices and FIFOs are never made;
//   - data that fails its check is removed and reported, never kept as good.
//
// A compressed tar is decoded whole to be listed (the headers are spread
// through the stream), and that walk meets every check a test makes: tar
// itself stores no checks of the data, and the stream's own checks are
// verified as it is decoded, up to its end.  So a listing that walked the
// whole archive without a fault stands for the test of the same file: the
// test that follows it reports at once instead of decoding it all again,
// as long as the file is the one listed (same device, inode, size and
// change times).
//
// A front end that extracts everything at once (the batch) asks for the
// extraction during that same walk (ListAndExtractAll): each entry is
// listed and then written before the next header is read.
//
// Adding always writes a whole new archive to a temporary file beside the
// old one (copying the entries kept) and renames it into place at the end.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

#include "core/archive.h"
#include "core/archive_manager.h"
#include "core/folder_stamps.h"
#include "core/new_folders.h"
#include "engines/libarchive/la_reader.h"

namespace lareader {
class StreamDecoder;
}

class CVOLaArchive : public CWYArchive {
public:
    explicit CVOLaArchive(lareader::Family family);

    // Adding needs a writable kind of archive, named by its extension, and
    // never goes into a single compressed file.
    int IsSupported(unsigned long flags) override;

protected:
    void _ListThread() override;
    void _ExtThread() override;
    void _AddThread() override;
    void _DelThread() override {}
    void _TestThread() override;
    void _Init() override {}

    // The name of the one item of a single compressed file: the archive's
    // name without its last extension ("notes.txt.xz" => "notes.txt").
    std::string SingleItemName() const;

private:
    // Reports a reader failure.  `atOpen` when nothing could be listed yet.
    // Returns true when the user chose to go on.
    bool ReportResult(lareader::Result r, bool atOpen, const std::string& item);
    // Writes an entry's data, as `read` hands it to its sink, to `target`.
    // `broken` says whether nothing more can be read after a failure.
    using Reading = std::function<lareader::Result(const lareader::DataSink&)>;
    bool ExtractFile(const Reading& read, const std::function<bool()>& broken, unsigned long n,
                     const CWYPath& target, const CWYItem& item);
    // The one item of a single compressed file, decoded by our stream
    // decoder straight into the file, without libarchive's reader.  False
    // when the decoder does not take the file (libarchive's filters do).
    bool ExtractSingle(unsigned long n, const CWYPath& target, const CWYItem& item, bool& goOn);
    // The same for the test; false as above.
    bool TestSingle();
    // The destination folder, made when missing; false (reported) when it cannot be.
    bool OpenDestination(CWYPath& dest);
    // Extracts the n-th queued item, the entry `e` the reader is at.  True: go on.
    bool ExtractEntry(lareader::Reader& reader, const lareader::Entry& e, unsigned long n, const CWYPath& dest);
    // The n-th queued item, the one of a single compressed file, through
    // ExtractSingle; false when our decoder does not take the stream.
    bool ExtractOnlyItem(unsigned long n);
    bool ExtractLink(const lareader::Entry& e, unsigned long n, const CWYPath& target, const CWYPath& dest);
    void Progress(const std::string& name);
    // The name stored for a file added from `path`.
    std::string StoredName(const CWYPath& path);

    // The reader of the running extraction or test, for progress.
    struct ReaderScope {
        ReaderScope(CVOLaArchive& a, lareader::Reader& r);
        ReaderScope(CVOLaArchive& a, lareader::StreamDecoder& d);
        ~ReaderScope() {
            archive.m_reader = nullptr;
            archive.m_decoder = nullptr;
        }
        CVOLaArchive& archive;
    };

    // What identifies the file on disk, to tell that it did not change.
    struct FileStamp {
        bool valid = false;
        std::uint64_t dev = 0, ino = 0, size = 0;
        std::int64_t mtimeNs = 0, ctimeNs = 0;
        bool operator==(const FileStamp&) const = default;
        static FileStamp Of(const std::string& path);
    };

    // What one walk that extracts as it lists (ListAndExtractAll) wrote.
    // The stream's check comes at its end, after the entries: until then
    // nothing written is known good.  New files go to their own names and
    // are removed again when the walk fails; a file that replaces an
    // existing one waits under a temporary name beside it and takes its
    // place only when the walk has ended well.
    struct WalkWrite {
        CWYPath to;      // where it was written
        CWYPath target;  // its name
        std::string entry;
    };
    struct Walk {
        bool active = false;
        CWYPath dest;
        std::vector<WalkWrite> written;
        std::unordered_map<std::string, std::string> tempOf;  // target => temporary name
        CWYNewFolders folders;                 // made by this walk
        std::vector<std::string> folderEntries;
        unsigned long temps = 0;
    };
    // Whether the n-th item may be written at `target`, asked as
    // ManualOverWrite asks; `replacing` when a walk replaces a file later.
    bool MayWrite(const CWYPath& target, unsigned long n, bool& replacing);
    // Where to write it: `target`, or a temporary name beside it.
    CWYPath WriteTarget(const CWYPath& target, bool replacing);
    int CreateTempBeside(const CWYPath& temp, mode_t mode);
    // Notes a file or link made for `item` at `to`.
    void Written(const CWYPath& to, const CWYPath& target, const CWYItem& item);
    // Puts the waiting files in place (`good`) or removes all the walk wrote.
    void EndWalk(bool good);

    lareader::Family m_family;
    Walk m_walk;
    CWYFolderStamps m_folders;  // the folder entries this extraction made
    // The file as a listing walked it whole without a fault; not valid
    // when no such listing was made.
    FileStamp m_walkedClean;
    lareader::Reader* m_reader = nullptr;
    lareader::StreamDecoder* m_decoder = nullptr;
    std::uint64_t m_archiveBytes = 0;
    bool m_single = false;             // a compressed stream holding one file
    std::uint64_t m_totalBytes = 0;
    std::uint64_t m_doneBytes = 0;
};
