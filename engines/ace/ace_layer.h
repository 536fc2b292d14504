// The ace extraction library: open an archive (or the first volume of a
// set), read its entries one header at a time, skip or extract each, close.
//
// The calls and records keep the shape the ace handler was written
// against: an open record the caller fills, a header record of fixed byte
// offsets the library fills, integer results (0 done, 128 end of the
// archive, the AceResult codes otherwise) and one data callback without a
// user value.  Volumes (.ace, .c00, .c01 ...) are followed on their own
// when the next one lies beside the first; reading a header without
// processing the previous entry steps over that entry.  Stored, LZ77 and
// blocked entries are decoded (engines/ace/ace_decoder.h), encrypted ones with
// the password given (engines/ace/ace_crypt.h); comments are unpacked.
#pragma once
#include <cstddef>
#include <cstdint>

namespace wyace {

enum AceResult : int {
    kAceOk = 0,
    kAceNoMemory = 1,
    kAceCannotOpen = 3,       // the archive file cannot be opened
    kAceDiskFull = 4,         // writing the output ran out of space
    kAceNoVolume = 5,         // an entry continues in a volume that is not there
    kAceReadError = 6,        // the archive ends early or cannot be read
    kAceWriteError = 7,       // the output cannot be created or written
    kAceNotArchive = 9,       // no archive header
    kAceEnd = 128,            // no more entries
    kAceNoEntry = 129,        // process called without a current entry
    kAceBadMode = 130,        // an operation the open mode does not allow
    kAceBadOperation = 131,   // an unknown operation
    kAceBadHeader = 132,      // a header's check value or layout is wrong
    kAceDataCrc = 133,        // the extracted bytes do not match the stored CRC
    kAceUnsupported = 134,    // a compression method this library cannot decode
    kAceEncrypted = 135,      // encrypted data and no password given
    kAceBadPassword = 136,    // encrypted data that the password does not open
    kAceCancelled = 255,      // the data callback asked to stop
};

enum : unsigned { kAceModeList = 0, kAceModeExtract = 1 };
// Operations of AceProcessFile.  kAceTest decodes and checks the entry
// without writing it (extract mode only).  In a solid archive a skipped
// entry is decoded too when the archive is open for extraction, since the
// entries after it go on from its data.
enum : int { kAceSkip = 0, kAceTest = 1, kAceExtract = 2 };

// Flag bit of the header record: the entry is encrypted.
constexpr std::uint32_t kAceHeaderEncrypted = 0x4000;
// Attribute bit of the header record: the entry is a folder.
constexpr std::uint32_t kAceAttrFolder = 0x10;

// Called with the size of each block of extracted bytes; 0 stops.
using AceDataCallback = int (*)(unsigned size);

struct AceOpenRecord {
    const char* archiveName = nullptr;
    unsigned openMode = kAceModeList;
    int openResult = 0;                 // set by AceOpenArchive
    char* commentBuffer = nullptr;      // zero-terminated comment, when given
    unsigned commentBufferSize = 0;
    unsigned commentSize = 0;           // set: bytes of comment placed in the buffer
    void* reserved = nullptr;           // left null
    AceDataCallback dataCallback = nullptr;
};

#pragma pack(push, 1)
struct AceHeaderRecord {
    char archiveName[260];      // 0: the volume the header was read from
    char fileName[260];         // 260: as stored, zero-terminated
    std::uint32_t flags;        // 520: the file block's flags
    std::uint32_t packedSize;   // 524: in this volume
    std::uint32_t unpackedSize; // 528
    std::uint32_t fileCrc;      // 532: the standard CRC-32 of the bytes
    std::uint32_t fileTime;     // 536: MS-DOS date (high half) and time (low half)
    std::uint32_t method;       // 540: compression type, quality << 8, parameter << 16
    std::uint32_t host;         // 544: host system of the archive
    std::uint32_t attributes;   // 548
};
#pragma pack(pop)
static_assert(sizeof(AceHeaderRecord) == 552, "header record layout");

struct AceArchive;
using AceHandle = AceArchive*;

AceHandle AceOpenArchive(AceOpenRecord* record);
void AceCloseArchive(AceHandle handle);
int AceReadHeader(AceHandle handle, AceHeaderRecord* header);
// operation kAceSkip or kAceExtract; destination: the file to write (extract only).
int AceProcessFile(AceHandle handle, int operation, const char* destination);
void AceSetPassword(AceHandle handle, const char* password);
// The comment of the entry last read by AceReadHeader, unpacked, into
// `buffer` (zero-terminated, cut to fit); returns its full length, 0 for none.
unsigned AceGetFileComment(AceHandle handle, char* buffer, unsigned bufferSize);

}  // namespace wyace
