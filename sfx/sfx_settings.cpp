#include "sfx/sfx_settings.h"

#include <cstring>

namespace sfx {
namespace {

struct Note {
    std::uint32_t nameSize;
    std::uint32_t descSize;
    std::uint32_t type;
    char name[8];
    unsigned char block[kBlockSize];
};

struct FieldLayout {
    std::size_t offset;
    std::size_t fillers;  // 'k' bytes after the marker (0 for flags and the style)
    const char* marker;
};

constexpr FieldLayout kFields[] = {
    {kOffOverwrite, 0, "GSOW_START"}, {kOffFolders, 0, "GSEF_START"},
    {kOffSkipDialog, 0, "GSAU_START"}, {kOffReadOnly, 0, "GSUR_START"},
    {kOffStyle, 0, "GSMS_START"},     {kOffMessage, 1590, "GSMG_START"},
    {kOffFolder, 245, "GSFD_START"},   {kOffCommand, 245, "GSCM_START"},
    {kOffParams, 245, "GSPM_START"},
};

constexpr Note MakeNote() {
    Note n{};
    n.nameSize = 8;
    n.descSize = kBlockSize;
    n.type = 0x4b53;
    const char owner[] = "KestSFX";
    for (std::size_t i = 0; i < sizeof owner; ++i) n.name[i] = owner[i];
    for (const FieldLayout& f : kFields) {
        std::size_t pos = f.offset + 1;
        for (std::size_t i = 0; i < 10; ++i) n.block[pos++] = static_cast<unsigned char>(f.marker[i]);
        for (std::size_t i = 0; i < f.fillers; ++i) n.block[pos++] = 'k';
    }
    return n;
}

static_assert(kOffMessage + 11 + 1590 <= kOffFolder && kOffParams + 11 + 245 <= kBlockSize);
static_assert(kBlockSize % 4 == 0, "a note description is padded to 4 bytes");

// Placed among the notes near the start of the file (see the header).
__attribute__((section(".note.kestsfx"), used, aligned(4))) const Note g_note = MakeNote();

std::string Text(const unsigned char* block, std::size_t offset, std::size_t size) {
    const char* p = reinterpret_cast<const char*>(block + offset);
    return std::string(p, strnlen(p, size));
}

}  // namespace

const unsigned char* OwnBlock() {
    // The values are patched into the file after linking: hide the
    // initialiser from the optimiser so every read goes to memory.
    const unsigned char* p = g_note.block;
    asm volatile("" : "+r"(p));
    return p;
}

Settings DecodeSettings(const unsigned char* block) {
    Settings s;
    s.overwrite = block[kOffOverwrite] != 0;
    s.extractFolders = block[kOffFolders] != 0;
    s.skipDialog = block[kOffSkipDialog] != 0;
    s.folderReadOnly = block[kOffReadOnly] != 0;
    s.style = static_cast<std::uint32_t>(block[kOffStyle]) |
              static_cast<std::uint32_t>(block[kOffStyle + 1]) << 8 |
              static_cast<std::uint32_t>(block[kOffStyle + 2]) << 16 |
              static_cast<std::uint32_t>(block[kOffStyle + 3]) << 24;
    s.message = Text(block, kOffMessage, kSizeMessage);
    s.folder = Text(block, kOffFolder, kSizeText);
    s.command = Text(block, kOffCommand, kSizeText);
    s.params = Text(block, kOffParams, kSizeText);
    return s;
}

}  // namespace sfx
