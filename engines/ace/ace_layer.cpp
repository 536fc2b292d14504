// The ace extraction library: archive walking, volume changes, and writing
// extracted entries.
#include "engines/ace/ace_layer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/item.h"
#include "engines/ace/ace_blocks.h"
#include "engines/ace/ace_crypt.h"
#include "engines/ace/ace_decoder.h"
#include "platform/file_util.h"

namespace wyace {

namespace {

// A self-extractor stub in front of the archive header is looked for this far.
constexpr std::uint64_t kStubSearch = 1024 * 1024;
// Volume names run out after .z99.
constexpr unsigned kMaxVolumes = 1 + 24 * 100;

void CopyName(char (&dst)[260], const std::string& src) {
    std::size_t n = std::min<std::size_t>(src.size(), sizeof dst - 1);
    std::memcpy(dst, src.data(), n);
    dst[n] = 0;
}

}  // namespace

struct AceArchive {
    std::string first;
    unsigned openMode = kAceModeList;
    AceDataCallback callback = nullptr;
    std::string password;  // for encrypted entries; empty: none given

    int fd = -1;
    std::uint64_t fileSize = 0;
    unsigned volume = 0;
    std::string volumeName;
    MainHeader main;
    std::uint64_t pos = 0;  // next block of the current volume

    bool haveEntry = false;
    bool processed = false;
    FileHeader entry;
    std::uint64_t pieceAt = 0;    // next unread packed byte of the current piece
    std::uint64_t pieceLeft = 0;  // packed bytes of the current piece not read yet

    AceDecoder decoder;

    ~AceArchive() {
        if (fd >= 0) ::close(fd);
    }

    // Opens volume `index` and reads its archive header.  `expectNumber`:
    // the volume must say it is that volume of the set.
    int OpenVolume(unsigned index, bool expectNumber) {
        std::string name = VolumeName(first, index);
        std::uint64_t size = 0;
        int nfd = WY_OpenForReading(name, &size);
        if (nfd < 0) return index == 0 ? kAceCannotOpen : kAceNoVolume;
        std::uint64_t at = 0;
        RawBlock b;
        MainHeader m;
        bool found = index == 0 ? FindMainHeader(nfd, size, kStubSearch, at)
                                : (ReadBlock(nfd, 0, size, b) == BlockStatus::Ok && ParseMainHeader(b, m));
        if (!found) {
            ::close(nfd);
            return index == 0 ? kAceNotArchive : kAceNoVolume;
        }
        if (index == 0 && (ReadBlock(nfd, at, size, b) != BlockStatus::Ok || !ParseMainHeader(b, m))) {
            ::close(nfd);
            return kAceNotArchive;
        }
        if (expectNumber && m.volume != static_cast<std::uint8_t>(main.volume + 1)) {
            ::close(nfd);
            return kAceNoVolume;
        }
        if (fd >= 0) ::close(fd);
        fd = nfd;
        fileSize = size;
        volume = index;
        volumeName = name;
        main = m;
        pos = b.dataOffset;
        return kAceOk;
    }

    // The next piece of an entry that continues in the next volume.
    int NextPiece() {
        if (volume + 1 >= kMaxVolumes) return kAceNoVolume;
        int r = OpenVolume(volume + 1, true);
        if (r != kAceOk) return r;
        RawBlock b;
        BlockStatus st = ReadBlock(fd, pos, fileSize, b);
        if (st == BlockStatus::Truncated || st == BlockStatus::IoError || st == BlockStatus::End) return kAceReadError;
        FileHeader next;
        if (st != BlockStatus::Ok || !ParseFileHeader(b, next) || !(next.flags & kFileFromPrevious) ||
            next.name != entry.name)
            return kAceBadHeader;
        // The last piece carries the CRC of the whole entry.
        entry.flags = static_cast<std::uint16_t>((entry.flags & ~kFileToNext) | (next.flags & kFileToNext));
        entry.crc = next.crc;
        pieceAt = b.dataOffset;
        pieceLeft = b.dataSize;
        pos = b.dataOffset + b.dataSize;
        return kAceOk;
    }

