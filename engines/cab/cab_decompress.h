// Cabinet reading: a context, then one "copy" walk over a cabinet (and the
// cabinets that follow it in a set), telling the caller about every entry
// through a notification callback and writing the entries it asks for to
// handles it supplies.
//
// Decoding is done by libmspack (none, MSZIP, Quantum, LZX, checksums of the
// data blocks verified); this layer adds the set walk: the entries of each
// cabinet that start there, in stored order, asking the caller for the next
// cabinet when an entry's data or the rest of the set lies there.  The
// cabinet headers are also read here, to know which entries a cabinet only
// continues from the one before.
//
// Next cabinets are looked up by the name the previous one stores; when no
// file has that exact name, a file of the folder whose name matches ignoring
// ASCII case is taken (sets made on systems without case in names often
// store names in another case than the files carry).
#pragma once
#include <cstdint>
#include <string>

#include "engines/cab/cab_common.h"

// Error codes in WYCAB_ERF::oper after a failed call.
enum : int {
    WYCABD_OK = 0, WYCABD_CABINET_NOT_FOUND = 1, WYCABD_NOT_A_CABINET = 2,
    WYCABD_UNKNOWN_CABINET_VERSION = 3, WYCABD_CORRUPT_CABINET = 4, WYCABD_ALLOC_FAIL = 5,
    WYCABD_BAD_COMPR_TYPE = 6, WYCABD_MDI_FAIL = 7, WYCABD_TARGET_FILE = 8,
    WYCABD_RESERVE_MISMATCH = 9, WYCABD_WRONG_CABINET = 10, WYCABD_USER_ABORT = 11,
};

// Notification codes.
enum : int {
    WYCABD_COPY_FILE = 2,        // entry: return a handle for its data, 0 skip, -1 stop
    WYCABD_CLOSE_FILE_INFO = 3,  // entry written: set time, close `handle`, return 1 (-1 stop)
    WYCABD_NEXT_CABINET = 4,     // need the next cabinet: return 0 to try (again), -1 stop
    // An entry's data did not decode (damage); its handle is closed.  Return
    // 1 to go on with the next entry; anything else stops the walk.
    WYCABD_ENTRY_FAILED = 5,
};

struct WYCAB_NOTIFICATION {
    std::uint32_t size = 0;        // entry's uncompressed size
    const char* name = nullptr;    // COPY_FILE/CLOSE_FILE_INFO: stored entry name;
                                   // NEXT_CABINET: the next cabinet's stored file name
    const char* diskName = nullptr;  // NEXT_CABINET: the disk name stored with it
    // NEXT_CABINET: folder to look for it in, with a trailing separator; the
    // callback may change it.
    std::string* cabinetPath = nullptr;
    void* user = nullptr;
    int handle = -1;               // CLOSE_FILE_INFO: the handle COPY_FILE returned
    std::uint16_t date = 0, time = 0, attribs = 0;
    std::uint16_t setId = 0, cabinetIndex = 0;
    // NEXT_CABINET: why it is asked: 0 first request, else the WYCABD_* error
    // the previous attempt met (not found, not a cabinet, wrong cabinet ...).
    int error = 0;
};

using WYCAB_NOTIFY = long (*)(int code, WYCAB_NOTIFICATION* n);
using WYCAB_ALLOC = void* (*)(std::size_t);
using WYCAB_FREE = void (*)(void*);

struct WYCabDecompContext;

// A context, or null with `erf` saying why.  Null callbacks (allocation or
// any file callback) take the built-in ones.  cpuType is accepted and
// ignored.
WYCabDecompContext* WY_CabDecompCreate(WYCAB_ALLOC alloc, WYCAB_FREE free, const WYCAB_FILEOPS* ops,
                                       int cpuType, WYCAB_ERF* erf);
// Walks the cabinet `cabinetFolder` + `cabinetName` and the rest of its set.
// flags must be 0.  False with the error record set on failure (including a
// stop asked by the callback: WYCABD_USER_ABORT).
bool WY_CabDecompCopy(WYCabDecompContext* ctx, const char* cabinetName, const char* cabinetFolder,
                      int flags, WYCAB_NOTIFY notify, void* decrypt, void* user);
bool WY_CabDecompDestroy(WYCabDecompContext* ctx);
