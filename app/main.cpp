// Entry point of the main program.  A first argument beginning with "--"
// runs one headless batch command (no display needed); anything else opens
// the window, with an optional archive path.
#include "app/batch/batch_main.h"
#ifdef CORVANE_HAVE_GUI
#include "app/gui/gui_main.h"
#endif

int main(int argc, char** argv) {
    if (argc > 1 && argv[1][0] == '-' && argv[1][1] == '-') return CorvaneBatchMain(argc, argv);
#ifdef CORVANE_HAVE_GUI
    return CorvaneGuiMain(argc, argv);
#else
    return CorvaneBatchUsageError();
#endif
}
