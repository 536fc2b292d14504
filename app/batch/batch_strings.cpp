// String table of the batch commands (sorted by id).
#include "app/batch/batch_strings.h"

namespace {

const WYStringEntry kTable[] = {
    {5047, "None of the files in the archive is corrupt."},
    {5053, "Adding/updating files in the archive is not supported by this type of archive!"},
    {5059, "The file \"%1!s!\" is not a valid archive!"},
    {5900, "Testing the archive is not supported by this type of archive!"},
    {5901, "Deleting files from the archive is not supported by this type of archive!"},
    {5902, "Archive comments are not supported by this type of archive!"},
    {5903, "Extracting files is not supported by this type of archive!"},
    {5904, "No item of the archive matches '%1!s!'."},
    {5905, "Corrupt: %1!s!"},
    {5906, "Cannot find '%1!s!'."},
    {5907, "Storing folder names is not supported by this type of archive!"},
    {5908, "Storing folder names relative to a base folder is not supported by this type of archive!"},
    {5909, "Protecting files with a password is not supported by this type of archive!"},
    {5910, "The operation was aborted."},
    {5911, "Kept the existing file '%1!s!'."},
    {5912,
     "Usage:\n"
     "  corvane --list ARCHIVE [--password PW] [--codepage CP]\n"
     "  corvane --test ARCHIVE [--password PW] [--codepage CP]\n"
     "  corvane --extract ARCHIVE [--to DIR] [--no-folders] [--overwrite | --skip-existing]\n"
     "                            [--password PW] [--codepage CP] [--item PATTERN]...\n"
     "  corvane --add ARCHIVE [--level 0..3] [--password PW] [--encrypt aes256|zipcrypto]\n"
     "                        [--paths none|full|relative] [--base DIR] [--recurse] [--no-subfolders]\n"
     "                        [--action add|move|update|freshen] FILE...\n"
     "  corvane --delete ARCHIVE [--codepage CP] ITEM...\n"
     "  corvane --comment ARCHIVE TEXT\n"
     "  corvane --sfx ZIP PROGRAM [--sfx-folder DIR] [--sfx-message TEXT] [--sfx-style N]\n"
     "                            [--sfx-command CMD] [--sfx-params TEXT] [--sfx-overwrite]\n"
     "                            [--sfx-folders] [--sfx-auto] [--sfx-readonly]\n"
     "  corvane --help | --version\n"
     "\n"
     "--list prints SIZE, PACKED, DATE TIME and PATH separated by tabs, one item a line.\n"
     "--codepage CP reads zip names that are not stored as Unicode in code page CP\n"
     "(CP437 unless the settings say otherwise; CP850, CP866, CP1251, CP932, CP936,\n"
     "ISO-8859-5...); extraction writes the names as listed.\n"
     "--level 3 compresses most, 0 stores.  --paths relative stores names relative to\n"
     "--base (default: the current folder).  --encrypt chooses how --password protects\n"
     "zip entries (default: the setting, else zipcrypto, which is weak).\n"
     "A FOLDER given to --add is added with everything below it; --no-subfolders takes\n"
     "only the files directly in it (--subfolders, the default, is still accepted).\n"
     "A wildcard such as 'dir/*.txt' matches files in its own folder; --recurse makes\n"
     "it match in every folder below.\n"
     "--action update adds new and newer files, freshen only replaces older entries,\n"
     "move deletes the files once they are in the archive.\n"
     "--sfx makes PROGRAM, a self-extracting copy of ZIP.  Run, it proposes DIR (%t, %d,\n"
     "%p, %s or %w at its start stand for the temporary folder, the desktop, /opt,\n"
     "/usr/bin and /usr), first shows TEXT in a message box of style N (buttons 0 OK,\n"
     "4 Yes/No, 1 OK/Cancel, plus an icon 16, 32, 48 or 64), and afterwards runs CMD\n"
     "with its parameters in that folder.  --sfx-overwrite and --sfx-folders are its\n"
     "defaults for replacing files and for folder names, --sfx-auto unzips without the\n"
     "main screen and --sfx-readonly keeps the user from changing the folder.\n"
     "Exit status: 0 success, 1 the archive reported an error, 2 wrong usage or not an\n"
     "archive, 3 aborted.\n"
     "\n"
     "The file manager's context-menu commands (they open dialogs, so they need a display):\n"
     "  corvane --unzip-here ARCHIVE...       into the folder that holds the archive\n"
     "  corvane --unzip-to-folder ARCHIVE...  into a folder named after the archive\n"
     "  corvane --unzip-to ARCHIVE...         the Extraction Wizard asks where\n"
     "  corvane --zip FILE...                 the Compression Wizard\n"
     "  corvane --zip-here FILE...            into NAME.zip beside the first file\n"
     "  corvane --split-cab FILE...           into a multi-part cab, NAME.cab, NAME_2.cab...\n"
     "  corvane --zip-and-email FILE...       a zip attached to a new e-mail (xdg-email)\n"
     "  corvane ARCHIVE                       open it in the window\n"},
    {5913, "A password is needed for '%1!s!': give it with --password."},
    {5914, "The archive is incomplete: it was cut short, or it is one part of a split set."},
    {5915, "Disk %1!u! of the archive is needed, and there is no terminal to ask for it."},
    {13700, "Names not stored as Unicode look like %1!s! and were read as %2!s!; "
            "choose with --codepage."},
    {13701, "Unknown code page '%1!s!'.  Known: %2!s!"},
    {13702, "'%1!s!' was recognised by its contents as %2!s!."},
    {13703, "Skipped (unknown or unsupported compression method): %1!s!"},
    {13704, "Skipped (wrong password): %1!s!"},
    {13705, "Skipped (needs a newer version of the format): %1!s!"},
    {13706, "Cannot create: %1!s!"},
    {13760, "Skipped (a link leading outside the destination folder): %1!s!"},
    {13761, "Skipped (its name leads outside the destination folder): %1!s!"},
    {13762, "Skipped (encrypted, and Corvane cannot decrypt this type of archive): %1!s!"},
};

}  // namespace

std::string BatchString(unsigned id) {
    return WY_LoadStringFrom(kTable, sizeof kTable / sizeof kTable[0], id);
}

std::string BatchFormat(unsigned id, const std::vector<WYMsgArg>& args) {
    return WY_FormatMessage(BatchString(id), args);
}
