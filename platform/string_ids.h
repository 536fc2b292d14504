// Names for the ids of the core library's string table (strings_core.cpp).
//
//   WY_LoadString(IDS_PLEASE_WAIT)
//   WY_FormatString(IDS_CANNOT_CREATE_FILE_Q, {target})
//
// The comment after each id quotes the start of its text; an id's inserts are
// listed where it has any.
#pragma once
#include <cstddef>

struct WYStringEntry;

// Internal errors "Internal Error 1001!" to "Internal Error 1016!".
constexpr unsigned IDS_INTERNAL_ERROR_FIRST = 300;
constexpr unsigned IDS_INTERNAL_ERROR_LAST = 315;
constexpr unsigned IDS_INTERNAL_1001 = 300;   // parse exception
constexpr unsigned IDS_INTERNAL_1002 = 301;   // worker thread could not start
constexpr unsigned IDS_INTERNAL_1003 = 302;
constexpr unsigned IDS_INTERNAL_1004 = 303;
constexpr unsigned IDS_INTERNAL_1005 = 304;
constexpr unsigned IDS_INTERNAL_1006 = 305;
constexpr unsigned IDS_INTERNAL_1007 = 306;
constexpr unsigned IDS_INTERNAL_1008 = 307;
constexpr unsigned IDS_INTERNAL_1009 = 308;
constexpr unsigned IDS_INTERNAL_1010 = 309;
constexpr unsigned IDS_INTERNAL_1011 = 310;
constexpr unsigned IDS_INTERNAL_1012 = 311;
constexpr unsigned IDS_INTERNAL_1013 = 312;
constexpr unsigned IDS_INTERNAL_1014 = 313;
constexpr unsigned IDS_INTERNAL_1015 = 314;
constexpr unsigned IDS_INTERNAL_1016 = 315;

// Archive messages.
constexpr unsigned IDS_CANNOT_CREATE_ARCHIVE = 400;      // "Cannot create archive: make sure..."
constexpr unsigned IDS_NOT_AN_ARCHIVE = 401;             // "The file does not appear to be a valid archive."
constexpr unsigned IDS_ARCHIVE_NOT_FOUND = 402;          // "Cannot find archive - it may have been renamed..."
constexpr unsigned IDS_DISK_FULL = 403;                  // "The disk is full!"
constexpr unsigned IDS_ARCHIVE_READ_ONLY = 404;          // "Access denied: the archive is read-only!"
constexpr unsigned IDS_TOO_MANY_FILES = 405;
constexpr unsigned IDS_FILE_LOCKED = 406;                // "Cannot open file - another user has it locked open!"
constexpr unsigned IDS_CANNOT_OPEN_FILE_Q = 407;         // "Cannot open one of the files. Would you like to continue?"
constexpr unsigned IDS_CANNOT_DELETE_FILE_Q = 408;
constexpr unsigned IDS_FILE_CORRUPT_Q = 409;             // "At least one of the files is corrupt. ..."
constexpr unsigned IDS_ARCHIVE_ERROR_Q = 415;
constexpr unsigned IDS_UNKNOWN_METHOD_Q = 416;
constexpr unsigned IDS_NEWER_VERSION_Q = 417;
constexpr unsigned IDS_COMMENT_TOO_BIG_Q = 418;
constexpr unsigned IDS_CANNOT_OPEN_ARCHIVE = 420;        // "Cannot open archive."
constexpr unsigned IDS_CANNOT_CREATE_EXTRACTED_Q = 421;
constexpr unsigned IDS_WRONG_PASSWORD_Q = 423;
constexpr unsigned IDS_CANNOT_OPEN_ARCHIVE_EXCL = 424;   // "Cannot open archive!"
constexpr unsigned IDS_ARCHIVE_READ_ERROR = 425;         // "Error reading the archive!"
constexpr unsigned IDS_CANNOT_WRITE_EXTRACTED_Q = 426;
constexpr unsigned IDS_SFX_STUB_CORRUPT = 428;
constexpr unsigned IDS_NEXT_VOLUME_Q = 429;
constexpr unsigned IDS_CANNOT_CREATE_DIR_Q = 430;        // %1 folder
constexpr unsigned IDS_CANNOT_OPEN_ONE_FILE = 431;
constexpr unsigned IDS_NOT_A_VALID_TYPE = 432;           // %1 path, %2 type name
constexpr unsigned IDS_UNSUPPORTED_VERSION = 434;        // %1 path, %2 type name
constexpr unsigned IDS_DEST_WRITE_ERROR = 435;           // "Error writing to the destination file!"
constexpr unsigned IDS_NOT_NEXT_ARCHIVE = 436;           // %1 path
constexpr unsigned IDS_CANNOT_OVERWRITE_Q = 437;         // %1 target
constexpr unsigned IDS_SOURCE_READ_ERROR = 438;
constexpr unsigned IDS_CANNOT_CREATE_TEMP = 439;         // "Cannot create a temporary file!"
constexpr unsigned IDS_CANNOT_CREATE_ARCHIVE_EXCL = 441;
constexpr unsigned IDS_COMPRESS_ERROR = 442;
constexpr unsigned IDS_NEED_ARJ = 444;
constexpr unsigned IDS_CANNOT_EXECUTE = 445;
constexpr unsigned IDS_MIGHT_BE_CORRUPT_Q = 446;
constexpr unsigned IDS_CANNOT_CREATE_FILE_Q = 447;       // %1 target
constexpr unsigned IDS_TRUNCATED_Q = 448;                // %1 target
constexpr unsigned IDS_CANNOT_CREATE_FILE = 449;         // %1 target
constexpr unsigned IDS_GZ_MULTIPART = 450;
constexpr unsigned IDS_GZ_ENCRYPTED = 451;
constexpr unsigned IDS_OUTPUT_WRITE_ERROR = 452;
constexpr unsigned IDS_NEED_HA = 453;
constexpr unsigned IDS_NEED_LHA = 454;
constexpr unsigned IDS_CANNOT_CREATE_SFX = 460;

