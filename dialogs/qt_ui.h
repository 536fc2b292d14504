// The Qt implementation of the UI services, and the one helper that moves a
// call onto the GUI thread.
//
// Dialogs always run on the GUI thread.  A feedback callback raised on an
// archive's worker thread reaches them through OnGuiThread(), which posts the
// call to the GUI thread and blocks until it returns; the GUI thread is
// meanwhile inside CWYArchive::PumpMessages (see WY_QtPump), so the queued call
// is handled there.  A call made on the GUI thread itself runs directly.
#pragma once
#include <functional>
#include <string>

#include <QString>

#include "platform/ui_services.h"

class QWidget;

// std::string (UTF-8) <-> QString.
inline QString WYQ(const std::string& s) { return QString::fromStdString(s); }
inline std::string WYS(const QString& s) { return s.toStdString(); }
inline QWidget* WYOwner(WYWindow w) { return static_cast<QWidget*>(w); }

// Runs `fn` on the GUI thread and waits for it.  Without a QApplication the
// call runs where it is.
void WY_OnGuiThread(const std::function<void()>& fn);
// The pump handed to CWYArchive::PumpMessages: processes pending Qt events.
void WY_QtPump();

class CWYQtUIServices : public CWYUIServices {
public:
    int MessageBox(WYWindow owner, const std::string& text, const std::string& caption,
                   unsigned style) override;
    int OverwriteDialog(WYWindow owner, const std::string& existing, const std::string& incoming,
                        const std::string& existingDate, const std::string& incomingDate,
                        std::uint64_t existingSize, std::uint64_t incomingSize) override;
    bool PasswordDialog(WYWindow owner, const std::string& item, std::string& password) override;
    int DiskChangeDialog(WYWindow owner, unsigned disk, bool& wipe) override;
};

// Installs one process-wide CWYQtUIServices (WY_SetUI); call once a
// QApplication exists.  WY_RemoveQtUI restores the console services.
void WY_InstallQtUI();
void WY_RemoveQtUI();

// A message box on the calling (GUI) thread with a classic style value;
// returns a WY_ID* answer.  Escape gives Cancel, or No, or Abort, or OK,
// whichever the box has.
int WY_QtMessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned style);
// The desktop's standard icon for a style: the one it names, else Question
// for Yes/No boxes, Warning for Retry and Abort boxes, Information for the
// rest (a QMessageBox::Icon value).
int WY_MessageBoxIcon(unsigned style);
