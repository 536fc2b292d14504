// The headless batch commands of the main program:
//
//   corvane --list ARCHIVE
//       one line per item in listing order: SIZE<TAB>PACKED<TAB>YYYY-MM-DD HH:MM:SS<TAB>PATH
//       PATH is folder/name with '/', folders end in '/', unknown sizes print '?', local time
//   corvane --test ARCHIVE [--password PW]
//   corvane --extract ARCHIVE [--to DIR] [--no-folders] [--overwrite | --skip-existing]
//           [--password PW] [--item PATTERN]...
//   corvane --add ARCHIVE [--level 0..3] [--password PW] [--paths none|full|relative]
//           [--base DIR] [--recurse] [--subfolders] [--action add|move|update|freshen] FILE...
//   corvane --delete ARCHIVE ITEM...
//   corvane --comment ARCHIVE TEXT        (an empty TEXT clears the comment)
//   corvane --sfx ZIP PROGRAM [options]   (batch_sfx.h)
//   corvane --help | --version
//
// Exit status: 0 success; 1 the archive reported an error (for --test also
// when a file was reported corrupt); 2 wrong usage, not an archive, or a
// command the format cannot do; 3 aborted (Ctrl-C or a question answered
// with Abort).  Every command works through the registry, the archive
// object, its variables and the feedback chain, exactly as the window does.
#pragma once

enum : int { kBatchOk = 0, kBatchArchiveError = 1, kBatchUsage = 2, kBatchAborted = 3 };

// argv[1] is the command.
int CorvaneBatchMain(int argc, char** argv);
// Prints the usage summary to standard error and returns kBatchUsage.
int CorvaneBatchUsageError();
