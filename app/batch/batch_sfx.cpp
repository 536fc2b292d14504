#include "app/batch/batch_sfx.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/batch/batch_main.h"
#include "app/batch/batch_strings.h"
#include "app/batch/console_feedback.h"
#include "core/archive_manager.h"
#include "formats/register_types.h"
#include "core/startup.h"
#include "platform/file_util.h"
#include "platform/strings.h"

namespace {

void Say(const std::string& text) { std::fprintf(stderr, "corvane: %s\n", text.c_str()); }

int Usage(const std::string& problem) {
    Say(problem);
    std::fputs("Try 'corvane --help'.\n", stderr);
    return kBatchUsage;
}

bool ParseStyle(const std::string& text, unsigned long& out) {
    if (text.empty() || text[0] == '-') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
    out = static_cast<unsigned long>(v);
    return true;
}

}  // namespace

int CorvaneBatchSfx(int argc, char** argv) {
    struct TextOption { const char* name; unsigned var; };
    static const TextOption kTexts[] = {
        {"--sfx-folder", WYV_SFX_FOLDER}, {"--sfx-message", WYV_SFX_MESSAGE},
        {"--sfx-command", WYV_SFX_COMMAND}, {"--sfx-params", WYV_SFX_PARAMS},
    };
    struct FlagOption { const char* name; unsigned var; };
    static const FlagOption kFlags[] = {
        {"--sfx-overwrite", WYV_SFX_OVERWRITE}, {"--sfx-folders", WYV_SFX_USE_FOLDERS},
        {"--sfx-auto", WYV_SFX_SKIP_DIALOG}, {"--sfx-readonly", WYV_SFX_READONLY},
    };

    std::vector<std::string> positional;
    std::vector<std::pair<unsigned, std::string>> texts;
    std::vector<unsigned> flags;
    unsigned long style = 0;
    bool optionsEnded = false;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (optionsEnded || a.size() < 2 || a.compare(0, 2, "--") != 0) {
            positional.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        bool known = false;
        for (const TextOption& t : kTexts)
            if (a == t.name) {
                if (i + 1 >= argc) return Usage(a + " needs a value");
                texts.emplace_back(t.var, argv[++i]);
                known = true;
            }
        for (const FlagOption& f : kFlags)
            if (a == f.name) {
                flags.push_back(f.var);
                known = true;
            }
        if (a == "--sfx-style") {
            if (i + 1 >= argc || !ParseStyle(argv[i + 1], style))
                return Usage("--sfx-style needs a number from 0 to 4294967295");
            ++i;
            known = true;
        }
        if (!known) return Usage("unknown option '" + a + "' for --sfx");
    }
    if (positional.size() != 2 || positional[0].empty() || positional[1].empty())
        return Usage("--sfx needs the archive and the self-extractor to make");

    WY_Init();
    CWYPath source(positional[0]), target(positional[1]);
    source.MakePathAbsolute();
    target.MakePathAbsolute();

    CWYArchiveManager manager;
    WY_RegisterAllTypes(manager);
    std::unique_ptr<CWYArchive> archive(manager.Create(source));
    const WYFileInfo info = WY_Stat(source);
    if (archive && !info.exists) {
        Say(WY_LoadString(402));
        return kBatchUsage;
    }
    if (!archive || info.isDir || !archive->IsArchive()) {
        Say(BatchFormat(IDS_BATCH_NOT_ARCHIVE, {positional[0]}));
        return kBatchUsage;
    }
    if (!archive->IsSupported(WY_CAN_SFX)) {
        Say("This archive cannot be made into a self-extracting archive (it is one already, "
            "or it spans several disks).");
        return kBatchUsage;
    }

    CConsoleFeedback fb;
    archive->SetFeedback(&fb, 0);
    for (const auto& [var, value] : texts) archive->SetVariable(var, CWYPath(value));
    for (unsigned var : flags) archive->SetVariable(var, 1UL);
    archive->SetVariable(WYV_SFX_STYLE, style);
    archive->ConvertToSFX(target);
    if (archive->IsError()) return kBatchArchiveError;
    if (archive->IsAbort()) return kBatchAborted;
    std::printf("%s\n", WY_FormatString(1506, {target}).c_str());
    return kBatchOk;
}
