// The reading layer over libarchive: which readers each family gets, and the
// sorting of libarchive's failures into Results.
#include "engines/libarchive/la_reader.h"

#include "engines/libarchive/stream_decoder.h"
#include "platform/utf8_locale.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

namespace lareader {

namespace {

// libarchive block size for reading the archive file.
constexpr std::size_t kOpenBlock = 1 << 20;

bool Contains(const std::string& text, const char* word) {
    std::string t = text;
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return t.find(word) != std::string::npos;
}

// A compressed stream's outer filter must be one of ours: a plain file
// named .xz is not an archive, and neither is a gzip stream here (gzip has
// its own handler).
bool IsOurCompression(int code) {
    switch (code) {
    case ARCHIVE_FILTER_XZ:
    case ARCHIVE_FILTER_LZMA:
    case ARCHIVE_FILTER_BZIP2:
    case ARCHIVE_FILTER_ZSTD:
    case ARCHIVE_FILTER_LZ4:
    case ARCHIVE_FILTER_LZIP:
        return true;
    default:
        return false;
    }
}

}  // namespace

Reader::Reader() = default;

Reader::~Reader() {
    if (m_a) archive_read_free(m_a);
}

ssize_t Reader::StreamRead(struct archive* a, void* self, const void** buffer) {
    auto* r = static_cast<Reader*>(self);
    if (r->m_firstSize) {
        *buffer = r->m_firstBlock;
        const std::size_t size = r->m_firstSize;
        r->m_firstSize = 0;
        return static_cast<ssize_t>(size);
    }
    std::size_t size = 0;
    const Result got = r->m_stream->Next(*buffer, size);
    if (got == Result::Ok) return static_cast<ssize_t>(size);
    r->m_streamFailure = got;
    archive_set_error(a, got == Result::NoMemory ? ENOMEM : EIO, "%s", r->m_stream->Message().c_str());
    return -1;
}

int Reader::StreamClose(struct archive*, void*) { return ARCHIVE_OK; }

Result Reader::DrainStream() {
    if (!m_stream || m_streamFailure != Result::Ok) return m_streamFailure;
    for (;;) {
        const void* data = nullptr;
        std::size_t size = 0;
        const Result r = m_stream->Next(data, size);
        if (r != Result::Ok) {
            m_streamFailure = r;
            m_message = m_stream->Message();
            m_fatal = true;
            return r;
        }
        if (size == 0) return Result::Ok;
    }
}

Result Reader::Fail(int code) {
    const char* text = m_a ? archive_error_string(m_a) : nullptr;
    m_message = text ? text : "";
    const int err = m_a ? archive_errno(m_a) : 0;
    // A fatal failure ends the walk; the texts tell the kinds apart.
    if (code == ARCHIVE_FATAL) m_fatal = true;
    // The decoder in front of libarchive knows what went wrong.
    if (m_streamFailure != Result::Ok) {
        m_fatal = true;
        return m_streamFailure;
    }
    if (err == ENOMEM && Contains(m_message, "limit")) return Result::TooLarge;
    if (Contains(m_message, "memory limit") || Contains(m_message, "memlimit") ||
        Contains(m_message, "too much memory") || (Contains(m_message, "window") && Contains(m_message, "large")))
        return Result::TooLarge;
    if (err == ENOMEM || Contains(m_message, "out of memory") || Contains(m_message, "cannot allocate"))
        return Result::NoMemory;
    if (Contains(m_message, "encrypt") || Contains(m_message, "passphrase") || Contains(m_message, "password"))
        return Result::Encrypted;
    if (Contains(m_message, "unsupported") || Contains(m_message, "not supported") ||
        Contains(m_message, "unknown codec") || Contains(m_message, "unknown compression"))
        return Result::Unsupported;
    return Result::Damaged;
}

Result Reader::Open(const std::string& path, Family family, const std::string& password) {
    if (m_a) {
        archive_read_free(m_a);
        m_a = nullptr;
    }
    m_stream.reset();
    m_streamFailure = Result::Ok;
    m_firstBlock = nullptr;
    m_firstSize = 0;
    m_emptyStream = false;
    m_emptyListed = false;
    m_family = family;
    m_single = false;
    m_entry = nullptr;
    m_dataRead = true;
    m_fatal = false;
    m_message.clear();
    CWYUtf8Locale utf8;
    m_a = archive_read_new();
    if (!m_a) return Result::NoMemory;
    // xz, lzma, lzip, zstd, lz4 and bzip2 are decoded ahead by their own
    // libraries; the legacy lz4 format and an lzma header the test in
    // CodecOf does not take by libarchive's filters.
    bool decodeAhead = false;
    if (family == Family::Stream) {
        unsigned char head[13] = {};
        std::size_t n = 0;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            const ssize_t got = ::pread(fd, head, sizeof head, 0);
            n = got > 0 ? static_cast<std::size_t>(got) : 0;
            ::close(fd);
        }
        decodeAhead = CodecOf(head, n) != Codec::None;
    }
    switch (family) {
    case Family::SevenZip:
        archive_read_support_format_7zip(m_a);
        break;
    case Family::Stream:
        if (!decodeAhead) {
            archive_read_support_filter_lzma(m_a);
            archive_read_support_filter_lz4(m_a);
        }
        archive_read_support_format_tar(m_a);
        archive_read_support_format_raw(m_a);
        break;
    case Family::Iso:
        archive_read_support_format_iso9660(m_a);
        break;
    case Family::Cpio:
        archive_read_support_format_cpio(m_a);
        break;
    case Family::Ar:
        archive_read_support_format_ar(m_a);
        break;
    }
    if (!password.empty()) archive_read_add_passphrase(m_a, password.c_str());
    int r = ARCHIVE_OK;
    if (decodeAhead) {
        m_stream = std::make_unique<StreamDecoder>();
        Result s = m_stream->Open(path);
        if (s == Result::Ok) s = m_stream->Next(m_firstBlock, m_firstSize);
        if (s != Result::Ok) {
            m_message = m_stream->Message();
            m_streamFailure = s;
            m_fatal = true;
            return s == Result::Damaged ? Result::NotArchive : s;
        }
        if (m_firstSize == 0) {
            m_emptyStream = true;
            return Result::Ok;
        }
        r = archive_read_open(m_a, this, nullptr, &Reader::StreamRead, &Reader::StreamClose);
    } else {
        r = archive_read_open_filename(m_a, path.c_str(), kOpenBlock);
    }
    if (r != ARCHIVE_OK) {
        const char* text = archive_error_string(m_a);
        m_message = text ? text : "";
        const int err = archive_errno(m_a);
        if (!decodeAhead &&
            (err == ENOENT || err == EACCES || err == EISDIR || err == EPERM || Contains(m_message, "failed to open")))
            return Result::OpenFailed;
        if (Contains(m_message, "unrecognized archive format")) return Result::NotArchive;
        Result why = Fail(r);
        return why == Result::Damaged ? Result::NotArchive : why;
    }
    if (family == Family::Stream && !decodeAhead && !IsOurCompression(archive_filter_code(m_a, 0))) {
        m_message = "not a compressed stream";
        return Result::NotArchive;
    }
    return Result::Ok;
}

