/*
 * Builds the properties dialog. CPropertiesSheet holds a tab widget with one CPropertiesPage1,
 * whose labels show the root item's name, path, sizes, ratio and time. The page's comment editor
 * is read-only unless the caller allows edits. The caller reads the text back through Comment()
 * after the dialog closes. Dialogs and controls get "dlg<id>" and "ctl<id>" object names so they
 * can be found by name.
 */
#include "app/gui/properties_sheet.h"

#include <cmath>
#include <cstdio>

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/gui/app_strings.h"
#include "core/item.h"
#include "core/shown_name.h"
#include "dialogs/qt_ui.h"
#include "platform/strings.h"

namespace {
// Each value label can be selected with the mouse, so its text can be copied, and it is named
// "ctl" plus its id.
QLabel* Value(const QString& text, int id, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QStringLiteral("ctl%1").arg(id));
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

// Groups digits by the default locale, so 1234567 shows as "1,234,567" in an English locale.
QString Bytes(std::uint64_t n) { return QLocale().toString(static_cast<qulonglong>(n)); }
}  // namespace

QString CPropertiesPage1::RatioText(std::uint64_t size, std::uint64_t packed) {
    if (size == WY_SIZE_UNKNOWN || packed == WY_SIZE_UNKNOWN) return QStringLiteral("?");
    long long percent = 0;
    // An empty archive keeps 0 instead of dividing by zero.
    if (size != 0) {
        double r = (static_cast<double>(size) - static_cast<double>(packed)) / static_cast<double>(size) * 100.0;
        double t = std::trunc(r);
        percent = static_cast<long long>(t);
        // Rounds half up by hand: for (3, 1), r is 66.67, t is 66, and the fraction 0.67 lifts the
        // result to 67. When packed is larger than size, r is negative and the sign is kept, so
        // (100, 150) gives "-50%".
        if (r - t >= 0.5) ++percent;
    }
    char buf[32];
    // A precision on an integer sets a minimum digit count, so 5 prints as "05" and 75 as "75".
    std::snprintf(buf, sizeof buf, "%.2lld%%", percent);
    return QString::fromLatin1(buf);
}

CPropertiesPage1::CPropertiesPage1(CWYTreeItem* root, bool commentEditable, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("dlg16002"));
    // root and its item are dereferenced without a check, so neither may be null.
    const CWYItem& item = *root->item;
    auto* layout = new QVBoxLayout(this);
    auto* head = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(QIcon::fromTheme(QStringLiteral("corvane"), QIcon(QStringLiteral(":/corvane.svg"))).pixmap(32, 32));
    head->addWidget(icon);
    head->addWidget(Value(WYQ(WY_ShownName(item.name)), 4012, this), 1);
    layout->addLayout(head);

    // If either size is unknown, the Size row shows 0. The packed row shows "?" only when the
    // packed size itself is unknown.
    const bool unknown = item.size == WY_SIZE_UNKNOWN || item.packedSize == WY_SIZE_UNKNOWN;
    auto* form = new QFormLayout;
    form->addRow(tr("Location:"), Value(WYQ(WY_ShownPath(item.path)), 4007, this));
    form->addRow(tr("Size:"), Value(Bytes(unknown ? 0 : item.size), 4009, this));
    form->addRow(tr("Comp. size:"),
                 Value(item.packedSize == WY_SIZE_UNKNOWN ? QStringLiteral("?") : Bytes(item.packedSize), 4010, this));
    form->addRow(tr("Comp. ratio:"), Value(RatioText(item.size, item.packedSize), 4011, this));
    form->addRow(tr("Modified:"), Value(WYQ(item.time.Format(WY_LoadString(1509).c_str())), 4013, this));
    layout->addLayout(form);
    layout->addWidget(new QLabel(tr("Comment:"), this));
    m_comment = new QPlainTextEdit(this);
    m_comment->setObjectName(QStringLiteral("ctl4004"));
    m_comment->setPlainText(WYQ(item.comment));
    m_comment->setReadOnly(!commentEditable);
    layout->addWidget(m_comment, 1);
}

std::string CPropertiesPage1::Comment() const { return WYS(m_comment->toPlainText()); }

CPropertiesSheet::CPropertiesSheet(CWYTreeItem* root, bool commentEditable, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("dlg5000"));
    setWindowTitle(AppQ(5000));
    auto* layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    // The page is created as a child of the tab widget, and addTab then shows it as the only tab.
    m_page = new CPropertiesPage1(root, commentEditable, m_tabs);
    m_tabs->addTab(m_page, tr("General"));
    layout->addWidget(m_tabs);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("ctl1"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("ctl2"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(380, 420);
}
