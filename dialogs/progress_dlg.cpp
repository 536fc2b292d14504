#include "dialogs/progress_dlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "dialogs/feedback_dlgs.h"
#include "dialogs/qt_ui.h"
#include "platform/strings.h"

namespace {
constexpr int kRange = 500;
}

void CVOProgressDlg::COnFeedback::Progress(float fraction, CWYPath current) {
    if (!dialog) return;
    current.CutPath();
    std::lock_guard lock(dialog->m_mutex);
    dialog->m_currentLabel = WY_LoadString(1519);
    dialog->m_currentFile = current;
    double n = dialog->m_archives.empty() ? 1.0 : static_cast<double>(dialog->m_archives.size());
    double pos = static_cast<double>(dialog->m_index) * kRange / n + fraction * kRange / n;
    dialog->m_position = static_cast<int>(pos);
}

CVOProgressDlg::CVOProgressDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("dlg15015"));
    auto* layout = new QVBoxLayout(this);
    m_statusLabel = new QLabel(this);
    m_statusLabel->setObjectName(QStringLiteral("ctl11207"));
    layout->addWidget(m_statusLabel);
    auto* fileRow = new QHBoxLayout;
    m_fileLabel = new QLabel(this);
    m_fileLabel->setObjectName(QStringLiteral("ctl11093"));
    m_fileName = new QLabel(this);
    m_fileName->setObjectName(QStringLiteral("ctl11080"));
    m_fileName->setTextFormat(Qt::PlainText);
    fileRow->addWidget(m_fileLabel);
    fileRow->addWidget(m_fileName, 1);
    layout->addLayout(fileRow);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("ctl11004"));
    m_bar->setTextVisible(false);
    layout->addWidget(m_bar);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    m_cancel = WY_MakeButton(tr("Cancel"), 2, this);
    connect(m_cancel, &QPushButton::clicked, this, &CVOProgressDlg::reject);
    row->addWidget(m_cancel);
    layout->addLayout(row);
    setMinimumWidth(380);
    m_timer = new QTimer(this);
    m_timer->setInterval(250);
    connect(m_timer, &QTimer::timeout, this, &CVOProgressDlg::Refresh);
}

CVOProgressDlg::~CVOProgressDlg() { Destroy(); }

void CVOProgressDlg::SetTitle(const std::string& title) { m_title = WYQ(title); }

void CVOProgressDlg::SetStatus(const std::string& status) {
    std::lock_guard lock(m_mutex);
    m_status = status;
}

void CVOProgressDlg::AddArchive(CWYArchive* archive) {
    std::lock_guard lock(m_mutex);
    m_archives.push_back(archive);
}

bool CVOProgressDlg::Create(QWidget* parent) {
    m_parent = parent;
    if (parent && parent != parentWidget()) setParent(parent, windowFlags() | Qt::Dialog);
    setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    setWindowTitle(m_title);
    m_feedback.dialog = this;
    m_bar->setRange(0, kRange);
    {
        std::lock_guard lock(m_mutex);
        m_position = 0;
        m_index = 0;
        m_current = m_archives.empty() ? nullptr : m_archives.front();
    }
    m_timer->start();
    for (CWYArchive* a : m_archives) a->SetFeedback(&m_feedback, 0);
    m_created = true;
    Refresh();
    show();
    return true;
}

void CVOProgressDlg::DoneArchive() {
    std::size_t count;
    {
        std::lock_guard lock(m_mutex);
        ++m_index;
        count = m_archives.size();
        m_current = m_index < count ? m_archives[m_index] : nullptr;
    }
    if (m_index >= count) Destroy();
}

void CVOProgressDlg::Destroy() {
    if (!m_created) return;
    m_created = false;
    m_timer->stop();
    for (CWYArchive* a : m_archives)
        if (a->GetFeedback() == &m_feedback) a->DelLastFeedback();
    hide();
    if (m_parent) {
        m_parent->activateWindow();
        m_parent->raise();
    }
}

void CVOProgressDlg::Refresh() {
    std::lock_guard lock(m_mutex);
    m_statusLabel->setText(WYQ(m_status));
    m_fileLabel->setText(WYQ(m_currentLabel));
    m_fileName->setText(WYQ(m_currentFile));
    m_bar->setValue(m_position);
}

int CVOProgressDlg::Position() const {
    std::lock_guard lock(m_mutex);
    return m_position;
}

CWYArchive* CVOProgressDlg::CurrentArchive() const {
    std::lock_guard lock(m_mutex);
    return m_current;
}

void CVOProgressDlg::reject() { Cancel(); }

void CVOProgressDlg::closeEvent(QCloseEvent* event) {
    event->ignore();
    if (m_created) Cancel();
}

void CVOProgressDlg::Cancel() {
    if (!m_created || !m_cancel->isEnabled()) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    CWYArchive* current;
    {
        std::lock_guard lock(m_mutex);
        m_status = WY_LoadString(1575);
        m_currentLabel.clear();
        m_currentFile.clear();
        current = m_current;
    }
    Refresh();
    m_cancel->setEnabled(false);
    if (current) current->Abort();
    QApplication::restoreOverrideCursor();
}
