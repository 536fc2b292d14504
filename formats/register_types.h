// The front ends' registry contents: which handlers exist, and in which
// order they are registered.  The registry mechanism itself lives in the
// core (core/archive_manager.h); the list of handlers lives here, beside
// them, so the core never depends on the formats above it.
#pragma once

class CWYArchiveManager;

// Registers every handler in the fixed order (zip, rar, cab, ace, arj, tar, lzh, ha, gzip, unix compress),
// then the types read through libarchive (7z, compressed streams, iso, cpio, ar).
void WY_RegisterAllTypes(CWYArchiveManager& manager);
