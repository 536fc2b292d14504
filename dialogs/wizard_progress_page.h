// The last page of a wizard: a heading, the status and current file, and a
// progress bar, for an operation that runs on an archive's worker thread.
//
// The worker writes the three values under a lock (SetStatus, SetPosition);
// a 250 ms timer on the interface thread copies them into the controls, so
// the worker never touches a widget.  The controls get the ids the page's
// wizard gives them.
#pragma once
#include <functional>
#include <mutex>
#include <string>

#include <QWizardPage>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

class CVOWizardProgressPage : public QWizardPage {
    Q_OBJECT
public:
    struct ControlIds {
        int status, file, bar;
    };
    CVOWizardProgressPage(const QString& heading, ControlIds ids, int range);
    ~CVOWizardProgressPage() override;
    bool isComplete() const override { return m_hasResult; }
    void initializePage() override;

    // Written by the feedback on the worker thread, read by the timer.
    void SetStatus(const std::string& status, const std::string& file);
    void SetStatusOnly(const std::string& status);
    void SetPosition(int position);
    std::string Status() const;
    std::string CurrentFile() const;
    int Position() const;
    // The timer's work: copies the values into the controls.
    void Refresh();

    // Once the run is over: the page says what was done in place of the
    // progress, with a button (when `openLabel` is not empty) that runs
    // `open`.  The page is complete from then on.
    void ShowResult(const QString& heading, const QString& text, const QString& openLabel,
                    std::function<void()> open);
    bool HasResult() const { return m_hasResult; }
    QString ResultText() const;
    // Shows `folder` in the desktop's file manager; says so when nothing
    // could be started.
    static void OpenFolder(QWidget* owner, const QString& folder);

private:
    QLabel* m_title;
    QLabel* m_statusLabel;
    QLabel* m_fileLabel;
    QLabel* m_result;
    QPushButton* m_open;
    std::function<void()> m_openResult;
    bool m_hasResult = false;
    QLabel* m_status;
    QLabel* m_file;
    QProgressBar* m_bar;
    QTimer* m_timer;
    mutable std::mutex m_mutex;  // guards the three values below
    std::string m_statusText;
    std::string m_fileText;
    int m_position = 0;
};
