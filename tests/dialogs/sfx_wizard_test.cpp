// The self-extractor properties sheet: what its pages store in the archive
// and the settings, the limits of the settings block, and self-extractors
// made through the window's Convert to EXE and the compression wizard's
// "Self-Extractor Properties", then run under a pseudo-terminal and with no
// terminal, as a user would.
#include <sys/stat.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "core/archive_manager.h"
#include "formats/register_types.h"
#include "dialogs/comp_wizard.h"
#include "dialogs/qt_test_support.h"
#include "dialogs/wizard_test_support.h"
#include "dialogs/sfx_wizard.h"
#include "platform/profile.h"
#include "platform/strings.h"
#include "support/run_pty.h"
#include "support/test_support.h"

#ifdef CORVANE_HAVE_WINDOW
#include "app/gui/app.h"
#include "app/gui/app_strings.h"
#include "app/gui/convert_sfx.h"
#include "app/gui/doc.h"
#include "app/gui/mainframe.h"
#endif

using namespace testsupport;

namespace {

const char* const kKeys[] = {"Folder", "Msg", "Buttons", "Icon", "Cmd", "Params",
                             "AutoUnzip", "ExtFolders", "OverWrite", "UnzipToRO"};

bool IsSheet(QWidget* w) { return qobject_cast<CWYSFXWizSheet*>(w) != nullptr; }

// The self-extractor's choices as a user makes them on the sheet's pages.
struct Choices {
    QString folder, message;
    int buttons = 0, icon = 0;
    QString command, params;
    bool overwrite = false, folders = false, skip = false, readOnly = false;
};

// Steps through every page of `sheet` filling in `c`; stays on page 4.
void Fill(CWYSFXWizSheet& sheet, const Choices& c) {
    Ctl<QLineEdit>(&sheet, 11333)->setText(c.folder);
    sheet.next();
    Ctl<QPlainTextEdit>(&sheet, 11328)->setPlainText(c.message);
    Ctl<QComboBox>(&sheet, 11331)->setCurrentIndex(c.buttons);
    Ctl<QComboBox>(&sheet, 11332)->setCurrentIndex(c.icon);
    sheet.next();
    Ctl<QLineEdit>(&sheet, 11334)->setText(c.command);
    Ctl<QLineEdit>(&sheet, 11335)->setText(c.params);
    sheet.next();
    Ctl<QCheckBox>(&sheet, 11336)->setChecked(c.overwrite);
    Ctl<QCheckBox>(&sheet, 11337)->setChecked(c.folders);
    Ctl<QCheckBox>(&sheet, 11338)->setChecked(c.skip);
    Ctl<QCheckBox>(&sheet, 11314)->setChecked(c.readOnly);
}

class SfxWizard : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        for (const char* k : kKeys) WY_DeleteProfileValue("SFX", k);
        WY_DeleteProfileValue("Convert", "Dir");
    }
    // Clicks OK; true when the sheet closed with 1.
    static bool Ok(CWYSFXWizSheet& s) {
        s.button(QWizard::FinishButton)->click();
        QCoreApplication::processEvents();
        return !s.isVisible() && s.result() == 1;
    }
    CIdleArchive archive{"/data/a.zip"};
};

TEST(SfxWizardStyle, ButtonsPlusIcon) {
    struct Case { int buttons, icon; unsigned long style; };
    const Case cases[] = {
        {0, 0, 0},  {1, 3, 36}, {2, 1, 49}, {0, 4, 16}, {1, 2, 68},
        {2, 4, 17}, {1, 0, 4},  {3, 0, 0},  {-1, 5, 0},  // out of range counts as the first entry
    };
    for (const Case& c : cases)
        EXPECT_EQ(CWYSFXWizPage2::Style(c.buttons, c.icon), c.style) << c.buttons << "," << c.icon;
}

