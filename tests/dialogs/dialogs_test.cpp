// The shared dialogs and the Qt UI services, driven through their controls.
#include <atomic>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "core/archive.h"
#include "dialogs/feedback_dlgs.h"
#include "dialogs/file_dlgs.h"
#include "dialogs/progress_dlg.h"
#include "dialogs/qt_ui.h"
#include "dialogs/sheet.h"
#include "dialogs/status_bar.h"
#include "dialogs/qt_test_support.h"
#include <QMessageBox>
#include <thread>
#include <chrono>
#include "platform/strings.h"
#include "support/idle_archive.h"

namespace {

// An archive whose test step runs a function on the worker thread.
class CFakeArchive : public CIdleArchive {
public:
    // Set before Test(); the worker step calls it with this archive, so it can reach the feedback
    // chain and the abort flag.
    std::function<void(CFakeArchive&)> onTest;
    // Exposes the protected Feedback() so a worker function can call through the same chain a real
    // archive step would.
    CWYCompFeedback* Chain() { return Feedback(); }

protected:
    // With no function set, the worker step returns at once and the archive finishes without doing
    // anything.
    void _TestThread() override { if (onTest) onTest(*this); }
};

// Asks about replacing `existing` with itself, with two dates and sizes 1234 and 5678, and returns
// the answer code. A caller must schedule the dialog's answer first (ClickWhenModal or WhenModal),
// or the call blocks on the modal dialog.
int AskOverwrite(const std::string& existing) {
    return WY_UI().OverwriteDialog(nullptr, existing, existing, "May 01 2024 10:00",
                                   "June 02 2024 11:30", 1234, 5678);
}

}  // namespace

// Message boxes carry the desktop's standard icon for what they say; a
// style that names none gets the one its buttons suggest.
TEST(UIServices, MessageBoxesShowTheFittingStandardIcon) {
    // The first four cases name an icon in the style; the last five name none, so the icon comes
    // from the buttons: yes/no kinds give Question, retry/abort kinds give Warning, plain OK gives
    // Information.
    const struct { unsigned style; QMessageBox::Icon icon; } cases[] = {
        {WY_MB_OK | WY_MB_ICONSTOP, QMessageBox::Critical},
        {WY_MB_YESNO | WY_MB_ICONQUESTION, QMessageBox::Question},
        {WY_MB_OK | WY_MB_ICONEXCLAMATION, QMessageBox::Warning},
        {WY_MB_OKCANCEL | WY_MB_ICONINFORMATION, QMessageBox::Information},
        {WY_MB_YESNO, QMessageBox::Question},
        {WY_MB_YESNOCANCEL | WY_MB_DEFBUTTON2, QMessageBox::Question},
        {WY_MB_RETRYCANCEL, QMessageBox::Warning},
        {WY_MB_ABORTRETRYIGNORE, QMessageBox::Warning},
        {WY_MB_OK, QMessageBox::Information},
    };
    // Each style is checked twice: once through the mapping function alone, and once through the
    // icon of the box really shown.
    for (const auto& c : cases) {
        EXPECT_EQ(WY_MessageBoxIcon(c.style), c.icon) << std::hex << c.style;
        // Starts at NoIcon, so a box that never appears fails the comparison below instead of
        // passing by chance.
        QMessageBox::Icon shown = QMessageBox::NoIcon;
        // The handler runs on the modal widget once it appears; widgets that are not message boxes
        // are passed over. Rejecting the box lets WY_QtMessageBox return.
        WhenModal([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box) return;
            shown = box->icon();
            box->reject();
        });
        WY_QtMessageBox(nullptr, QStringLiteral("text"), QStringLiteral("Corvane"), c.style);
        EXPECT_EQ(shown, c.icon) << std::hex << c.style;
    }
}

TEST(OverwriteDialog, EveryButtonGivesItsAnswer) {
    // Each control id is the button's id on the overwrite dialog, paired with the answer code that
    // clicking it must give.
    const struct { int control; int answer; } cases[] = {
        {11070, WY_OVR_YES}, {11073, WY_OVR_NO}, {11072, WY_OVR_YESALL}, {11074, WY_OVR_NOALL}};
    for (const auto& c : cases) {
        // The click is scheduled before the blocking call, which then finds the dialog and has its
        // button pressed.
        ClickWhenModal(c.control);
        EXPECT_EQ(AskOverwrite("/tmp/dest/report.txt"), c.answer) << "control " << c.control;
    }
}

