// Split sets on one disk: the parts of a multi-disk archive written as files
// side by side, name.z01, name.z02, ... and the last one name.zip.  Disk n
// (0-based) of such a set is the file name.z(n+1) (two digits at least), the
// last disk is the archive itself.
#pragma once
#include <cstdint>
#include <string>

namespace wyunzip {

// The file that holds disk `disk` (0-based) of the set whose last part is
// `archive`, with the case of the archive's extension ("x.ZIP" => "x.Z01").
std::string SplitPartName(const std::string& archive, std::uint32_t disk, std::uint32_t lastDisk);
// True when the first part of such a set lies next to `archive`.
bool HasSplitParts(const std::string& archive);

}  // namespace wyunzip
