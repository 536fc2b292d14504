// The commands the context menu starts, run as the corvane program runs
// them: the wizards driven through their buttons, real archives made by zip
// and checked by unzip, and the mail step with a stand-in xdg-email that
// keeps a copy of what it was given.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWizard>

#include <cstdlib>
#include <optional>
#include <string>

#include "app/gui/shell_commands.h"
#include "platform/ui_services.h"
#include "support/test_support.h"

using namespace testsupport;

namespace {

// Presses Finish (or Next when Finish is not offered) on every wizard that
// comes up, and answers message boxes with OK; counts the message boxes.
struct Driver {
    QTimer timer;
    int messages = 0;
    Driver() {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            QWidget* w = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                ++messages;
                if (auto* b = box->findChild<QAbstractButton*>(QStringLiteral("ctl%1").arg(WY_IDOK))) b->click();
                else box->reject();
                return;
            }
            auto* wiz = qobject_cast<QWizard*>(w);
            if (!wiz) return;
            QAbstractButton* finish = wiz->button(QWizard::FinishButton);
            QAbstractButton* next = wiz->button(QWizard::NextButton);
            if (finish && finish->isVisible() && finish->isEnabled()) finish->click();
            else if (next && next->isVisible() && next->isEnabled()) next->click();
        });
        timer.start();
    }
};

class ShellCommands : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* t = std::getenv("TMPDIR")) oldTmp = t;
        ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        ::setenv("TMPDIR", (home.path()).c_str(), 1);
        MakeDirs(dir / "src/tree/deep");
        MakeDirs(dir / "Work");
        WriteFile(dir / "src/tree/a.txt", "alpha\n");
        WriteFile(dir / "src/tree/deep/b.bin", RandomBytes(30000, 4));
        ASSERT_EQ(testsupport::Run({"zip", "-qr", dir / "Work/photos.zip", "tree"}, dir / "src").exitCode, 0);
        WriteFile(dir / "Work/notes.txt", "notes\n");
    }
    // The next test's folders must not be made inside this one's, which goes.
    void TearDown() override {
        if (oldTmp) ::setenv("TMPDIR", oldTmp->c_str(), 1);
        else ::unsetenv("TMPDIR");
    }
    std::optional<std::string> oldTmp;
    TempDir home;
    TempDir dir;
};

TEST_F(ShellCommands, UnzipHereAndToAFolderNamedAfterTheArchive) {
    Driver d;
    EXPECT_EQ(CorvaneShellCommand("--unzip-here", {dir / "Work/photos.zip"}), 0);
    EXPECT_EQ(ReadFile(dir / "Work/tree/a.txt"), "alpha\n");
    EXPECT_EQ(ReadFile(dir / "Work/tree/deep/b.bin"), RandomBytes(30000, 4));
    EXPECT_EQ(CorvaneShellCommand("--unzip-to-folder", {dir / "Work/photos.zip"}), 0);
    EXPECT_EQ(ReadFile(dir / "Work/photos/tree/a.txt"), "alpha\n");
    EXPECT_EQ(d.messages, 0);
}

TEST_F(ShellCommands, AnythingThatIsNoArchiveStopsBeforeAnyExtraction) {
    Driver d;
    EXPECT_EQ(CorvaneShellCommand("--unzip-here", {dir / "Work/photos.zip", dir / "Work/notes.txt"}), 1);
    EXPECT_EQ(d.messages, 1);  // "Cannot open archive!"
    EXPECT_FALSE(Exists(dir / "Work/tree"));
}

TEST_F(ShellCommands, ZipHereMakesAZipBesideTheFolderThatUnzipAccepts) {
    Driver d;
    EXPECT_EQ(CorvaneShellCommand("--zip-here", {dir / "src/tree"}), 0);
    ASSERT_TRUE(Exists(dir / "src/tree.zip"));
    testsupport::RunResult test = testsupport::Run({"unzip", "-t", dir / "src/tree.zip"});
    EXPECT_EQ(test.exitCode, 0) << test.out;
    EXPECT_NE(test.out.find("tree/deep/b.bin"), std::string::npos) << test.out;
}

TEST_F(ShellCommands, ZipAndEmailAttachesATemporaryZipAndRemovesIt) {
    // The stand-in keeps a copy of the attachment and its path.
    MakeDirs(dir / "bin");
    WriteFile(dir / "bin/xdg-email",
              "#!/bin/sh\n[ \"$1\" = --attach ] || exit 9\nprintf '%s' \"$2\" > '" + dir / "attached-path" +
                  "'\ncp \"$2\" '" + dir / "attached.zip" + "'\n");
    ASSERT_EQ(testsupport::Run({"chmod", "+x", dir / "bin/xdg-email"}).exitCode, 0);
    const std::string oldPath = std::getenv("PATH");
    // A real child process: the program itself, as the file manager starts it.
    testsupport::RunResult r = testsupport::Run({"env", "PATH=" + dir / "bin" + ":" + oldPath, "QT_QPA_PLATFORM=offscreen",
                       BinPath("corvane"), "--zip-and-email", "--", dir / "src/tree", dir / "Work/notes.txt"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string attached = ReadFile(dir / "attached-path");
    EXPECT_NE(attached.find("/src.zip"), std::string::npos) << attached;  // named after the holding folder
    EXPECT_FALSE(Exists(attached)) << "the temporary zip is removed afterwards";
    testsupport::RunResult list = testsupport::Run({"unzip", "-l", dir / "attached.zip"});
    EXPECT_EQ(list.exitCode, 0);
    EXPECT_NE(list.out.find("tree/deep/b.bin"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("notes.txt"), std::string::npos) << list.out;

    // Without xdg-email: a message, exit 1, and still no zip left behind.
    Driver d;
    ::setenv("PATH", (dir / "nowhere").c_str(), 1);
    EXPECT_EQ(CorvaneShellCommand("--zip-and-email", {dir / "Work/notes.txt"}), 1);
    ::setenv("PATH", oldPath.c_str(), 1);
    EXPECT_EQ(d.messages, 1);
    EXPECT_FALSE(Exists(home / "notes.zip"));
}

}  // namespace