Result Reader::Next(Entry& entry) {
    if (!m_a) return Result::OpenFailed;
    if (m_fatal) return Result::Damaged;
    if (m_emptyStream) {
        if (m_emptyListed) return Result::End;
        m_emptyListed = true;
        m_single = true;
        entry = Entry{};
        return Result::Ok;
    }
    CWYUtf8Locale utf8;
    if (!m_dataRead && m_entry) {
        int s = archive_read_data_skip(m_a);
        m_dataRead = true;
        if (s < ARCHIVE_WARN) return Fail(s);
    }
    int r = archive_read_next_header(m_a, &m_entry);
    if (r == ARCHIVE_EOF) {
        // After a tar, the rest of the stream is decoded for its checks; a
        // single file's data was read whole or is not wanted.
        const Result rest = m_single ? Result::Ok : DrainStream();
        return rest == Result::Ok ? Result::End : rest;
    }
    if (r < ARCHIVE_WARN) {
        Result why = Fail(r);
        // The first header of a file no reader recognised.
        if (Contains(m_message, "unrecognized archive format")) return Result::NotArchive;
        return why;
    }
    m_dataRead = false;
    m_single = m_family == Family::Stream && archive_format(m_a) == ARCHIVE_FORMAT_RAW;

    entry = Entry{};
    if (!m_single) {
        const char* n = archive_entry_pathname_utf8(m_entry);
        if (!n) n = archive_entry_pathname(m_entry);
        entry.name = n ? n : "";
    }
    const char* hard = archive_entry_hardlink_utf8(m_entry);
    if (!hard) hard = archive_entry_hardlink(m_entry);
    switch (archive_entry_filetype(m_entry)) {
    case AE_IFDIR:
        entry.type = EntryType::Folder;
        break;
    case AE_IFLNK: {
        entry.type = EntryType::Symlink;
        const char* t = archive_entry_symlink_utf8(m_entry);
        if (!t) t = archive_entry_symlink(m_entry);
        entry.link = t ? t : "";
        break;
    }
    case AE_IFREG:
    case 0:
        entry.type = EntryType::File;
        break;
    default:
        entry.type = EntryType::Other;
        break;
    }
    if (hard && *hard) {
        entry.type = EntryType::Hardlink;
        entry.link = hard;
    }
    entry.sizeKnown = archive_entry_size_is_set(m_entry) != 0 && !m_single;
    entry.size = entry.sizeKnown ? static_cast<std::uint64_t>(std::max<la_int64_t>(0, archive_entry_size(m_entry))) : 0;
    entry.mtime = archive_entry_mtime_is_set(m_entry) ? static_cast<std::int64_t>(archive_entry_mtime(m_entry)) : 0;
    entry.mode = static_cast<std::uint32_t>(archive_entry_perm(m_entry));
    entry.encrypted = archive_entry_is_encrypted(m_entry) != 0;
    return Result::Ok;
}

