// main() of the Qt test programs: offscreen platform, a private settings
// folder, one QApplication, the Qt UI services installed.
#include <cstdlib>
#include <string>

#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "dialogs/qt_ui.h"

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // A test never registers Corvane with the desktop's file types.
    setenv("CORVANE_NO_ASSOCIATE", "1", 0);
    QTemporaryDir* config = nullptr;
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    config = new QTemporaryDir;
    setenv("XDG_CONFIG_HOME", config->path().toLocal8Bit().constData(), 1);
    WY_InstallQtUI();
    int rc = RUN_ALL_TESTS();
    WY_RemoveQtUI();
    delete config;
    return rc;
}
