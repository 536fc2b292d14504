// The reading layer over libarchive: which readers each family gets, and the
// sorting of libarchive's failures into Results.
#include "engines/la_reader.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <vector>

namespace lareader {

namespace {

// libarchive block size for reading the archive file.
constexpr std::size_t kOpenBlock = 1 << 20;

// Names are converted by libarchive through the thread's locale: UTF-8
// while the layer works, whatever the program's locale is.
class Utf8Scope {
public:
    // The UTF-8 locale is made once and kept for the process. Each scope installs it on the
    // calling thread only. If it cannot be made, m_old stays null, the thread keeps its locale,
    // and the destructor restores nothing.
    Utf8Scope() {
        static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        if (utf8) m_old = uselocale(utf8);
    }
    ~Utf8Scope() {
        if (m_old) uselocale(m_old);
    }
    Utf8Scope(const Utf8Scope&) = delete;
    Utf8Scope& operator=(const Utf8Scope&) = delete;

private:
    // The thread's locale before the switch, put back on destruction. Null means no switch was
    // made.
    locale_t m_old = static_cast<locale_t>(0);
};

// The match ignores case only on the text side: `text` is lowered byte by byte and `word` is not,
// so `word` must be given in lower case. For example, "Memory LIMIT exceeded" matches "memory
// limit".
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

Result Reader::Fail(int code) {
    const char* text = m_a ? archive_error_string(m_a) : nullptr;
    m_message = text ? text : "";
    const int err = m_a ? archive_errno(m_a) : 0;
    // A fatal failure ends the walk; the texts tell the kinds apart.
    if (code == ARCHIVE_FATAL) m_fatal = true;
    // The tests run in order, and the first hit wins. An ENOMEM whose message mentions a limit is
    // TooLarge rather than NoMemory, and limit wording is checked before the plain out-of-memory
    // wording. Any message matching no test is Damaged.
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

// Any earlier handle is freed and the per-entry state reset, so one Reader can open file after
// file. m_dataRead is true with no entry, so the first Next has nothing to skip.
Result Reader::Open(const std::string& path, Family family, const std::string& password) {
    if (m_a) {
        archive_read_free(m_a);
        m_a = nullptr;
    }
    m_family = family;
    m_single = false;
    m_entry = nullptr;
    m_dataRead = true;
    m_fatal = false;
    m_message.clear();
    Utf8Scope utf8;
    m_a = archive_read_new();
    if (!m_a) return Result::NoMemory;
    // Each family turns on only its own formats. Stream also turns on the compression filters, tar
    // (for compressed tar files) and raw (so a bare compressed file reads as one entry).
    switch (family) {
    case Family::SevenZip:
        archive_read_support_format_7zip(m_a);
        break;
    case Family::Stream:
        archive_read_support_filter_xz(m_a);
        archive_read_support_filter_lzma(m_a);
        archive_read_support_filter_bzip2(m_a);
        archive_read_support_filter_zstd(m_a);
        archive_read_support_filter_lz4(m_a);
        archive_read_support_filter_lzip(m_a);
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
    // An empty password adds no passphrase.
    if (!password.empty()) archive_read_add_passphrase(m_a, password.c_str());
    int r = archive_read_open_filename(m_a, path.c_str(), kOpenBlock);
    // File-system errors and "failed to open" give OpenFailed, and an unrecognised format gives
    // NotArchive. Anything else goes through Fail, but what Fail would call Damaged is reported as
    // NotArchive at this point.
    if (r != ARCHIVE_OK) {
        const char* text = archive_error_string(m_a);
        m_message = text ? text : "";
        const int err = archive_errno(m_a);
        if (err == ENOENT || err == EACCES || err == EISDIR || err == EPERM || Contains(m_message, "failed to open"))
            return Result::OpenFailed;
        if (Contains(m_message, "unrecognized archive format")) return Result::NotArchive;
        Result why = Fail(r);
        return why == Result::Damaged ? Result::NotArchive : why;
    }
    // Filter 0 is the outermost one. A file with no compression (filter none) is read by the raw
    // format and would otherwise pass as an entry, so it is refused here.
    if (family == Family::Stream && !IsOurCompression(archive_filter_code(m_a, 0))) {
        m_message = "not a compressed stream";
        return Result::NotArchive;
    }
    return Result::Ok;
}

Result Reader::Next(Entry& entry) {
    if (!m_a) return Result::OpenFailed;
    if (m_fatal) return Result::Damaged;
    Utf8Scope utf8;
    // Data the caller neither read nor skipped is skipped here first. A failure while skipping is
    // then sorted by Fail and returned before any further header is read.
    if (!m_dataRead && m_entry) {
        int s = archive_read_data_skip(m_a);
        m_dataRead = true;
        if (s < ARCHIVE_WARN) return Fail(s);
    }
    int r = archive_read_next_header(m_a, &m_entry);
    if (r == ARCHIVE_EOF) return Result::End;
    if (r < ARCHIVE_WARN) {
        Result why = Fail(r);
        // The first header of a file no reader recognised.
        if (Contains(m_message, "unrecognized archive format")) return Result::NotArchive;
        return why;
    }
    m_dataRead = false;
    // A raw Stream entry is the decompressed file itself. It is given no name, and its size is
    // treated as unknown.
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
    // An entry with no file type set counts as a regular file.
    case 0:
        entry.type = EntryType::File;
        break;
    default:
        entry.type = EntryType::Other;
        break;
    }
    // A hard-link target overrides whatever type was set above. The entry becomes Hardlink, with
    // the target in link.
    if (hard && *hard) {
        entry.type = EntryType::Hardlink;
        entry.link = hard;
    }
    entry.sizeKnown = archive_entry_size_is_set(m_entry) != 0 && !m_single;
    // A negative stored size is clamped to 0.
    entry.size = entry.sizeKnown ? static_cast<std::uint64_t>(std::max<la_int64_t>(0, archive_entry_size(m_entry))) : 0;
    entry.mtime = archive_entry_mtime_is_set(m_entry) ? static_cast<std::int64_t>(archive_entry_mtime(m_entry)) : 0;
    entry.mode = static_cast<std::uint32_t>(archive_entry_perm(m_entry));
    entry.encrypted = archive_entry_is_encrypted(m_entry) != 0;
    return Result::Ok;
}

// Data can be taken once per entry. After a read, a skip or a stop, later calls return Ok and
// deliver nothing. A sink returning false gives Stopped, and the rest of the entry's data is never
// delivered.
Result Reader::ReadData(const DataSink& sink) {
    if (!m_a || !m_entry) return Result::OpenFailed;
    if (m_dataRead) return Result::Ok;
    m_dataRead = true;
    Utf8Scope utf8;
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
            // Worked example: with done at 4096 and a block at offset 65536, the gap is 61440.
            // That is under the 64 KiB zero buffer, so it goes to the sink in one call before the
            // block.
            std::uint64_t gap = static_cast<std::uint64_t>(offset) - done;
            if (zeros.empty()) zeros.assign(64 * 1024, 0);
            while (gap > 0) {
                std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(gap, zeros.size()));
                if (!sink(zeros.data(), n)) return Result::Stopped;
                gap -= n;
                done += n;
            }
        }
        // An empty block only moves the offset, which was already handled as a gap.
        if (size == 0) continue;
        if (!sink(block, size)) return Result::Stopped;
        done += size;
    }
    // A sparse entry may end in a hole.
    if (archive_entry_size_is_set(m_entry) && !m_single && archive_entry_sparse_count(m_entry) > 0) {
        // Worked example: with size 100000 and 70000 bytes delivered, 30000 zeros follow. Only
        // sparse entries with a known size get this padding; raw stream entries never do.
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

// The data counts as used even if the skip fails. Unlike ReadData, a warning here is taken as
// success.
Result Reader::SkipData() {
    if (!m_a || !m_entry) return Result::OpenFailed;
    if (m_dataRead) return Result::Ok;
    m_dataRead = true;
    Utf8Scope utf8;
    int r = archive_read_data_skip(m_a);
    return r < ARCHIVE_WARN ? Fail(r) : Result::Ok;
}

std::uint64_t Reader::Position() const {
    if (!m_a) return 0;
    // Filter -1 is the last in the chain, the one reading the file. The count is therefore bytes
    // taken from the archive file, not decompressed bytes. It is 0 before an open or when
    // libarchive reports a negative value.
    la_int64_t n = archive_filter_bytes(m_a, -1);
    return n > 0 ? static_cast<std::uint64_t>(n) : 0;
}

}  // namespace lareader
