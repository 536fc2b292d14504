// The parameter-file reader (macro files): any bytes as a file, read into a
// set that has one option of each kind set up, then written back and read
// again, which must give the same values.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/parameters.h"
#include "fuzz/fuzz_support.h"

namespace {
const std::string& File() {
    static const std::string path = [] {
        std::string box = fuzzsupport::MakeSandbox();
        ::setenv("XDG_CONFIG_HOME", box.c_str(), 1);
        return box + "/macro.qop";
    }();
    return path;
}

void SetUp(CVOParameters& p) {
    p.SetName("Fuzz");
    p.SetupParameter("Number", 7UL, 0);
    p.SetupParameter("Text", std::string("text"), 0);
    p.SetupParameter("List", 0);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = File();
    if (!fuzzsupport::WriteWhole(path, data, size)) return 0;
    CVOParameters p;
    SetUp(p);
    unsigned long version = 0;
    if (p.FileLoadParameters(path, version) == 0) return 0;
    if (p.FileSaveParameters(path) == 0) return 0;
    CVOParameters again;
    SetUp(again);
    if (again.FileLoadParameters(path, version) == 0) std::abort();
    if (again.GetDWordParameter("Number") != p.GetDWordParameter("Number")) std::abort();
    if (again.GetStringParameter("Text") != p.GetStringParameter("Text")) std::abort();
    return 0;
}
