// One fuzz target per archive type: the input becomes an archive file with
// the type's extension, which the registry opens as the program would; it is
// listed, tested and extracted (list only for the types whose extraction
// runs an outside program); a type that can extract in its listing walk
// does that too.  Built with FUZZ_EXTENSION="zip" and so on.
//
// Invariants checked after every input, beyond "no crash, no leak, no hang"
// (libFuzzer with the sanitizers, -rss_limit_mb and -timeout):
//   - nothing is written outside the destination: the destination sits four
//     folders deep in a private sandbox, and after the run the sandbox must
//     hold exactly the folders and the archive it was given, so a "../.."
//     that escapes the destination is seen wherever it lands;
//   - every symbolic link made in the destination points inside it;
//   - output is bounded: files may not grow past 64 MiB (RLIMIT_FSIZE with
//     SIGXFSZ ignored, so a bomb meets a write error, not a full disk);
//   - no input ends in the fatal-error path (an exception that escaped a
//     handler: the program would offer a bug report and exit).
#include <dirent.h>
#include <ftw.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "core/archive.h"
#include "core/archive_manager.h"
#include "formats/register_types.h"
#include "core/startup.h"
#include "fuzz/fuzz_support.h"
#include "platform/strings.h"
#include "platform/ui_services.h"

#ifndef FUZZ_EXTENSION
#error "FUZZ_EXTENSION names the archive type's extension"
#endif
#ifndef FUZZ_LIST_ONLY
#define FUZZ_LIST_ONLY 0
#endif

namespace {

// Answers every question with the safe choice, offers one password, and
// never ends the process on a "fatal" error.
struct QuietFeedback : CWYCompFeedback {
    int passwordsGiven = 0;
    int OnPassword(CWYPath, std::string& password) override {
        if (passwordsGiven++ > 0) return 0;
        password = "password";
        return 1;
    }
    void OnError(std::string, int, unsigned) override {}
    unsigned OnQuestion(std::string, unsigned style, unsigned) override { return CWYConsoleUI::SafeAnswer(style); }
    int DiskPrompt(unsigned, int, int) override { return 0; }
    int overwrite = WY_IDNO;
    int OnOverWrite(CWYPath, CWYPath, std::string, std::string, std::uint64_t, std::uint64_t) override {
        return overwrite;
    }
};

// The console's quiet answers, but the offer of a bug report, which comes
// only after an exception escaped a handler, is a finding.
struct FatalIsFindingUI : CWYConsoleUI {
    FatalIsFindingUI() : CWYConsoleUI(0) {}
    int MessageBox(WYWindow owner, const std::string& text, const std::string& caption,
                   unsigned style) override {
        static const std::string offer = WY_LoadString(1603);
        if (text.compare(0, offer.size(), offer) == 0) {
            std::fprintf(stderr, "fuzz: a handler ended in the fatal-error path\n");
            std::abort();
        }
        return CWYConsoleUI::MessageBox(owner, text, caption, style);
    }
};

struct Sandbox {
    std::string root, deep, in, out, archive;
    CWYArchiveManager manager;
    FatalIsFindingUI quietUi;

    Sandbox() {
        root = fuzzsupport::MakeSandbox();
        deep = root + "/a/b/c/d";
        in = deep + "/in";
        out = deep + "/out";
        for (const std::string& d : {root + "/a", root + "/a/b", root + "/a/b/c", deep, in, out, root + "/tmp"})
            ::mkdir(d.c_str(), 0700);
        archive = in + "/archive." FUZZ_EXTENSION;
        ::setenv("TMPDIR", (root + "/tmp").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root + "/tmp").c_str(), 1);
        // Only our own readers are fuzzed: outside programs (unar and lsar
        // for encrypted rar, arj, lhasa) are not found, so they never run.
        ::setenv("PATH", (root + "/tmp/no-programs").c_str(), 1);
        WY_Init();
        WY_SetUI(&quietUi);
        WY_RegisterAllTypes(manager);
        fuzzsupport::LimitFileSize(64u << 20);
    }

    // The sandbox holds exactly what it was given.
    void CheckNothingEscaped() const {
        fuzzsupport::ExpectEntries(root, {"a", "tmp"});
        fuzzsupport::ExpectEntries(root + "/a", {"b"});
        fuzzsupport::ExpectEntries(root + "/a/b", {"c"});
        fuzzsupport::ExpectEntries(root + "/a/b/c", {"d"});
        fuzzsupport::ExpectEntries(deep, {"in", "out"});
        fuzzsupport::ExpectEntries(in, {"archive." FUZZ_EXTENSION});
        fuzzsupport::ExpectLinksInside(out);
    }
};

Sandbox& Box() {
    static Sandbox* box = new Sandbox;
    return *box;
}

void Commit(CWYArchive& archive) {
    archive.AsyncCommit();
    archive.Wait();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Sandbox& box = Box();
    if (!fuzzsupport::WriteWhole(box.archive, data, size)) return 0;
    {
        std::unique_ptr<CWYArchive> archive(box.manager.Create(CWYPath(box.archive)));
        if (archive) {
            QuietFeedback fb;
            archive->SetFeedback(&fb, 0);
            archive->ListFiles();
            Commit(*archive);
            if (!FUZZ_LIST_ONLY && !archive->IsAbort()) {
                if (archive->IsSupported(WY_CAN_TEST)) {
                    archive->Test();
                    Commit(*archive);
                }
                if (archive->IsSupported(WY_CAN_EXTRACT)) {
                    archive->SetVariable(WYV_DESTINATION, CWYPath(box.out));
                    archive->SetVariable(WYV_USE_FOLDERS, 1UL);
                    archive->ExtractAll();
                    Commit(*archive);
                }
                // The one walk that lists and extracts (a compressed tar):
                // into an empty destination, then over what it made.
                if (archive->ExtractsAsListed()) {
                    for (int overwrite : {WY_IDNO, WY_IDYES}) {
                        if (overwrite == WY_IDNO) fuzzsupport::EmptyFolder(box.out);
                        fb.overwrite = overwrite;
                        archive->ListAndExtractAll();
                        archive->SetVariable(WYV_DESTINATION, CWYPath(box.out));
                        archive->SetVariable(WYV_USE_FOLDERS, 1UL);
                        Commit(*archive);
                    }
                }
            }
        }
    }
    box.CheckNothingEscaped();
    fuzzsupport::EmptyFolder(box.out);
    fuzzsupport::EmptyFolder(box.root + "/tmp");
    return 0;
}