// Library, memory, folders, passwords.
constexpr unsigned IDS_OLD_COMMON_CONTROLS = 1000;
constexpr unsigned IDS_OUT_OF_MEMORY = 1002;             // "Out of memory!"
constexpr unsigned IDS_CANNOT_CREATE_FOLDER = 1003;
constexpr unsigned IDS_PASSWORDS_DIFFER = 1206;
constexpr unsigned IDS_ARCHIVE_EXISTS_Q = 1207;          // %1 archive

// Wizards and feedback dialogs.
constexpr unsigned IDS_WIZARD = 1502;
constexpr unsigned IDS_SFX_FILTER = 1503;
constexpr unsigned IDS_CONVERT_SFX_TITLE = 1504;
constexpr unsigned IDS_CONVERT_SFX_OK = 1505;
constexpr unsigned IDS_CONVERTED_SFX = 1506;             // %1 target
constexpr unsigned IDS_OVERWRITE_QUESTION = 1507;        // %1 file name
constexpr unsigned IDS_OVERWRITE_DESCRIPTION = 1508;     // %1 size, %2 time text
constexpr unsigned IDS_DATE_FORMAT = 1509;               // strftime form, not a message
constexpr unsigned IDS_PASSWORD_PROMPT = 1513;           // %1 item
constexpr unsigned IDS_NEW_DISK_PROMPT = 1514;           // %1 disk number
constexpr unsigned IDS_INSERT_DISK = 1515;               // %1 disk name
constexpr unsigned IDS_LAST_DISK = 1516;
constexpr unsigned IDS_DISK_NUMBER = 1517;               // %1 disk number
constexpr unsigned IDS_WIPE_DELETE_FAILED = 1518;        // %1 path
constexpr unsigned IDS_CURRENT_FILE = 1519;              // "Current file:"
constexpr unsigned IDS_NOT_AN_ARCHIVE_DISK = 1520;       // %1 disk name
constexpr unsigned IDS_CANNOT_DELETE_FILE_RIA = 1521;    // %1 path
constexpr unsigned IDS_CANNOT_DELETE_FOLDER_RIA = 1522;  // %1 path
constexpr unsigned IDS_TEMP_FILES_LEFT = 1523;           // %1 folder
constexpr unsigned IDS_CANNOT_DELETE_MOVED = 1524;       // %1 path
constexpr unsigned IDS_CANNOT_CREATE_FOLDER_PATH = 1525; // %1 folder
constexpr unsigned IDS_HEADING_FONT = 1526;
constexpr unsigned IDS_HEADING_FONT_SIZE = 1527;
constexpr unsigned IDS_EXT_DEST_SUBTITLE = 1528;
constexpr unsigned IDS_EXT_DEST_TITLE = 1529;
constexpr unsigned IDS_EXT_ITEMS_SUBTITLE = 1530;
constexpr unsigned IDS_EXT_ITEMS_TITLE = 1531;
constexpr unsigned IDS_COMP_ITEMS_SUBTITLE = 1535;
constexpr unsigned IDS_COMP_ITEMS_TITLE = 1536;
constexpr unsigned IDS_COMP_OPTIONS_SUBTITLE = 1537;
constexpr unsigned IDS_COMP_OPTIONS_TITLE = 1538;
constexpr unsigned IDS_COMP_ARCHIVE_SUBTITLE = 1539;
constexpr unsigned IDS_COMP_ARCHIVE_TITLE = 1541;
constexpr unsigned IDS_COMP_NEW_SUBTITLE = 1542;
constexpr unsigned IDS_COMP_NEW_TITLE = 1543;
constexpr unsigned IDS_SFX_WIZARD_CAPTION = 1546;
constexpr unsigned IDS_LOOK_IN = 1548;
constexpr unsigned IDS_ICON_NONE = 1552;                 // 1552-1556: None, Exclamation,
constexpr unsigned IDS_ICON_STOP = 1556;                 // Information, Question, Stop
constexpr unsigned IDS_ASSOCIATE_Q = 1557;
constexpr unsigned IDS_COPYING_ARCHIVE = 1558;
constexpr unsigned IDS_ABORTING = 1559;                  // "Aborting..."
constexpr unsigned IDS_ERASING = 1560;
constexpr unsigned IDS_SEARCHING = 1561;                 // "Searching..."
constexpr unsigned IDS_COMPRESSING = 1562;               // "Compressing..."
constexpr unsigned IDS_NEW_ARCHIVE_TYPES = 1563;
constexpr unsigned IDS_SPANNING_ZIP_ARJ_ONLY = 1570;
constexpr unsigned IDS_RELATIVE_TO = 1573;
constexpr unsigned IDS_ABORTING_WAIT = 1575;             // "Aborting. Please wait..."
constexpr unsigned IDS_EXTRACTING = 1576;                // "Extracting..."

