#include "dialogs/wizard_progress_page.h"

#include <algorithm>

#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include "dialogs/ext_wizard.h"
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
    auto* title = new QLabel(heading, this);
    title->setFont(WY_WizardHeadingFont());
    layout->addWidget(title, 0, 0, 1, 2);
    layout->addWidget(new QLabel(tr("Status:"), this), 1, 0);
    m_status = Named(new QLabel(this), ids.status);
    m_status->setTextFormat(Qt::PlainText);
    layout->addWidget(m_status, 1, 1);
    layout->addWidget(new QLabel(tr("Current file:"), this), 2, 0);
    m_file = Named(new QLabel(this), ids.file);
    m_file->setTextFormat(Qt::PlainText);
    m_file->setMinimumWidth(100);
    m_file->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(m_file, 2, 1);
    m_bar = Named(new QProgressBar(this), ids.bar);
    m_bar->setRange(0, range);
    m_bar->setValue(0);
    layout->addWidget(m_bar, 3, 0, 1, 2);
    layout->setColumnStretch(1, 1);
    layout->setRowStretch(4, 1);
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
    m_fileText = file;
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
