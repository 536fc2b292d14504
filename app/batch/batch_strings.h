// The main program's own texts used by the batch commands.
#pragma once
#include <string>
#include <vector>

#include "platform/strings.h"

enum : unsigned {
    IDS_BATCH_NO_CORRUPT = 5047,          // "None of the files in the archive is corrupt."
    IDS_BATCH_CANNOT_ADD = 5053,          // "Adding/updating files ... not supported ..."
    IDS_BATCH_NOT_ARCHIVE = 5059,         // "The file "%1!s!" is not a valid archive!"
    IDS_BATCH_CANNOT_TEST = 5900,
    IDS_BATCH_CANNOT_DELETE = 5901,
    IDS_BATCH_CANNOT_COMMENT = 5902,
    IDS_BATCH_CANNOT_EXTRACT = 5903,
    IDS_BATCH_NO_MATCH = 5904,            // %1 the pattern
    IDS_BATCH_CORRUPT = 5905,             // %1 the item
    IDS_BATCH_FILE_NOT_FOUND = 5906,      // %1 the file
    IDS_BATCH_CANNOT_SAVEPATH = 5907,
    IDS_BATCH_CANNOT_SAVERELPATH = 5908,
    IDS_BATCH_CANNOT_ENCRYPT = 5909,
    IDS_BATCH_ABORTED = 5910,
    IDS_BATCH_KEPT_EXISTING = 5911,       // %1 the file
    IDS_BATCH_USAGE = 5912,
    IDS_BATCH_NEED_PASSWORD = 5913,       // %1 the archive or item
    IDS_BATCH_INCOMPLETE = 5914,
    IDS_BATCH_NEED_DISK = 5915,           // %1 the disk number
    IDS_BATCH_CODEPAGE_GUESS = 13700,     // %1 guessed code page, %2 the one in use
    IDS_BATCH_UNKNOWN_CODEPAGE = 13701,   // %1 what was given
    IDS_BATCH_FOUND_BY_CONTENT = 13702,   // %1 the file, %2 the format
    IDS_BATCH_SKIPPED_METHOD = 13703,     // %1 the item
    IDS_BATCH_SKIPPED_PASSWORD = 13704,   // %1 the item
    IDS_BATCH_SKIPPED_CANNOT_DECRYPT = 13762,  // %1 the item
    IDS_BATCH_SKIPPED_VERSION = 13705,    // %1 the item
    IDS_BATCH_NOT_CREATED = 13706,        // %1 the item
    IDS_BATCH_LINK_OUTSIDE = 13760,       // %1 the item
    IDS_BATCH_UNSAFE_NAME = 13761,        // %1 the item
};

std::string BatchString(unsigned id);
std::string BatchFormat(unsigned id, const std::vector<WYMsgArg>& args);
