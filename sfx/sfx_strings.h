// The self-extractor's own string table.  The stub links nothing of the core
// library, so it keeps its texts here, keyed by number like every other table
// of the system: the dialog and control numbers for the texts of the screens,
// 200-219 for messages, 300-339 for the terminal's own texts.
#pragma once
#include <string>

namespace sfx {

enum : unsigned {
    IDS_CLOSE = 2,
    IDS_MAIN_CAPTION = 102,        // main screen
    IDS_MAIN_PROMPT = 103,
    IDS_PROGRESS_CAPTION = 130,    // progress screen; caption of every message
    IDS_PROGRESS_TEXT = 131,
    IDS_FOLDER_LABEL = 1000,
    IDS_ABOUT_BUTTON = 1001,
    IDS_START = 1002,
    IDS_BROWSE = 1003,
    IDS_OVERWRITE = 1004,
    IDS_ABOUT_CAPTION = 1005,
    IDS_CANCEL = 1007,
    IDS_EXTRACT_FOLDERS = 1009,
    IDS_PASSWORD_PROMPT = 1075,
    IDS_ABOUT_TEXT = 1100,
    IDS_BROWSE_TITLE = 1101,

    IDS_ERR_CORRUPT = 200,
    IDS_ERR_MEMORY = 201,
    IDS_ERR_EMPTY = 202,
    IDS_ERR_OPEN = 203,
    IDS_ERR_DISK_FULL = 204,
    IDS_ERR_UNKNOWN = 205,
    IDS_ASK_CORRUPT = 206,
    IDS_ASK_CANNOT_CREATE = 207,
    IDS_ASK_REPLACE = 208,         // %s the existing file

    IDS_BTN_OK = 300, IDS_BTN_CANCEL, IDS_BTN_ABORT, IDS_BTN_RETRY, IDS_BTN_IGNORE, IDS_BTN_YES,
    IDS_BTN_NO,
    IDS_MAIN_KEYS = 310,
    IDS_FOLDER_FIXED = 311,
    IDS_EDIT_KEYS = 312,
    IDS_PROGRESS_KEYS = 313,
    IDS_PASSWORD_KEYS = 314,
    IDS_USAGE = 320,
    IDS_BAD_OPTION = 321,          // %s the option
    IDS_NEEDS_VALUE = 322,         // %s the option
    IDS_FOLDER_IS_FIXED = 323,     // %s the folder
    IDS_CANNOT_START = 324,        // %s the command, %s the reason
    IDS_CANNOT_ENTER = 325,        // %s the folder, %s the reason
    IDS_NO_OWN_FILE = 326,
    IDS_CANCELLED = 327,
};

// The text of `id`; a visible "[missing string N]" for an unknown id.
std::string LoadString(unsigned id);
// Replaces each "%s" of the text of `id` in turn by the arguments.
std::string FormatString(unsigned id, const std::string& a1, const std::string& a2 = std::string());

}  // namespace sfx
