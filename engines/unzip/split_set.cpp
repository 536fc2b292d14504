// Part names of split sets.
#include "engines/unzip/split_set.h"

#include <sys/stat.h>

#include <cstdio>

namespace wyunzip {

std::string SplitPartName(const std::string& archive, std::uint32_t disk, std::uint32_t lastDisk) {
    if (disk >= lastDisk) return archive;
    std::size_t slash = archive.find_last_of('/');
    std::size_t dot = archive.find_last_of('.');
    std::string stem = dot == std::string::npos || (slash != std::string::npos && dot < slash)
                           ? archive
                           : archive.substr(0, dot);
    bool upper = dot != std::string::npos && dot + 1 < archive.size() && archive[dot + 1] == 'Z';
    char number[16];
    std::snprintf(number, sizeof number, "%02u", disk + 1);
    return stem + (upper ? ".Z" : ".z") + number;
}

bool HasSplitParts(const std::string& archive) {
    struct stat st{};
    std::string first = SplitPartName(archive, 0, 1);
    return first != archive && ::stat(first.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace wyunzip
