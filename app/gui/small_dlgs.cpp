#include "app/gui/small_dlgs.h"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "app/gui/app.h"
#include "app/gui/app_strings.h"
#include "dialogs/feedback_dlgs.h"
#include "dialogs/qt_ui.h"
#include "core/desktop.h"
#include "platform/profile.h"

int WY_BuildNumber() { return static_cast<int>(VO_GetBuildCountNumber()); }

namespace {
QLabel* Text(const QString& t, QWidget* parent) {
    auto* l = new QLabel(t, parent);
    l->setWordWrap(true);
    return l;
}

QHBoxLayout* OkCancel(QDialog* dlg, QPushButton** ok) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    *ok = WY_MakeButton(QObject::tr("OK"), 1, dlg);
    (*ok)->setDefault(true);
    QPushButton* cancel = WY_MakeButton(QObject::tr("Cancel"), 2, dlg);
    QObject::connect(*ok, &QPushButton::clicked, dlg, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dlg, &QDialog::reject);
    row->addWidget(*ok);
    row->addWidget(cancel);
    return row;
}

// The desktop's own font, larger and bold.  The designed family (a string
// id) is used only when the desktop names none.
QFont HeadingFont(unsigned nameId, int points) {
    QFont f = QApplication::font();
    if (f.family().isEmpty()) f.setFamily(AppQ(nameId));
    if (f.pointSize() > 0) f.setPointSize(std::max(points, f.pointSize() + 3));
    f.setBold(true);
    return f;
}
}  // namespace

// ---------------------------------------------------------------------------
CWildcardDlg::CWildcardDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("dlg16037"));
    setWindowTitle(tr("Enter Wildcard"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Text(tr("Please enter the wildcard (e.g. *.doc):"), this));
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("ctl11084"));
    layout->addWidget(m_edit);
    layout->addLayout(OkCancel(this, &m_ok));
    m_ok->setEnabled(false);
    connect(m_edit, &QLineEdit::textChanged, this, [this](const QString& t) { m_ok->setEnabled(!t.isEmpty()); });
}

std::string CWildcardDlg::Mask() const { return WYS(m_edit->text()); }

// ---------------------------------------------------------------------------
CWelcomeDlg::CWelcomeDlg(const std::vector<std::string>& recentFiles, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("dlg16007"));
    setWindowTitle(tr("Welcome to Corvane 6.5"));
    auto* outer = new QVBoxLayout(this);
    auto* banner = new QLabel(tr("Welcome to Corvane"), this);
    banner->setFont(HeadingFont(61455, 14));
    // The desktop's selection colours, light or dark as the desktop is.
    banner->setStyleSheet(QStringLiteral("padding: 10px; background: palette(highlight); color: palette(highlighted-text);"));
    outer->addWidget(banner);

    auto* body = new QHBoxLayout;
    auto* buttons = new QVBoxLayout;
    const struct { const char* text; int id; } tabs[] = {
        {"Common &Tasks", 4112}, {"&Getting Started", 4114}, {"Getting &Help", 4115}};
    for (int i = 0; i < 3; ++i) {
        m_tabButtons[i] = WY_MakeButton(tr(tabs[i].text), tabs[i].id, this);
        m_tabButtons[i]->setCheckable(true);
        m_tabButtons[i]->setFlat(true);
        connect(m_tabButtons[i], &QPushButton::clicked, this, [this, i] { ShowPage(i); });
        buttons->addWidget(m_tabButtons[i]);
    }
    buttons->addStretch(1);
    body->addLayout(buttons);

    m_pages = new QStackedWidget(this);
    // Common tasks (16008).
    auto* tasks = new QWidget(m_pages);
    tasks->setObjectName(QStringLiteral("dlg16008"));
    auto* tl = new QVBoxLayout(tasks);
    auto* heading = Text(tr("What would you like to do?"), tasks);
    heading->setFont(HeadingFont(61455, 10));
    tl->addWidget(heading);
    m_task = new QComboBox(tasks);
    m_task->setObjectName(QStringLiteral("ctl4126"));
    m_task->addItems({tr("Extract (\"unzip\") an archive"),
                      tr("Compress (or \"zip\") one or more files or folders"),
                      tr("Open an archive in Corvane")});
    tl->addWidget(m_task);
    m_recent = new QListWidget(tasks);
    m_recent->setObjectName(QStringLiteral("ctl4125"));
    m_recent->addItem(AppQ(61456));
    for (const std::string& f : recentFiles) {
        auto* item = new QListWidgetItem(QFileInfo(WYQ(f)).fileName(), m_recent);
        item->setToolTip(WYQ(f));
    }
    m_recent->setCurrentRow(0);
    tl->addWidget(m_recent, 1);
    QPushButton* doTask = WY_MakeButton(tr("&Do Task >"), 4128, tasks);
    tl->addWidget(doTask, 0, Qt::AlignRight);
    connect(doTask, &QPushButton::clicked, this, &CWelcomeDlg::DoTask);
    connect(m_recent, &QListWidget::itemActivated, this, &CWelcomeDlg::DoTask);
    connect(m_task, &QComboBox::currentIndexChanged, this, &CWelcomeDlg::UpdateTask);
    m_pages->addWidget(tasks);

    // Getting started (16009).
    auto* start = new QWidget(m_pages);
    start->setObjectName(QStringLiteral("dlg16009"));
    auto* sl = new QVBoxLayout(start);
    sl->addWidget(Text(tr("<b>Unzipping</b><br>Open an archive and choose Unzip to copy its files to a "
                          "folder of your choice, or start the Extraction Wizard to be guided step by step."), start));
    sl->addWidget(Text(tr("<b>Zipping</b><br>Start the Compression Wizard to put files and folders into a new "
                          "or an existing archive."), start));
    sl->addWidget(Text(tr("<b>Opening</b><br>Choose File, Open Archive, or drop an archive on the window, "
                          "to browse its folders and files. Files dropped on an open archive are added "
                          "to it through the Compression Wizard."), start));
    sl->addStretch(1);
    m_pages->addWidget(start);

    // Getting help (16010).
    auto* help = new QWidget(m_pages);
    help->setObjectName(QStringLiteral("dlg16010"));
    auto* hl = new QVBoxLayout(help);
    hl->addWidget(Text(tr("The Corvane User Guide explains every command."), help));
    QPushButton* guide = new QPushButton(tr("Click here to open the User Guide"), help);
    guide->setObjectName(QStringLiteral("guideLink"));
    guide->setFlat(true);
    guide->setStyleSheet(QStringLiteral("color: palette(link); text-decoration: underline; text-align: left;"));
    connect(guide, &QPushButton::clicked, this, [] { if (WY_App()) WY_App()->Help(10); });
    hl->addWidget(guide);
    hl->addWidget(Text(tr("New to Corvane? The quick start tutorial shows the basics in a few minutes."), help));
    QPushButton* quick = new QPushButton(tr("Click here to start the tutorial"), help);
    quick->setObjectName(QStringLiteral("quickStartLink"));
    quick->setFlat(true);
    quick->setStyleSheet(guide->styleSheet());
    connect(quick, &QPushButton::clicked, this, [] { if (WY_App()) WY_App()->Help(100); });
    hl->addWidget(quick);
    hl->addStretch(1);
    m_pages->addWidget(help);
    body->addWidget(m_pages, 1);
    outer->addLayout(body, 1);

    auto* bottom = new QHBoxLayout;
    m_showAtStart = new QCheckBox(tr("&Show this screen at startup"), this);
    m_showAtStart->setObjectName(QStringLiteral("ctl4024"));
    m_showAtStart->setChecked(WY_GetProfileInt("Welcome", "ShowStartup", 1) != 0);
    bottom->addWidget(m_showAtStart);
    bottom->addStretch(1);
    QPushButton* close = WY_MakeButton(tr("&Close"), 2, this);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    bottom->addWidget(close);
    outer->addLayout(bottom);
    ShowPage(0);
    UpdateTask();
    resize(560, 360);
}

