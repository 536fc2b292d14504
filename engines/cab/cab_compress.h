// Cabinet writing: a context with the cabinet parameters, files added one by
// one, folders and cabinets flushed when the caller asks (or when a cabinet
// reaches its maximum size, which starts the next cabinet of a set).
//
// Methods: none and MSZIP.  An MSZIP data block is "CK" followed by a raw
// deflate stream of at most 32 KiB of input, ending with a final block; the
// last 32 KiB of the folder's data are the dictionary of the next block, so
// every block of a folder is compressed with zlib after a reset and
// deflateSetDictionary.
//
// Each cabinet's data blocks are spooled to a temporary file while the
// cabinet fills; when it is complete the header, folder and file records
// are written to a temporary file beside the cabinet's name, followed by
// the spooled blocks.  The cabinets of a run are renamed to their names only
// when the last one is flushed: a failed or abandoned run (destroying the
// context before that) removes what it wrote and leaves files that already
// had those names untouched.
//
// A folder that does not fit into one cabinet goes on in the next one with
// a folder record of its own.  The data block at the boundary is split: the
// first part of its compressed bytes ends the cabinet with an uncompressed
// size of 0, the rest starts the next cabinet with the block's size.  The
// folder's files are listed in both cabinets, with the continuation indexes
// 0xFFFE (goes on in the next one), 0xFFFD (comes from the previous one) or
// 0xFFFF (both).  A continued folder takes no further files: the next file
// starts a new folder.
#pragma once
#include <cstdint>

#include "engines/cab/cab_common.h"

// Error codes in WYCAB_ERF::oper after a failed call.
enum : int {
    WYCABC_OK = 0, WYCABC_OPEN_SRC = 1, WYCABC_READ_SRC = 2, WYCABC_ALLOC_FAIL = 3,
    WYCABC_TEMP_FILE = 4, WYCABC_BAD_COMPR_TYPE = 5, WYCABC_CAB_FILE = 6, WYCABC_USER_ABORT = 7,
    WYCABC_MCI_FAIL = 8, WYCABC_CAB_FORMAT_LIMIT = 9,
};

// Status callback codes.
enum : unsigned {
    WYCABC_STATUS_FILE = 0,     // a block was compressed: a = compressed, b = uncompressed size
    WYCABC_STATUS_FOLDER = 1,   // a folder was completed: a = folder's size so far, b = total
    WYCABC_STATUS_CABINET = 2,  // a cabinet is complete: b = its size; returns the size to record
};

// The cabinet parameters record.
struct WYCAB_CCAB {
    std::uint32_t cb = 0;               // maximum cabinet size
    std::uint32_t cbFolderThresh = 0;   // a folder is closed once it holds this much data
    std::uint32_t cbReserveCFHeader = 0, cbReserveCFFolder = 0, cbReserveCFData = 0;
    int iCab = 0;                       // number of the cabinet (see the get-next callback)
    int iDisk = 0;
    int fFailOnIncompressible = 0;
    std::uint16_t setID = 0;
    char szDisk[256] = {};
    char szCab[256] = {};
    // Folder, with a trailing separator.  Longer than the classic 256 bytes:
    // folders deeper than that are ordinary here.
    char szCabPath[4096] = {};
};

// A non-zero return stops the run (codes 0 and 1); for code 2 the return
// is the size to record, -1 stops.
using WYCAB_STATUS = long (*)(unsigned code, std::uint32_t a, std::uint32_t b, void* user);
// Called when a cabinet is complete and more data follows: `ccab->iCab` is
// the number (1 for the first) of the cabinet just completed; the callback
// writes the next cabinet's name into ccab->szCab (and may change the disk
// name).  False stops the run.
using WYCAB_GETNEXTCAB = bool (*)(WYCAB_CCAB* ccab, std::uint32_t previousSize, void* user);
// Told when a file is placed in a cabinet (continuation: the file goes on
// from a previous cabinet).  Non-zero stops.
using WYCAB_FILEPLACED = int (*)(WYCAB_CCAB* ccab, const char* name, std::uint32_t size, bool continuation,
                                 void* user);
// Supplies the DOS date, time and attributes of a source file and opens it
// (a handle, or -1).  Null: the built-in one (modification time, read-only
// bit).
using WYCAB_GETOPENINFO = int (*)(const char* path, std::uint16_t* date, std::uint16_t* time,
                                  std::uint16_t* attribs, void* user);
using WYCAB_ALLOC_FN = void* (*)(std::size_t);
using WYCAB_FREE_FN = void (*)(void*);

struct WYCabCompContext;

// Null callbacks take the built-in ones.  The first cabinet's name and
// folder come from `ccab`.
WYCabCompContext* WY_CabCompCreate(WYCAB_ERF* erf, WYCAB_FILEPLACED placed, WYCAB_ALLOC_FN alloc,
                                   WYCAB_FREE_FN free, const WYCAB_FILEOPS* ops, const WYCAB_CCAB* ccab,
                                   void* user);
// Adds `source` under `storedName` ('/' separators are stored as '\';
// non-ASCII names get the UTF-8 attribute).  compressionType: 0 none,
// 1 MSZIP.  Files over 2 GiB - 1 fail with WYCABC_CAB_FORMAT_LIMIT.
bool WY_CabCompAddFile(WYCabCompContext* ctx, const char* source, const char* storedName, bool execute,
                       WYCAB_GETNEXTCAB getNext, WYCAB_STATUS status, WYCAB_GETOPENINFO openInfo,
                       unsigned compressionType);
bool WY_CabCompFlushFolder(WYCabCompContext* ctx, WYCAB_GETNEXTCAB getNext, WYCAB_STATUS status);
// Completes the current cabinet.  With `getNextCab` false it is the last of
// the run: every cabinet written is moved to its name.
bool WY_CabCompFlushCabinet(WYCabCompContext* ctx, bool getNextCab, WYCAB_GETNEXTCAB getNext,
                            WYCAB_STATUS status);
// Frees the context; cabinets not yet moved to their names are removed.
bool WY_CabCompDestroy(WYCabCompContext* ctx);
