#include "sfx/sfx_strings.h"


namespace sfx {
namespace {

struct Entry {
    unsigned id;
    const char* text;
};

// Looked up by a plain scan: the table is small.
constexpr Entry kTable[] = {
    {IDS_CLOSE, "Close"},
    {IDS_MAIN_CAPTION, "Corvane Self-Extracting Archive"},
    {IDS_MAIN_PROMPT, "Please click Start to unzip all files in this archive to the specified folder."},
    {IDS_PROGRESS_CAPTION, "Corvane Self-Extractor"},
    {IDS_PROGRESS_TEXT, "Extracting files. Please wait..."},
    {IDS_ERR_CORRUPT, "The archive is corrupted!"},
    {IDS_ERR_MEMORY, "Out of memory!"},
    {IDS_ERR_EMPTY, "The archive is empty!"},
    {IDS_ERR_OPEN, "Cannot open archive for reading!"},
    {IDS_ERR_DISK_FULL, "The disk is full!"},
    {IDS_ERR_UNKNOWN, "Unknown error!"},
    {IDS_ASK_CORRUPT, "One or more files is corrupt and cannot be extracted.\n\n"
                      "Would you like to continue extracting the remaining files?"},
    {IDS_ASK_CANNOT_CREATE,
     "Cannot create one or more files being extracted. Please ensure that you have access "
     "permission to create files in the destination folder, that the destination disk is not "
     "write-protected and that, if the destination folder already contains one or more files "
     "with the same file name as the files being extracted, such files are not write-protected "
     "or in use.\n\nPress Retry to try extracting the file(s) again\n- Press Ignore to continue "
     "extracting other files\n- Press Cancel to stop extracting files"},
    {IDS_ASK_REPLACE, "The file '%s' already exists in the destination directory. Would you like "
                      "to replace it with the file being extracted?"},
    {IDS_BTN_OK, "OK"},
    {IDS_BTN_CANCEL, "Cancel"},
    {IDS_BTN_ABORT, "Abort"},
    {IDS_BTN_RETRY, "Retry"},
    {IDS_BTN_IGNORE, "Ignore"},
    {IDS_BTN_YES, "Yes"},
    {IDS_BTN_NO, "No"},
    {IDS_MAIN_KEYS, "Tab/arrows move  Space toggles  Enter chooses  Esc closes"},
    {IDS_FOLDER_FIXED, "(fixed)"},
    {IDS_EDIT_KEYS, "Type the folder, Enter accepts, Esc keeps the old one"},
    {IDS_PROGRESS_KEYS, "Esc cancels"},
    {IDS_PASSWORD_KEYS, "Enter accepts, Esc cancels"},
    {IDS_USAGE,
     "Usage: %s [-d DIR] [-o] [-y]\n"
     "Unzips the files carried by this self-extracting archive.\n\n"
     "  -d DIR   unzip to DIR at once, without the main screen\n"
     "  -o       overwrite existing files without asking\n"
     "  -y       answer yes to every question, without the main screen\n"
     "  -h, --help  show this text\n\n"
     "Without a terminal the files are unzipped at once and every question gets its safe\n"
     "answer (no, cancel, keep the existing file) unless -y is given.\n"
     "Exit status: 0 unzipped (and the command, if any, ended with 0), 1 failed,\n"
     "2 wrong usage, 3 cancelled; after a command, that command's own status.\n"},
    {IDS_BAD_OPTION, "unknown option '%s' (try --help)"},
    {IDS_NEEDS_VALUE, "option '%s' needs a value (try --help)"},
    {IDS_FOLDER_IS_FIXED, "This archive always unzips to %s; -d cannot change that."},
    {IDS_CANNOT_START, "Cannot start '%s': %s"},
    {IDS_CANNOT_ENTER, "Cannot enter the folder '%s': %s"},
    {IDS_NO_OWN_FILE, "Cannot find this program's own file."},
    {IDS_CANCELLED, "Cancelled."},
    {IDS_FOLDER_LABEL, "Unzip To Folder:"},
    {IDS_ABOUT_BUTTON, "About..."},
    {IDS_START, "Start"},
    {IDS_BROWSE, "..."},
    {IDS_OVERWRITE, "Overwrite existing files"},
    {IDS_ABOUT_CAPTION, "About Corvane Self-Extractor"},
    {IDS_CANCEL, "Cancel"},
    {IDS_EXTRACT_FOLDERS, "Extract folders"},
    {IDS_PASSWORD_PROMPT, "Please enter password:"},
    {IDS_ABOUT_TEXT, "Corvane Self-Extractor 6.5\n\nThis program carries a zip archive and unzips "
                     "it to the folder you choose. Run it with --help for its command-line "
                     "options."},
    {IDS_BROWSE_TITLE, "Unzip to:"},
};

}  // namespace

std::string LoadString(unsigned id) {
    for (const Entry& e : kTable)
        if (e.id == id) return e.text;
    return "[missing string " + std::to_string(id) + "]";
}

std::string FormatString(unsigned id, const std::string& a1, const std::string& a2) {
    std::string text = LoadString(id), out;
    int used = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's') {
            out += used == 0 ? a1 : used == 1 ? a2 : std::string();
            ++used;
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace sfx