TEST(OverwriteDialog, EscapeMeansNoAndAFolderMeansYesUnasked) {
    // Escape must count as No, not as Yes or as any all-files answer.
    WhenModal([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
    EXPECT_EQ(AskOverwrite("/tmp/dest/report.txt"), WY_OVR_NO);
    // No dialog appears for a folder: the call returns without an answer scheduled.
    EXPECT_EQ(AskOverwrite("/tmp/dest/folder/"), WY_OVR_YES);
}

TEST(OverwriteDialog, ShowsTheNameAndBothDescriptions) {
    CVOOverWriteDlg dlg("/tmp/dest/report.txt", "/tmp/dest/report.txt", "May 01 2024 10:00",
                        "June 02 2024 11:30", 1234, 5678);
    // The name label shows only the last part of the path, "report.txt", through format string
    // 1507.
    EXPECT_EQ(Ctl<QLabel>(&dlg, 11075)->text().toStdString(), WY_FormatString(1507, {"report.txt"}));
    // Each description label pairs one size with one date through string 1508: 1234 with the first
    // date, 5678 with the second.
    EXPECT_EQ(Ctl<QLabel>(&dlg, 11069)->text().toStdString(), WY_FormatString(1508, {1234, "May 01 2024 10:00"}));
    EXPECT_EQ(Ctl<QLabel>(&dlg, 11071)->text().toStdString(), WY_FormatString(1508, {5678, "June 02 2024 11:30"}));
    // The window offers no close button, so the only ways out are the answer buttons and Escape.
    EXPECT_FALSE(dlg.windowFlags() & Qt::WindowCloseButtonHint);
}

TEST(OverwriteDialog, YesToAllHoldsUntilTheOperationEnds) {
    // The feedback remembers an all-files answer across calls; OnOverWrite gives 1 for yes and 0
    // for no.
    CWYCompFeedback fb;
    int shown = 0;
    auto ask = [&] {
        return fb.OnOverWrite("/tmp/d/a.txt", "/tmp/d/a.txt", "x", "y", 1, 2);
    };
    // Control 11072 is Yes to all; `shown` counts how many dialogs really appeared.
    WhenModal([&](QWidget* w) { ++shown; Ctl<QPushButton>(w, 11072)->click(); });
    EXPECT_EQ(ask(), 1);
    EXPECT_EQ(ask(), 1);  // answered without a dialog
    EXPECT_EQ(shown, 1);
    // Ending the operation drops the remembered Yes to all, so the next question shows a dialog
    // again.
    fb.OnExt_End();
    // Plain No (11073) answers only this one question, so a dialog is shown again next time.
    WhenModal([&](QWidget* w) { ++shown; Ctl<QPushButton>(w, 11073)->click(); });
    EXPECT_EQ(ask(), 0);
    EXPECT_EQ(shown, 2);
    // No to all (11074): its second call below is answered 0 without a dialog, which keeps `shown`
    // at 3.
    WhenModal([&](QWidget* w) { ++shown; Ctl<QPushButton>(w, 11074)->click(); });
    EXPECT_EQ(ask(), 0);
    EXPECT_EQ(ask(), 0);
    EXPECT_EQ(shown, 3);
}

TEST(UIServices, AWorkerThreadQuestionIsAnsweredOnTheGuiThread) {
    CFakeArchive archive;
    CWYCompFeedback fb;
    // Hooks the feedback onto the archive, so the worker reaches it through Chain().
    archive.SetFeedback(&fb, 0);
    std::atomic<int> answer{-1};
    // Starts true so that the expectation below fails if the worker function never ran.
    std::atomic<bool> onGui{true};
    archive.onTest = [&](CFakeArchive& a) {
        onGui = QThread::currentThread() == qApp->thread();
        answer = a.Chain()->OnOverWrite("/tmp/d/a.txt", "/tmp/d/a.txt", "x", "y", 1, 2);
    };
    ClickWhenModal(11072);
    // Test() queues the step, AsyncCommit() starts it on a worker thread, and PumpMessages runs
    // GUI events here while the worker waits on its question.
    archive.Test();
    archive.AsyncCommit();
    archive.PumpMessages(WY_QtPump);
    EXPECT_FALSE(onGui.load());
    EXPECT_EQ(answer.load(), 1);
    // The worker's Yes to all is stored on the feedback itself, where later questions in the
    // operation find it.
    EXPECT_EQ(fb.yesToAll, 1);
}

TEST(UIServices, MessageBoxStylesGiveTheDesignedAnswers) {
    // The clicked control id equals the answer code expected back; two cases per style where one
    // answer alone would not show the buttons are told apart.
    const struct { unsigned style; int click; } cases[] = {
        {WY_MB_OK, WY_IDOK},        {WY_MB_OKCANCEL, WY_IDCANCEL},   {WY_MB_YESNO, WY_IDYES},
        {WY_MB_YESNO, WY_IDNO},     {WY_MB_YESNOCANCEL, WY_IDCANCEL}, {WY_MB_ABORTRETRYIGNORE, WY_IDRETRY},
        {WY_MB_ABORTRETRYIGNORE, WY_IDIGNORE}, {WY_MB_RETRYCANCEL, WY_IDRETRY}};
    for (const auto& c : cases) {
        ClickWhenModal(c.click);
        EXPECT_EQ(WY_UI().MessageBox(nullptr, "text", "Corvane", c.style | WY_MB_ICONQUESTION), c.click)
            << "style " << c.style;
    }
    // Escape on OK/Cancel gives Cancel, also with an empty title.
    WhenModal([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
    EXPECT_EQ(WY_UI().MessageBox(nullptr, "text", "", WY_MB_OKCANCEL), WY_IDCANCEL);
}

TEST(PasswordDialog, OkReturnsTheTypedTextCancelReturnsNothing) {
    // A marker value: after OK it must be replaced, after Cancel it must be left as the last
    // successful call set it.
    std::string password = "unchanged";
    WhenModal([](QWidget* w) {
        // Control 11201 is the password edit and control 1 is OK.
        QTest::keyClicks(Ctl<QLineEdit>(w, 11201), "s3cret");
        Ctl<QPushButton>(w, 1)->click();
    });
    EXPECT_TRUE(WY_UI().PasswordDialog(nullptr, "docs/a.txt", password));
    EXPECT_EQ(password, "s3cret");
    // Control 2 is Cancel; the call returns false and `password` keeps "s3cret".
    ClickWhenModal(2);
    EXPECT_FALSE(WY_UI().PasswordDialog(nullptr, "docs/a.txt", password));
    EXPECT_EQ(password, "s3cret");

    CVOPasswordDlg dlg("docs/a.txt");
    // The prompt label names the item through format string 1513, and the edit hides what is
    // typed.
    EXPECT_EQ(Ctl<QLabel>(&dlg, 11203)->text().toStdString(), WY_FormatString(1513, {"docs/a.txt"}));
    EXPECT_EQ(Ctl<QLineEdit>(&dlg, 11201)->echoMode(), QLineEdit::Password);
}

TEST(SetPasswordDialog, OkNeedsBothBoxesAndEqualTexts) {
    CVOSetPassword dlg;
    auto* ok = Ctl<QPushButton>(&dlg, 1);
    auto* first = Ctl<QLineEdit>(&dlg, 11429);
    auto* second = Ctl<QLineEdit>(&dlg, 11202);
    // OK starts disabled and stays so until both boxes hold text.
    EXPECT_FALSE(ok->isEnabled());
    first->setText("abc");
    EXPECT_FALSE(ok->isEnabled());
    // Texts that differ only in case still enable OK: the enable rule checks only that both boxes
    // are filled, and equality is checked on accept.
    second->setText("abC");
    EXPECT_TRUE(ok->isEnabled());
    // Shown so that isVisible() below tells whether accept() closed the dialog.
    dlg.show();
    QString shownText;
    // Captures the text of the mismatch box and dismisses it with OK, so accept() can return.
    WhenModal([&](QWidget* w) {
        if (auto* box = qobject_cast<QMessageBox*>(w)) shownText = box->text();
        Ctl<QPushButton>(w, WY_IDOK)->click();
    });
    // With "abc" and "abC" the dialog shows message 1206, stays open, and leaves result() at 0.
    dlg.accept();
    EXPECT_EQ(shownText.toStdString(), WY_LoadString(1206));
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), 0);
    // With equal texts accept() closes with Accepted, and Password() returns the text.
    second->setText("abc");
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.Password(), "abc");
}

TEST(DiskChangeDialog, PromptAndWipeOption) {
    WhenModal([](QWidget* w) {
        // Checkbox 11112 is the wipe option; OK is control 1.
        Ctl<QCheckBox>(w, 11112)->setChecked(true);
        Ctl<QPushButton>(w, 1)->click();
    });
    bool wipe = false;
    EXPECT_EQ(WY_UI().DiskChangeDialog(nullptr, 3, wipe), WY_IDOK);
    EXPECT_TRUE(wipe);
    ClickWhenModal(2);
    // Cancel gives WY_IDCANCEL and also resets `wipe` to false, although the previous call left it
    // true.
    EXPECT_EQ(WY_UI().DiskChangeDialog(nullptr, 3, wipe), WY_IDCANCEL);
    EXPECT_FALSE(wipe);
    CWYAddDiskChangeDlg dlg(3);
    // The prompt label formats the disk number 3 through string 1514.
    EXPECT_EQ(Ctl<QLabel>(&dlg, 11309)->text().toStdString(), WY_FormatString(1514, {3}));
}

TEST(TextEntryDialogs, OkOnlyWhileTheBoxHoldsText) {
    CVONewFolderDlg folder;
    CVOAddWildcardDlg wildcard;
    // Both dialogs share the text-entry base; each case names the id of its own edit box.
    const struct { CWYTextEntryDlg* dlg; int edit; } cases[] = {{&folder, 11057}, {&wildcard, 11084}};
    for (const auto& c : cases) {
        auto* ok = Ctl<QPushButton>(c.dlg, 1);
        EXPECT_FALSE(ok->isEnabled());
        // Any non-empty text enables OK, wildcard characters included, and Text() returns it
        // unchanged.
        Ctl<QLineEdit>(c.dlg, c.edit)->setText("x*.doc");
        EXPECT_TRUE(ok->isEnabled());
        EXPECT_EQ(c.dlg->Text(), "x*.doc");
        // Clearing the box disables OK again, so the rule is kept live, not checked only once.
        Ctl<QLineEdit>(c.dlg, c.edit)->clear();
        EXPECT_FALSE(ok->isEnabled());
    }
}

TEST(TestResultsDialog, ListsTheFilesSorted) {
    CVOTestResultsDlg dlg;
    // Given unsorted; after sorting "a/alpha.txt" comes first and "m.txt" last, by plain string
    // order of the full paths.
    dlg.SetFiles({"b/zeta.txt", "a/alpha.txt", "m.txt"});
    auto* list = Ctl<QListWidget>(&dlg, 11205);
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->item(0)->text(), "a/alpha.txt");
    EXPECT_EQ(list->item(2)->text(), "m.txt");
}

