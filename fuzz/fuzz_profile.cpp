// The settings file: any bytes as Corvane.conf, read through the profile
// calls the program makes, then a value written (which rewrites the file
// through its temporary file) and read back.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string file = [] {
        std::string box = fuzzsupport::MakeSandbox();
        ::setenv("XDG_CONFIG_HOME", box.c_str(), 1);
        ::mkdir((box + "/Corvane").c_str(), 0700);
        return box + "/Corvane/Corvane.conf";
    }();
    if (!fuzzsupport::WriteWhole(file, data, size)) return 0;
    (void)WY_GetProfileInt("ST", "PromptDel", 1);
    (void)WY_GetProfileString("View", "Columns", "");
    (void)WY_GetProfileInt("Window", "Width", 0);
    if (WY_WriteProfileString("Fuzz", "Value", "a=b;c[d]")) {
        if (WY_GetProfileString("Fuzz", "Value", "") != "a=b;c[d]") std::abort();
    }
    if (WY_WriteProfileInt("Fuzz", "Number", -42)) {
        if (WY_GetProfileInt("Fuzz", "Number", 0) != -42) std::abort();
    }
    return 0;
}
