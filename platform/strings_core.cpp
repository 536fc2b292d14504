// The core library's string table: every message and label text of the
// engine, the format handlers, the wizards and the shared dialogs, keyed by
// its fixed id.  The texts are the program's own, letter for letter
// (their spelling slips included), because tests and users compare them.
//
// Ranges: 300-315 internal errors, 400-460 archive messages, 1000-1629 the
// library's other messages and labels, 7301 the outside rar program,
// 12040-12046 the self-extractor properties' limits, 16600-16619 the types
// read through libarchive, 16740-16741 replacing an archive file, 20002 the
// multi-part notice of the compression wizard.
//
// Keep the array sorted by id: the lookup is a binary search, and a unit test
// checks the order.
//
// A few texts are composed here from their described parts:
//   1518  "Cannot delete " + quoted path + the rest of the sentence;
//   1521, 1522  the file and folder variants of 1524's Retry/Ignore/Abort text;
//   1557, 1603  the question followed by its blank lines and notes.
// 1590 and 1591 (the explanation under the multi-part option of the
// compression wizard) are our own wording: no other text exists for them.
#include "platform/strings.h"
#include "platform/string_ids.h"

#include <algorithm>
#include <iterator>

namespace {

const WYStringEntry kCoreStrings[] = {
    // Internal errors.
    {300, "Internal Error 1001!"},
    {301, "Internal Error 1002!"},
    {302, "Internal Error 1003!"},
    {303, "Internal Error 1004!"},
    {304, "Internal Error 1005!"},
    {305, "Internal Error 1006!"},
    {306, "Internal Error 1007!"},
    {307, "Internal Error 1008!"},
    {308, "Internal Error 1009!"},
    {309, "Internal Error 1010!"},
    {310, "Internal Error 1011!"},
    {311, "Internal Error 1012!"},
    {312, "Internal Error 1013!"},
    {313, "Internal Error 1014!"},
    {314, "Internal Error 1015!"},
    {315, "Internal Error 1016!"},

    // Archive messages.
    {400, "Cannot create archive: make sure that the file name is valid and that you have the "
          "appropriate access permissions!"},
    {401, "The file does not appear to be a valid archive."},
    {402, "Cannot find archive - it may have been renamed or deleted!"},
    {403, "The disk is full!"},
    {404, "Access denied: the archive is read-only!"},
    {405, "Too many files!"},
    {406, "Cannot open file - another user has it locked open!"},
    {407, "Cannot open one of the files. Would you like to continue?"},
    {408, "Cannot delete one of the files - you do not have correct permissions. Would you like "
          "to continue?"},
    {409, "At least one of the files is corrupt. Would you like to continue?"},
    {415, "The archive contains an error. Would you like to continue?"},
    {416, "At least one of the files is compressed using an unknown compression method. Would "
          "you like to continue?"},
    {417, "A newer version of the extraction software is required to extract one or more of the "
          "files. Would you like to continue?"},
    {418, "On or more files contain a comment that is too big - comment will be truncated. Would "
          "you like to continue?"},
    {420, "Cannot open archive."},
    {421, "Cannot create one or more of the files being extracted. Would you like to continue?"},
    {423, "The password you supplied is incorrect. Would you like to continue?"},
    {424, "Cannot open archive!"},
    {425, "Error reading the archive!"},
    {426, "Cannot write the file being extracted. Would you like to continue?"},
    {428, "The self-extractor is corrupt. Please re-install Corvane."},
    {429, "One of the files in the archive spans multiple volumes. Please insert the disk with the "
          "next volume and click Retry."},
    {430, "Cannot create directory '%1!s!'. Would you like to continue?"},
    {431, "Cannot open one of the files."},
    {432, "Error opening archive: '%1!s! is not a valid %2!s! file."},
    {434, "Error opening archive: '%1!s!' has been created with an unsupported version of %2!s!."},
    {435, "Error writing to the destination file!"},
    {436, "Error opening archive: '%1!s! is not the next archive in the multi-disk archive set!"},
    {437, "Cannot overwrite '%1!s!' - you do not have the correct permissions.\n\n"
          "- Click Retry to try overwrting this file again\n"
          "- Click Ignore to skip this file\n"
          "- Click Abort to abort extraction"},
    {438, "Error reading one of or more of the files chosen for compression."},
    {439, "Cannot create a temporary file!"},
    {441, "Cannot create archive! Please make sure that the file name is valid, that the disk is "
          "not write-protected or read-only and that you have the appropriate access permissions."},
    {442, "Error compressing data!"},
    {444, "Corvane requires an external program called Arj.exe to handle arj files. Please specify "
          "the path to Arj.exe in the Program Locations tab of the Settings dialog box.\n\n"
          "For more information on getting and installing Arj.exe, please read the \"External "
          "Programs\" section of the Corvane Online Help."},
    {445, "Cannot execute the external program required to complete this operation. Please ensure "
          "that the path you specified in the Program Locations tab of the Settings dialog box is "
          "correct.\n\n"
          "For more information on getting and installing Arj.exe, please read the \"External "
          "Programs\" section of the Corvane Online Help."},
    {446, "The archive might be corrupt. Would you like to continue opening the archive?"},
    {447, "Cannot create file: %1!s!\n\nWould you like to continue extracting files?"},
    {448, "The archive appears to be corrupt. The following file will be truncated: %1!s!\n\n"
          "Would you like to continue extracting files?"},
    {449, "Cannot create the file: %1!s!"},
    {450, "Cannot open archive: Corvane does not support multi-part gzip files"},
    {451, "Cannot open archive: Corvane does not support encypted gzip files"},
    {452, "Error: cannot write to the output file!"},
    {453, "Corvane requires an external program called Ha.exe to handle Ha files. Please specify "
          "the path to Ha.exe in the Program Locations tab of the Settings dialog box.\n\n"
          "For more information on getting and installing Ha.exe, please read the \"External "
          "Programs\" section of the Corvane User Guide."},
    {454, "Corvane requires an external program called Lha.exe to handle Lzh files. Please specify "
          "the path to Lha.exe in the Program Locations tab of the Settings dialog box.\n\n"
          "For more information on getting and installing Lha.exe, please read the \"External "
          "Programs\" section of the Corvane User Guide."},
    {460, "Cannot create self-extracting archive: make sure that the file name is valid and that "
          "you have the appropriate access permissions!"},

    // Library start-up, memory, folders.
    {1000, "Corvane requires a newer version of comctl32.dll. A new version of this file has been "
           "installed with Corvane, however, it appears that the version that is installed on "
           "your computer at the moment is older. Please re-install Corvane."},
    {1002, "Out of memory!"},
    {1003, "Cannot create folder. Please ensure that you have the appropriate permissions and that "
           "the disk isn't full or write-protected."},

    // Passwords and archive replacement (compression wizard).
    {1206, "The passwords you typed do not match. Please enter the desired password in the "
           "password box and then confirm the password by re-entering it in the confirmation "
           "box."},
    {1207, "The archive '%1!s!' already exists. Would you like to replace the existing archive?\n\n"
           "NOTE: If you would like to avoid replacing the archive, please click No and type a "
           "different archive name."},

    // Wizards, feedback dialogs, conversion.
    {1502, "Wizard"},
    {1503, "Self-Extracting Archives (*.exe)|*.exe||"},
    {1504, "Convert to Self-Extracting Archive"},
    {1505, "OK"},
    {1506, "The current archive was successfully converted into a self-extracting archive "
           "(%1!s!)."},
    {1507, "The destination folder (or archive) already contains a file named '%1!s!'."},
    {1508, "%1!d! bytes\nmodified on %2!s!"},
    {1509, "%B %d %Y %H:%M"},
    {1513, "Some of the files in the archive are password protected. Please enter password "
           "for:\n%1!s!"},
    {1514, "Please remove the current disk and label it as disk #%1!d!. Insert a new disk and "
           "click OK to continue."},
    {1515, "Please insert %1!s! and press OK to continue."},
    {1516, "the last disk in the set"},
    {1517, "disk #%1!d!"},
    {1518, "Cannot delete \"%1!s!\". Please ensure that the disk is not write-protected and the "
           "you have the appropriate permissions."},
    {1519, "Current file:"},
    {1520, "The file does not appear to be a valid archive.\n\nIf it is a part of a multi-disk "
           "archive set, please insert %1!s! and press OK; otherwise press Cancel."},
    {1521, "Cannot delete '%1!s!'.\n\n"
           "- Click Retry to try deleting this file again\n"
           "- Click Ignore to skip this file\n"
           "- Click Abort to abort deleting the files"},
    {1522, "Cannot delete '%1!s!'.\n\n"
           "- Click Retry to try deleting this folder again\n"
           "- Click Ignore to skip this folder\n"
           "- Click Abort to abort deleting the files"},
    {1523, "Corvane couldn't delete all temporary files because they were in use. Some files were "
           "left in '%1!s!'. You should delete these files manually when you finish using them."},
    {1524, "Cannot delete '%1!s!'.\n\n"
           "- Click Retry to try deleting this file again\n"
           "- Click Ignore to skip this file\n"
           "- Click Abort to abort deleting the files"},
    {1525, "Cannot create folder: %1!s!"},
    {1526, "Verdana"},
    {1527, "12"},
    {1528, "Corvane will extract the files into a folder of your choice"},
    {1529, "Destination Folder"},
    {1530, "You can choose which files to extract and whether to extract folders"},
    {1531, "Extraction Options"},
    {1535, "Please select files and/or folders you want Corvane to compress"},
    {1536, "Files to compress"},
    {1537, "Please choose how you want Corvane to compress the files"},
    {1538, "Compression options"},
    {1539, "Please indicate whether you would like to create a new archive"},
    {1541, "Archive"},
    {1542, "Please select the name and type of the archive you would like to create"},
    {1543, "New archive"},
    {1546, "Self-Extracting Archive Properties"},
    {1548, "Look in:"},
    {1552, "None"},
    {1553, "Exclamation"},
    {1554, "Information"},
    {1555, "Question"},
    {1556, "Stop"},
    {1557, "Corvane currently isn't associated with archives. This is one of Corvane's most useful "
           "features - if Corvane is associated with archives, double-clicking on an archive in "
           "the file manager will open that archive using Corvane.\n\n"
           "Would you like to associate archives with Corvane?\n\n"
           "[You can specify which archives to associate with Corvane using the Settings dialog "
           "box]"},
    {1558, "Copying archive..."},
    {1559, "Aborting..."},
    {1560, "Erasing existing files..."},
    {1561, "Searching..."},
    {1562, "Compressing..."},
    {1563, "Zip Archives (*.zip)|Cab Archives (*.cab)|Tar/Gz Archives (*.tgz)|Arj Archives "
           "(*.arj)|Ha Archives (*.ha)|Self-Extracting Archives (*.exe)|"},
    {1570, "Only Zip & Arj archives support multi-disk spanning"},
    {1573, "Save folder names relative to:"},
    {1575, "Aborting. Please wait..."},
    {1576, "Extracting..."},

    // File-dialog filters of the archive types.
    {1577, "Zip Archives (*.Zip)|*.Zip|Java Archives (*.Jar)|*.JAR|Self-Extracting Archives "
           "(*.Exe)|*.Exe|"},
    {1578, "Ace Archives (*.Ace)|*.ACE|"},
    {1579, "Arj Archives (*.A?\?)|*.A??|"},
    {1581, "Cab Archives (*.Cab)|*.CAB|"},
    {1582, "Gz Archives (*.Gz)|*.Gz|Tgz Archives (*.Tgz)|*.Tgz|"},
    {1583, "Ha Archives (*.Ha)|*.Ha|"},
    {1584, "Lzh Archives (*.Lzh)|*.Lzh|"},
    {1585, "Rar Archives (*.R?\?)|*.R??|"},
    {1586, "Tar Archives (*.Tar)|*.Tar|"},
    {1587, "Z Archives (*.Z)|*.Z|"},

    {1589, "Please tick the files and folders that you want Corvane to compress. You can select "
           "items in multiple folders. If you choose to compress a folder, its contents will also "
           "be compressed. So far, you have selected %1!d! item(s) to be compressed."},
    {1590, "A multi-part (split) archive is written as several files, none of them larger than "
           "the maximum part size. "},
    {1591, "The first part keeps the archive's name; the next ones add _2, _3 and so on to it "
           "(for example backup.cab, backup_2.cab, backup_3.cab)."},
    {1592, "Cannot create a new folder. Please ensure that the drive is not read-only or "
           "write-protected and that you have sufficient access permissions to create a new "
           "folder in this location."},
    {1593, "Please wait..."},
    {1594, "All Archives|"},
    {1598, "You cannot create an archive in the folder you specified. Please choose another "
           "location."},
    {1599, "For help, please place your mouse over the control you want to see information about. "
           "A tool tip with information will appear after a short while."},
    {1600, "The file '%1!s!' does not appear to be a valid archive. Corvane does not support "
           "archives of type '%2!s!'."},
    {1601, "If you would like to add files to an existing archive other than the currently open "
           "archive:"},
    {1602, "If you would like to add files to an existing archive:"},
    {1603, "An error has occurred! Would you like Corvane to generate an automatic bug report and "
           "send it to Feldmark Software?\n\n"
           "NOTE: The report will contain:\n"
           "- Information about the error\n"
           "- Information about the version of Corvane you are using\n"
           "- The name and version of the operating system you are using"},
    {1604, "Corvane will now exit due to the fatal error."},
    {1605, "One of the files required by Corvane (DEDuz.dll) is missing. Please re-install "
           "Corvane."},
    {1606, "Archive To Extract"},
    {1607, "Please choose whether to extract the open archive or select another archive"},
    {1608, "Select Archives"},
    {1609, "Please select the archive(s) you would like to extract"},
    {1619, "Add files to archive, prompt to replace existing files"},
    {1620, "Move files to archive"},
    {1621, "Update existing files, do not add new files"},
    {1622, "Update existing files, add new files if necessary"},
    {1623, "Error reading the archive file '%1!s!' - the file may be inaccessible or it may be "
           "locked by another application."},
    {1624, "The cab file you are extracting is part a of multi-file set. However, the next cab in "
           "the set (%1!s!) is not present in the same folder as the cab file being extracted "
           "(%2!s!) or could not be opened for reading.\n\n"
           "- To continue extracting files, please make sure %1!s! is in the folder above and is "
           "not in use and click Retry.\n"
           "- Otherwise, click Cancel to abort"},
    {1625, "The cab file you are extracting is part a of multi-file set. However, the next cab in "
           "the set (%1!s!) is either corrupt or is not a valid cab file. Extraction will abort."},
    {1626, "The part size must be greater then or equal to 40."},
    {1627, "The next cab file in the multi-part (split) archive Corvane is creating will be called "
           "%1!s!. However, a file with this name already exists in the folder where the "
           "multi-part archive is being created (%2!s!).\n\n"
           "- To overwrite the file, click Ignore\n"
           "- Otherwise, remove or rename the existing file and click Retry\n"
           "- Click Abort to cancel"},
    {1628, "The name of one of the files being compressed (%1!s!) is too long to be stored in a "
           "Tar archive. Would you like to skip this file?\n\n"
           "- Click Yes to skip the file and cotinue compressing other files\n"
           "- Click No to cancel the operation"},
    {1629, "The Zip file you are trying to unzip appears to be a split Zip file, probably created "
           "by WinZip. Split Zip files use a proprietary extension to the official Zip standard "
           "and are not supported by Corvane.\n\n"
           "Please ask the vendor of the Zip file to send it in a standard format (e.g. as "
           "multi-part Cab file)."},

    // Rar archives that need the outside program.
    {7301, "Corvane requires the external program unar (with its companion lsar) to read "
           "encrypted rar archives and rar data its own decoder cannot read. Please install it "
           "(the Debian package is called unar) or specify the path to unar in the Program "
           "Locations tab of the Settings dialog box."},

    // Self-extractor properties: values that do not fit the self-extractor's
    // settings block, and the Linux choice of the conversion's save dialog.
    {12040, "The start-up message cannot exceed 1600 characters; it has %1!d!. Please shorten it."},
    {12041, "The start-up message is too long: the self-extractor has room for %1!d! bytes and this "
            "message needs %2!d! (letters outside plain ASCII take more than one byte). Please "
            "shorten it."},
    {12042, "The text in the %1!s! box is too long: the self-extractor has room for %2!d! bytes and "
            "it needs %3!d!. Please shorten it."},
    {12043, "folder"},
    {12044, "Command"},
    {12045, "Parameters"},
    {12046, "Self-Extracting Programs (no extension)|*|"},
    // Archive types read through libarchive: file-dialog filters and messages.
    {16600, "7z Archives (*.7z)|*.7Z|"},
    {16601, "Xz Archives (*.xz;*.txz)|*.XZ;*.TXZ|Bz2 Archives (*.bz2;*.tbz2)|*.BZ2;*.TBZ;*.TBZ2;*.TB2|"
            "Zstd Archives (*.zst;*.tzst)|*.ZST;*.TZST|Lz4 Archives (*.lz4)|*.LZ4|"
            "Lzip Archives (*.lz;*.tlz)|*.LZ;*.TLZ|Lzma Archives (*.lzma)|*.LZMA|"},
    {16602, "Iso Images (*.Iso)|*.ISO|"},
    {16603, "Cpio Archives (*.Cpio)|*.CPIO|"},
    {16604, "Ar Archives (*.Ar;*.Deb;*.A)|*.AR;*.DEB;*.UDEB;*.A|"},
    {16605, "Cannot open archive: its list of files is encrypted, and Corvane cannot decrypt this "
            "type of archive."},
    {16606, "At least one of the files is encrypted, and Corvane cannot decrypt this type of "
            "archive. Would you like to continue?"},
    {16607, "The archive needs more memory to unpack than Corvane allows. It may be damaged or "
            "made to exhaust memory."},
    {16608, "7z Archives (*.7z)|Tar/Xz Archives (*.tar.xz)|Tar/Zstd Archives (*.tar.zst)|"
            "Tar/Bz2 Archives (*.tar.bz2)|"},
    {16609, "Cannot add to this archive: it holds encrypted files, which Corvane cannot copy into "
            "the new archive."},
    {16610, "At least one of the files is encrypted, and Corvane cannot decrypt this type of "
            "archive: the encrypted files were not tested."},
    {16611, "The archive is damaged. The files extracted from it before the damage was found were "
            "removed again, as their data could not be checked; files that were already there are "
            "unchanged."},
    // Replacing an archive file.
    {16740, "%1!s! is one of several names (hard links) of the same file. Only this name now holds "
            "the changed archive; the other %2!d! name(s) keep the old content."},
    {16741, "Removed %1!d! temporary file(s) left behind by an earlier change of %2!s! that did not "
            "finish."},

    // Compression wizard, multi-part option.
    {20002, "The multi-part option is only supported for Cab archives. To use this option please "
            "go back and select Cab as the archive type. Cab archives are a widespread "
            "standard and are supported by most archive programs (on Linux, for example, by "
            "cabextract and gcab)."},
};

}  // namespace

std::string WY_LoadString(unsigned id) {
    return WY_LoadStringFrom(kCoreStrings, std::size(kCoreStrings), id);
}

bool WY_HasString(unsigned id) {
    const auto* end = kCoreStrings + std::size(kCoreStrings);
    const auto* it = std::lower_bound(kCoreStrings, end, id,
                                      [](const WYStringEntry& e, unsigned v) { return e.id < v; });
    return it != end && it->id == id;
}

// For the table's own test: the entries in order.
const WYStringEntry* WY_CoreStringTable(std::size_t& count) {
    count = std::size(kCoreStrings);
    return kCoreStrings;
}
