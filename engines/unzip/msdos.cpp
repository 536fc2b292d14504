// What the engine does to finished files: times, attributes; and volume
// labels for the disk prompts of multi-disk sets.
//
// Times: the extended timestamp field (UTC) when the entry has one, else the
// DOS date and time taken as local time.  Attributes: entries made on Unix
// (host 3) carry a full permission mode in the high half of their external
// attributes; its rwx bits are restored, masked by the process umask as
// every new file is, and never set-uid, set-gid or sticky.  Other entries
// carry DOS attributes, of which only read-only has a meaning here.  The
// attribute mask says which of them are wanted: without the read-only bit
// a file always stays writable by its owner; a mask of 0 leaves every
// file as it was created.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "engines/unzip/unzip_internal.h"

namespace wyunzip {

std::int64_t DosToUnix(std::uint16_t dosDate, std::uint16_t dosTime) {
    struct tm tm{};
    tm.tm_year = 80 + (dosDate >> 9);
    tm.tm_mon = ((dosDate >> 5) & 15) - 1;
    tm.tm_mday = dosDate & 31;
    tm.tm_hour = dosTime >> 11;
    tm.tm_min = (dosTime >> 5) & 63;
    tm.tm_sec = (dosTime & 31) * 2;
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm));
}

time_t EntryFileTime(const Entry& entry) {
    if (entry.unixTime >= 0) return static_cast<time_t>(entry.unixTime);
    // Entries of one archive often share their time, and each conversion
    // from local time reads the time zone again: the last one is kept.
    static thread_local std::uint32_t lastKey = 0;
    static thread_local std::int64_t lastTime = 0;
    static thread_local bool haveLast = false;
    const std::uint32_t key = (std::uint32_t(entry.dosDate) << 16) | entry.dosTime;
    if (!haveLast || key != lastKey) {
        lastTime = DosToUnix(entry.dosDate, entry.dosTime);
        lastKey = key;
        haveLast = true;
    }
    return static_cast<time_t>(lastTime);
}

mode_t CurrentUmask() {
    static mode_t cached = [] {
        // stdio rather than streams: the self-extractor links this file and
        // stays small without the stream library.
        mode_t found = 022;
        if (FILE* in = std::fopen("/proc/self/status", "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, in)) {
                if (std::strncmp(line, "Umask:", 6) == 0) {
                    found = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8));
                    break;
                }
            }
            std::fclose(in);
        }
        return found;
    }();
    return cached;
}

bool EntryFileMode(const Entry& entry, int mask, mode_t current, mode_t& mode) {
    if (mask == 0) return false;
    std::uint32_t stored = entry.externalAttributes >> 16;
    if (entry.hostSystem == 3 && stored != 0) {
        mode_t perms = static_cast<mode_t>(stored & 0777) & ~CurrentUmask();
        if (!(mask & 1)) perms |= S_IWUSR;
        perms |= S_IRUSR;  // a file its owner cannot read is of no use to anyone
        mode = perms;
        return true;
    }
    if ((entry.attributes & 1) && (mask & 1)) {
        mode = current & 07555;
        return true;
    }
    return false;
}

std::string VolumeLabel(const std::string& path) {
    // Only removable media have disk labels worth checking: a hard disk's
    // label says nothing about which disk of a set a file is.
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::string();
    char sys[96];
    std::snprintf(sys, sizeof sys, "/sys/dev/block/%u:%u/removable", major(st.st_dev), minor(st.st_dev));
    FILE* removable = std::fopen(sys, "r");
    if (!removable) {
        std::snprintf(sys, sizeof sys, "/sys/dev/block/%u:%u/../removable", major(st.st_dev), minor(st.st_dev));
        removable = std::fopen(sys, "r");
    }
    int flag = 0;
    if (removable) {
        if (std::fscanf(removable, "%d", &flag) != 1) flag = 0;
        std::fclose(removable);
    }
    if (flag != 1) return std::string();
    DIR* dir = ::opendir("/dev/disk/by-label");
    if (!dir) return std::string();
    std::string label;
    while (dirent* d = ::readdir(dir)) {
        if (d->d_name[0] == '.') continue;
        std::string link = std::string("/dev/disk/by-label/") + d->d_name;
        struct stat dev{};
        if (::stat(link.c_str(), &dev) == 0 && S_ISBLK(dev.st_mode) && dev.st_rdev == st.st_dev) {
            label = d->d_name;
            break;
        }
    }
    ::closedir(dir);
    return label;
}

}  // namespace wyunzip
