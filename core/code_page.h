// Legacy code pages of archive entry names.
//
// Zip entries written by older tools carry their names in the code page of
// the system that made them, without saying which.  Code page 437 is the
// default; the user may choose another for all archives (settings), for one
// open archive (the window), or for one batch command.  A detector reads the
// names' bytes and proposes a likely code page.
#pragma once
#include <string>
#include <string_view>
#include <vector>

struct WYCodePage {
    const char* id;     // what settings and --codepage hold: "CP866", "ISO-8859-5"
    const char* label;  // what the user reads: "Cyrillic (DOS)"
};

// The offered code pages, CP437 first.
const std::vector<WYCodePage>& WY_CodePages();
// The id for a name the user typed ("cp866", "866", "ibm866", "windows-1251",
// "shift_jis", "iso8859-5"...), or "" when it is none of the offered ones.
std::string WY_CodePageId(std::string_view text);
// "Cyrillic (DOS, CP866)"; the id itself for an unknown one.
std::string WY_CodePageLabel(std::string_view id);
// Bytes in code page `id` (as WY_CodePageId gives it) to UTF-8; a byte
// sequence the code page does not define becomes '_'.  An unknown id reads
// as CP437.
std::string WY_CodePageToUtf8(std::string_view raw, std::string_view id);
// The offered code page the bytes most likely are in ("" when the sample is
// plain ASCII or nothing fits).  `sample` is the raw names, one a line.
std::string WY_GuessCodePage(std::string_view sample);
// The default of the settings ("ST", "NameCodePage"); CP437 when unset or unknown.
std::string WY_DefaultCodePage();
