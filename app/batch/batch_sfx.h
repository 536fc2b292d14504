// corvane --sfx ARCHIVE TARGET [--sfx-folder F] [--sfx-message M] [--sfx-style N]
//              [--sfx-command C] [--sfx-params P] [--sfx-overwrite] [--sfx-folders]
//              [--sfx-auto] [--sfx-readonly]
//
// Turns a zip archive into a self-extracting program TARGET (mode 0755):
//   --sfx-folder F     default destination; "%t/Setup" style variables allowed
//   --sfx-message M    start-up message shown before anything happens
//   --sfx-style N      its message-box style (buttons and icon; decimal or 0x..)
//   --sfx-command C    document or program opened after unzipping
//   --sfx-params P     its parameters
//   --sfx-overwrite    overwrite existing files by default
//   --sfx-folders      extract with folder names by default
//   --sfx-auto         unzip at once, without the main screen
//   --sfx-readonly     the user cannot change the destination
// Exit status as the other batch commands: 0 done, 1 the conversion failed,
// 2 wrong usage, not a zip archive, or an archive that cannot be converted
// (multi-disk, or a self-extractor already), 3 aborted.
#pragma once

// argv[1] is "--sfx".
int CorvaneBatchSfx(int argc, char** argv);