Result Reader::ReadData(const DataSink& sink) {
    if (m_emptyStream && m_emptyListed) return Result::Ok;
    if (!m_a || !m_entry) return Result::OpenFailed;
    if (m_dataRead) return Result::Ok;
    m_dataRead = true;
    CWYUtf8Locale utf8;
    std::vector<unsigned char> zeros;
    std::uint64_t done = 0;
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int r = archive_read_data_block(m_a, &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        // A warning while reading data is a failed check (the 7z reader's
        // CRC comparison, for one): the data is not good.
        if (r != ARCHIVE_OK) return Fail(r);
        // Sparse entries: the gap before this block is a hole of zeros.
        if (offset > 0 && static_cast<std::uint64_t>(offset) > done) {
            std::uint64_t gap = static_cast<std::uint64_t>(offset) - done;
            if (zeros.empty()) zeros.assign(64 * 1024, 0);
            while (gap > 0) {
                std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(gap, zeros.size()));
                if (!sink(zeros.data(), n)) return Result::Stopped;
                gap -= n;
                done += n;
            }
        }
        if (size == 0) continue;
        if (!sink(block, size)) return Result::Stopped;
        done += size;
    }
    // A sparse entry may end in a hole.
    if (archive_entry_size_is_set(m_entry) && !m_single && archive_entry_sparse_count(m_entry) > 0) {
        const la_int64_t whole = archive_entry_size(m_entry);
        if (whole > 0 && static_cast<std::uint64_t>(whole) > done) {
            std::uint64_t gap = static_cast<std::uint64_t>(whole) - done;
            if (zeros.empty()) zeros.assign(64 * 1024, 0);
            while (gap > 0) {
                std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(gap, zeros.size()));
                if (!sink(zeros.data(), n)) return Result::Stopped;
                gap -= n;
            }
        }
    }
    return Result::Ok;
}

Result Reader::SkipData() {
    if (m_emptyStream && m_emptyListed) return Result::Ok;
    if (!m_a || !m_entry) return Result::OpenFailed;
    if (m_dataRead) return Result::Ok;
    m_dataRead = true;
    CWYUtf8Locale utf8;
    int r = archive_read_data_skip(m_a);
    return r < ARCHIVE_WARN ? Fail(r) : Result::Ok;
}

std::uint64_t Reader::Position() const {
    if (m_stream) return m_stream->Position();
    if (!m_a) return 0;
    la_int64_t n = archive_filter_bytes(m_a, -1);
    return n > 0 ? static_cast<std::uint64_t>(n) : 0;
}


