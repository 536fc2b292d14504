#include "dialogs/qt_ui.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

#include "dialogs/feedback_dlgs.h"

void WY_OnGuiThread(const std::function<void()>& fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(app, [&fn] { fn(); }, Qt::BlockingQueuedConnection);
}

void WY_QtPump() {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

int WY_MessageBoxIcon(unsigned style) {
    switch (style & WY_MB_ICONMASK) {
    case WY_MB_ICONSTOP: return QMessageBox::Critical;
    case WY_MB_ICONQUESTION: return QMessageBox::Question;
    case WY_MB_ICONEXCLAMATION: return QMessageBox::Warning;
    case WY_MB_ICONINFORMATION: return QMessageBox::Information;
    default: break;
    }
    // No icon asked for: one that fits the buttons, never a bare box.
    switch (style & WY_MB_TYPEMASK) {
    case WY_MB_YESNO: case WY_MB_YESNOCANCEL: return QMessageBox::Question;
    case WY_MB_ABORTRETRYIGNORE: case WY_MB_RETRYCANCEL: return QMessageBox::Warning;
    default: return QMessageBox::Information;
    }
}

int WY_QtMessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned style) {
    QMessageBox box(owner);
    box.setWindowTitle(caption);
    box.setText(text);
    box.setIcon(static_cast<QMessageBox::Icon>(WY_MessageBoxIcon(style)));
    // Buttons in their fixed order, each with its classic answer.
    struct B { QMessageBox::StandardButton button; int answer; };
    std::vector<B> buttons;
    switch (style & WY_MB_TYPEMASK) {
    case WY_MB_OKCANCEL: buttons = {{QMessageBox::Ok, WY_IDOK}, {QMessageBox::Cancel, WY_IDCANCEL}}; break;
    case WY_MB_ABORTRETRYIGNORE:
        buttons = {{QMessageBox::Abort, WY_IDABORT}, {QMessageBox::Retry, WY_IDRETRY},
                   {QMessageBox::Ignore, WY_IDIGNORE}};
        break;
    case WY_MB_YESNOCANCEL:
        buttons = {{QMessageBox::Yes, WY_IDYES}, {QMessageBox::No, WY_IDNO},
                   {QMessageBox::Cancel, WY_IDCANCEL}};
        break;
    case WY_MB_YESNO: buttons = {{QMessageBox::Yes, WY_IDYES}, {QMessageBox::No, WY_IDNO}}; break;
    case WY_MB_RETRYCANCEL: buttons = {{QMessageBox::Retry, WY_IDRETRY}, {QMessageBox::Cancel, WY_IDCANCEL}}; break;
    default: buttons = {{QMessageBox::Ok, WY_IDOK}}; break;
    }
    QMessageBox::StandardButtons set;
    for (const B& b : buttons) set |= b.button;
    box.setStandardButtons(set);
    std::size_t def = (style & WY_MB_DEFBUTTON3) ? 2 : (style & WY_MB_DEFBUTTON2) ? 1 : 0;
    if (def < buttons.size()) box.setDefaultButton(buttons[def].button);
    for (QMessageBox::StandardButton esc : {QMessageBox::Cancel, QMessageBox::No, QMessageBox::Abort, QMessageBox::Ok}) {
        if (set & esc) { box.setEscapeButton(esc); break; }
    }
    for (const B& b : buttons)
        if (QAbstractButton* w = box.button(b.button)) w->setObjectName(QStringLiteral("ctl%1").arg(b.answer));
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    for (const B& b : buttons)
        if (clicked && box.button(b.button) == clicked) return b.answer;
    // Closed some other way: the escape answer.
    for (const B& b : buttons)
        if (box.escapeButton() == box.button(b.button)) return b.answer;
    return buttons.front().answer;
}

int CWYQtUIServices::MessageBox(WYWindow owner, const std::string& text, const std::string& caption,
                                unsigned style) {
    int answer = WY_IDCANCEL;
    WY_OnGuiThread([&] {
        answer = WY_QtMessageBox(WYOwner(owner), WYQ(text),
                                 WYQ(caption.empty() ? std::string("Corvane") : caption), style);
    });
    return answer;
}

int CWYQtUIServices::OverwriteDialog(WYWindow owner, const std::string& existing,
                                     const std::string& incoming, const std::string& existingDate,
                                     const std::string& incomingDate, std::uint64_t existingSize,
                                     std::uint64_t incomingSize) {
    int answer = WY_OVR_NO;
    WY_OnGuiThread([&] {
        CVOOverWriteDlg dlg(existing, incoming, existingDate, incomingDate, existingSize,
                            incomingSize, WYOwner(owner));
        answer = dlg.exec();
    });
    return answer;
}

bool CWYQtUIServices::PasswordDialog(WYWindow owner, const std::string& item, std::string& password) {
    bool ok = false;
    WY_OnGuiThread([&] {
        CVOPasswordDlg dlg(item, WYOwner(owner));
        if (dlg.exec() == QDialog::Accepted) {
            password = dlg.Password();
            ok = true;
        }
    });
    return ok;
}

int CWYQtUIServices::DiskChangeDialog(WYWindow owner, unsigned disk, bool& wipe) {
    int answer = WY_IDCANCEL;
    WY_OnGuiThread([&] {
        CWYAddDiskChangeDlg dlg(disk, WYOwner(owner));
        answer = dlg.exec() == QDialog::Accepted ? WY_IDOK : WY_IDCANCEL;
        wipe = dlg.Wipe();
    });
    return answer;
}

namespace {
CWYQtUIServices g_qtUI;
}

void WY_InstallQtUI() { WY_SetUI(&g_qtUI); }
void WY_RemoveQtUI() { WY_SetUI(nullptr); }
