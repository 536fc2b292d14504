// Deflated entries (method 8): raw deflate data (RFC 1951, 32 KB window)
// through zlib's inflate without a zlib or gzip wrapper.
//
// The decoder is fed the entry's packed bytes in blocks and its output goes
// to the entry output in blocks, so memory stays the same whatever the
// entry's stated sizes.  The stream must end (Z_STREAM_END) within the
// packed data; output beyond the stated size stops the entry.
#include <zlib.h>

#include "engines/unzip/unzip_internal.h"

namespace wyunzip {

int Inflate(EntryInput& in, EntryOutput& out) {
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return kWarnInflateMemory;
    // A stop answered while the next part of a set is asked for unwinds
    // through here: the decoder's memory goes either way.
    struct End {
        z_stream& zs;
        ~End() { inflateEnd(&zs); }
    } end{zs};
    unsigned char inBuf[16384];
    unsigned char outBuf[65536];
    int result = 0;
    bool ended = false;
    while (!ended) {
        if (zs.avail_in == 0) {
            std::size_t n = in.Read(inBuf, sizeof inBuf);
            zs.next_in = inBuf;
            zs.avail_in = static_cast<uInt>(n);
        }
        const bool noMoreInput = zs.avail_in == 0;
        zs.next_out = outBuf;
        zs.avail_out = sizeof outBuf;
        int rc = inflate(&zs, Z_NO_FLUSH);
        std::size_t produced = sizeof outBuf - zs.avail_out;
        if (produced && !out.Write(outBuf, produced)) break;  // longer than stated
        if (rc == Z_STREAM_END) {
            ended = true;
        } else if (rc == Z_MEM_ERROR) {
            result = kWarnInflateMemory;
            break;
        } else if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_STREAM_ERROR) {
            result = kWarnInflate;
            break;
        } else if (rc == Z_BUF_ERROR && noMoreInput && produced == 0) {
            result = kWarnInflate;  // the packed data ended inside the stream
            break;
        }
    }
    return result;
}

}  // namespace wyunzip
