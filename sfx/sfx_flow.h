// The self-extractor's flow: start-up message, destination folder, the main
// screen, extraction with its questions and the password retry, the result
// message, and the command run afterwards in the destination folder.
#pragma once
#include <string>
#include <vector>

#include "sfx/sfx_settings.h"
#include "sfx/sfx_tui.h"

namespace sfx {

// Exit status of the program.
enum : int { kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitCancelled = 3 };

struct CommandLine {
    bool help = false;
    bool haveDir = false;   // -d DIR
    std::string dir;
    bool overwrite = false; // -o
    bool yes = false;       // -y
    std::string error;      // not empty: wrong usage, this is why
};
CommandLine ParseCommandLine(int argc, char** argv);

// The destination folder for a default-folder setting.  "%X" followed by
// anything picks a base folder by the letter X (any case): d the desktop,
// p /opt, s /usr/bin, t the temporary folder ($TMPDIR or /tmp), w /usr; the
// text after the first three characters is appended ("%t\Setup" gives
// "/tmp/Setup").  Another letter keeps the first three characters as they
// are.  A setting without a leading '%' is taken as it is.  Every '\' reads
// as '/'.
std::string ExpandFolder(const std::string& setting);

// Splits the command's parameters into arguments the way a shell would
// split words, without expanding anything: blanks separate, '...' and "..."
// group, a backslash protects a blank, a quote or a backslash.
std::vector<std::string> SplitParams(const std::string& text);

// The whole run; returns the exit status.
int RunSelfExtractor(const Settings& settings, const CommandLine& cl, Ui& ui,
                     const std::string& ownFile, bool haveTerminal);

}  // namespace sfx
