// The self-extractor stub: the first 2,444 bytes of the input are its
// settings block, the rest the archive it carries.  The whole stub runs
// without a terminal, with the destination given as with -d and every
// question answered as -y does, but the command to run afterwards is
// dropped: a fuzzed block must not start programs on the fuzzing machine.
// Likewise a fixed default folder would send the files anywhere: the folder
// text only goes through the expansion, and the destination is always the
// sandbox's.  Texts are made printable as the screens do, then dropped so
// that the run stays quiet.  The same sandbox checks as for the archive
// targets apply.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "sfx/sfx_flow.h"
#include "sfx/sfx_settings.h"
#include "sfx/sfx_tui.h"

namespace {
struct Box {
    std::string root, out, file;
    Box() {
        root = fuzzsupport::MakeSandbox();
        out = root + "/a/b/out";
        file = root + "/a/b/self.run";
        for (const std::string& d : {root + "/a", root + "/a/b", out, root + "/tmp"}) ::mkdir(d.c_str(), 0700);
        ::setenv("TMPDIR", (root + "/tmp").c_str(), 1);
        ::setenv("HOME", (root + "/tmp").c_str(), 1);
        fuzzsupport::LimitFileSize(64u << 20);
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Box box;
    std::vector<unsigned char> block(sfx::kBlockSize, 0);
    if (size != 0) std::memcpy(block.data(), data, size < block.size() ? size : block.size());
    sfx::Settings settings = sfx::DecodeSettings(block.data());
    (void)sfx::ExpandFolder(settings.folder);
    (void)sfx::SplitParams(settings.params);
    (void)sfx::Printable(settings.message, true);
    settings.command.clear();
    settings.params.clear();
    settings.folder.clear();
    settings.folderReadOnly = false;
    settings.message.clear();
    const std::size_t rest = size > sfx::kBlockSize ? size - sfx::kBlockSize : 0;
    if (!fuzzsupport::WriteWhole(box.file, data + (size - rest), rest)) return 0;

    sfx::CommandLine cl;
    cl.haveDir = true;
    cl.dir = box.out;
    cl.yes = true;
    std::unique_ptr<sfx::Ui> ui = sfx::MakeQuietUi(true);
    sfx::RunSelfExtractor(settings, cl, *ui, box.file, false);

    fuzzsupport::ExpectEntries(box.root, {"a", "tmp"});
    fuzzsupport::ExpectEntries(box.root + "/a", {"b"});
    fuzzsupport::ExpectEntries(box.root + "/a/b", {"out", "self.run"});
    fuzzsupport::ExpectLinksInside(box.out);
    fuzzsupport::EmptyFolder(box.out);
    fuzzsupport::EmptyFolder(box.root + "/tmp");
    return 0;
}