// ---- sizes stored in stream headers ----
//
// xz (a file is one or more streams, each followed by zero padding in
// groups of four bytes):
//   stream header  6 magic FD '7' 'z' 'X' 'Z' 00, 2 flags, 4 CRC32
//   blocks         each padded to a multiple of four
//   index          00, record count (vli), per record: unpadded size (vli),
//                  uncompressed size (vli); padding; CRC32
//   stream footer  4 CRC32, 4 backward size ((n + 1) * 4 = index size),
//                  2 flags, 'Y' 'Z'
// zstd (one or more frames; skippable frames 50 2A 4D 18..5F 2A 4D 18 with a
// 4-byte length):
//   28 B5 2F FD, frame header descriptor (bits 7-6 content size field
//   flag, 5 single segment, 2 checksum, 1-0 dictionary id field flag),
//   [window descriptor unless single segment], [dictionary id 0/1/2/4],
//   [content size 0/1/2/4/8, 2 bytes meaning value + 256], blocks of a
//   3-byte header (bit 0 last, bits 2-1 type: 1 RLE holds one byte, 3
//   reserved; bits 23-3 size), [4-byte checksum]
// lzma: 1 properties, 4 dictionary size, 8 uncompressed size (all ones:
// unknown).
namespace {

// Reads of the archive file at any offset, through a window of the file
// kept in memory: walking a zstd file's block headers takes a few bytes at
// a time from places close together.
class FileBytes {
public:
    explicit FileBytes(const std::string& path) {
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (m_fd >= 0 && ::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode)) m_size = static_cast<std::uint64_t>(st.st_size);
    }
    ~FileBytes() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    std::uint64_t size() const { return m_size; }
    bool Read(std::uint64_t at, void* out, std::size_t n) {
        if (m_fd < 0 || at > m_size || n > m_size - at) return false;
        if (at >= m_windowAt && at - m_windowAt <= m_window.size() && n <= m_window.size() - (at - m_windowAt)) {
            std::memcpy(out, m_window.data() + (at - m_windowAt), n);
            return true;
        }
        if (n >= kWindow) return ReadAt(at, out, n);
        m_window.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, m_size - at)));
        if (!ReadAt(at, m_window.data(), m_window.size())) {
            m_window.clear();
            return false;
        }
        m_windowAt = at;
        std::memcpy(out, m_window.data(), n);
        return true;
    }

private:
    static constexpr std::size_t kWindow = 4096;

    bool ReadAt(std::uint64_t at, void* out, std::size_t n) const {
        std::size_t done = 0;
        while (done < n) {
            ssize_t r = ::pread(m_fd, static_cast<char*>(out) + done, n - done, static_cast<off_t>(at + done));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            done += static_cast<std::size_t>(r);
        }
        return true;
    }

    int m_fd = -1;
    std::uint64_t m_size = 0;
    std::vector<unsigned char> m_window;
    std::uint64_t m_windowAt = 0;
};

std::uint64_t Le(const unsigned char* p, unsigned n) {
    std::uint64_t v = 0;
    for (unsigned i = n; i-- > 0;) v = (v << 8) | p[i];
    return v;
}

// A variable-length integer of xz (7 bits a byte, low first, at most 9 bytes).
bool Vli(const std::vector<unsigned char>& b, std::size_t& pos, std::uint64_t& v) {
    v = 0;
    for (unsigned i = 0; i < 9; ++i) {
        if (pos >= b.size()) return false;
        unsigned char c = b[pos++];
        v |= static_cast<std::uint64_t>(c & 0x7F) << (7 * i);
        if (!(c & 0x80)) return true;
    }
    return false;
}

