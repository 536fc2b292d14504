// CVOGzFile: a gzip file shown as an archive of one item, the decompressed
// file; and the writer of new gzip-compressed tar archives.
//
// Listing reads the gzip header and trailer itself (RFC 1952); the stream is
// decompressed and written through zlib's gz functions, which also carry on
// through every member of a multi-member file.  New archives are compressed
// on every core (gzip_writer.h).
#pragma once
#include <cstdint>
#include <string>

#include <zlib.h>

#include "core/archive.h"
#include "core/archive_manager.h"

class CWYGzipWriter;

class CVOGzFile : public CWYArchive {
public:
    CVOGzFile();
    static WY_ARCH_TYPE* GetArchType();

    // Adding is offered only while the archive has no item: it always
    // writes a new archive.
    int IsSupported(unsigned long flags) override;

protected:
    void _ListThread() override;
    void _ExtThread() override;
    void _AddThread() override;
    void _DelThread() override {}
    void _TestThread() override;
    void _Init() override {}

private:
    // One tar record for `path`; false when adding must stop.  A file the
    // user chose to leave out is reported with KeepSource.
    bool WriteOutFile(CWYGzipWriter& gz, const CWYPath& path);
    // The tar header of `path`; `skipped` when the user chose to leave the file out.
    bool WriteHeader(CWYGzipWriter& gz, const CWYPath& path, std::uint64_t size, std::int64_t mtime,
                     std::uint32_t mode, bool& skipped);
    // The end of the tar archive: two zero blocks, then zero blocks up to a
    // whole record of 20 blocks, as tar programs write and expect.
    bool WriteEnd(CWYGzipWriter& gz);
    // The name stored for `path`: relative to the base folder with folder
    // names, or the file name alone.
    std::string StoredName(const CWYPath& path);

    std::uint64_t totalBytes = 0;
    std::uint64_t doneBytes = 0;
    std::uint64_t tarBytes = 0;  // tar written so far (whole 512-byte blocks)
};
