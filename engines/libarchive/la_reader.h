// Our reading layer over libarchive's readers, for the formats whose
// handlers are thin: 7z, compressed streams (xz, bzip2, zstd, lz4, lzip,
// lzma) holding a tar or a single file, iso9660, cpio and ar.
//
// The layer walks an archive once, front to back: Open, then Next for each
// entry followed by ReadData or SkipData.  Every failure comes back as a
// Result that says what kind of trouble it is (damage, encryption, a
// variant the decoders cannot read, a memory limit), so that handlers pick
// their message without looking at libarchive's texts.
//
// Data is checked as it is decoded: the 7z reader compares the CRC32 of
// each entry, xz, lz4, lzip and zstd streams carry their own checks, bzip2
// a CRC per block.  A check that fails makes ReadData return Damaged; the
// data already handed to the sink must then be thrown away by the caller.
//
// Memory stays bounded: entries are decoded block by block, never held
// whole, and the stream decoders refuse windows beyond their limits (xz and
// lzma: 1 GiB, zstd: 128 MiB), which comes back as TooLarge.
//
// One reader belongs to one thread.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct archive;
struct archive_entry;

namespace lareader {

class StreamDecoder;

// Which of libarchive's readers are offered for a file.
enum class Family {
    SevenZip,  // 7z
    Stream,    // xz, bzip2, zstd, lz4, lzip or lzma around a tar, or around one file
    Iso,       // iso9660 with Joliet and Rock Ridge
    Cpio,      // cpio (odc, newc, crc, binary)
    Ar,        // ar, Debian packages included
};

enum class Result {
    Ok,
    End,          // no more entries
    OpenFailed,   // the file cannot be opened or read at all
    NotArchive,   // none of the family's readers recognises the file
    Damaged,      // a check failed, the data is cut short or cannot be decoded
    Encrypted,    // encrypted data or headers: this layer cannot decrypt them
    Unsupported,  // a method or variant the decoders do not handle
    TooLarge,     // the data needs more memory than the decoders allow
    NoMemory,
    Stopped,      // the data sink asked to stop
};

enum class EntryType { File, Folder, Symlink, Hardlink, Other };

struct Entry {
    std::string name;          // as stored, in UTF-8; '/' separators
    EntryType type = EntryType::File;
    std::string link;          // target of a symbolic link, or the earlier entry a hard link names
    std::uint64_t size = 0;
    bool sizeKnown = false;    // single compressed files know their size only once decoded
    std::int64_t mtime = 0;    // Unix time; 0 when none is stored
    std::uint32_t mode = 0;    // permission bits
    bool encrypted = false;
};

// Receives each block of an entry's data in order; false stops the reading.
using DataSink = std::function<bool(const void* data, std::size_t size)>;

// The decompressed size of a single compressed file as its own headers
// store it, without decoding: the index of every xz stream, the content
// size of every zstd frame, the size field of an lzma file.  False when the
// file does not store it (bzip2, lz4, a zstd frame without the field) or
// its headers do not add up.
bool StoredStreamSize(const std::string& path, std::uint64_t& size);

class Reader {
public:
    Reader();
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Opens `path` with the readers of `family`.  A password is offered to
    // the readers that can decrypt; it is kept for the whole walk.
    [[nodiscard]] Result Open(const std::string& path, Family family, const std::string& password = {});
    // The next entry.  For a compressed stream that does not hold a tar the
    // one entry is the decompressed file, named "" (the caller names it).
    [[nodiscard]] Result Next(Entry& entry);
    // The current entry's data, in order; holes of sparse entries come as zeros.
    [[nodiscard]] Result ReadData(const DataSink& sink);
    [[nodiscard]] Result SkipData();

    // A compressed stream holding one file rather than an archive.
    bool IsSingleFile() const { return m_single; }
    // libarchive's text for the last failure (for diagnostics).
    const std::string& Message() const { return m_message; }
    // Bytes of the archive file read so far (for progress).
    std::uint64_t Position() const;
    // After a fatal failure nothing more can be read from this walk.
    bool Broken() const { return m_fatal; }

private:
    Result Fail(int code);
    // Streams of our codecs (stream_decoder.h) are decoded by their own libraries ahead of
    // libarchive, which reads the decoded bytes through these callbacks.
    static ssize_t StreamRead(struct archive* a, void* self, const void** buffer);
    static int StreamClose(struct archive* a, void* self);
    // Decodes what is left of the stream after the tar's end, so that the
    // checks at the stream's end are verified too.
    Result DrainStream();

    struct archive* m_a = nullptr;
    std::unique_ptr<StreamDecoder> m_stream;
    Result m_streamFailure = Result::Ok;
    // The first decoded block, taken at opening to tell an empty stream
    // (one empty file, which libarchive's readers do not take) from the rest.
    const void* m_firstBlock = nullptr;
    std::size_t m_firstSize = 0;
    bool m_emptyStream = false;
    bool m_emptyListed = false;
    struct archive_entry* m_entry = nullptr;
    Family m_family = Family::SevenZip;
    bool m_single = false;
    bool m_dataRead = true;    // the current entry's data was read or skipped
    bool m_fatal = false;
    std::string m_message;
};

}  // namespace lareader
