// Convert to EXE (33038): the open zip archive becomes a self-extracting
// program.  A save dialog names the program, the self-extractor's
// properties sheet sets how it behaves, the archive converts itself and
// message 1506 says where the program is.
//
// Linux choices:
//  - A self-extractor here is a program, and programs have no extension:
//    the save dialog proposes the archive's name without its extension
//    ("photos.zip" => "photos") under the filter of programs, which shows
//    every file.  The designed "Self-Extracting Archives (*.exe)" filter is
//    offered too; choosing it proposes the name with ".exe" and adds ".exe"
//    to a name typed without it.
//  - The folder of the last conversion ("Convert"/"Dir") is where the
//    dialog starts; without one, the archive's own folder.
//  - Converting onto the open archive's own name replaces it only once the
//    program is complete, and the window then lists it again.
#pragma once
#include <functional>
#include <string>

class CCorvaneDoc;
class QWidget;

// Open archive that can become a self-extractor (not one already, not a
// multi-disk archive).
bool WY_CanConvertToSFX(const CCorvaneDoc* doc);
void WY_OnConvertToSFX(QWidget* frame, CCorvaneDoc* doc);

// The name the save dialog proposes for `archive` under the programs filter
// (exe false) or the designed one (exe true):
//   "/d/photos.zip", false => "photos"      "/d/photos.zip", true => "photos.exe"
//   "/d/notes", false      => "notes.run"   (never the archive's own name)
std::string WY_SFXTargetName(const std::string& archive, bool exe);
