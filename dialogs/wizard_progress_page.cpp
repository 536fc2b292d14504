#include "dialogs/wizard_progress_page.h"

#include <algorithm>

#include <QDesktopServices>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include "dialogs/ext_wizard.h"
#include "core/shown_name.h"
#include "dialogs/qt_ui.h"

namespace {

template <typename T>
T* Named(T* w, int id) {
    w->setObjectName(QStringLiteral("ctl%1").arg(id));
    return w;
}

}  // namespace

CVOWizardProgressPage::CVOWizardProgressPage(const QString& heading, ControlIds ids, int range) {
    setCommitPage(true);
    auto* layout = new QGridLayout(this);
    m_title = new QLabel(heading, this);
    m_title->setFont(WY_WizardHeadingFont());
    layout->addWidget(m_title, 0, 0, 1, 2);
    m_statusLabel = new QLabel(tr("Status:"), this);
    layout->addWidget(m_statusLabel, 1, 0);
    m_status = Named(new QLabel(this), ids.status);
    m_status->setTextFormat(Qt::PlainText);
    layout->addWidget(m_status, 1, 1);
    m_fileLabel = new QLabel(tr("Current file:"), this);
    layout->addWidget(m_fileLabel, 2, 0);
    m_file = Named(new QLabel(this), ids.file);
    m_file->setTextFormat(Qt::PlainText);
    m_file->setMinimumWidth(100);
    m_file->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(m_file, 2, 1);
    m_bar = Named(new QProgressBar(this), ids.bar);
    m_bar->setRange(0, range);
    m_bar->setValue(0);
    layout->addWidget(m_bar, 3, 0, 1, 2);
    m_result = new QLabel(this);
    m_result->setObjectName(QStringLiteral("wizardResult"));
    m_result->setTextFormat(Qt::PlainText);
    m_result->setWordWrap(true);
    m_result->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_result->hide();
    layout->addWidget(m_result, 4, 0, 1, 2);
    m_open = new QPushButton(this);
    m_open->setObjectName(QStringLiteral("wizardOpenResult"));
    m_open->hide();
    connect(m_open, &QPushButton::clicked, this, [this] {
        if (m_openResult) m_openResult();
    });
    layout->addWidget(m_open, 5, 0, 1, 2, Qt::AlignLeft);
    layout->setColumnStretch(1, 1);
    layout->setRowStretch(6, 1);
    m_timer = new QTimer(this);
    m_timer->setInterval(250);
    connect(m_timer, &QTimer::timeout, this, &CVOWizardProgressPage::Refresh);
}

CVOWizardProgressPage::~CVOWizardProgressPage() { m_timer->stop(); }

void CVOWizardProgressPage::initializePage() {
    m_timer->start();
    Refresh();
}

void CVOWizardProgressPage::SetStatus(const std::string& status, const std::string& file) {
    std::lock_guard lock(m_mutex);
    m_statusText = status;
    m_fileText = WY_ShownPath(file);
}

void CVOWizardProgressPage::SetStatusOnly(const std::string& status) {
    std::lock_guard lock(m_mutex);
    m_statusText = status;
}

void CVOWizardProgressPage::SetPosition(int position) {
    std::lock_guard lock(m_mutex);
    m_position = position;
}

std::string CVOWizardProgressPage::Status() const {
    std::lock_guard lock(m_mutex);
    return m_statusText;
}

std::string CVOWizardProgressPage::CurrentFile() const {
    std::lock_guard lock(m_mutex);
    return m_fileText;
}

int CVOWizardProgressPage::Position() const {
    std::lock_guard lock(m_mutex);
    return m_position;
}

void CVOWizardProgressPage::Refresh() {
    std::lock_guard lock(m_mutex);
    m_status->setText(WYQ(m_statusText));
    QString file = WYQ(m_fileText);
    int width = std::max(m_file->width(), 100);
    m_file->setText(m_file->fontMetrics().elidedText(file, Qt::ElideMiddle, width));
    m_file->setToolTip(file);
    m_bar->setValue(m_position);
}

void CVOWizardProgressPage::ShowResult(const QString& heading, const QString& text, const QString& openLabel,
                                       std::function<void()> open) {
    m_timer->stop();
    Refresh();
    m_title->setText(heading);
    for (QWidget* w : std::initializer_list<QWidget*>{m_statusLabel, m_status, m_fileLabel, m_file, m_bar})
        w->hide();
    m_result->setText(text);
    m_result->show();
    m_openResult = std::move(open);
    m_open->setText(openLabel);
    m_open->setVisible(!openLabel.isEmpty() && m_openResult);
    m_hasResult = true;
    emit completeChanged();
}

QString CVOWizardProgressPage::ResultText() const { return m_hasResult ? m_result->text() : QString(); }

void CVOWizardProgressPage::OpenFolder(QWidget* owner, const QString& folder) {
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) return;
    const QString text = tr("Cannot show the folder %1: no program to open folders could be started "
                            "(xdg-open, from the xdg-utils package).")
                             .arg(folder);
    WY_QtMessageBox(owner, text, QStringLiteral("Corvane"), WY_MB_OK | WY_MB_ICONEXCLAMATION);
}
