// The stub's settings block: 2,444 bytes that the core library patches when
// it turns a zip into a self-extracting program.
//
// Layout (offset, size, marker written one byte after the field start):
//      0     1  overwrite existing files by default      GSOW_START
//     12     1  extract folders by default                GSEF_START
//     24     1  skip the main screen (extract at once)    GSAU_START
//     36     1  destination folder read-only              GSUR_START
//     48     4  start-up message style, little-endian     GSMS_START
//     60  1604  start-up message, zero-terminated         GSMG_START
//   1664   260  default folder                            GSFD_START
//   1924   260  command to run after extraction           GSCM_START
//   2184   260  parameters of the command                 GSPM_START
//
// As shipped every value byte is 0; each field holds its marker after its
// first byte, then a 0 (flags, style) or a run of 'k' and zeros (texts).  The
// writer finds a field by its marker and writes the value from the byte in
// front of it; the program itself only ever reads the fixed offsets.
//
// The block must lie within the first 100,000 bytes of the program file,
// because that is as far as the writer searches.  A statically linked program
// puts its ordinary data far beyond that, so the block is placed in an ELF
// note section (".note.kestsfx"), which the linker puts right after the ELF
// headers.  The note is well formed: owner "KestSFX", type 0x4b53, the block
// as its description.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace sfx {

constexpr std::size_t kBlockSize = 2444;

enum : std::size_t {
    kOffOverwrite = 0, kOffFolders = 12, kOffSkipDialog = 24, kOffReadOnly = 36, kOffStyle = 48,
    kOffMessage = 60, kOffFolder = 1664, kOffCommand = 1924, kOffParams = 2184,
};
enum : std::size_t { kSizeMessage = 1604, kSizeText = 260 };

struct Settings {
    bool overwrite = false;
    bool extractFolders = false;
    bool skipDialog = false;
    bool folderReadOnly = false;
    std::uint32_t style = 0;
    std::string message;
    std::string folder;
    std::string command;
    std::string params;
};

// Decodes a block.  Texts end at their first zero or at the end of their
// field, whichever comes first, so a block patched with bad values still
// reads safely.
Settings DecodeSettings(const unsigned char* block);

// This program's own block, read from memory.
const unsigned char* OwnBlock();

}  // namespace sfx