TEST(ProgressDialog, PositionSpreadsOverTheWatchedArchives) {
    CFakeArchive a, b, c;
    CVOProgressDlg dlg;
    dlg.SetTitle("Testing Archive");
    dlg.SetStatus("Testing archive. Please wait...");
    // Create() is expected to hook the dialog's own feedback onto every added archive.
    for (CWYArchive* x : {&a, &b, &c}) dlg.AddArchive(x);
    ASSERT_TRUE(dlg.Create(nullptr));
    EXPECT_EQ(a.GetFeedback(), dlg.Feedback());
    EXPECT_EQ(c.GetFeedback(), dlg.Feedback());
    // Half of the first of three archives: the expected values fit a range of 500, as (0 + 0.5) /
    // 3 × 500 = 83.3, kept as 83.
    dlg.Feedback()->Progress(0.5f, "docs/one.txt");
    EXPECT_EQ(dlg.Position(), 83);
    // DoneArchive moves on to the next archive in the order added.
    dlg.DoneArchive();
    EXPECT_EQ(dlg.CurrentArchive(), &b);
    // Half of the second archive: (1 + 0.5) / 3 × 500 = 250.
    dlg.Feedback()->Progress(0.5f, "docs/sub/two.txt");
    EXPECT_EQ(dlg.Position(), 250);
    // Position() changes on progress calls, but the bar 11004 and the labels take the new values
    // only on Refresh().
    dlg.Refresh();
    EXPECT_EQ(Ctl<QProgressBar>(&dlg, 11004)->value(), 250);
    // The file label shows only the last part of "docs/sub/two.txt".
    EXPECT_EQ(Ctl<QLabel>(&dlg, 11080)->text(), "two.txt");
    EXPECT_EQ(Ctl<QLabel>(&dlg, 11093)->text().toStdString(), WY_LoadString(1519));
    EXPECT_EQ(Ctl<QLabel>(&dlg, 11207)->text(), "Testing archive. Please wait...");
    // After the second of three archives the dialog is still open; the third DoneArchive closes
    // it.
    dlg.DoneArchive();
    EXPECT_TRUE(dlg.isVisible());
    dlg.DoneArchive();
    EXPECT_FALSE(dlg.isVisible());
    // Closing took the feedback off every chain.
    for (CWYArchive* x : {&a, &b, &c}) EXPECT_EQ(x->GetFeedback(), nullptr);
}

