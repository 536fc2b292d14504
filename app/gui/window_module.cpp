// libcorvane-window.so: the window and the file manager's commands, loaded by
// the corvane program (app/main.cpp) only when one of them is wanted, so
// that batch commands start without the toolkit.  Its one entry point has C
// linkage, to be found by name.
#include "app/gui/gui_main.h"

extern "C" __attribute__((visibility("default"))) int CorvaneWindowMain(int argc, char** argv) {
    return CorvaneGuiMain(argc, argv);
}
