// Method 14: LZMA data behind the zip format's small LZMA header, through
// liblzma's raw decoder.
//
//   LZMA header    offset  size
//     version          0     2   of the encoder (not checked)
//     props size       2     2   5
//     properties       4     5   lc/lp/pb byte, dictionary size (32-bit)
//     LZMA data        9
//
// Flag bit 1 says the data end with an end marker; without it the data
// simply stop after the entry's size.  liblzma's extended LZMA1 filter
// takes both: it is given the stated size and allowed the marker.
//
// The dictionary is the decoder's memory.  It never needs to be larger than
// the entry, so it is cut to the stated size; one that still exceeds
// kMaxDictionary is refused as out of memory instead of being allocated.
#include <lzma.h>

#include <algorithm>
#include <cstdlib>

#include "engines/unzip/unzip_internal.h"

namespace wyunzip {

// Feeds `in` through a liblzma decoder into `out`: 0 or a warning code.
// Shared with the xz method.
int RunLzmaDecoder(lzma_stream& zs, EntryInput& in, EntryOutput& out) {
    unsigned char inBuf[16384];
    unsigned char outBuf[65536];
    for (;;) {
        if (zs.avail_in == 0) {
            zs.next_in = inBuf;
            zs.avail_in = in.Read(inBuf, sizeof inBuf);
        }
        const bool noMoreInput = zs.avail_in == 0;
        zs.next_out = outBuf;
        zs.avail_out = sizeof outBuf;
        lzma_ret rc = lzma_code(&zs, noMoreInput ? LZMA_FINISH : LZMA_RUN);
        std::size_t produced = sizeof outBuf - zs.avail_out;
        if (produced && !out.Write(outBuf, produced)) return 0;  // longer than stated
        switch (rc) {
        case LZMA_STREAM_END: return 0;
        case LZMA_OK: break;
        case LZMA_MEM_ERROR: case LZMA_MEMLIMIT_ERROR: return kWarnInflateMemory;
        case LZMA_OPTIONS_ERROR: case LZMA_UNSUPPORTED_CHECK: return kWarnMethod;
        default: return kWarnInflate;  // damaged, or the packed data ended early
        }
        if (noMoreInput && produced == 0) return kWarnInflate;
    }
}

int UnLzma(EntryInput& in, EntryOutput& out, const Entry& e) {
    unsigned char header[9];
    if (in.Read(header, 4) != 4) return kWarnInflate;
    const std::size_t propsSize = Get16(header + 2);
    if (propsSize != 5) return kWarnInflate;
    if (in.Read(header + 4, 5) != 5) return kWarnInflate;

    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, header + 4, 5) != LZMA_OK) return kWarnInflate;
    auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
    const std::uint64_t needed = std::max<std::uint64_t>(e.size, LZMA_DICT_SIZE_MIN);
    if (options->dict_size > needed) options->dict_size = static_cast<std::uint32_t>(needed);
    if (options->dict_size > kMaxDictionary) {
        std::free(options);
        return kWarnInflateMemory;
    }
    options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    options->ext_size_low = static_cast<std::uint32_t>(e.size);
    options->ext_size_high = static_cast<std::uint32_t>(e.size >> 32);

    lzma_stream zs = LZMA_STREAM_INIT;
    lzma_ret rc = lzma_raw_decoder(&zs, filters);
    std::free(options);
    if (rc != LZMA_OK) return rc == LZMA_MEM_ERROR ? kWarnInflateMemory : kWarnInflate;
    int result = RunLzmaDecoder(zs, in, out);
    lzma_end(&zs);
    return result;
}

}  // namespace wyunzip
