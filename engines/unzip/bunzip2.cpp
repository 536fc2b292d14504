// Method 12: bzip2 data (a whole bzip2 stream, "BZh" and its blocks)
// through libbz2.
//
// Memory is bounded by the format itself (a block is at most 900 KB) and
// does not depend on the entry's stated sizes.  The stream must end within
// the packed data; output beyond the stated size stops the entry.
#include <bzlib.h>

#include "engines/unzip/unzip_internal.h"

namespace wyunzip {

int Bunzip2(EntryInput& in, EntryOutput& out) {
    bz_stream bz{};
    if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) return kWarnInflateMemory;
    unsigned char inBuf[16384];
    unsigned char outBuf[65536];
    int result = 0;
    for (;;) {
        if (bz.avail_in == 0) {
            std::size_t n = in.Read(inBuf, sizeof inBuf);
            bz.next_in = reinterpret_cast<char*>(inBuf);
            bz.avail_in = static_cast<unsigned>(n);
        }
        const bool noMoreInput = bz.avail_in == 0;
        bz.next_out = reinterpret_cast<char*>(outBuf);
        bz.avail_out = sizeof outBuf;
        int rc = BZ2_bzDecompress(&bz);
        std::size_t produced = sizeof outBuf - bz.avail_out;
        if (produced && !out.Write(outBuf, produced)) break;  // longer than stated
        if (rc == BZ_STREAM_END) break;
        if (rc == BZ_MEM_ERROR) {
            result = kWarnInflateMemory;
            break;
        }
        if (rc != BZ_OK || (noMoreInput && produced == 0)) {
            result = kWarnInflate;  // damaged, or the packed data ended inside the stream
            break;
        }
    }
    BZ2_bzDecompressEnd(&bz);
    return result;
}

}  // namespace wyunzip
