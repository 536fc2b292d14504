// CVOProgressDlg: the modeless progress window shown while archive operations
// run on their worker threads.
//
// Its feedback object sits at the head of every watched archive's chain while
// the window exists.  Progress() runs on the worker and only writes the three
// texts and the position under a mutex; a 250 ms timer on the GUI thread
// copies them into the controls.  Cancel calls Abort() on the current archive
// and leaves the window open until the owner's DoneArchive().
//
//   CVOProgressDlg dlg(frame);
//   dlg.SetTitle(...); dlg.SetStatus(...); dlg.AddArchive(a);
//   dlg.Create(frame);  a->SetOwnerWindow(frame); a->AsyncCommit();
//   a->PumpMessages(WY_QtPump); dlg.DoneArchive();
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include <QDialog>

#include "core/archive.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

class CVOProgressDlg : public QDialog {
    Q_OBJECT
public:
    class COnFeedback : public CWYCompFeedback {
    public:
        void Progress(float fraction, CWYPath current) override;
        // Neither is passed on: the "all" answers given while this dialog is
        // open hold for every archive it watches.
        void OnExt_End() override {}
        void OnAbort() override {}
        CVOProgressDlg* dialog = nullptr;
    };

    explicit CVOProgressDlg(QWidget* parent = nullptr);
    ~CVOProgressDlg() override;

    void SetTitle(const std::string& title);
    void SetStatus(const std::string& status);
    void AddArchive(CWYArchive* archive);
    // Blocks input to `parent` (window-modal) and shows the dialog.
    bool Create(QWidget* parent);
    // The owner's operation on the current archive has finished.
    void DoneArchive();

    // Copies the texts and the position into the controls (the timer's work).
    void Refresh();
    int Position() const;
    CWYArchive* CurrentArchive() const;
    COnFeedback* Feedback() { return &m_feedback; }

    void reject() override;  // Cancel, Escape and the close box

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Cancel();
    void Destroy();

    COnFeedback m_feedback;
    QString m_title;
    QPushButton* m_cancel;
    QProgressBar* m_bar;
    QLabel* m_statusLabel;
    QLabel* m_fileLabel;
    QLabel* m_fileName;
    QTimer* m_timer;
    std::vector<CWYArchive*> m_archives;
    QWidget* m_parent = nullptr;
    bool m_created = false;

    mutable std::mutex m_mutex;  // guards the four values below
    std::string m_status;
    std::string m_currentLabel;
    std::string m_currentFile;
    int m_position = 0;
    std::size_t m_index = 0;
    CWYArchive* m_current = nullptr;
};