void CWelcomeDlg::ShowPage(int page) {
    m_pages->setCurrentIndex(page);
    for (int i = 0; i < 3; ++i) {
        m_tabButtons[i]->setChecked(i == page);
        QFont f = m_tabButtons[i]->font();
        f.setBold(i == page);
        m_tabButtons[i]->setFont(f);
    }
}

int CWelcomeDlg::Page() const { return m_pages->currentIndex(); }

void CWelcomeDlg::UpdateTask() { m_recent->setVisible(m_task->currentIndex() == 2); }

void CWelcomeDlg::DoTask() {
    switch (m_task->currentIndex()) {
    case 0: m_command = ID_EXT_WIZARD; break;
    case 1: m_command = ID_COMP_WIZARD; break;
    default: {
        int row = m_recent->currentRow();
        m_command = row <= 0 ? ID_OPEN : ID_MRU_FIRST - 1 + row;
        break;
    }
    }
    accept();
}

void CWelcomeDlg::done(int r) {
    WY_WriteProfileInt("Welcome", "ShowStartup", m_showAtStart->isChecked() ? 1 : 0);
    QDialog::done(r);
}

// ---------------------------------------------------------------------------
CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("dlg16001"));
    setWindowTitle(tr("About Corvane"));
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(QApplication::windowIcon().pixmap(48, 48));
    top->addWidget(icon);
    auto* version = new QLabel(AppFormat(5025, {WY_BuildNumber()}), this);
    version->setObjectName(QStringLiteral("version"));
    top->addWidget(version, 1);
    layout->addLayout(top);
    auto* thanks = new QLabel(tr("Thank you for choosing Corvane!"), this);
    thanks->setFont(HeadingFont(61449, 12));
    layout->addWidget(thanks);
    // No web address: the project has no public home page to point to yet.
    auto* row = new QHBoxLayout;
    QPushButton* ack = WY_MakeButton(tr("Acknowledgements"), 4053, this);
    connect(ack, &QPushButton::clicked, this, [] { if (WY_App()) WY_App()->Help(90); });
    row->addWidget(ack);
    row->addStretch(1);
    QPushButton* ok = WY_MakeButton(tr("OK"), 1, this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(ok);
    layout->addLayout(row);
}