// Page 1 opens with the sheet; OK then sets variables 15 and 16 and nothing
// else, and writes only page 1's value to the settings.
TEST_F(SfxWizard, OnlyTheOpenedPagesChangeAnything) {
    archive.SetVariable(WYV_SFX_MESSAGE, "from before");
    archive.SetVariable(WYV_SFX_OVERWRITE, 1UL);
    WY_WriteProfileString("SFX", "Msg", "stored message");
    CWYSFXWizSheet sheet;
    sheet.SetArchive(&archive);
    Show(sheet);
    EXPECT_EQ(sheet.currentId(), CWYSFXWizSheet::kPage1);
    SaveShot(&sheet, "sfx-wizard-folder");
    EXPECT_TRUE(sheet.Page(0)->IsInitialised());
    for (int i = 1; i < CWYSFXWizSheet::kPageCount; ++i) EXPECT_FALSE(sheet.Page(i)->IsInitialised());
    Ctl<QLineEdit>(&sheet, 11333)->setText(QStringLiteral("%p\\Tools"));
    ASSERT_TRUE(Ok(sheet));

    EXPECT_EQ(archive.GetNumber(WYV_MAKE_SFX), 1u);
    EXPECT_EQ(archive.GetText(WYV_SFX_FOLDER), "%p\\Tools");  // as typed: the self-extractor expands it
    EXPECT_EQ(archive.GetText(WYV_SFX_MESSAGE), "from before");
    EXPECT_EQ(archive.GetNumber(WYV_SFX_OVERWRITE), 1u);
    for (unsigned id : {WYV_SFX_USE_FOLDERS, WYV_SFX_SKIP_DIALOG, WYV_SFX_READONLY, WYV_SFX_STYLE})
        EXPECT_EQ(archive.GetNumber(id), 0u) << id;
    for (unsigned id : {WYV_SFX_COMMAND, WYV_SFX_PARAMS}) EXPECT_EQ(archive.GetText(id), "") << id;
    EXPECT_EQ(WY_GetProfileString("SFX", "Folder", "?"), "%p\\Tools");
    EXPECT_EQ(WY_GetProfileString("SFX", "Msg", "?"), "stored message");
    EXPECT_EQ(WY_GetProfileString("SFX", "Cmd", "?"), "?");
}

// Every page opened: all of 15 to 24 set ("Yes and No" with "Question" is
// style 36); the next sheet shows the same choices again; Cancel stores
// nothing.
TEST_F(SfxWizard, ChoicesAreStoredAndComeBack) {
    const Choices c{QStringLiteral("%t/Setup"), QStringLiteral("Install?\n\nReally?"), 1, 3,
                    QStringLiteral("install.sh"), QStringLiteral("--prefix=/opt/tools"), true, false, true, true};
    {
        CWYSFXWizSheet sheet;
        sheet.SetArchive(&archive);
        Show(sheet);
        Fill(sheet, c);
        ASSERT_TRUE(Ok(sheet));
    }
    EXPECT_EQ(archive.GetNumber(WYV_MAKE_SFX), 1u);
    EXPECT_EQ(archive.GetText(WYV_SFX_FOLDER), "%t/Setup");
    EXPECT_EQ(archive.GetText(WYV_SFX_MESSAGE), "Install?\n\nReally?");
    EXPECT_EQ(archive.GetNumber(WYV_SFX_STYLE), 36u);
    EXPECT_EQ(archive.GetText(WYV_SFX_COMMAND), "install.sh");
    EXPECT_EQ(archive.GetText(WYV_SFX_PARAMS), "--prefix=/opt/tools");
    EXPECT_EQ(archive.GetNumber(WYV_SFX_OVERWRITE), 1u);
    EXPECT_EQ(archive.GetNumber(WYV_SFX_USE_FOLDERS), 0u);
    EXPECT_EQ(archive.GetNumber(WYV_SFX_SKIP_DIALOG), 1u);
    EXPECT_EQ(archive.GetNumber(WYV_SFX_READONLY), 1u);

    CIdleArchive other{"/data/a.zip"};
    CWYSFXWizSheet again;
    again.SetArchive(&other);
    Show(again);
    EXPECT_EQ(Ctl<QLineEdit>(&again, 11333)->text(), c.folder);
    again.next();
    EXPECT_EQ(Ctl<QPlainTextEdit>(&again, 11328)->toPlainText(), c.message);
    EXPECT_EQ(Ctl<QComboBox>(&again, 11331)->currentIndex(), 1);
    EXPECT_EQ(Ctl<QComboBox>(&again, 11332)->currentIndex(), 3);
    EXPECT_EQ(Ctl<QComboBox>(&again, 11332)->count(), 5);  // filled once, not twice
    again.next();
    EXPECT_EQ(Ctl<QLineEdit>(&again, 11334)->text(), c.command);
    // What is typed survives stepping back and forth.
    Ctl<QLineEdit>(&again, 11335)->setText(QStringLiteral("changed"));
    again.back();
    again.next();
    EXPECT_EQ(Ctl<QLineEdit>(&again, 11335)->text(), QStringLiteral("changed"));
    again.next();
    EXPECT_TRUE(Ctl<QCheckBox>(&again, 11336)->isChecked());
    EXPECT_FALSE(Ctl<QCheckBox>(&again, 11337)->isChecked());
    EXPECT_TRUE(Ctl<QCheckBox>(&again, 11338)->isChecked());
    EXPECT_TRUE(Ctl<QCheckBox>(&again, 11314)->isChecked());
    for (int id : {11314, 11336, 11337, 11338, 11331, 11332})
        EXPECT_FALSE(again.findChild<QWidget*>(QStringLiteral("ctl%1").arg(id))->toolTip().isEmpty()) << id;
    again.reject();
    EXPECT_EQ(other.GetNumber(WYV_MAKE_SFX), 0u);
    EXPECT_EQ(other.GetText(WYV_SFX_FOLDER), "");
    EXPECT_EQ(WY_GetProfileString("SFX", "Params", "?"), "--prefix=/opt/tools");
}

