// Our rar reading layer: a small handle-based interface (open, read the
// next header, skip or extract the entry, close) that the rar handler drives
// entry by entry.
//
// Underneath, libarchive's RAR and RAR5 readers decode the data.  Beside
// them the layer walks the block headers of every volume itself, which gives
// what libarchive does not tell: packed sizes, stored CRCs, the host system,
// whether more volumes follow, whether the headers are encrypted, and the
// archive comment (a compressed one is decoded by handing its block to the
// decoder as a one-entry archive).  The walk is also the integrity check: every extracted
// entry is counted and its CRC32 compared with the stored one, so data that
// the decoder got wrong or cut short is reported, never passed as good.
//
// Volume sets are read as one stream: when a volume ends and its headers say
// another follows, the layer opens the next name of the set (name.partN.rar
// or name.rar, name.r00, name.r01 ...).  The change-volume callback is told
// of each new volume (RL_VOL_NOTIFY) and asked when one is missing
// (RL_VOL_ASK: non-zero looks again, zero gives up).
//
// Encrypted data cannot be decrypted here: such entries are listed with
// RL_FLAG_ENCRYPTED and their extraction ends with RL_E_PASSWORD; archives
// whose headers are encrypted fail at open with RL_E_PASSWORD.  The caller
// takes those to an outside program.
//
// Links: a header tells an entry that is a symbolic link, a hard link or a
// file copy (RAR 5), with its target as stored.  The layer never makes a
// link: extracting or testing one writes and checks nothing, and the caller
// makes it by its own rules.
//
// The callbacks carry no user value; the caller keeps its own context.
// All calls of one handle belong on one thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace rarlayer {

// Results.
enum : int {
    RL_SUCCESS = 0,
    RL_END_ARCHIVE = 10,
    RL_E_NO_MEMORY = 11,
    RL_E_BAD_DATA = 12,       // CRC mismatch, truncated or undecodable data
    RL_E_BAD_ARCHIVE = 13,
    RL_E_UNKNOWN_FORMAT = 14,
    RL_E_OPEN = 15,           // cannot open the archive or a volume of it
    RL_E_CREATE = 16,
    RL_E_CLOSE = 17,
    RL_E_READ = 18,
    RL_E_WRITE = 19,
    RL_E_UNSUPPORTED = 21,    // a variant the decoder cannot read (not damage)
    RL_E_PASSWORD = 22,       // encrypted: cannot be read without decryption
};

// Open modes.
enum : unsigned { RL_OM_LIST = 0, RL_OM_EXTRACT = 1 };
// Operations of ProcessFile.
enum : int { RL_SKIP = 0, RL_TEST = 1, RL_EXTRACT = 2 };
// Modes of the change-volume callback.
enum : int { RL_VOL_ASK = 0, RL_VOL_NOTIFY = 1 };

constexpr unsigned RL_FLAG_ENCRYPTED = 0x04;
constexpr std::uint32_t RL_ATTR_DIRECTORY = 0x10;
constexpr std::uint32_t RL_ATTR_ARCHIVE = 0x20;

// Link kinds of a header.
enum : unsigned { RL_LINK_NONE = 0, RL_LINK_SYMBOLIC = 1, RL_LINK_HARD = 2, RL_LINK_COPY = 3 };

// Comment states.
enum : unsigned { RL_CMT_NONE = 0, RL_CMT_READ = 1, RL_CMT_TRUNCATED = 2, RL_CMT_UNREADABLE = 3 };

struct RarOpenData {
    std::string arcName;       // any volume of a set
    unsigned openMode = RL_OM_LIST;
    int openResult = RL_SUCCESS;
    char* cmtBuf = nullptr;    // receives the archive comment, NUL-terminated; may be null
    unsigned cmtBufSize = 0;   // including room for the NUL
    unsigned cmtSize = 0;      // bytes stored in cmtBuf, without the NUL
    unsigned cmtState = RL_CMT_NONE;
};

struct RarHeaderData {
    std::string arcName;       // volume holding the start of the entry
    std::string fileName;      // as stored, UTF-8 where the archive says so; '/' or '\' separators
    unsigned flags = 0;        // RL_FLAG_ENCRYPTED
    std::uint64_t packSize = 0;
    std::uint64_t unpSize = 0;
    unsigned hostOS = 0;       // as stored in the header
    std::uint32_t fileCRC = 0; // 0 when the archive keeps no CRC32 for the entry
    std::uint32_t fileTime = 0;// DOS date (high word) and time (low word), local time
    unsigned unpVer = 0;
    unsigned method = 0;
    std::uint32_t fileAttr = 0;// DOS-style: RL_ATTR_DIRECTORY for folders
    unsigned linkKind = RL_LINK_NONE;
    std::string linkTarget;    // symbolic: the target as stored; hard and copy: the entry's name
};

// Volume callback: name of the volume wanted or reached, mode RL_VOL_*.
// Returns non-zero to go on.
using ChangeVolProc = int (*)(const char* volumeName, int mode);
// Data callback: each block of unpacked data of an extracted entry.
// Returns zero to stop.
using ProcessDataProc = int (*)(const unsigned char* data, std::size_t size);

struct RarArchive;

// Null on failure, with data.openResult telling why.
RarArchive* OpenArchive(RarOpenData& data);
int CloseArchive(RarArchive* arc);
// RL_SUCCESS with the next entry's header, RL_END_ARCHIVE, or an error.
int ReadHeader(RarArchive* arc, RarHeaderData& header);
// Skips the current entry, tests it (decodes it and checks its length and
// CRC, writing nothing) or extracts it to destName (a file path; for a
// folder entry the folder is made).
int ProcessFile(RarArchive* arc, int operation, const char* destName);
void SetPassword(RarArchive* arc, const char* password);
// False when a volume's headers or data run past its end: the archive is
// damaged, whatever a decoder makes of it.
bool HeadersIntact(const RarArchive* arc);
void SetChangeVolProc(RarArchive* arc, ChangeVolProc proc);
void SetProcessDataProc(RarArchive* arc, ProcessDataProc proc);

// Volume naming (exposed for tests): the first volume of the set `path`
// belongs to, and the volume after `path`.
//   "a.part3.rar" => "a.part1.rar", next "a.part4.rar"; "a.part09.rar" => next "a.part10.rar"
//   "a.r01" => "a.rar", next "a.r02";  "a.rar" => next "a.r00";  "a.r99" => next "a.s00"
std::string FirstVolumeName(const std::string& path);
std::string NextVolumeName(const std::string& path);

}  // namespace rarlayer