TEST(ProgressDialog, CancelAbortsAndStaysOpenUntilDone) {
    CFakeArchive archive;
    // Written on the worker thread and read here after the pump ends, hence atomic.
    std::atomic<bool> sawAbort{false};
    archive.onTest = [&](CFakeArchive& a) {
        // Work until told to stop (bounded so a fault cannot hang the test,
        // by time rather than by steps: the click comes from the event loop,
        // which a busy machine may run late).
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!a.IsAbort() && std::chrono::steady_clock::now() < until) {
            a.Chain()->Progress(0.5f, "big/file.bin");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Records whether the loop ended because of the abort flag, not because of the time limit.
        sawAbort = a.IsAbort() != 0;
    };
    CVOProgressDlg dlg;
    dlg.SetStatus("Testing archive. Please wait...");
    dlg.AddArchive(&archive);
    // Create() hooks the dialog's feedback onto the archive, so the worker's Progress calls reach
    // the dialog.
    dlg.Create(nullptr);
    archive.Test();
    archive.AsyncCommit();
    bool openAfterCancel = false;
    QString status, file;
    bool cancelEnabled = true;
    // Fires after 50 ms inside the pump below; clicks Cancel (control 2) and reads the dialog's
    // state at once, while the worker is still running.
    QTimer::singleShot(50, [&] {
        Ctl<QPushButton>(&dlg, 2)->click();
        status = Ctl<QLabel>(&dlg, 11207)->text();
        file = Ctl<QLabel>(&dlg, 11080)->text();
        cancelEnabled = Ctl<QPushButton>(&dlg, 2)->isEnabled();
        openAfterCancel = dlg.isVisible();
    });
    // Runs GUI events, the timer included, until the worker's loop ends.
    archive.PumpMessages(WY_QtPump);
    EXPECT_TRUE(sawAbort.load());
    // After Cancel the status label shows string 1575, the file label is cleared, and Cancel is
    // disabled so it cannot be pressed twice.
    EXPECT_EQ(status.toStdString(), WY_LoadString(1575));
    EXPECT_TRUE(file.isEmpty());
    EXPECT_FALSE(cancelEnabled);
    // Cancel only asks the worker to stop; the dialog closes on DoneArchive, not on the click.
    EXPECT_TRUE(openAfterCancel);
    EXPECT_TRUE(dlg.isVisible());
    dlg.DoneArchive();
    EXPECT_FALSE(dlg.isVisible());
    // Closing does not clear the abort flag on the archive.
    EXPECT_TRUE(archive.IsAbort());
}

