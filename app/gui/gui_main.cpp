// The window program: Qt application object with the last-chance handler,
// command line (one optional archive path) and the event loop.
#include "app/gui/gui_main.h"

#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <QIcon>

#include "app/gui/app.h"
#include "app/gui/app_strings.h"
#include "app/gui/desktop_icons.h"
#include "app/gui/mainframe.h"
#include "app/gui/shell_commands.h"
#include "shellext/shell_menu.h"
#include "app/gui/view.h"
#include "core/bug_report.h"
#include "dialogs/qt_ui.h"

namespace {
// An exception that escapes an event handler ends the program after the user
// was told (out of memory) or offered a bug report (anything else).  The exit
// code says that the program did not end normally.
[[noreturn]] void LastChance(const std::exception* error, bool outOfMemory) {
    if (outOfMemory) {
        WY_QtMessageBox(nullptr, QObject::tr("Out of memory."), AppQ(57344), WY_MB_OK | WY_MB_ICONSTOP);
    } else {
        CVOAutoBugReport report(error ? error->what() : std::string("unknown exception"));
    }
    std::_Exit(1);
}

class CCorvaneApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::bad_alloc&) {
            LastChance(nullptr, true);
        } catch (const std::exception& e) {
            LastChance(&e, false);
        } catch (...) {
            LastChance(nullptr, false);
        }
    }
};
}  // namespace

int CorvaneGuiMain(int argc, char** argv) {
    QElapsedTimer clock;
    clock.start();
    CCorvaneApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Corvane"));
    QApplication::setOrganizationName(QStringLiteral("Corvane"));
    QApplication::setDesktopFileName(QStringLiteral("corvane"));
    WY_UseDesktopIconTheme();
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("corvane"), QIcon(QStringLiteral(":/corvane.svg"))));
    WY_InstallQtUI();

    if (argc > 1 && shellext::IsShellCommand(argv[1])) {
        std::vector<std::string> items;
        int first = 2;
        if (first < argc && std::string(argv[first]) == "--") ++first;
        for (int i = first; i < argc; ++i) items.emplace_back(argv[i]);
        int rc = CorvaneShellCommand(argv[1], items);
        WY_RemoveQtUI();
        return rc;
    }

    // The first argument that is not a switch is the archive to open.
    std::string archive;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-') continue;
        archive = argv[i];
        break;
    }
    int rc = 0;
    {
        CCorvaneApp app;
        try {
            if (!app.InitInstance(archive, true)) {
                WY_RemoveQtUI();
                return 1;
            }
            if (qEnvironmentVariableIsSet("CORVANE_BENCH_OPEN")) {
                // Measurement run: report when the filled list has been
                // painted, then quit.
                QTimer::singleShot(0, [&clock] {
                    if (CMainFrame* f = WY_App()->Frame()) f->repaint();
                    std::printf("list shown after %lld ms (%d rows)\n",
                                static_cast<long long>(clock.elapsed()),
                                WY_App()->Frame()->View()->ItemCount());
                    std::fflush(stdout);
                    QApplication::quit();
                });
            }
            rc = QApplication::exec();
        } catch (const std::bad_alloc&) {
            LastChance(nullptr, true);
        } catch (const std::exception& e) {
            LastChance(&e, false);
        }
    }
    WY_RemoveQtUI();
    return rc;
}