// A value the settings block cannot hold is refused with a message that
// names it, on OK and on Next; the sheet shows its page and stores nothing.
TEST_F(SfxWizard, ValuesTooLongForTheSelfExtractorAreRefused) {
    const std::string e = "\xc3\xa9";  // one character, two bytes
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    struct Case {
        const char* what;
        int page, control;
        std::string value;
        const char* refusal;  // part of the message; null: it fits
    };
    const Case cases[] = {
        {"message of 1600 characters", 1, 11328, std::string(1599, 'm') + "E", nullptr},
        {"message of 1601 characters", 1, 11328, std::string(1601, 'm'), "cannot exceed 1600 characters; it has 1601"},
        {"message of 801 two-byte characters", 1, 11328, repeat(e, 801) + "m", nullptr},
        {"message of 1600 two-byte characters", 1, 11328, repeat(e, 1600), "room for 1603 bytes and this message needs 3200"},
        {"folder of 259 bytes", 0, 11333, std::string(258, 'f') + "E", nullptr},
        {"folder of 260 bytes", 0, 11333, std::string(260, 'f'), "The text in the folder box is too long"},
        {"folder of 130 two-byte characters", 0, 11333, repeat(e, 130), "needs 260"},
        {"command of 260 bytes", 2, 11334, std::string(260, 'c'), "The text in the Command box is too long"},
        {"parameters of 260 bytes", 2, 11335, std::string(260, 'p'), "The text in the Parameters box is too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        CIdleArchive target{"/data/a.zip"};
        CWYSFXWizSheet sheet;
        sheet.SetArchive(&target);
        Show(sheet);
        sheet.ShowPage(c.page);
        ASSERT_EQ(sheet.currentId(), c.page);
        QWidget* box = sheet.findChild<QWidget*>(QStringLiteral("ctl%1").arg(c.control));
        if (auto* line = qobject_cast<QLineEdit*>(box)) line->setText(QString::fromStdString(c.value));
        else static_cast<QPlainTextEdit*>(box)->setPlainText(QString::fromStdString(c.value));
        // Leave the page first when there is a next one: the check must also
        // catch a page that is no longer shown.
        QString said;
        if (c.page < CWYSFXWizSheet::kPage4 && c.refusal) {
            AnswerBox(WY_IDOK, &said);
            sheet.next();
            EXPECT_EQ(sheet.currentId(), c.page) << "Next leaves a page whose value does not fit";
            EXPECT_NE(said.indexOf(QLatin1String(c.refusal)), -1) << said.toStdString();
            said.clear();
            sheet.ShowPage(CWYSFXWizSheet::kPage4);
        }
        if (c.refusal) AnswerBox(WY_IDOK, &said);
        const bool closed = Ok(sheet);
        if (!c.refusal) {
            ASSERT_TRUE(closed);
            const unsigned var = c.control == 11328 ? WYV_SFX_MESSAGE : c.control == 11333 ? WYV_SFX_FOLDER
                               : c.control == 11334 ? WYV_SFX_COMMAND : WYV_SFX_PARAMS;
            EXPECT_EQ(target.GetText(var), c.value);  // in full, the last character too
            continue;
        }
        EXPECT_FALSE(closed);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !said.isEmpty(); }, 5000));
        EXPECT_NE(said.indexOf(QLatin1String(c.refusal)), -1) << said.toStdString();
        EXPECT_EQ(sheet.currentId(), c.page);
        EXPECT_EQ(target.GetNumber(WYV_MAKE_SFX), 0u);
        EXPECT_EQ(WY_GetProfileString("SFX", "Folder", "?"), "?");
        sheet.reject();
    }
}

