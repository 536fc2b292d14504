// Shared inside the zip writer only: the option set, the records of an
// existing archive, the entry records of the archive being written, and the
// building blocks the run is made of.
#pragma once
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "engines/zipwriter/zip_writer.h"
#include "engines/unzip/zip_aes.h"

namespace zipw {

constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kLocator64Sig = 0x07064b50;
constexpr std::uint32_t kDescriptorSig = 0x08074b50;

struct Options {
    std::string archive;
    std::string comment;
    bool setComment = false;
    bool clearComment = false;
    bool deleteMode = false;
    std::string password;
    bool freshen = false;
    bool update = false;
    std::vector<std::string> files;
    int opt21 = 0, opt22 = 0, opt23 = 0, opt26 = 0, opt28 = 0, opt29 = 0;
    int overwrite = 10;
    bool recurse = false;
    int attributeMask = 0;
    std::string baseFolder;
    int pathMode = 0;
    int level = 2;
    std::string tempFolder;
    bool spanning = false;
    std::uint64_t spanSize = 0;
    int encryption = 0;  // with a password: 0 traditional, 1 AES-256
    ZipNameDecoder nameDecoder = nullptr;  // legacy names of entries to delete
};

struct Limits {
    std::uint64_t size = 0xFFFFFFFFull;  // a field needs zip64 when >= this
    std::uint32_t count = 0xFFFF;
};
const Limits& CurrentLimits();

// Little-endian byte appenders and readers.
void Put16(std::string& s, std::uint32_t v);
void Put32(std::string& s, std::uint32_t v);
void Put64(std::string& s, std::uint64_t v);
inline std::uint32_t Get16(const unsigned char* p) { return p[0] | (p[1] << 8); }
inline std::uint32_t Get32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}
inline std::uint64_t Get64(const unsigned char* p) {
    return Get32(p) | (std::uint64_t(Get32(p + 4)) << 32);
}

// One entry as it goes into the central directory.
struct CentralEntry {
    std::uint16_t madeBy = 0, needed = 20, flags = 0, method = 0, time = 0, date = 0;
    std::uint32_t crc = 0;
    std::uint64_t csize = 0, usize = 0;
    std::uint16_t internalAttr = 0;
    std::uint32_t externalAttr = 0;
    std::uint64_t offset = 0;      // of the local header, from the start of the file (or disk)
    std::uint32_t disk = 0;        // disk of the local header (spanned archives)
    std::string name;
    std::string extra;             // without a zip64 block; one is added when needed
    std::string comment;
};
// The central record bytes, with a zip64 block for the fields that need it.
std::string BuildCentralRecord(const CentralEntry& e);
// End records (zip64 end + locator when needed) after a central directory.
std::string BuildEndRecords(std::uint64_t count, std::uint64_t cdOffset, std::uint64_t cdSize,
                            const std::string& comment, std::uint32_t disk = 0,
                            std::uint32_t cdDisk = 0, std::uint64_t countOnDisk = ~0ull);

// An entry of the archive being changed.
struct OldEntry {
    CentralEntry cd;               // extra without its zip64 block; offset absolute
    std::uint64_t span = 0;        // bytes from the local header to the end of its data
    bool hasUnixTime = false;
    std::int64_t unixTime = 0;     // extended timestamp, when stored
};

struct OldArchive {
    int fd = -1;
    std::uint64_t fileSize = 0;
    std::uint64_t prefix = 0;      // bytes in front of the zip data (a self-extractor)
    std::vector<OldEntry> entries;
    std::string comment;
};
// Reads the central directory; 0 on success or a fatal code (2, 4).
int ReadArchive(int fd, OldArchive& out);
// Extended timestamp of an extra field, when it has one.
bool FindUnixTime(const std::string& extra, std::int64_t& t);
// Removes zip64 blocks from an extra field.
std::string StripZip64(const std::string& extra);

// DOS date/time (local time) of a UTC second count, and back.
void ToDosTime(std::int64_t t, std::uint16_t& time, std::uint16_t& date);
std::int64_t FromDosTime(std::uint16_t time, std::uint16_t date);
// "%2u %s %u %2u:%02u" (day, English month, year, hour, minute).
std::string DateText(std::uint16_t time, std::uint16_t date);

// Traditional zip encryption.
class ZipCrypto {
public:
    explicit ZipCrypto(const std::string& password);
    // The 12-byte header: 11 random bytes and the check byte.
    void Header(unsigned char check, unsigned char out[12]);
    void Encrypt(unsigned char* data, std::size_t n);

private:
    void Update(unsigned char c);
    unsigned char Stream() const;
    std::uint32_t k0_, k1_, k2_;
};

// AES-256 encryption of one entry (zip_writer_aes.cpp): a random salt and
// the password verifier in front of the data, the authentication code after.
constexpr std::size_t kAesOverhead = 16 + 2 + 10;
// Files smaller than this get AE-2 entries, which store no CRC: a CRC of a
// tiny file would tell too much about it.
constexpr std::uint64_t kAesNoCrcBelow = 20;
class AesEncryptor {
public:
    explicit AesEncryptor(const std::string& password);
    const std::string& Header() const { return header_; }  // salt and verifier
    void Encrypt(unsigned char* data, std::size_t n);       // encrypts, then authenticates
    std::string Code();                                     // the code written after the data

private:
    wyunzip::ZipAes aes_;
    std::string header_;
};
// The 0x9901 extra field of an AES-256 entry whose data use `method`.
std::string AesExtra(std::uint16_t method, bool ae2);
// Encrypts a whole entry's data in place, header and code included.
void EncryptWholeAes(const std::string& password, std::vector<unsigned char>& data);

// Writes everything or fails (errno kept).
bool WriteAll(int fd, const void* data, std::size_t n);
bool PWriteAll(int fd, const void* data, std::size_t n, std::uint64_t at);
// Copies n bytes from `from` at offset `at` to the current position of `to`.
bool CopyRange(int from, std::uint64_t at, int to, std::uint64_t n);

// Starts the disk writing of a growing file behind its writer and keeps at
// most a window of its written bytes waiting for the disk.
class WritebackPacer {
public:
    void Reset(int fd);
    // Bytes [0, end) of the file have been written.
    void Advance(std::uint64_t end);

private:
    int fd_ = -1;
    std::uint64_t started_ = 0;  // writing started up to here
    std::uint64_t settled_ = 0;  // on the disk up to here
};

// Removable-drive test used for spanning (with the testing override).
bool IsRemovable(const std::string& path);
std::uint64_t SpanDiskBytes(const std::string& archive);
// Lays the finished temporary archive out over removable disks at `archive`;
// sends 25, 20 and 26 itself; 0 or the fatal code (already reported).
int WriteSpanned(const std::string& tmpPath, const std::string& archive, const Options& o, ZipCallback cb);

}  // namespace zipw