TEST(ProgressDialog, YesToAllCarriesOverToTheNextArchive) {
    CFakeArchive a, b;
    std::atomic<int> second{-1};
    // The first archive's answer is not kept; its question exists only to make Yes to all the
    // answer.
    a.onTest = [](CFakeArchive& x) { x.Chain()->OnOverWrite("/t/a", "/t/a", "", "", 1, 1); };
    b.onTest = [&](CFakeArchive& x) { second = x.Chain()->OnOverWrite("/t/b", "/t/b", "", "", 1, 1); };
    CVOProgressDlg dlg;
    dlg.AddArchive(&a);
    dlg.AddArchive(&b);
    dlg.Create(nullptr);
    int shown = 0;
    // Every dialog is answered Yes to all; `shown` counts how many appear over both archives.
    WhenModal([&](QWidget* w) { ++shown; Ctl<QPushButton>(w, 11072)->click(); });
    for (CFakeArchive* x : {&a, &b}) {
        x->Test();
        x->AsyncCommit();
        x->PumpMessages(WY_QtPump);
        x->Chain()->OnExt_End();  // does not clear the answer while the dialog watches
        dlg.DoneArchive();
    }
    // One dialog for two archives: the second question was answered from the remembered Yes to all
    // and gave 1.
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(second.load(), 1);
}