// ---- self-extractors made through the user interface, then run ----

// A payload: two text files, one in a subfolder, and a script that records
// where it ran and with which arguments.
void MakePayload(const std::string& src) {
    WriteFile(src + "/readme.txt", "read me\n");
    WriteFile(src + "/docs/guide.txt", std::string(5000, 'g'));
    WriteFile(src + "/setup.sh", "#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"[$a]\"; done; } > ran.txt\n");
    ::chmod((src + "/setup.sh").c_str(), 0755);
}

// Other readers take `file` for a plain zip archive, without a warning.
void ExpectPlainZip(const std::string& file) {
    RunResult u = testsupport::Run({"unzip", "-t", file});
    EXPECT_EQ(u.exitCode, 0) << u.out << u.err;
    EXPECT_EQ(u.out.find("extra bytes"), std::string::npos) << u.out;
    RunResult p = testsupport::Run({"python3", "-c", "import sys, zipfile\nassert zipfile.ZipFile(sys.argv[1]).testzip() is None",
                                    file});
    EXPECT_EQ(p.exitCode, 0) << p.err;
}

class SfxMade : public SfxWizard {
protected:
    void SetUp() override {
        SfxWizard::SetUp();
        MakePayload(src.path());
        MakeDirs(tmp);
        MakeDirs(home);
        MakeDirs(cwd);
    }
    std::vector<std::string> Env() const { return {"TMPDIR=" + tmp, "HOME=" + home, "TERM=xterm", "LC_ALL=C"}; }
    RunResult Quiet(const std::string& sfx, const std::vector<std::string>& args = {}) {
        std::vector<std::string> argv{sfx};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunQuiet(argv, Env(), cwd);
    }
    PtyResult Pty(const std::string& sfx, const std::vector<Step>& steps, const std::vector<std::string>& args = {}) {
        std::vector<std::string> argv{sfx};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunPty(argv, Env(), cwd, steps);
    }
    TempDir src, work, run;
    std::string tmp = run / "tmp", home = run / "home", cwd = run / "cwd";
};

#ifdef CORVANE_HAVE_WINDOW
TEST(SfxTargetName, LinuxAndDesignedNames) {
    struct Case { const char* archive; bool exe; const char* name; };
    const Case cases[] = {
        {"/d/photos.zip", false, "photos"}, {"/d/photos.zip", true, "photos.exe"},
        {"/d/a.b.jar", false, "a.b"},       {"/d/notes", false, "notes.run"},
        {"/d/.hidden", false, ".hidden.run"}, {"/d/notes", true, "notes.exe"},
    };
    for (const Case& c : cases) EXPECT_EQ(WY_SFXTargetName(c.archive, c.exe), c.name) << c.archive;
}

