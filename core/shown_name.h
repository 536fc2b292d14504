// Names from archives as they are shown and as they are written to disk.
//
// A stored name may hold control characters (a tab, a newline, an escape)
// that would break a listing line or a terminal, or make a file name no one
// can type.  Shown, they are escaped; on disk, replaced.
//
//   WY_ShownName("a\tb")       => "a\\tb"
//   WY_ShownName("x\ny\r\x1b") => "x\\ny\\r\\x1b"
//   WY_ShownName("plain é")    => "plain é"
//   WY_DiskName("a\tb\x7f")    => "a_b_"
#pragma once
#include <string>
#include <string_view>

// Control characters (below 0x20, and 0x7F) as "\t", "\n", "\r" or "\xNN".
std::string WY_ShownName(std::string_view name);
// The same, appended to `out`.
void WY_AppendShownName(std::string& out, std::string_view name);

// A path inside an archive as it is shown: either separator an archive may
// hold becomes '/', then control characters are escaped as above.
//   WY_ShownPath("docs\\guide\\a.txt") => "docs/guide/a.txt"
std::string WY_ShownPath(std::string_view path);

// Control characters replaced by '_'.
std::string WY_DiskName(std::string_view name);
