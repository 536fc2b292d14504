// The zip writer: adds files to, deletes entries from, and sets the comment
// of a zip archive.
//
// Like the unzip engine it keeps one global option set and a message
// callback; a caller sets the options, installs the callback and calls
// ZipRun, which performs one pass on the calling thread (compression runs on
// a pool of worker threads, but every message is sent from the calling
// thread).  After each run every option returns to its default, except the
// callback and the thread count.
//
// Setters return 1, or 0 when they refuse the value (out of memory).
//
// Messages reach the callback in the unzip engine's framing: the callback
// gets (1, type, text) where text is the message's fields separated by '|',
// field 0 first, each field followed by a bar.
//
//   12 adding a file   archive|path|size|done|percent|count|index|total|totalDone|
//   13 file added      the same fields, done == size
//   18 deleting        name|          (field 0 is the entry name)
//   19 deleted         name|
//   20 insert disk     archive|disk|  (1-based disk number)
//   22 fatal error     archive|text|code|
//   23 warning         archive|name|code|
//   24 replace?        archive|entry|size|date|source|size|date|
//   25 copying         archive|       (the new archive is about to replace the old one)
//   26 copied          archive|
//   27 note            archive|count|what|   what 1: `count` temporary files
//                      that earlier runs left behind were removed; 2: the
//                      archive has `count` other names (hard links), which
//                      keep the old content
//
// Answers: 255 stops the run (fatal 255, the archive is left as it was).
// To 24: 0 replace, 1 replace this and every later entry, 2 keep, 3 keep
// this and every later entry.  To 20: anything but 255 means "the disk is in".
//
// Fatal error codes (message 22 and ZipRun's result):
//   1  the archive or its temporary file cannot be created or written
//   2  the existing archive is not a zip archive this writer can update
//   4  out of memory
//   11 nothing matched the names to delete
//   12 nothing to do (no file could be added to a new archive)
//   13 the archive to change does not exist
//   14 the disk is full
//   15 the archive is read-only
//   18 a source file or the archive cannot be opened (locked / no access)
//   255 stopped by an answer of 255
// Warning codes (message 23): 2 a file cannot be opened or read, vanished,
// or changed while it was read (it is left out; an entry it would have
// replaced is kept); 11 a name to delete matched no entry.
//
// The switches:
//   21  store the extended timestamp extra field (UTC modification time)
//   22  store an entry for every folder named in the file list (-1 on)
//   23  store an entry for every folder met while recursing, so that empty
//       folders survive (-1 on)
//   26  flag names that are not plain ASCII as UTF-8
//   28  store Unix permission bits (host system 3)
//   29  a source that cannot be read is a warning (skip it and go on); off:
//       it is a fatal error (18)
// Attribute mask: bit 0x02 includes hidden (dot) files and folders met
// while recursing or matching wildcards; named files are always included.
// Span size (0, 0): each disk is filled up to its free space.
//
// The new archive is always written to a temporary file in the archive's
// folder and renamed over the old one only after a successful run; when the
// archive's name is a symbolic link, the folder and the file replaced are
// those of the file the link leads to (core/archive_replace.h).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Same shape as the unzip engine's callback: (always 1, message type, text
// from field 0 on) -> answer.
using ZipCallback = int (*)(int one, int type, const char* text);

int ZipSetArchive(const char* path);
int ZipSetComment(const char* text);
int ZipSetDeleteMode(int on);
int ZipClearComment(int on);
int ZipSetPassword(const char* text);
int ZipSetFreshen(int on);
int ZipSetFiles(const char* list);
int ZipSetOption21(int value);
int ZipSetOption22(int value);
int ZipSetOption23(int value);
int ZipSetOption26(int value);
int ZipSetOption28(int value);
int ZipSetOption29(int value);
int ZipReset();
int ZipSetCallback(ZipCallback callback);
int ZipSetOverwrite(int mode);  // 10 ask, 11 replace
int ZipSetRecurse(int on);
int ZipSetAttributeMask(int mask);
int ZipSetBaseFolder(const char* folder);
int ZipSetPathMode(int mode);  // 0 none, 1 relative to the base folder, 2 full
int ZipSetLevel(int level);    // 0 store, 1 fast, 2 normal, 3 maximum
int ZipSetTempFolder(const char* folder);
int ZipSetSpanning(int on);
int ZipSetSpanSize(long low, long high);
int ZipSetUpdate(int on);
// How entries added with a password are encrypted: 0 the traditional zip
// encryption (the default; every unzip program reads it, but it is weak),
// 1 AES with a 256-bit key (the 0x9901 extra field, method 99).  Returns 1,
// or 0 for any other value.
int ZipSetEncryption(int kind);
// Entry names to delete are matched against the names a listing shows.  A
// stored name that is neither flagged as UTF-8, nor valid UTF-8, nor carried
// by a Unicode path field (0x7075) that belongs to it is read through
// `decoder` (the code page the listing used); null, or an answer that is
// empty or not UTF-8, reads it as code page 437.  Returns 1.
using ZipNameDecoder = std::string (*)(std::string_view raw);
int ZipSetNameDecoder(ZipNameDecoder decoder);

// Worker threads for compression; 0 (the default) uses every core, or the
// environment variable CORVANE_ZIP_THREADS when it is set.  1 compresses on
// the calling thread.  Kept across runs.
int ZipSetThreads(int count);

// Performs the run: 0 on success, else the fatal error code; -1 when no
// archive is set.
int ZipRun();
// The fatal error code of the last run (0 when none).
int ZipGetError();

namespace zipwriter_testing {
// Lowers the limits above which sizes/offsets (default 0xFFFFFFFF) and the
// entry count (default 0xFFFF) need zip64 records, so that the zip64 layout
// can be checked with small files.  Both 0 restore the defaults.
void SetZip64Limits(std::uint64_t sizeLimit, std::uint32_t countLimit);
// Makes removable-drive detection answer yes for paths under `folder` (empty:
// real detection), and fixes the space each disk offers (0: free space).
void SetSpanMedium(const char* folder, std::uint64_t diskBytes);
}  // namespace zipwriter_testing