TEST(StatusBar, NormalModeHasTwoPanesIdleModeOne) {
    CVOStatusBar bar;
    // Default text and both panes are set first, then shown, so the visibility checks below mean
    // something.
    bar.SetDefText("Ready");
    bar.SetPane1Text("Total 3 item(s): 2K, 1K comp.");
    bar.SetPane2Text("Selected 0 item(s): 0K, 0K comp.");
    bar.show();
    // In the starting mode one text is shown: the prompt while one is set, else the default text.
    EXPECT_EQ(bar.SingleText(), "Ready");
    bar.SetPromptText("Open an archive");
    EXPECT_EQ(bar.SingleText(), "Open an archive");
    // An empty prompt brings back the default text.
    bar.SetPromptText(QString());
    EXPECT_EQ(bar.SingleText(), "Ready");
    // Mode 1 shows the two panes and hides the default label, and prompts are ignored while it
    // holds.
    bar.SetNormalMode(1);
    bar.SetPromptText("ignored in normal mode");
    EXPECT_TRUE(bar.findChild<QLabel*>("pane1")->isVisible());
    EXPECT_TRUE(bar.findChild<QLabel*>("pane2")->isVisible());
    EXPECT_FALSE(bar.findChild<QLabel*>("paneDefault")->isVisible());
    EXPECT_EQ(bar.Pane1Text(), "Total 3 item(s): 2K, 1K comp.");
    // Back in single mode the default shows, since the prompt sent during normal mode was never
    // taken.
    bar.SetNormalMode(0);
    EXPECT_EQ(bar.SingleText(), "Ready");
}

TEST(FileDialog, FiltersBecomeQtNameFilters) {
    // Input is description and pattern list separated by "|", with patterns joined by ";". A
    // pattern list in brackets in the description is replaced by all the patterns joined by
    // spaces, and one is appended where the description has none; a trailing "||" ends the list,
    // and the empty string gives no filters.
    const struct { const char* in; QStringList out; } cases[] = {
        {"Zip Archives (*.zip)|*.zip;*.jar|", {"Zip Archives (*.zip *.jar)"}},
        {"All Archives|*.zip;*.tar|Tar|*.tar||", {"All Archives (*.zip *.tar)", "Tar (*.tar)"}},
        {"Self-Extracting Archives (*.exe)|*.exe||", {"Self-Extracting Archives (*.exe)"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(WY_ConvertFilter(c.in), c.out) << c.in;
}

TEST(PropertySheet, FinishFollowsFlagsAndCanFinish) {
    // Finish is added when the page can finish and DISABLEDFINISH is absent; DISABLEDFINISH is
    // added when it cannot; an explicit FINISH is kept even when the page cannot finish.
    const struct { unsigned flags; bool canFinish; unsigned expect; } cases[] = {
        {WY_WIZB_BACK | WY_WIZB_NEXT, true, WY_WIZB_BACK | WY_WIZB_NEXT | WY_WIZB_FINISH},
        {WY_WIZB_BACK | WY_WIZB_NEXT | WY_WIZB_DISABLEDFINISH, true,
         WY_WIZB_BACK | WY_WIZB_NEXT | WY_WIZB_DISABLEDFINISH},
        {WY_WIZB_BACK | WY_WIZB_NEXT, false, WY_WIZB_BACK | WY_WIZB_NEXT | WY_WIZB_DISABLEDFINISH},
        {WY_WIZB_BACK | WY_WIZB_FINISH, false, WY_WIZB_BACK | WY_WIZB_FINISH},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CVOPropertySheet::EffectiveWizButtons(c.flags, c.canFinish), c.expect) << c.flags;
}

TEST(PropertySheet, TipsFileIsLoadedOnceAndDroppedWithTheLastSheet) {
    // Requires that no sheet from an earlier test is still alive, or the counts below would be
    // off.
    ASSERT_EQ(CVOPropertySheet::TipsUseCount(), 0);
    {
        // The first sheet loads the tips file; its message names where the file must be.
        CVOPropertySheet one("One");
        ASSERT_TRUE(CVOPropertySheet::TipsLoaded()) << "corvane-tips.txt beside libwyutil.so";
        {
            CVOPropertySheet two("Two");
            // Each live sheet adds one to the count, and the file is not loaded a second time.
            EXPECT_EQ(CVOPropertySheet::TipsUseCount(), 2);
            QCheckBox box;
            // Id 11112 has a tip in the file and sets a non-empty tooltip; an id without a tip
            // returns false.
            EXPECT_TRUE(two.AssociateToolTip(&box, 11112, 0));
            EXPECT_FALSE(box.toolTip().isEmpty());
            EXPECT_FALSE(two.AssociateToolTip(&box, 999999, 0));
        }
        // The file stays loaded while one sheet is left, and goes only when the count returns to
        // 0.
        EXPECT_TRUE(CVOPropertySheet::TipsLoaded());
    }
    EXPECT_EQ(CVOPropertySheet::TipsUseCount(), 0);
    EXPECT_FALSE(CVOPropertySheet::TipsLoaded());
}
