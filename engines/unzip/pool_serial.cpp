// The stub's copy of the engine works on one entry at a time: no threads in
// the self-extractor.
#include "engines/unzip/unzip_internal.h"

namespace wyunzip {

std::unique_ptr<EntryPool> MakeEntryPool(unsigned, std::uint64_t, std::uint64_t) { return nullptr; }

}  // namespace wyunzip