// File-dialog filters of the archive types.
constexpr unsigned IDS_FILTER_ZIP = 1577;
constexpr unsigned IDS_FILTER_ACE = 1578;
constexpr unsigned IDS_FILTER_ARJ = 1579;
constexpr unsigned IDS_FILTER_CAB = 1581;
constexpr unsigned IDS_FILTER_GZ = 1582;
constexpr unsigned IDS_FILTER_HA = 1583;
constexpr unsigned IDS_FILTER_LZH = 1584;
constexpr unsigned IDS_FILTER_RAR = 1585;
constexpr unsigned IDS_FILTER_TAR = 1586;
constexpr unsigned IDS_FILTER_Z = 1587;
constexpr unsigned IDS_FILTER_ALL = 1594;                // "All Archives|"

constexpr unsigned IDS_TICK_FILES = 1589;                // %1 count
constexpr unsigned IDS_MULTIPART_EXPLAIN_1 = 1590;
constexpr unsigned IDS_MULTIPART_EXPLAIN_2 = 1591;
constexpr unsigned IDS_CANNOT_CREATE_NEW_FOLDER = 1592;
constexpr unsigned IDS_PLEASE_WAIT = 1593;               // "Please wait..."
constexpr unsigned IDS_CANNOT_CREATE_HERE = 1598;
constexpr unsigned IDS_CONTEXT_HELP = 1599;
constexpr unsigned IDS_UNSUPPORTED_TYPE = 1600;          // %1 path, %2 extension
constexpr unsigned IDS_ADD_TO_OTHER_ARCHIVE = 1601;
constexpr unsigned IDS_ADD_TO_EXISTING_ARCHIVE = 1602;
constexpr unsigned IDS_BUG_REPORT_Q = 1603;
constexpr unsigned IDS_FATAL_EXIT = 1604;
constexpr unsigned IDS_TIPS_MISSING = 1605;
constexpr unsigned IDS_EXT_ARCHIVE_TITLE = 1606;
constexpr unsigned IDS_EXT_ARCHIVE_SUBTITLE = 1607;
constexpr unsigned IDS_EXT_EXISTING_TITLE = 1608;
constexpr unsigned IDS_EXT_EXISTING_SUBTITLE = 1609;
constexpr unsigned IDS_ACTION_ADD = 1619;
constexpr unsigned IDS_ACTION_MOVE = 1620;
constexpr unsigned IDS_ACTION_FRESHEN = 1621;            // update existing, no new files
constexpr unsigned IDS_ACTION_UPDATE = 1622;             // update existing, add new files
constexpr unsigned IDS_ARCHIVE_UNREADABLE_Q = 1623;      // %1 archive
constexpr unsigned IDS_CAB_NEXT_MISSING_Q = 1624;        // %1 next cab, %2 folder
constexpr unsigned IDS_CAB_NEXT_CORRUPT = 1625;          // %1 next cab
constexpr unsigned IDS_PART_SIZE_TOO_SMALL = 1626;
constexpr unsigned IDS_CAB_NEXT_EXISTS_Q = 1627;         // %1 name, %2 folder
constexpr unsigned IDS_TAR_NAME_TOO_LONG_Q = 1628;       // %1 name
constexpr unsigned IDS_SPLIT_ZIP = 1629;
constexpr unsigned IDS_SFX_MESSAGE_CHARS = 12040;       // %1 characters
constexpr unsigned IDS_SFX_MESSAGE_BYTES = 12041;       // %1 room, %2 needed
constexpr unsigned IDS_SFX_FIELD_BYTES = 12042;         // %1 field name, %2 room, %3 needed
constexpr unsigned IDS_SFX_FIELD_FOLDER = 12043;
constexpr unsigned IDS_SFX_FIELD_COMMAND = 12044;
constexpr unsigned IDS_SFX_FIELD_PARAMS = 12045;
constexpr unsigned IDS_SFX_PROGRAM_FILTER = 12046;
// Replacing an archive file (core/archive_replace.cpp).
constexpr unsigned IDS_OTHER_NAMES_KEEP_OLD = 16740;  // "%1!s! is one of several names..."; %2 the other names
constexpr unsigned IDS_STALE_TEMP_REMOVED = 16741;    // "Removed %1!u! temporary file(s)..."; %2 the archive
constexpr unsigned IDS_MULTIPART_CAB_ONLY = 20002;

// The core table itself, sorted by id (for tests and tools).
const WYStringEntry* WY_CoreStringTable(std::size_t& count);
