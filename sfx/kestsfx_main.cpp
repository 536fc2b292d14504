// kestsfx: the self-extractor stub.  Copied in front of a zip archive, it
// unzips the archive that follows it in its own file, as its settings block
// says (sfx_settings.h), and then opens a document or starts a program.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

#include "sfx/sfx_flow.h"
#include "sfx/sfx_strings.h"

namespace {

// The program's own file: the archive to unzip.
std::string OwnFile() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string self = argc > 0 && argv[0] ? argv[0] : "kestsfx";
    sfx::CommandLine cl = sfx::ParseCommandLine(argc, argv);
    if (!cl.error.empty()) {
        std::fprintf(stderr, "%s: %s\n", self.c_str(), cl.error.c_str());
        return sfx::kExitUsage;
    }
    if (cl.help) {
        std::fputs(sfx::FormatString(sfx::IDS_USAGE, self).c_str(), stdout);
        return sfx::kExitOk;
    }
    const std::string own = OwnFile();
    if (own.empty()) {
        std::fprintf(stderr, "%s: %s\n", self.c_str(), sfx::LoadString(sfx::IDS_NO_OWN_FILE).c_str());
        return sfx::kExitFailed;
    }
    sfx::InstallSignalHandlers();
    const bool terminal = sfx::HaveTerminal();
    std::unique_ptr<sfx::Ui> ui = terminal ? sfx::MakeTerminalUi(cl.yes) : sfx::MakeQuietUi(cl.yes);
    const int rc = sfx::RunSelfExtractor(sfx::DecodeSettings(sfx::OwnBlock()), cl, *ui, own, terminal);
    ui->Release();
    return rc;
}
