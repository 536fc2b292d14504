// File helpers over POSIX: attributes, times, sizes, temporary names.
//
// Attributes keep their classic bit values so callers read the same everywhere, with
// their Linux meaning: read-only = no write bit for anyone, hidden = the name
// starts with a dot, directory = S_ISDIR; "system" and "archive" have no
// meaning on disk (reported as 0, ignored when set).  All paths are UTF-8.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum : std::uint32_t {
    WY_ATTR_READONLY = 0x01, WY_ATTR_HIDDEN = 0x02, WY_ATTR_SYSTEM = 0x04,
    WY_ATTR_DIRECTORY = 0x10, WY_ATTR_ARCHIVE = 0x20, WY_ATTR_NORMAL = 0x80,
};
constexpr std::uint64_t WY_SIZE_UNKNOWN = ~std::uint64_t{0};

struct WYFileInfo {
    bool exists = false;
    bool isDir = false;
    bool isLink = false;      // the path itself is a symbolic link
    std::uint64_t size = 0;
    std::int64_t mtime = 0;   // seconds since 1970 UTC
    std::uint32_t mode = 0;   // st_mode
};

// lstat-based when `followLinks` is false.
WYFileInfo WY_Stat(const std::string& path, bool followLinks = true);
bool WY_FileExists(const std::string& path);      // file or folder (follows links)
bool WY_IsDirectory(const std::string& path);

// Attribute bits of an existing path; 0xFFFFFFFF when it does not exist.
std::uint32_t WY_GetFileAttributes(const std::string& path);
// Applies READONLY (clears or restores the owner's write bit); other bits ignored.
bool WY_SetFileAttributes(const std::string& path, std::uint32_t attributes);
// "Clear the attributes to normal": makes the file writable by its owner.
bool WY_SetNormalAttributes(const std::string& path);

bool WY_SetFileTime(const std::string& path, std::int64_t mtime);
bool WY_DeleteFile(const std::string& path);       // unlink; false on failure (errno kept)
bool WY_RemoveDirectory(const std::string& path);  // rmdir (empty only)
bool WY_CreateDirectory(const std::string& path);  // mkdir 0777 & ~umask; an existing folder is success

// Writes all `n` bytes, retrying short writes and EINTR; false on error.
bool WY_WriteAll(int fd, const void* data, std::size_t n);
// Reads exactly `n` bytes at `offset`, retrying short reads and EINTR;
// false on error or when the file ends first.
bool WY_PReadAll(int fd, void* data, std::size_t n, std::uint64_t offset);
// Opens an existing file that is not a folder for reading (close-on-exec);
// -1 on failure.  `size` receives its size when given.
int WY_OpenForReading(const std::string& path, std::uint64_t* size = nullptr);

// Entries of a folder, without "." and "..", in the order the system returns them.
struct WYDirEntry {
    std::string name;
    bool isDir = false;
    bool isLink = false;
};
std::vector<WYDirEntry> WY_ListDirectory(const std::string& folder);

// Creates a new, unique, empty file "<prefix>XXXXXX" in `folder`; returns its
// path, or empty on failure.
std::string WY_CreateTempFile(const std::string& folder, const std::string& prefix = "QOP");
// Creates a new file beside `path` (same folder, so a later rename over
// `path` stays on one file system) under a name of its own, with the mode a
// new file gets (0666 less the umask), for writing.  Returns the descriptor
// and sets `temp`, or -1.
int WY_CreateFileBeside(const std::string& path, std::string& temp);
// $TMPDIR or /tmp, with a trailing '/'.
std::string WY_SystemTempDir();
// The process's current directory (no trailing '/').
std::string WY_CurrentDirectory();
// Full path of a path through realpath-like resolution of the existing part;
// empty on failure.
std::string WY_FullPathName(const std::string& path);

// Local broken-down time of a UTC second count (localtime_r).
struct WYLocalTime { int year, month, day, hour, minute, second, weekday; };
WYLocalTime WY_ToLocal(std::int64_t t);
// strftime with the given format on local time.
std::string WY_FormatLocalTime(std::int64_t t, const char* format);