// Actions > Convert to EXE on an open zip: the save dialog proposes the
// name without an extension, the sheet sets the behaviour, message 1506
// names the program; the program then asks, unzips with folder names over
// an existing file and runs the command there.
TEST_F(SfxMade, ConvertFromTheWindow) {
    WY_WriteProfileInt("Welcome", "ShowStartup", 0);
    const std::string zip = work / "payload.zip", program = work / "payload-installer", dest = run / "dest";
    ASSERT_EQ(testsupport::Run({"zip", "-q", "-r", zip, "."}, src.path()).exitCode, 0);
    CCorvaneApp app;
    ASSERT_TRUE(app.InitInstance(std::string(), false));
    CMainFrame* frame = app.Frame();
    frame->UpdateActions();
    EXPECT_FALSE(frame->Action(ID_CONVERT)->isEnabled()) << "nothing open";
    ASSERT_TRUE(app.Doc()->OpenArchive(zip));
    frame->UpdateActions();
    ASSERT_TRUE(frame->Action(ID_CONVERT)->isEnabled());

    QString proposed, title;
    QStringList filters;
    WhenModal([&](QWidget* w) {
        auto* dlg = static_cast<QFileDialog*>(w);
        title = dlg->windowTitle();
        filters = dlg->nameFilters();
        proposed = QFileInfo(dlg->selectedFiles().value(0)).fileName();
        dlg->selectFile(QString::fromStdString(program));
        // selectFile leaves the name field alone while it has the focus,
        // which depends on when the dialog was activated: type it too.
        if (auto* edit = dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            edit->setText(QString::fromStdString(program));
        QMetaObject::invokeMethod(dlg, "accept");  // as the OK button does
    }, 500, [](QWidget* w) { return qobject_cast<QFileDialog*>(w) != nullptr; });
    bool filled = false;
    WhenModal([&](QWidget* w) {
        auto* sheet = static_cast<CWYSFXWizSheet*>(w);
        Fill(*sheet, {QString::fromStdString(dest), QStringLiteral("Install the payload?"), 1, 3,
                      QStringLiteral("setup.sh"), QStringLiteral("one 'two words'"), true, true, false, false});
        filled = true;
        sheet->button(QWizard::FinishButton)->click();
    }, 500, IsSheet);
    QString said;
    AnswerBox(WY_IDOK, &said);
    frame->Execute(ID_CONVERT);

    EXPECT_EQ(title.toStdString(), WY_LoadString(1504));
    EXPECT_EQ(proposed, QStringLiteral("payload"));
    ASSERT_EQ(filters.size(), 2);
    EXPECT_TRUE(filters[1].contains(QLatin1String("*.exe")));
    ASSERT_TRUE(filled);
    EXPECT_EQ(said.toStdString(), WY_FormatString(1506, {program}));
    EXPECT_EQ(WY_GetProfileString("Convert", "Dir", ""), work.path());
    struct stat st{};
    ASSERT_EQ(::stat(program.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0111u);
    ExpectPlainZip(program);

    // In a terminal: the question, the main screen (overwrite and folders
    // ticked), an existing file replaced without a question, the command.
    WriteFile(dest + "/readme.txt", "mine");
    PtyResult r = Pty(program, {{"Install the payload?", "y"}, {"Please click Start", "s"}});
    EXPECT_FALSE(r.timedOut) << r.screen;
    EXPECT_EQ(r.exitCode, 0) << r.screen;
    EXPECT_EQ(r.screen.find("already exists"), std::string::npos) << r.screen;
    EXPECT_EQ(ReadFile(dest + "/readme.txt"), "read me\n");
    EXPECT_EQ(ReadFile(dest + "/docs/guide.txt"), std::string(5000, 'g'));
    EXPECT_EQ(ReadFile(dest + "/ran.txt"), dest + "\n[one]\n[two words]\n");
    EXPECT_TRUE(Cooked(r.after));

    // With no terminal nobody says yes to the question: nothing happens,
    // unless -y says it.
    Shell("rm -rf '" + dest + "'");
    RunResult no = Quiet(program);
    EXPECT_EQ(no.exitCode, 3) << no.err;
    EXPECT_FALSE(Exists(dest));
    RunResult yes = Quiet(program, {"-y"});
    EXPECT_EQ(yes.exitCode, 0) << yes.err;
    EXPECT_EQ(ReadFile(dest + "/docs/guide.txt"), std::string(5000, 'g'));
    EXPECT_EQ(ReadFile(dest + "/ran.txt"), dest + "\n[one]\n[two words]\n");

    // A self-extractor is not converted again.
    ASSERT_TRUE(app.Doc()->OpenArchive(zip));
    EXPECT_TRUE(WY_CanConvertToSFX(app.Doc()));
    std::rename(program.c_str(), (work / "payload-installer.zip").c_str());
    ASSERT_TRUE(app.Doc()->OpenArchive(work / "payload-installer.zip"));
    EXPECT_FALSE(WY_CanConvertToSFX(app.Doc()));
}
#endif

// The compression wizard makes a new self-extracting archive; its
// "Self-Extractor Properties" button is offered for that type only, and
// the program made skips its main screen, unzips into the fixed folder
// under the temporary folder and runs the command.
TEST_F(SfxMade, NewSelfExtractorFromTheCompressionWizard) {
    CWYArchiveManager registry;
    WY_RegisterAllTypes(registry);
    const std::string program = work / "setup.exe", fresh = tmp + "/Fresh";
    {
        CWYCompWizSheet wizard;
        wizard.SetArchManager(&registry);
        CVOParameters& p = wizard.GetParams();
        p.SetParameter("ItemsToCompress", std::vector<std::string>{src / "readme.txt", src / "setup.sh", src / "docs"});
        p.SetParameter("SkipArchivePage", 1);
        p.SetParameter("NewArchiveLocation", work.path());
        p.SetParameter("FolderInfo", 2);
        p.SetParameter("BaseDir", src.path() + "/");
        Show(wizard);
        ASSERT_EQ(wizard.currentId(), CWYCompWizSheet::kNew);
        auto* name = Ctl<QLineEdit>(&wizard, 11408);
        name->setText(QStringLiteral("plain.zip"));
        wizard.button(QWizard::NextButton)->click();
        ASSERT_EQ(wizard.currentId(), CWYCompWizSheet::kOptions);
        auto* properties = Ctl<QPushButton>(&wizard, 11318);
        EXPECT_FALSE(properties->isEnabled()) << "a zip is no self-extractor";
        wizard.back();
        name->setText(QStringLiteral("setup.exe"));
        wizard.button(QWizard::NextButton)->click();
        ASSERT_EQ(wizard.currentId(), CWYCompWizSheet::kOptions);
        ASSERT_TRUE(properties->isEnabled());

        bool filled = false;
        WhenModal([&](QWidget* w) {
            auto* sheet = static_cast<CWYSFXWizSheet*>(w);
            Fill(*sheet, {QStringLiteral("%t/Fresh"), QString(), 0, 0, QStringLiteral("setup.sh"),
                          QStringLiteral("done"), false, true, true, true});
            filled = true;
            sheet->button(QWizard::FinishButton)->click();
        }, 500, IsSheet);
        properties->click();
        ASSERT_TRUE(filled);
        // Back to the name and on again: the wizard makes a new archive
        // object, and the properties go with it.
        wizard.back();
        wizard.button(QWizard::NextButton)->click();
        ASSERT_EQ(wizard.currentId(), CWYCompWizSheet::kOptions);
        EXPECT_EQ(wizard.GetArchive()->GetText(WYV_SFX_FOLDER), "%t/Fresh");
        wizard.button(QWizard::FinishButton)->click();
        ASSERT_TRUE(WaitClosed(wizard));
        ASSERT_EQ(wizard.result(), 1);
        delete wizard.GetArchive();
    }
    struct stat st{};
    ASSERT_EQ(::stat(program.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0111u);
    EXPECT_FALSE(Exists(work / "plain.zip"));
    ExpectPlainZip(program);
    const auto files = [](std::vector<std::pair<std::string, std::string>> v) {
        std::erase_if(v, [](const auto& e) { return e.first.back() == '/' || e.first == "ran.txt"; });
        return v;
    };

    // In a terminal: no main screen, straight to the folder, then the command.
    PtyResult r = Pty(program, {});
    EXPECT_FALSE(r.timedOut) << r.screen;
    EXPECT_EQ(r.exitCode, 0) << r.screen;
    EXPECT_EQ(r.screen.find("Please click Start"), std::string::npos) << r.screen;
    EXPECT_EQ(files(TreeDigest(fresh)), files(TreeDigest(src.path())));
    EXPECT_EQ(ReadFile(fresh + "/ran.txt"), fresh + "\n[done]\n");
    // The folder is fixed: -d may not move it.
    RunResult moved = Quiet(program, {"-d", run / "elsewhere"});
    EXPECT_EQ(moved.exitCode, 2) << moved.err;
    EXPECT_FALSE(Exists(run / "elsewhere"));
    // With no terminal: the same.
    Shell("rm -rf '" + fresh + "'");
    RunResult q = Quiet(program);
    EXPECT_EQ(q.exitCode, 0) << q.err;
    EXPECT_EQ(files(TreeDigest(fresh)), files(TreeDigest(src.path())));
    EXPECT_EQ(ReadFile(fresh + "/ran.txt"), fresh + "\n[done]\n");
}

}  // namespace
