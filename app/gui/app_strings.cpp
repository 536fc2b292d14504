#include "app/gui/app_strings.h"

#include <iterator>

namespace {
// Sorted by id.  Command prompts: status-bar text, then after "\n" the
// tool-tip / button label.
const WYStringEntry kStrings[] = {
    {3000, "Show the welcome screen\nWelcome"},
    {3102, "Corvane\n\nCorvane\nAll Archvies (*.zip)\n.zip\nCorvane.Document\nCorvane Archive"},
    {5000, "Properties"},
    {5001, "Total %1!d! item(s): %2!d!K, %3!d!K comp."},
    {5002, "Selected %1!d! item(s): %2!d!K, %3!d!K comp."},
    {5003, "%1!s! File"},
    {5004, "Settings"},
    {5005, "Total %1!d! item(s): %2!d!K"},
    {5006, "Selected %1!d! item(s): %2!d!K"},
    {5007, "Total %1!d! item(s): %2!d!K comp."},
    {5008, "Selected %1!d! item(s): %2!d!K comp."},
    {5009, "Name"},
    {5010, "Path"},
    {5011, "Size"},
    {5012, "Packed"},
    {5013, "Date"},
    {5014, "Time"},
    {5015, "Ratio"},
    {5016, "Type"},
    {5017, "Testing Archive"},
    {5018, "Testing archive. Please wait..."},
    {5019, "Deleting Files"},
    {5020, "Deleting files. Please wait..."},
    {5021, "Extracting Files"},
    {5022, "Extracting files. Please wait..."},
    {5023, "Compressing Files"},
    {5024, "Compressing files. Please wait..."},
    {5025, "Corvane Version 6.5 (Build %1!d!)"},
    {5030, "Default Toolbar"},
    {5031, "Right-click menu"},
    {5033, "Open Archive"},
    {5034, "Open"},
    {5035, "Move To"},
    {5036, "Cannot move file!"},
    {5037, "Copy To"},
    {5038, "Cannot copy file!"},
    {5039, "Folder"},
    {5040, "Setup Program"},
    {5041, "File"},
    {5042, "Application"},
    {5043, "Select a folder:"},
    {5045, "Browse"},
    {5047, "None of the files in the archive is corrupt."},
    {5048, "Are you sure you want to delete the selected item(s)?"},
    {5050, "Corvane will now extract all files to a temporary folder and run the %1!s! program."},
    {5051, "When %1!s! completes, click OK. Corvane will then try to delete the temporary files."},
    {5052, "Cannot launch viewer. Please make sure that the path is correct. \n\nYou can specify the "
           "default viewer and configure additional viewers in the Program Locations tab of the Settings "
           "dialog box."},
    {5053, "Adding/updating files in the archive is not supported by this type of archive!"},
    {5054, "Are you sure you want to view so many files?"},
    {5055, "You have used the view/edit feature to view/edit one or more files. However, none of the "
           "file(s) has been modified - there is nothing to update."},
    {5056, "Are you sure you want to delete the archive?"},
    {5058, "Corvane cannot add files to an archive of this type."},
    {5059, "The file \"%1!s!\" is not a valid archive!"},
    {5060, "Internal Error 2001!"},
    {5061, "Corvane needs write permissions for the %1!s! directory in order to function properly!"},
    {5062, "Ready"},
    {5063, "Out of memory!"},
    {5064, "OK"},
    // Texts of this system's own (5400-5409).
    {5400, "The trash is not available, so the archive \"%1!s!\" was deleted permanently."},
    {5401, "Corvane could not start an e-mail program to send \"%1!s!\" (xdg-email, from the "
           "xdg-utils package, and a mail program are needed). Nothing was changed; you can attach the "
           "archive to a message yourself."},
    {5403, "Corvane could not start %1!s!."},
    {5404, "Cannot delete the archive \"%1!s!\"!"},
    {13720, "\"%1!s!\" was recognised by its contents as a %2!s! archive."},
    {13721, "Name &Code Page"},
    {13722, "Detected: %1!s!"},
    {13723, "Detected: nothing (no names in a legacy code page)"},
    {13724, "Names not stored as Unicode (zip) are in code page:"},
    {13725, "Settings default (%1!s!)"},
    {33001, "Go up one folder\nUp"},
    {33002, "Delete the selected files from the archive\nDelete"},
    {33003, "Change the way the files are shown\nViews"},
    {33004, "Open an existing archive (click on the arrow for recent archives)\nOpen"},
    {33005, "Close the current archive\nClose"},
    {33006, "Add files to the current archive\nAdd"},
    {33007, "Extract the files of the current archive\nExtract"},
    {33008, "View or edit the selected files\nView"},
    {33009, "Install the software in the archive\nInstall"},
    {33010, "Show the items as large icons\nLarge Icons"},
    {33011, "Show the items as small icons\nSmall Icons"},
    {33012, "Show the items as a list\nList"},
    {33014, "Show the details of every item\nDetails"},
    {33015, "Show the folders of the archive\nFolders"},
    {33016, "Test the integrity of the archive\nTest"},
    {33018, "Show the properties of the archive\nProperties"},
    {33019, "Select every item\nSelect All"},
    {33020, "Select the items that are not selected\nInvert Selection"},
    {33023, "Change the settings of Corvane\nSettings"},
    {33024, "Copy the archive file\nCopy"},
    {33025, "Move or rename the archive file\nMove"},
    {33028, "Delete the archive file\nDelete Archive"},
    {33029, "Visit the Corvane home page\nHome Page"},
    {33030, "Report a problem with Corvane\nBug Report"},
    {33031, "Suggest an improvement\nSuggestion"},
    {33032, "Learn Corvane step by step\nQuick Start"},
    {33033, "Put the edited files back into the archive\nUpdate"},
    {33036, "Customize the tool bar and menus\nCustomize"},
    {33037, "Create a new archive\nNew"},
    {33038, "Convert the archive into a self-extracting archive\nConvert"},
    {33050, "Start the Compression Wizard\nZip Wizard"},
    {33051, "Start the Extraction Wizard\nUnzip Wizard"},
    {33055, "Select archives to extract\nExtract Several"},
    {33058, "Record the settings of a wizard as a macro\nMacro"},
    {33059, "Start the Extraction Wizard (click on the arrow for more options)\nUnzip"},
    {33061, "Start the Compression Wizard (click on the arrow for more options)\nZip"},
    {33063, "Select the items whose names match a wildcard\nSelect by Mask"},
    {33064, "Follow the desktop's look or use the classic one\nLook"},
    {33065, "Read the frequently asked questions\nFAQ"},
    {57344, "Corvane"},
    {57612, "Send the archive by e-mail\nSend"},
    {57616, "Open this archive"},
    {57664, "Display program information, version number and copyright\nAbout"},
    {57665, "Quit the application\nExit"},
    {57670, "Open the Corvane User Guide\nHelp"},
    {59392, "Show or hide the toolbar\nToggle ToolBar"},
    {59393, "Show or hide the status bar\nToggle StatusBar"},
    {61446, "Toolbar"},
    {61447, "Menu Bar"},
    {61449, "Times New Roman"},
    {61450, "New Macro File.qom"},
    {61451, "Corvane Macro File (*.qom)|*.qom||"},
    {61452, "Corvane could not create a Macro file with the name you specified. Please ensure that the name "
            "is valid, that the drive is not read-only or write-protected and that you have the appropriate "
            "access permissions to create the file at that location."},
    {61453, "Error writing the macro to the file!"},
    {61454, "A macro file with this name already exists. Would you like to replace it?"},
    {61455, "Arial"},
    {61456, "<Select an archive to open>"},
    {61457, "Corvane's online help could not be opened. The Corvane User Guide is installed with "
            "the program; please make sure it is present and that a web browser is set as the "
            "default program for web pages (xdg-open). If the problem remains, please contact "
            "Corvane support through the home page."},
};
}  // namespace

std::string AppString(unsigned id) {
    return WY_LoadStringFrom(kStrings, std::size(kStrings), id);
}

QString AppQ(unsigned id) { return QString::fromStdString(AppString(id)); }

QString AppFormat(unsigned id, const std::vector<WYMsgArg>& args) {
    return QString::fromStdString(WY_FormatMessage(AppString(id), args));
}
