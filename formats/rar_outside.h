// Rar archives that our rar layer cannot read, through the `unar` and
// `lsar` programs.
//
// Why an outside program: libarchive, which decodes rar data for the layer,
// cannot decrypt, and Debian's build of it decodes some RAR 1.5-4 data
// wrongly.  unar reads RAR 2.0 encrypted data, RAR 5 encrypted data and
// headers, and the data that libarchive gets wrong; it is packaged by Debian
// and runs as its own process, so a fault in it cannot take the program
// down.  A decryption library alone would still need a second rar decoder
// beside libarchive; the program brings both.  (RAR 2.9-4.x AES, which
// Debian's unar was seen to fail on, is decrypted by engines/rar/rar3_headers.h
// into a copy that the layer reads.)
//
// The programs are located like the arj and lzh programs: the setting
// (section "ST", entry "Unar") first, else "unar" on PATH; lsar is taken
// from its own setting ("Lsar"), else from the folder unar is in, else
// from PATH.  They always run with an
// argument vector, never through a shell.  The password is passed with -p,
// the only way the programs take one.
//
// unar never writes into the destination itself: it extracts into a
// private folder that the caller makes inside the destination, and the
// caller moves each file into place under its own overwrite questions and
// path rules, so names and links that unar writes are checked by us.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/path.h"
#include "formats/external_program.h"

extern const WYExternalProgram kWYUnarProgram;

// lsar: its setting, else beside `unar`, else on PATH; empty when there is
// none.
CWYPath WY_FindLsar(const CWYPath& unar);

struct WYRarOutsideEntry {
    std::uint64_t index = 0;   // the programs' entry number (unar -i)
    std::string name;          // UTF-8, '/' separators
    std::uint64_t size = 0;
    std::uint64_t packedSize = 0;
    bool folder = false;
    bool link = false;
    bool encrypted = false;
    bool hasCrc = false;
    std::uint32_t crc = 0;
    bool hasTime = false;
    std::int64_t mtime = 0;    // seconds since 1970 UTC
};

struct WYRarOutsideListing {
    std::vector<WYRarOutsideEntry> entries;
    bool hasComment = false;
    std::string comment;
    bool format5 = false;        // a RAR 5 archive
    bool wrongPassword = false;  // the password is missing or wrong
    bool failed = false;         // the program could not read the archive (fully)
};

// Lists `archive` with `lsar -j`.  False when lsar could not be run or gave
// no listing at all.
bool WY_RarOutsideList(const CWYPath& lsar, const std::string& archive, const std::string& password,
                       WYRarOutsideListing& out);

// One entry's outcome of `lsar -t`.
struct WYRarTestLine {
    std::string name;
    bool ok = false;
    bool wrongPassword = false;
};

struct WYRarTestResult {
    std::vector<WYRarTestLine> lines;  // every entry named; folders and links are ok
    bool failed = false;               // the archive itself could not be read to its end
    bool wrongPassword = false;        // ... because the password is missing or wrong
};

// Tests `archive` with `lsar -t`, which decodes every entry and checks its
// CRC without writing anything.  False when lsar could not be run.
bool WY_RarOutsideTest(const CWYPath& lsar, const std::string& archive, const std::string& password,
                       WYRarTestResult& out);

// Extracts the entries `indexes` of `archive` into `folder` with unar.
// False when unar could not be started; `exitCode` is 0 when unar reported
// every entry good.
bool WY_RarOutsideExtract(const CWYPath& unar, const std::string& archive, const std::string& password,
                          const std::vector<std::uint64_t>& indexes, const std::string& folder, int& exitCode);

// Removes a folder and everything under it, never following a link.
void WY_RemoveTree(const std::string& folder);

// "2010-11-02 10:03:24 +0000" as seconds since 1970 UTC; false when the
// text is not such a date.
bool WY_ParseLsarDate(const std::string& text, std::int64_t& t);