    // Steps over what is left of the current entry, volumes included.
    int SkipRest() {
        pieceLeft = 0;
        while (entry.flags & kFileToNext) {
            int r = NextPiece();
            if (r != kAceOk) return r;
            pieceLeft = 0;
        }
        return kAceOk;
    }
};

namespace {

// Packed bytes of the current entry, across volumes.
class EntrySource : public PackedSource {
public:
    explicit EntrySource(AceArchive& a) : m_a(a) {}
    int error = kAceOk;

    bool Read(std::uint8_t* buf, std::size_t want, std::size_t& got) override {
        got = 0;
        while (m_a.pieceLeft == 0) {
            if (!(m_a.entry.flags & kFileToNext)) return true;
            int r = m_a.NextPiece();
            if (r != kAceOk) {
                error = r;
                return false;
            }
        }
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(want, m_a.pieceLeft));
        if (m_a.pieceAt >= m_a.fileSize || m_a.fileSize - m_a.pieceAt < n ||
            !WY_PReadAll(m_a.fd, buf, n, m_a.pieceAt)) {
            error = kAceReadError;  // the volume ends inside the entry's data
            return false;
        }
        m_a.pieceAt += n;
        m_a.pieceLeft -= n;
        got = n;
        return true;
    }

private:
    AceArchive& m_a;
};

// Writes to the destination file and reports each block to the callback.
class FileSink : public ByteSink {
public:
    FileSink(int fd, AceDataCallback cb) : m_fd(fd), m_cb(cb) {}
    int error = kAceOk;

    bool Put(const std::uint8_t* data, std::size_t n) override {
        if (!WY_WriteAll(m_fd, data, n)) {
            error = errno == ENOSPC ? kAceDiskFull : kAceWriteError;
            return false;
        }
        if (m_cb && m_cb(static_cast<unsigned>(n)) == 0) {
            error = kAceCancelled;
            return false;
        }
        return true;
    }

private:
    int m_fd;
    AceDataCallback m_cb;
};

// Drops the bytes (a test, or an entry of a solid archive passed over);
// reports each block to the callback when there is one.
class NullSink : public ByteSink {
public:
    explicit NullSink(AceDataCallback cb) : m_cb(cb) {}
    int error = kAceOk;