bool XzSize(FileBytes& f, std::uint64_t& total) {
    constexpr std::uint64_t kMaxIndex = 64 << 20;
    std::uint64_t end = f.size();
    total = 0;
    while (end > 0) {
        // Stream padding: zero bytes in groups of four.
        unsigned char word[4];
        while (end >= 4 && f.Read(end - 4, word, 4) && Le(word, 4) == 0) end -= 4;
        if (end < 24) return false;
        unsigned char foot[12];
        if (!f.Read(end - 12, foot, 12) || foot[10] != 'Y' || foot[11] != 'Z') return false;
        const std::uint64_t indexSize = (Le(foot + 4, 4) + 1) * 4;
        if (indexSize > kMaxIndex || indexSize + 12 + 12 > end) return false;
        const std::uint64_t indexAt = end - 12 - indexSize;
        std::vector<unsigned char> index(static_cast<std::size_t>(indexSize));
        if (!f.Read(indexAt, index.data(), index.size()) || index[0] != 0) return false;
        std::size_t pos = 1;
        std::uint64_t records = 0, blocks = 0;
        if (!Vli(index, pos, records) || records > indexSize) return false;
        for (std::uint64_t i = 0; i < records; ++i) {
            std::uint64_t unpadded = 0, size = 0;
            if (!Vli(index, pos, unpadded) || !Vli(index, pos, size)) return false;
            if (unpadded > f.size() || size > (std::uint64_t(1) << 62) || total > (std::uint64_t(1) << 62)) return false;
            blocks += (unpadded + 3) & ~std::uint64_t(3);
            total += size;
        }
        if (blocks + 12 > indexAt) return false;
        const std::uint64_t start = indexAt - blocks - 12;
        unsigned char head[6];
        static const unsigned char kMagic[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
        if (!f.Read(start, head, 6) || std::memcmp(head, kMagic, 6) != 0) return false;
        end = start;
    }
    return true;
}

bool ZstdSize(FileBytes& f, std::uint64_t& total) {
    std::uint64_t pos = 0;
    total = 0;
    while (pos < f.size()) {
        unsigned char h[18];
        if (!f.Read(pos, h, 4)) return false;
        const std::uint64_t magic = Le(h, 4);
        if ((magic & 0xFFFFFFF0u) == 0x184D2A50u) {
            if (!f.Read(pos + 4, h + 4, 4)) return false;
            pos += 8 + Le(h + 4, 4);
            continue;
        }
        if (magic != 0xFD2FB528u || !f.Read(pos + 4, h + 4, 1)) return false;
        const unsigned fhd = h[4];
        const bool single = (fhd >> 5) & 1;
        const unsigned fcsFlag = fhd >> 6;
        static const unsigned kDictBytes[4] = {0, 1, 2, 4};
        const unsigned dictBytes = kDictBytes[fhd & 3];
        const unsigned fcsBytes = fcsFlag == 0 ? (single ? 1 : 0) : (1u << fcsFlag);
        if (fcsBytes == 0) return false;  // the frame does not say
        std::uint64_t at = pos + 5 + (single ? 0 : 1) + dictBytes;
        unsigned char fcs[8];
        if (!f.Read(at, fcs, fcsBytes)) return false;
        std::uint64_t size = Le(fcs, fcsBytes);
        if (fcsBytes == 2) size += 256;
        at += fcsBytes;
        for (;;) {
            unsigned char b[3];
            if (!f.Read(at, b, 3)) return false;
            const std::uint64_t bh = Le(b, 3);
            const unsigned type = (bh >> 1) & 3;
            if (type == 3) return false;
            at += 3 + (type == 1 ? 1 : (bh >> 3));
            if (at > f.size()) return false;
            if (bh & 1) break;
        }
        if ((fhd >> 2) & 1) at += 4;
        if (at > f.size() || size > (std::uint64_t(1) << 62) || total > (std::uint64_t(1) << 62)) return false;
        total += size;
        pos = at;
    }
    return true;
}

}  // namespace

bool StoredStreamSize(const std::string& path, std::uint64_t& size) {
    FileBytes f(path);
    unsigned char head[13];
    if (!f.Read(0, head, 6)) return false;
    static const unsigned char kXz[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
    if (std::memcmp(head, kXz, 6) == 0) return XzSize(f, size);
    if (Le(head, 4) == 0xFD2FB528u || (Le(head, 4) & 0xFFFFFFF0u) == 0x184D2A50u) return ZstdSize(f, size);
    if (std::memcmp(head, "LZIP", 4) == 0) {
        // Members end with CRC32(4), data size(8), member size(8).
        std::uint64_t end = f.size();
        size = 0;
        while (end > 0) {
            unsigned char t[16];
            if (end < 36 || !f.Read(end - 16, t, 16)) return false;
            const std::uint64_t data = Le(t, 8), member = Le(t + 8, 8);
            if (member < 36 || member > end || data > (std::uint64_t(1) << 62) || size > (std::uint64_t(1) << 62))
                return false;
            size += data;
            end -= member;
        }
        return true;
    }
    if (std::memcmp(head, "BZh", 3) == 0 || Le(head, 4) == 0x184D2204u) return false;
    if (head[0] < 225 && f.Read(0, head, 13)) {
        const std::uint64_t v = Le(head + 5, 8);
        if (v == ~std::uint64_t(0)) return false;
        size = v;
        return true;
    }
    return false;
}

}  // namespace lareader
