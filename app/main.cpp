// Entry point of the main program.  A first argument beginning with "--"
// (or -h, the usual short form of --help) runs one headless batch command:
// no display is needed.  Anything else opens the window, with an optional
// archive path, or runs one of the file manager's commands (--unzip-here
// and the others of app/gui/shell_commands.h) with the wizards; without a
// display to open a window on, that is said in one line instead of letting
// the toolkit abort.
//
// The window and its toolkit live in a module of their own,
// libcorvane-window.so beside the core library (app/gui/window_module.cpp),
// loaded only when the window or a file-manager command is wanted: a batch
// command never maps Qt and starts as fast as the core allows.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/batch/batch_main.h"
#ifdef CORVANE_HAVE_GUI
#include <dlfcn.h>

#include "core/path.h"
#include "shellext/shell_menu.h"
#endif

namespace {
#ifdef CORVANE_HAVE_GUI
bool IsSet(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

// The window can open when Qt was told which platform to use, or when an X
// or Wayland display is there to connect to.
bool HaveDisplay() { return IsSet("QT_QPA_PLATFORM") || IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY"); }

// Loads the window module from the core library's folder (bin/ of the build
// tree, lib/corvane/ when installed) and runs it.
int RunWindow(int argc, char** argv) {
    CWYPath module;
    module.GetExeDir();
    module = module ^ "libcorvane-window.so";
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "corvane: the window cannot start: its module could not be loaded (%s); "
                             "'corvane --help' lists the batch commands, which do not need it.\n", ::dlerror());
        return 1;
    }
    using Entry = int (*)(int, char**);
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, "CorvaneWindowMain"));
    if (!entry) {
        std::fprintf(stderr, "corvane: the window cannot start: %s has no entry point (%s).\n", module.c_str(),
                     ::dlerror());
        return 1;
    }
    // The module stays loaded until the process ends: Qt's objects and
    // handlers registered with the C library must outlive main().
    return entry(argc, argv);
}
#endif
}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "-h") == 0) {
        static char help[] = "--help";
        argv[1] = help;
        return CorvaneBatchMain(argc, argv);
    }
#ifdef CORVANE_HAVE_GUI
    // The file manager's commands run wizards: they need the window's toolkit.
    const bool shellCommand = argc > 1 && shellext::IsShellCommand(argv[1]);
#else
    const bool shellCommand = false;
#endif
    if (argc > 1 && argv[1][0] == '-' && argv[1][1] == '-' && !shellCommand) return CorvaneBatchMain(argc, argv);
#ifdef CORVANE_HAVE_GUI
    if (!HaveDisplay()) {
        std::fprintf(stderr, "corvane: no graphical display to open the window on (DISPLAY and "
                             "WAYLAND_DISPLAY are not set); 'corvane --help' lists the batch commands.\n");
        return 1;
    }
    return RunWindow(argc, argv);
#else
    return CorvaneBatchUsageError();
#endif
}