    bool Put(const std::uint8_t*, std::size_t n) override {
        if (m_cb && m_cb(static_cast<unsigned>(n)) == 0) {
            error = kAceCancelled;
            return false;
        }
        return true;
    }

private:
    AceDataCallback m_cb;
};

// Decodes the current entry into `sink` and checks its CRC; the result as
// an AceResult.  `sinkError` is the sink's reason when it refused a block.
// Whatever happens, the archive is left at the next block (unless the
// archive itself cannot be read on).
int DecodeEntry(AceArchive& a, ByteSink& sink, const int& sinkError) {
    const FileHeader& e = a.entry;
    if (!AceDecoder::Supports(e.method)) {
        int r = a.SkipRest();
        return r != kAceOk ? r : kAceUnsupported;
    }
    const bool encrypted = (e.flags & kFilePassword) != 0;
    if (encrypted && a.password.empty()) {
        int r = a.SkipRest();
        return r != kAceOk ? r : kAceEncrypted;
    }
    EntrySource raw(a);
    std::unique_ptr<DecryptingSource> decrypted;
    PackedSource* in = &raw;
    if (encrypted) {
        decrypted = std::make_unique<DecryptingSource>(raw, a.password);
        in = decrypted.get();
    }
    std::uint32_t crc = 0;
    DecodeStatus ds = a.decoder.Decode(e.method, e.parameter, e.size, *in, sink, crc);
    // A wrong password shows as damage: the CRC (or the data before it) decides.
    const int damaged = encrypted ? kAceBadPassword : kAceDataCrc;
    int code = kAceOk;
    switch (ds) {
    case DecodeStatus::Ok: code = crc == e.crc ? kAceOk : damaged; break;
    // Encrypted data is padded to whole cipher blocks.
    case DecodeStatus::Overlong: code = encrypted && crc == e.crc ? kAceOk : damaged; break;
    case DecodeStatus::Stopped: code = sinkError; break;
    case DecodeStatus::Truncated:
    case DecodeStatus::ReadError:
        if (raw.error != kAceOk) {
            // The archive cannot be read on from here.
            if (raw.error == kAceReadError || raw.error == kAceNoVolume) return raw.error;
            code = raw.error;
        } else {
            // The packed data ends before the entry does: a stored entry
            // lost its end; packed data asked for bits it does not have.
            if (!encrypted && e.method == kMethodStored) return kAceReadError;
            code = damaged;
        }
        break;
    case DecodeStatus::Corrupt: code = damaged; break;
    default: code = kAceUnsupported; break;
    }
    // Packed data the decoder did not need (padding, or the rest after a
    // failure) is stepped over, volumes included.
    int r = a.SkipRest();
    if (r != kAceOk && code != kAceCancelled) return r;
    return code;
}

// Steps over the current entry.  In a solid archive open for extraction
// its data is decoded all the same, since the next entries build on it;
// only a failure to read the archive on is reported then.
int PassOver(AceArchive& a) {
    const FileHeader& e = a.entry;
    const bool solid = (a.main.flags & kMainSolid) != 0;
    if (a.openMode != kAceModeExtract || !solid || e.IsFolder() || !AceDecoder::Supports(e.method) ||
        ((e.flags & kFilePassword) && a.password.empty()))
        return a.SkipRest();
    NullSink sink(nullptr);
    int r = DecodeEntry(a, sink, sink.error);
    return r == kAceReadError || r == kAceNoVolume ? r : kAceOk;
}

int Test(AceArchive& a) {
    if (a.entry.IsFolder()) return a.SkipRest();
    NullSink sink(a.callback);
    return DecodeEntry(a, sink, sink.error);
}

int Extract(AceArchive& a, const char* destination) {
    const FileHeader& e = a.entry;
    if (e.IsFolder()) return a.SkipRest();  // the caller makes folders
    if (((e.flags & kFilePassword) && a.password.empty()) || !AceDecoder::Supports(e.method)) {
        // Nothing is created for an entry that cannot be decoded.
        NullSink sink(nullptr);
        return DecodeEntry(a, sink, sink.error);
    }
    if (!destination || !*destination) {
        int r = PassOver(a);
        return r != kAceOk ? r : kAceWriteError;
    }
    // O_NOFOLLOW: a link planted at the destination is never written through.
    int out = ::open(destination, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (out < 0) {
        int code = errno == ENOSPC ? kAceDiskFull : kAceWriteError;
        int r = PassOver(a);
        return r != kAceOk ? r : code;
    }
    // Only a regular file of our own making is ever removed after a failure
    // (the destination may name a device).
    struct stat st {};
    const bool regular = ::fstat(out, &st) == 0 && S_ISREG(st.st_mode);
    FileSink sink(out, a.callback);
    int code = DecodeEntry(a, sink, sink.error);
    const bool closed = ::close(out) == 0;
    if (code == kAceOk && !closed) code = errno == ENOSPC ? kAceDiskFull : kAceWriteError;
    if (code == kAceDiskFull || code == kAceWriteError || code == kAceCancelled || code == kAceBadPassword) {
        // Half a file after a write failure or a cancel is worth nothing,
        // and what a wrong password gives is noise.
        if (regular) ::unlink(destination);
        return code;
    }
    if (regular)
        WY_SetFileTime(destination, CWYTime(static_cast<std::uint16_t>(e.dosTime >> 16),
                                        static_cast<std::uint16_t>(e.dosTime & 0xFFFF), -1)
                                    .GetTime());
    return code;
}

}  // namespace

AceHandle AceOpenArchive(AceOpenRecord* record) {
    if (!record) return nullptr;
    record->openResult = kAceOk;
    record->commentSize = 0;
    if (record->commentBuffer && record->commentBufferSize) record->commentBuffer[0] = 0;
    if (!record->archiveName || !*record->archiveName) {
        record->openResult = kAceCannotOpen;
        return nullptr;
    }
    AceArchive* a = new (std::nothrow) AceArchive;
    if (!a) {
        record->openResult = kAceNoMemory;
        return nullptr;
    }
    a->first = record->archiveName;
    a->openMode = record->openMode;
    a->callback = record->dataCallback;
    int r = a->OpenVolume(0, false);
    if (r != kAceOk) {
        delete a;
        record->openResult = r;
        return nullptr;
    }
    if (record->commentBuffer && record->commentBufferSize && !a->main.packedComment.empty()) {
        std::string text;
        if (UnpackComment(a->main.packedComment.data(), a->main.packedComment.size(), text)) {
            const std::size_t n = std::min<std::size_t>(text.size(), record->commentBufferSize - 1);
            std::memcpy(record->commentBuffer, text.data(), n);
            record->commentBuffer[n] = 0;
            record->commentSize = static_cast<unsigned>(n);
        }
    }
    return a;
}

void AceCloseArchive(AceHandle handle) { delete handle; }

void AceSetPassword(AceHandle handle, const char* password) {
    if (handle) handle->password = password ? password : "";
}

int AceReadHeader(AceHandle a, AceHeaderRecord* header) {
    if (!a || !header) return kAceNoEntry;
    if (a->haveEntry && !a->processed) {
        a->processed = true;
        int r = PassOver(*a);
        if (r != kAceOk) return r;
    }
    a->haveEntry = false;
    for (;;) {
        RawBlock b;
        BlockStatus st = ReadBlock(a->fd, a->pos, a->fileSize, b);
        if (st == BlockStatus::End) {
            // A set goes on in the next volume when that volume is there.
            if ((a->main.flags & kMainMultiVolume) && a->volume + 1 < kMaxVolumes &&
                a->OpenVolume(a->volume + 1, true) == kAceOk)
                continue;
            return kAceEnd;
        }
        if (st == BlockStatus::Truncated || st == BlockStatus::IoError) return kAceReadError;
        if (st == BlockStatus::BadCrc) return kAceBadHeader;
        if (b.dataSize > a->fileSize - b.dataOffset) return kAceReadError;  // declared data runs past the end of the volume
        a->pos = b.dataOffset + b.dataSize;
        if (b.type != kBlockFile) continue;  // recovery records and the like
        FileHeader f;
        if (!ParseFileHeader(b, f) || f.name.size() >= sizeof header->fileName) return kAceBadHeader;
        a->entry = f;
        a->haveEntry = true;
        a->processed = false;
        a->pieceAt = b.dataOffset;
        a->pieceLeft = b.dataSize;

        std::memset(header, 0, sizeof *header);
        CopyName(header->archiveName, a->volumeName);
        CopyName(header->fileName, f.name);
        header->flags = f.flags;
        header->packedSize = f.packedSize;
        header->unpackedSize = f.size;
        header->fileCrc = ~f.crc;
        header->fileTime = f.dosTime;
        header->method = f.method | (static_cast<std::uint32_t>(f.quality) << 8) |
                         (static_cast<std::uint32_t>(f.parameter) << 16);
        header->host = a->main.host;
        header->attributes = f.attributes;
        return kAceOk;
    }
}

int AceProcessFile(AceHandle a, int operation, const char* destination) {
    if (!a || !a->haveEntry || a->processed) return kAceNoEntry;
    if (operation != kAceSkip && operation != kAceTest && operation != kAceExtract) return kAceBadOperation;
    if (operation != kAceSkip && a->openMode != kAceModeExtract) return kAceBadMode;
    a->processed = true;
    if (operation == kAceSkip) return PassOver(*a);
    if (operation == kAceTest) return Test(*a);
    return Extract(*a, destination);
}

unsigned AceGetFileComment(AceHandle a, char* buffer, unsigned bufferSize) {
    if (buffer && bufferSize) buffer[0] = 0;
    if (!a || !a->haveEntry || a->entry.packedComment.empty()) return 0;
    std::string text;
    if (!UnpackComment(a->entry.packedComment.data(), a->entry.packedComment.size(), text)) return 0;
    if (buffer && bufferSize) {
        const std::size_t n = std::min<std::size_t>(text.size(), bufferSize - 1);
        std::memcpy(buffer, text.data(), n);
        buffer[n] = 0;
    }
    return static_cast<unsigned>(text.size());
}

}  // namespace wyace
