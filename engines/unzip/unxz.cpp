// Method 95: a whole xz stream (header, blocks, index, footer) through
// liblzma's stream decoder, which also checks the stream's own integrity
// check.  Its memory limit keeps a hostile block header from asking for a
// dictionary larger than kMaxDictionary.
#include <lzma.h>

#include "engines/unzip/unzip_internal.h"

namespace wyunzip {

int RunLzmaDecoder(lzma_stream& zs, EntryInput& in, EntryOutput& out);  // unlzma.cpp

int UnXz(EntryInput& in, EntryOutput& out) {
    lzma_stream zs = LZMA_STREAM_INIT;
    // 64 MiB above the dictionary is room for the decoder's own state.
    if (lzma_stream_decoder(&zs, kMaxDictionary + (64u << 20), 0) != LZMA_OK) return kWarnInflateMemory;
    int result = RunLzmaDecoder(zs, in, out);
    lzma_end(&zs);
    return result;
}

}  // namespace wyunzip
