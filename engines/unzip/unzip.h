// The unzip engine: lists, tests and extracts zip archives.
//
// One global option set and one run operation.  The caller sets the options,
// installs a message callback, calls UnzipRun and reads UnzipGetError
// afterwards.  Everything the engine tells or asks during a run goes to the
// callback as one line of text whose fields are separated by '|':
//
//   full message   "1| 21|archive|folder|name|..."   ("%1u|%3u|" then fields)
//   callback gets  (1, 21, "archive|folder|name|...")   (the text from its 7th byte)
//
// so field 0 of the received text is always the archive name.  The same
// engine is linked into the self-extractor stub and into the zip handler of
// the core library; it depends on nothing but the C++ library, POSIX and zlib.
//
// Messages (fields counted from 0 in the received text):
//   11 archive comment   archive|length|bytes          (no closing bar; taken by length)
//   14 extracting        progress fields (below), 0-based index
//   15 extracted         progress fields, bytes done = size, percent 100, 1-based index
//   16 testing, 17 tested  as 14 and 15
//   20 insert disk       archive|disk|                  (1-based; 0 = the last disk)
//   21 listed entry      archive|folder|name|size|packed|ratio|date|time|attributes|
//                        method|encrypted|crc|binary|made-by|needed|extra id|extra size|extra data|
//   22 fatal error       archive|text|code|
//   23 warning           archive|entry|code|
//   24 overwrite?        archive|existing|size|date|new|new size|new date|
//   progress fields:     archive|path|size|done|percent|selected|index|total packed|packed read|
// An answer of 255 to any message but 22 stops the run (fatal 255).  Type 24
// answers: 0 overwrite, 1 overwrite this and all later files, 2 skip, 3 skip
// this and all later files.  Sizes are 64-bit decimal throughout.
//
// Names in messages are the entry names as UTF-8 (bit 11, the Unicode path
// extra field 0x7075 whose CRC matches the stored name, valid UTF-8, else
// converted by the name decoder, code page 437 without one), with '\'
// as the folder separator; a '|' or NUL inside a stored name reads as '_'.
// Output paths in messages 14, 15 and 24 are file-system paths with '/'.
//
// Fatal codes (message 22, UnzipGetError): 2 no end record or seek past the
// end, 3 central directory not found, 4 out of memory, 9 archive not found,
// 10 archive unreadable, 11 nothing processed, 50 writing failed, 51
// unexpected end of the archive in a header, 255 aborted.
// Warning codes (message 23): 1 imploded data corrupt, 2 imploded data short,
// 4 out of memory decoding (or a dictionary larger than the engine allows),
// 9 output file cannot be created, 11 unknown or unsupported method (also
// strong encryption, or AES without a readable 0x9901 field), 12 encrypted
// and no password, 13 local header wrong or unreadable, 14 wrong password
// (traditional check byte or AES verifier), 15 CRC or size mismatch, or AES
// data that fail their authentication code, 21 compressed data corrupt, 24
// needs a newer version, 26 a test ended after a fatal error, 100 archive
// comment short.
//
// Runs are not reentrant: one run at a time per process.  Every message goes
// to the callback on the thread that called UnzipRun.
#pragma once
#include <string>
#include <string_view>

// The callback: (always 1, message type, text from the 7th byte on) => answer.
typedef int (*UNZIPCALLBACK)(int one, int type, const char* text);

// Message types.
enum : int {
    UZ_MSG_COMMENT = 11, UZ_MSG_EXTRACTING = 14, UZ_MSG_EXTRACTED = 15, UZ_MSG_TESTING = 16,
    UZ_MSG_TESTED = 17, UZ_MSG_DISK = 20, UZ_MSG_LIST = 21, UZ_MSG_FATAL = 22,
    UZ_MSG_WARNING = 23, UZ_MSG_OVERWRITE = 24,
};
// Overwrite modes.
enum : int { UZ_OVERWRITE_ASK = 10, UZ_OVERWRITE_ALWAYS = 11, UZ_OVERWRITE_NEVER = 12 };
// Answers to message 24, and the stop answer to every message.
enum : int { UZ_ANSWER_OVERWRITE = 0, UZ_ANSWER_OVERWRITE_ALL = 1, UZ_ANSWER_SKIP = 2,
             UZ_ANSWER_SKIP_ALL = 3, UZ_ANSWER_ABORT = 255 };

// Converts a stored name (or the archive comment) that is neither marked as
// UTF-8 nor valid UTF-8 and has no matching Unicode path field: the raw
// bytes in, UTF-8 out.  Lets a caller read legacy names in a code page of
// its choice; without one, or when it answers nothing, they are read as
// code page 437.
typedef std::string (*UNZIPNAMEDECODER)(std::string_view raw);

// Copies the archive name.  When the last component holds no '.', does not
// begin with '-' and no file of that name exists, ".ZIP" is appended (or
// ".zip" when only that one exists).  1, or 0 for an empty name.
int UnzipSetArchive(const char* name);
// Installs the callback (kept across runs); returns 1.
int UnzipSetCallback(UNZIPCALLBACK callback);
// The password for every encrypted entry of the run; returns 1.
int UnzipSetPassword(const char* password);
// 10 ask, 11 always, 12 never; other values leave the mode.  Returns the mode in force.
int UnzipSetOverwrite(int mode);
// 0..39: read-only 1, hidden 2, system 4, archive 32 are restored only where
// the mask has the bit (0: no attributes at all).  Returns the mask in force.
int UnzipSetAttributeMask(int mask);
// Extract with the stored folder names (else the last component only).
int UnzipSetUseFolders(int flag);
// Owner of the engine's own prompts; kept for the callers' sake (the engine
// itself shows no windows).  Returns 1.
int UnzipSetParentWindow(void* window);
// Destination folder ('\' read as '/', a '/' appended).  Empty leaves the
// current folder in force.  Returns 1.
int UnzipSetExtractFolder(const char* folder);
// Names and patterns separated by '|' ('/' counts as '\'): '?', '*',
// [sets] with ranges, '!' or '^' negation and '\' escapes; case ignored.
// Empty list: every entry.
int UnzipSetInclude(const char* list);
int UnzipSetListOnly(int flag);
int UnzipSetTestOnly(int flag);
// The name decoder of the run (null: code page 437); returns 1.
int UnzipSetNameDecoder(UNZIPNAMEDECODER decoder);
// Extraction on worker threads: 0 as many as pay off (none for a few small
// entries or on one core), 1 none (the default), n at most n.  Entries are
// still reported, asked about and counted in archive order; the
// self-extractor's copy of the engine always works alone.  Returns 1.
int UnzipSetThreads(unsigned threads);
// Every option back to its default (the callback and parent window stay).
void UnzipReset();
// Performs the run: -1 no archive name, -2 out of memory at the start, else
// the number of entries listed, tested or extracted.  Options are reset after.
int UnzipRun();
// The last fatal code of the last run (0 none).
int UnzipGetError();
