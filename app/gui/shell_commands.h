// The commands the file manager's context menu starts (shellext/): each runs
// in its own corvane process, with the window's dialogs and wizards but
// without the main window.
//
//   corvane --unzip-here FILE...        extraction wizard, into the folder holding the first archive
//   corvane --unzip-to-folder FILE...   the same, into a folder named after the first archive
//   corvane --unzip-to FILE...          the extraction wizard asks for the folder
//   corvane --zip FILE...               compression wizard for the files
//   corvane --zip-here FILE...          compression wizard into NAME.zip beside the first item
//   corvane --split-cab FILE...         a new multi-part cab (NAME.cab) through the compression wizard
//   corvane --zip-and-email FILE...     a temporary zip at level 3, attached to a new e-mail
//
// Every archive is listed before the wizard starts; the first that cannot be
// opened stops everything with "Cannot open archive!".  Exit status 0 when
// the work was done, 1 when it failed or was cancelled, 2 for wrong usage.
#pragma once
#include <string>
#include <vector>

// Runs `command` (one of the options above) on `items`.  Needs the Qt
// application object and the Qt UI services.
int CorvaneShellCommand(const std::string& command, const std::vector<std::string>& items);
