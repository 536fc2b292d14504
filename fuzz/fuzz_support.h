// Helpers the fuzz targets share: a private sandbox folder, writing the
// input to a file, emptying a folder without following links, and the
// checks that end the run (abort, which libFuzzer reports as a crash) when
// a target wrote where it must not.
#pragma once
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

namespace fuzzsupport {

// A new folder under $TMPDIR (or /tmp), mode 0700, removed at exit.
std::string MakeSandbox();
// Replaces `path` with the bytes; false when it cannot be written.
bool WriteWhole(const std::string& path, const std::uint8_t* data, std::size_t size);
// Removes everything inside `folder` (not the folder), never following links.
void EmptyFolder(const std::string& folder);
// Files may grow to `bytes` at most; a larger write fails with EFBIG.
void LimitFileSize(unsigned long bytes);
// Aborts unless `folder` holds exactly these names (nothing more, nothing lost).
void ExpectEntries(const std::string& folder, const std::set<std::string>& names);
// Aborts when a symbolic link below `folder` points outside it.
void ExpectLinksInside(const std::string& folder);

}  // namespace fuzzsupport
