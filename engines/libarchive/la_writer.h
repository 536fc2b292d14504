// Our writing layer over libarchive's writers: new 7z archives (LZMA2) and
// tar archives compressed with xz, zstd or bzip2.
//
// The kind of archive follows the file name the user chose:
//   "a.7z" => SevenZip     "a.tar.xz", "a.txz" => TarXz
//   "a.tar.zst", "a.tzst" => TarZst     "a.tar.bz2", "a.tbz2", "a.tbz" => TarBz2
//   anything else => None
// The four compression levels of the program (0 none .. 3 best) map to
//   7z: store, LZMA2 preset 1, 5, 9    xz: presets 0, 1, 6, 9
//   zstd: 1, 3, 9, 19                 bzip2: 1, 3, 6, 9
// xz and zstd compress on two threads.  The zstd stream is made here with
// libzstd rather than by libarchive's filter, which writes frames without
// their content checksum: damage to such a .tar.zst could not be found.
//
// A writer writes one file from start to end; it never changes one in
// place (callers write to a temporary file and rename it).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <archive.h>

struct archive;
struct archive_entry;
struct ZSTD_CCtx_s;

namespace lawriter {

enum class Kind { None, SevenZip, TarXz, TarZst, TarBz2 };

Kind KindForName(const std::string& path);

class Writer {
public:
    Writer();
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Opens `path` (created or truncated) for an archive of `kind`.
    [[nodiscard]] bool Open(const std::string& path, Kind kind, unsigned level);
    // A folder entry; `name` without a trailing '/'.
    [[nodiscard]] bool AddFolder(const std::string& name, std::int64_t mtime, std::uint32_t mode);
    // A symbolic link.
    [[nodiscard]] bool AddSymlink(const std::string& name, const std::string& target, std::int64_t mtime);
    // A hard link to the earlier entry `target`.
    [[nodiscard]] bool AddHardlink(const std::string& name, const std::string& target, std::int64_t mtime,
                                   std::uint32_t mode);
    // A file of exactly `size` bytes; its data follows through Write.
    [[nodiscard]] bool BeginFile(const std::string& name, std::uint64_t size, std::int64_t mtime,
                                 std::uint32_t mode);
    [[nodiscard]] bool Write(const void* data, std::size_t size);
    // Ends the archive and closes the file; false when anything failed.
    [[nodiscard]] bool Close();

    const std::string& Message() const { return m_message; }

private:
    // Writes the header of one entry: name, file type, permissions and time,
    // and what `more` (may be null) sets for its kind.
    bool Entry(const std::string& name, unsigned type, std::uint32_t perm, std::int64_t mtime,
               const std::function<void(struct archive_entry*)>& more);
    bool Fail();
    // The zstd stream under the tar: libarchive's write and close callbacks.
    static la_ssize_t ZstdWrite(struct archive*, void* self, const void* data, size_t size);
    static int ZstdClose(struct archive*, void* self);
    bool ZstdFlush(int mode, const void* data, std::size_t size);

    struct archive* m_a = nullptr;
    ::ZSTD_CCtx_s* m_zstd = nullptr;
    int m_fd = -1;
    bool m_failed = false;
    std::string m_message;
};

}  // namespace lawriter
