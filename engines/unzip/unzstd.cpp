// Method 93: zstd frames through libzstd's streaming decoder.
//
// A frame states its window (the decoder's memory).  The decoder accepts
// windows up to what the entry's stated size needs, never less than zstd's
// usual limit of 128 MiB and never more than kMaxDictionary.  Several frames
// one after another are one entry's data.
#include <zstd.h>
#include <zstd_errors.h>

#include "engines/unzip/unzip_internal.h"

namespace wyunzip {

namespace {

constexpr int kUsualWindowLog = 27;  // zstd's own default limit
constexpr int kLargestWindowLog = 31;

int WindowLogFor(std::uint64_t size) {
    int log = kUsualWindowLog;
    while (log < kLargestWindowLog && (1ull << log) < size && (1ull << (log + 1)) <= kMaxDictionary)
        ++log;
    return log;
}

}  // namespace

int UnZstd(EntryInput& in, EntryOutput& out, const Entry& e) {
    ZSTD_DStream* zs = ZSTD_createDStream();
    if (!zs) return kWarnInflateMemory;
    ZSTD_DCtx_setParameter(zs, ZSTD_d_windowLogMax, WindowLogFor(e.size));
    unsigned char inBuf[16384];
    unsigned char outBuf[65536];
    ZSTD_inBuffer input{inBuf, 0, 0};
    int result = 0;
    std::size_t hint = 1;       // 0 once a frame has ended
    bool outputFull = false;    // the decoder may hold more output
    for (;;) {
        if (input.pos == input.size && !outputFull) {
            input.size = in.Read(inBuf, sizeof inBuf);
            input.pos = 0;
            if (input.size == 0) {
                if (hint != 0) result = kWarnInflate;  // the packed data ended inside a frame
                break;
            }
        }
        ZSTD_outBuffer output{outBuf, sizeof outBuf, 0};
        hint = ZSTD_decompressStream(zs, &output, &input);
        outputFull = output.pos == output.size;
        if (output.pos && !out.Write(outBuf, output.pos)) break;  // longer than stated
        if (ZSTD_isError(hint)) {
            ZSTD_ErrorCode code = ZSTD_getErrorCode(hint);
            result = code == ZSTD_error_memory_allocation || code == ZSTD_error_frameParameter_windowTooLarge
                         ? kWarnInflateMemory
                         : kWarnInflate;
            break;
        }
    }
    ZSTD_freeDStream(zs);
    return result;
}

}  // namespace wyunzip
