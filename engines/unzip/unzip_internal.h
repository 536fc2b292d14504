// Shared state and helpers of the unzip engine's modules.
//
//   unzip.cpp     options, the run and locating the end record
//   extract.cpp   the central-directory walk and the per-entry work
//   file_io.cpp   the archive file (buffered, disks) and output files
//   decrypt.cpp   traditional zip decryption
//   msdos.cpp     attributes, times, volume labels
//   utility.cpp   messages, error exits, names, pattern matching
//   inflate.cpp, unshrink.cpp, explode.cpp   the decompressors
//   methods.cpp   which methods this copy reads, and the dispatch to them
//   inflate64.cpp, bunzip2.cpp, unlzma.cpp, unxz.cpp, unzstd.cpp, unppmd.cpp
//                 the methods only the core library's copy carries
//   aes.cpp       AES decryption and authentication
//   pool.cpp      entries extracted on worker threads (the core library's
//                 copy; the stub's copy has pool_serial.cpp and works alone)
//
// Header layouts are read with the little-endian helpers below from byte
// buffers, never by overlaying structs.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engines/unzip/split_set.h"
#include "engines/unzip/unzip.h"
#include "engines/unzip/zip_aes.h"

namespace wyunzip {

// Fatal codes.
enum : int {
    kFatalNoEnd = 2, kFatalBadDir = 3, kFatalNoMemory = 4, kFatalNotFound = 9, kFatalOpen = 10,
    kFatalNothing = 11, kFatalWrite = 50, kFatalEof = 51, kFatalAbort = 255,
};
// Warning codes.
enum : int {
    kWarnImplodeCorrupt = 1, kWarnImplodeShort = 2, kWarnInflateMemory = 4, kWarnCreate = 9,
    kWarnMethod = 11, kWarnNoPassword = 12, kWarnLocalHeader = 13, kWarnPassword = 14,
    kWarnCrc = 15, kWarnInflate = 21, kWarnVersion = 24, kWarnTestAfterFatal = 26,
    kWarnCommentShort = 100,
};

constexpr std::size_t kWindow = 32768;  // progress step and copy block

// ---- little-endian readers over checked buffers ----
inline std::uint16_t Get16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t Get32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t Get64(const unsigned char* p) {
    return static_cast<std::uint64_t>(Get32(p)) | (static_cast<std::uint64_t>(Get32(p + 4)) << 32);
}

// ---- options (one global set) ----
struct Options {
    std::string archive;
    std::string password;
    bool hasPassword = false;
    int overwrite = UZ_OVERWRITE_ASK;
    int attributeMask = 32;
    bool useFolders = false;
    std::string destination;  // empty or ends in '/'
    std::vector<std::string> include;
    bool listOnly = false;
    bool testOnly = false;
    UNZIPNAMEDECODER nameDecoder = nullptr;
    unsigned threads = 1;  // 0: as many as pay off (pool.cpp), else at most this many workers
};
extern Options g_options;
extern UNZIPCALLBACK g_callback;
extern void* g_parentWindow;
extern int g_lastError;

// ---- one entry of the central directory ----
struct Entry {
    std::string name;          // UTF-8, '\' separators
    std::uint64_t localOffset = 0;
    std::uint32_t disk = 0;
    std::uint64_t packedSize = 0;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    std::uint32_t externalAttributes = 0;
    std::uint8_t attributes = 0;  // low byte of the external attributes | 0x20
    std::uint8_t hostSystem = 0;  // high byte of "version made by"
    std::uint8_t madeBy = 0;      // low byte of "version made by"
    std::uint8_t needed = 0;      // low byte of "version needed"
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0;
    std::int64_t unixTime = -1;   // from the extended timestamp field, -1 when none
    bool encrypted = false;
    bool descriptor = false;
    bool text = false;
    bool volumeLabel = false;
    bool folder = false;          // folder by its name or attributes
    bool symlink = false;         // a Unix symbolic link (host 3, S_IFLNK)
    // AES (method 99 and its 0x9901 extra field, taken apart by ResolveAes):
    // key strength 1, 2 or 3 (128, 192, 256 bits), 0 for no AES; vendor
    // version 2 stores no CRC.  `method` then holds the real method.
    std::uint8_t aesStrength = 0;
    std::uint8_t aesVersion = 0;
    bool sizes32 = true;          // both sizes from the 32-bit fields (no zip64 value)
    // Where the next local header or the central directory begins on the
    // entry's disk (0 unknown): what the entry's data may take at most.
    std::uint64_t nextHeader = 0;
};

// ---- the archive file: buffered reading, disks ----
class ArchiveFile {
public:
    ~ArchiveFile() { Close(); }
    // 0 ok, kFatalNotFound, kFatalOpen.
    int Open(const std::string& name);
    void Close();
    bool IsOpen() const { return m_file.IsOpen(); }
    std::uint64_t Size() const { return m_file.Size(); }
    std::uint64_t Tell() const { return m_pos; }
    // The pieces of a byte-split archive (name.zip.001, ...) joined.
    const JoinedFile& Pieces() const { return m_file; }
    // Positions the next read.  Past the end of a disk of a multi-disk set
    // the engine asks for the next disk; in a single-disk archive it is false.
    bool Seek(std::uint64_t pos);
    // Up to n bytes; fewer only at the end of the archive.  In a multi-disk
    // set a read that runs past the end of a disk continues on the next one.
    std::size_t Read(void* buffer, std::size_t n);
    bool ReadExact(void* buffer, std::size_t n) { return Read(buffer, n) == n; }
    bool Skip(std::uint64_t n) { return Seek(m_pos + n); }
    // Unbuffered read at an absolute position (end-record search).
    std::size_t ReadAt(std::uint64_t pos, void* buffer, std::size_t n) const;

private:
    bool Fill();
    bool NextDisk();  // at the end of a disk of a set: the next one
    JoinedFile m_file;
    std::uint64_t m_pos = 0;        // logical position of the next byte
    std::uint64_t m_bufStart = 0;   // file position of m_buf[0]
    std::size_t m_bufLen = 0;
    std::vector<unsigned char> m_buf;
};

class EntryPool;

// ---- run state ----
struct RunState {
    int processed = 0;
    std::uint64_t selected = 0;
    std::uint64_t current = 0;          // 0-based index of the entry being worked on
    std::uint64_t totalPacked = 0;
    std::uint64_t packedRead = 0;
    std::int64_t correction = 0;        // bytes in front of the archive
    bool multiDisk = false;
    bool splitSet = false;              // the disks are files side by side (split_set.h)
    std::uint32_t currentDisk = 0;
    std::uint32_t lastDisk = 0;
    bool fatalRecorded = false;
    // End of the central directory.
    std::uint64_t entries = 0;
    std::uint64_t dirSize = 0;
    std::uint64_t dirOffset = 0;
    std::uint32_t dirDisk = 0;
    bool zip64 = false;
    ArchiveFile archive;
    std::string archiveName;            // as used in messages
    std::string partialOutput;          // output file being written, deleted on a stop
    std::string message;                // reused for the listing messages
    std::vector<std::pair<std::string, std::string>> links;  // (link path, entry name)
    // Folders made or checked by MakeFolders: the destination, and the
    // folders below it known to be real folders (the run never turns a
    // folder into anything else).
    bool destinationMade = false;
    std::unordered_set<std::string> folders;
    std::mutex foldersLock;             // the two above, when workers make files
    std::uint64_t serial = 0;           // tells this run from the ones before
    // Entries handed to workers (null when the run works alone), and
    // whether the pool is sending their messages right now.
    EntryPool* pool = nullptr;
    bool reporting = false;
};
extern RunState* g_run;

// Thrown for the fatal codes that end the run at once (4, 50, 255); caught by UnzipRun.
struct RunStop {
    int code;
};

// ---- utility.cpp ----
// Sends a message; returns the answer.  255 to anything but 22 becomes fatal 255.
int Send(int type, const std::string& fields);
// Sends message 22 and records the code; 4, 50 and 255 throw RunStop.
void Fatal(int code, const std::string& text = std::string());
// Sends message 23 about an entry; the answer is not needed (255 stops).
void Warning(int code, const std::string& entry);
// The date text of message 24: "%2u %s %u %2u:%02u".
std::string OverwriteDate(int year, int month, int day, int hour, int minute);
// Entry name bytes to UTF-8 with '\' separators (see unzip.h).
std::string DecodeName(std::string_view raw, std::uint16_t flags, std::string_view extra);
// The same into `name` (which keeps its buffer).
void DecodeNameInto(std::string_view raw, std::uint16_t flags, std::string_view extra, std::string& name);
bool IsValidUtf8(std::string_view s);
std::string Cp437ToUtf8(std::string_view s);
// Bytes that are not UTF-8: through the run's name decoder, else code page 437.
std::string LegacyToUtf8(std::string_view s);
// Include matching: PrepareInclude once per run, then `name` against every
// include item (empty list: all).
void PrepareInclude();
bool Selected(const std::string& name, bool lastComponentRule);
// One pattern against one text: ? * [sets]; case ignored.
bool WildMatch(std::string_view pattern, std::string_view text);
// Prepares an include item: '/' => '\', "*.*" => "*", "*." => "*" for names without '.'.
struct Pattern {
    std::string text;
    bool noDot = false;   // only names without '.'
    bool hasFolder = false;
};
Pattern MakePattern(std::string item);
// Terminal prompts used only when no callback is installed.
int ConsoleOverwrite(const std::string& path);
int ConsoleDisk(int disk);

// ---- extract.cpp ----
// Steps 3 to 6 of a run, after the end record is located.
void ProcessArchive();
// The output path of an entry ("" = nothing to write).  Never leaves the destination.
std::string OutputPath(const std::string& name, bool useFolders, const std::string& destination,
                       bool& isFolder);

// ---- unzip.cpp ----
// Locates the end record (steps 1, 2 and 4-7 of locating); false when the run must end.
bool LocateEnd();
// Asks for a disk (1-based; 0 the last one) until the archive opens.
void AskDisk(std::uint32_t disk);

// ---- file_io.cpp: output files ----
class OutputFile {
public:
    ~OutputFile();
    // Creates `path` below `root` (no component below root may be a link)
    // for `entry`, whose time and permissions (those of `mask`, see
    // SetAttributes) the file gets when it is closed.  0 on success, else
    // errno.  Something already at `path` is replaced only with `replace`
    // (else EEXIST).
    int Create(const std::string& root, const std::string& path, const Entry& entry, int mask,
               bool replace = true);
    // A worker's file: a write that fails deletes it and sets Failed()
    // instead of ending the run (the run is the calling thread's).
    void SetQuiet() { m_quiet = true; }
    bool Failed() const { return m_failed; }
    void Write(const unsigned char* data, std::size_t n);  // fatal 50 on failure
    // Flushes, sets the time and permissions; fatal 50 on failure.
    void Close();
    void Discard();                                        // closes and deletes
    bool IsOpen() const { return m_fd >= 0; }

private:
    void Flush();
    void WriteOut(const unsigned char* data, std::size_t size);
    int m_fd = -1;
    std::string m_path;
    std::vector<unsigned char> m_buf;
    std::size_t m_bufLimit = 0;
    struct timespec m_times[2] = {};
    mode_t m_mode = 0;       // permissions to set on closing
    bool m_setMode = false;  // (not given when the file was created)
    bool m_quiet = false;
    bool m_failed = false;
};
// Creates every missing folder of `path` below `root` (no links followed below root).
bool MakeFolders(const std::string& root, const std::string& path, bool includeLast);

// ---- msdos.cpp ----
// The time an output file gets: the extended timestamp, else the DOS time
// read as local time.
time_t EntryFileTime(const Entry& entry);
// The permissions of an output file whose present ones are `current`, with
// the attributes of `mask` (read-only 1, ...; 0 none): a Unix mode stored by
// a Unix host (less the umask; always readable by its owner, writable too
// unless mask holds read-only), else the present ones less the write bits
// when the entry is read-only.  False when they stay as they are.
bool EntryFileMode(const Entry& entry, int mask, mode_t current, mode_t& mode);
// The process umask, read without changing it.
mode_t CurrentUmask();

std::int64_t DosToUnix(std::uint16_t dosDate, std::uint16_t dosTime);
// The label of the file system that holds `path`; empty when unknown.
std::string VolumeLabel(const std::string& path);

// ---- methods.cpp ----
// CRC-32 (zip polynomial, reflected 0xEDB88320), continuing from `crc`.
std::uint32_t CrcUpdate(std::uint32_t crc, const unsigned char* data, std::size_t n);

// ---- decrypt.cpp ----
// Decrypts an entry's packed bytes in place as they are read.
class Decryptor {
public:
    virtual ~Decryptor() = default;
    virtual void Decrypt(unsigned char* data, std::size_t n) = 0;
};
class ZipCrypto : public Decryptor {
public:
    void Init(std::string_view password);
    // Decrypts in place.
    void Decrypt(unsigned char* data, std::size_t n) override;

private:
    void Update(unsigned char plain);
    unsigned char Stream() const;
    std::uint32_t m_key[3] = {0, 0, 0};
};

// ---- decompressors ----
// Reads an entry's packed data: bounded by its packed size, decrypting.
// From the archive (each byte pulled counts in the run's progress unless
// `countInRun` is false), or from packed bytes read ahead into memory.
class EntryInput {
public:
    EntryInput(ArchiveFile& file, std::uint64_t packed, Decryptor* crypto, bool countInRun = true)
        : m_file(&file), m_remaining(packed), m_crypto(crypto), m_count(countInRun) {}
    EntryInput(const unsigned char* data, std::size_t n)
        : m_memory(data), m_remaining(n), m_count(false) {}
    // Up to n bytes; 0 at the end of the packed data.
    std::size_t Read(unsigned char* buffer, std::size_t n);
    int ReadByte() {
        if (m_pos == m_len && !Refill()) return -1;
        return m_buf[m_pos++];
    }
    std::uint64_t Remaining() const { return m_remaining + (m_len - m_pos); }
    std::uint64_t NotPulled() const { return m_remaining; }  // not yet read from the archive
    std::uint64_t Pulled() const { return m_pulled; }
    bool Failed() const { return m_failed; }  // the archive ended early

private:
    bool Refill();
    ArchiveFile* m_file = nullptr;
    const unsigned char* m_memory = nullptr;
    std::uint64_t m_remaining;
    Decryptor* m_crypto = nullptr;
    bool m_count;
    bool m_failed = false;
    std::uint64_t m_pulled = 0;
    unsigned char m_buf[16384];
    std::size_t m_pos = 0, m_len = 0;
};

// Receives an entry's output: CRC, size limit, progress, the file or a buffer.
class EntryOutput {
public:
    virtual ~EntryOutput() = default;
    // False when more than the stated size arrives (only the stated size is kept).
    bool Write(const unsigned char* data, std::size_t n);
    std::uint64_t Written() const { return m_written; }
    std::uint32_t Crc() const { return m_crc; }
    bool Overflow() const { return m_overflow; }
    std::uint64_t Expected() const { return m_expected; }
    // Lets the expected size grow by 4 GiB steps, up to `limit`, when more
    // data arrives than stated (sizes cut to 32 bits by the writing tool).
    void AllowWrappedSize(std::uint64_t limit) { m_growLimit = limit; }

protected:
    explicit EntryOutput(std::uint64_t expected) : m_expected(expected) {}
    virtual void Put(const unsigned char* data, std::size_t n) = 0;
    virtual void Progress() {}
    std::uint64_t m_expected;
    std::uint64_t m_written = 0;
    std::uint64_t m_nextProgress = kWindow;
    std::uint32_t m_crc = 0;
    bool m_overflow = false;
    std::uint64_t m_growLimit = 0;
};

// Each returns 0, or the warning code that describes the failure.
int Inflate(EntryInput& in, EntryOutput& out);
int Unshrink(EntryInput& in, EntryOutput& out);
int Explode(EntryInput& in, EntryOutput& out, std::uint16_t flags, std::uint64_t packedSize);
int Inflate64(EntryInput& in, EntryOutput& out);
int Bunzip2(EntryInput& in, EntryOutput& out);
int UnLzma(EntryInput& in, EntryOutput& out, const Entry& e);
int UnXz(EntryInput& in, EntryOutput& out);
int UnZstd(EntryInput& in, EntryOutput& out, const Entry& e);
int UnPpmd(EntryInput& in, EntryOutput& out);

// The largest dictionary or window a decoder may allocate.  It is also never
// larger than the entry's stated size needs, so a hostile header cannot
// make a small entry take much memory.
constexpr std::uint64_t kMaxDictionary = 1536ull << 20;

// ---- methods.cpp ----
// Whether this copy of the engine reads the method (after ResolveAes).
bool MethodKnown(std::uint16_t method);
// Whether the entry's "version needed to extract" asks for nothing beyond
// what its method, its encryption and zip64 need.
bool VersionReadable(const Entry& e);
// Method 99: takes the real method and the key strength from the 0x9901
// extra field.  False when the entry is AES-encrypted in a way we cannot
// read (no or a damaged extra field, an unknown strength).
bool ResolveAes(Entry& e, std::string_view extra);
// Decodes the entry's packed data into `out`: 0, or a warning code.
int Decode(const Entry& e, EntryInput& in, EntryOutput& out);

// ---- aes.cpp ----
// An AES-encrypted entry's data as the engine reads them (zip_aes.h).
class AesDecryptor : public Decryptor {
public:
    static std::size_t SaltLength(int strength) { return ZipAes::SaltLength(strength); }
    static constexpr std::size_t kVerifierLength = ZipAes::kVerifierLength;
    static constexpr std::size_t kCodeLength = ZipAes::kCodeLength;  // after the data
    // Derives the keys; false when the password verifier does not match.
    bool Init(std::string_view password, int strength, const unsigned char* salt,
              const unsigned char* verifier);
    // Authenticates, then decrypts, in place.
    void Decrypt(unsigned char* data, std::size_t n) override;
    // Whether the code stored after the data matches every byte decrypted.
    bool Authentic(const unsigned char* code);

private:
    ZipAes m_aes;
};

// ---- extract.cpp, shared with pool.cpp ----
// Messages 14 to 17 for an entry: `shown` is its output path (its name when
// testing), `done` of `expected` bytes written, `index` 0-based; the run's
// packed bytes read so far are `packedRead`.
void SendEntryProgress(const std::string& shown, std::uint64_t expected, std::uint64_t done, bool finished,
                       std::uint64_t index, std::uint64_t packedRead);
// Counts a skipped or finished entry in the run's progress (in order: after
// the entries still with the workers).
void CountEntry(std::uint64_t packed, int processed);

// ---- pool.cpp: entries extracted on worker threads ----
// The calling thread walks the directory, reads each local header, makes
// the output path, asks the overwrite question and hands plain entries (not
// encrypted, not links) to the pool; workers read their packed data through
// their own descriptor of the archive (small entries come with their data
// read ahead), decode and write the files.  Every message is still sent by
// the calling thread and in entry order: the pool reports an entry (its
// progress, its warning, its result) only after every entry before it, and
// before the calling thread sends anything about a later entry (Send drains
// the pool first).  A stop (255, a fatal error) deletes what the workers
// wrote for entries not yet reported; a worker never replaces a file that
// was there before its entry's turn to be reported.
struct PoolJob {
    std::uint64_t index = 0;          // 0-based, in the run's order
    Entry entry;                      // sizes as planned for the data
    std::string path;                 // output path
    std::uint64_t dataStart = 0;      // archive position of the packed data
    std::uint64_t growLimit = 0;      // EntryOutput::AllowWrappedSize
    bool readAhead = false;           // the packed data are in `data`
    std::vector<unsigned char> data;
};

class EntryPool {
public:
    virtual ~EntryPool() = default;
    // Entries handed over or counted and not yet reported.
    virtual bool Pending() const = 0;
    // Whether `path` is the output of an entry not yet reported, or lies
    // below one, or one lies below it.
    virtual bool Conflicts(const std::string& path) const = 0;
    virtual void Submit(PoolJob job) = 0;
    // A skipped entry's counts, applied in order.
    virtual void Count(std::uint64_t packed, int processed) = 0;
    // Reports every entry handed over, in order.
    virtual void Drain() = 0;
    // Whether a worker found a file already at its path.  Replacing waits
    // for each entry's turn, where the workers only add hand-overs: the
    // rest of such a run (extracting over an earlier extraction) works
    // alone, as fast as before the pool.
    virtual bool MetExisting() const = 0;
};
// The largest entry whose packed data are read ahead by the calling thread.
constexpr std::uint64_t kReadAhead = 65536;
// A pool for `entries` entries of `bytes` bytes in all, or null when
// working alone is as fast (few entries, one core, the stub's copy).
// `threads` as in Options.
std::unique_ptr<EntryPool> MakeEntryPool(unsigned threads, std::uint64_t entries, std::uint64_t bytes);

}  // namespace wyunzip
