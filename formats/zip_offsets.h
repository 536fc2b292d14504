// Making a zip archive's offsets count from the start of its file.
//
// A self-extractor is a program followed by a zip archive.  The archive's
// central directory and end records store offsets that count from the
// start of the zip data, so other readers see bytes "in front of" the
// archive: they warn and correct, or refuse.  After the program has been put
// in front, WY_AbsoluteZipOffsets adds the size of everything in front to
// every stored offset so the file reads as a plain zip archive everywhere.
// The local headers and the data are not touched.
//
// What is changed (offsets from the start of each record):
//
//   central header    "PK\1\2"  +42  4  offset of the local header
//                               (0xFFFFFFFF: the zip64 extra field 0x0001
//                               holds it after the sizes it replaces)
//   zip64 end record  "PK\6\6"  +48  8  offset of the central directory
//   zip64 locator     "PK\6\7"   +8  8  offset of the zip64 end record
//   end record        "PK\5\6"  +16  4  offset of the central directory
//                               (0xFFFFFFFF: only the zip64 record holds it)
//
// The shift is found as the reading engines find it: the central directory
// ends where the end record (or the zip64 end record) begins, so its real
// start minus its stored offset is the number of bytes in front that the
// offsets do not count.  An archive whose offsets already count them needs
// nothing.  Readers that correct offsets themselves (this system's unzip
// engine, zip writer and the others) read either form.
#pragma once

enum class WYOffsetFix {
    kDone,       // the offsets count from the start of the file (now or already)
    kUnchanged,  // left as it was: a spanned set, an offset beyond 4 GiB
                 // without zip64 room, or a layout not understood
    kIoError,    // reading or writing the file failed; it may be half changed
};

// Works on the open, readable and writable file `fd`, whose zip archive ends
// the file.
WYOffsetFix WY_AbsoluteZipOffsets(int fd);
