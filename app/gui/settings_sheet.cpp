/*
 * Builds the settings dialog from four pages: General, Appearance, Locations and System. Each page
 * is a CSettingsPage that fills its controls from the profile store the first time it is read, and
 * writes them back on OK only if it was read. Pages never opened leave their stored values as they
 * were. Browsing for a program or folder goes through the replaceable ProgramChooser and
 * FolderChooser, which default to the file and folder dialogs. Each page's Follow enables or
 * disables dependent controls to match the switches they hang on.
 */
#include "app/gui/settings_sheet.h"

#include <algorithm>
#include <cstdio>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/gui/app_strings.h"
#include "core/archive.h"
#include "core/code_page.h"
#include "core/desktop.h"
#include "core/path.h"
#include "dialogs/file_dlgs.h"
#include "dialogs/qt_ui.h"
#include "platform/file_util.h"
#include "platform/profile.h"

// ExStyle bits of the file list (see the view).
namespace {

// These bits are ORed into "View"/"ExStyle" by AppearancePage::Write. kOneClick sets two bits,
// 0x40 and 0x08, while Read picks the single-click choice from 0x40 alone.
constexpr int kGridLines = 0x1, kFullRow = 0x20, kOneClick = 0x48, kUnderline = 0x800, kUnderlineAlways = 0x1000;

// Controls are named "ctl" plus their numeric id so they can be looked up by object name.
QString Id(int id) { return QStringLiteral("ctl%1").arg(id); }

QCheckBox* Check(QWidget* parent, int id, const char* text) {
    auto* box = new QCheckBox(QString::fromUtf8(text), parent);
    box->setObjectName(Id(id));
    return box;
}

QRadioButton* Radio(QWidget* parent, int id, const char* text) {
    auto* r = new QRadioButton(QString::fromUtf8(text), parent);
    r->setObjectName(Id(id));
    return r;
}

QPushButton* Button(QWidget* parent, int id, const char* text) {
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    b->setObjectName(Id(id));
    // A "..." button is capped at the width of six dots plus 16 pixels, so it stays narrow beside
    // its edit field.
    if (std::string(text) == "...") b->setMaximumWidth(b->fontMetrics().horizontalAdvance(QStringLiteral("......")) + 16);
    return b;
}

QLineEdit* Edit(QWidget* parent, int id) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(Id(id));
    return e;
}

// Converts with QString::toStdString, which gives UTF-8.
std::string Text(const QLineEdit* e) { return e->text().toStdString(); }

}  // namespace

// A page: reads the store when first shown, writes it on OK when it was.
class CSettingsPage : public QWidget {
public:
    using QWidget::QWidget;
    // True once Read has run, whether through a show event or a direct EnsureRead call. Save uses
    // this to decide which pages to write.
    bool WasShown() const { return m_read; }
    void EnsureRead() {
        if (m_read) return;
        // The flag is set before Read, so a show event raised while reading does not start a
        // second read.
        m_read = true;
        Read();
    }
    virtual void Write() = 0;

protected:
    virtual void Read() = 0;
    // Reading before the base show lets the controls hold stored values the first time the page
    // paints.
    void showEvent(QShowEvent* e) override {
        EnsureRead();
        QWidget::showEvent(e);
    }

private:
    bool m_read = false;
};

namespace {

// ---------------------------------------------------------------- General

class GeneralPage : public CSettingsPage {
public:
    explicit GeneralPage(QWidget* parent) : CSettingsPage(parent) {
        auto* v = new QVBoxLayout(this);
        m_sound = Check(this, 4062, "Play sounds");
        m_promptDel = Check(this, 4063, "Prompt before deleting files");
        // Traditional zip encryption is weak (known plaintext recovers its
        // keys); AES-256 is offered for zip files, off by default.
        m_aes = Check(this, 4095, "Encrypt zip files with AES-256 (traditional zip encryption is weak)");
        v->addWidget(m_sound);
        v->addWidget(m_promptDel);
        v->addWidget(m_aes);
        auto* group = new QGroupBox(QStringLiteral("By default, extract files to:"), this);
        auto* g = new QVBoxLayout(group);
        // Button ids 0 to 3 are the values stored in "ST"/"ExtTo", in the order of the radios.
        m_choices = new QButtonGroup(this);
        const struct { int id; const char* text; } radios[] = {
            {4065, "Last extract folder"},
            {4067, "Open archive folder"},
            {4068, "The specified folder"},
            {4069, "Subfolder (with the same name as the open archive)"},
        };
        for (int i = 0; i < 4; ++i) {
            QRadioButton* r = Radio(group, radios[i].id, radios[i].text);
            m_choices->addButton(r, i);
            g->addWidget(r);
        }
        auto* row = new QHBoxLayout;
        m_folder = Edit(group, 4066);
        m_browse = Button(group, 4019, "...");
        row->addWidget(m_folder, 1);
        row->addWidget(m_browse);
        g->addLayout(row);
        v->addWidget(group);
        auto* names = new QHBoxLayout;
        auto* namesLabel = new QLabel(AppQ(13724), this);
        m_codePage = new QComboBox(this);
        m_codePage->setObjectName(Id(13710));
        for (const WYCodePage& p : WY_CodePages())
            m_codePage->addItem(QString::fromStdString(WY_CodePageLabel(p.id)), QString::fromLatin1(p.id));
        namesLabel->setBuddy(m_codePage);
        names->addWidget(namesLabel);
        names->addWidget(m_codePage, 1);
        v->addLayout(names);
        v->addStretch(1);
        // idToggled fires both for the button being unchecked and for the one being checked, so
        // Follow runs twice per change. It only reads the current state.
        connect(m_choices, &QButtonGroup::idToggled, this, [this](int, bool) { Follow(); });
        connect(m_browse, &QPushButton::clicked, this, [this] {
            // An empty result means the chooser was cancelled, and the field is left as it was.
            std::string chosen = CSettingsSheet::FolderChooser()(Text(m_folder));
            if (!chosen.empty()) m_folder->setText(WYQ(chosen));
        });
    }
    void Write() override {
        WY_WriteProfileInt("ST", "Sound", m_sound->isChecked() ? 1 : 0);
        WY_WriteProfileInt("ST", "PromptDel", m_promptDel->isChecked() ? 1 : 0);
        // Stores one of two encryption constants. Read checks only for the AES-256 one, so any
        // other stored value shows the box unchecked.
        WY_WriteProfileInt("ST", "ZipEncryption", m_aes->isChecked() ? WY_ENCRYPT_AES256 : WY_ENCRYPT_TRADITIONAL);
        // checkedId is -1 when no radio is checked, and that is stored as 0.
        WY_WriteProfileInt("ST", "ExtTo", std::max(0, m_choices->checkedId()));
        WY_WriteProfileString("ST", "ExtFolder", Text(m_folder));
        WY_WriteProfileString("ST", "NameCodePage", m_codePage->currentData().toString().toStdString());
    }

protected:
    void Read() override {
        m_sound->setChecked(WY_GetProfileInt("ST", "Sound", 0) != 0);
        // When nothing is stored, sounds default to off and the delete prompt defaults to on.
        m_promptDel->setChecked(WY_GetProfileInt("ST", "PromptDel", 1) != 0);
        m_aes->setChecked(WY_GetProfileInt("ST", "ZipEncryption", WY_ENCRYPT_TRADITIONAL) == WY_ENCRYPT_AES256);
        int to = WY_GetProfileInt("ST", "ExtTo", 0);
        // An ExtTo outside 0 to 3 falls back to the first choice, since button() gives null for an
        // unknown id.
        if (to < 0 || to > 3) to = 0;
        m_choices->button(to)->setChecked(true);
        m_folder->setText(WYQ(WY_GetProfileString("ST", "ExtFolder", "")));
        m_codePage->setCurrentIndex(
            std::max(0, m_codePage->findData(QString::fromStdString(WY_DefaultCodePage()))));
        // Called directly because setChecked emits nothing when the stored button is already
        // checked.
        Follow();
    }

private:
    void Follow() {
        // Ids 2 and 3, the specified folder and the subfolder, enable the folder field and its
        // browse button.
        bool specified = m_choices->checkedId() >= 2;
        m_folder->setEnabled(specified);
        m_browse->setEnabled(specified);
    }
    QCheckBox* m_sound;
    QCheckBox* m_promptDel;
    QCheckBox* m_aes;
    QButtonGroup* m_choices;
    QLineEdit* m_folder;
    QPushButton* m_browse;
    QComboBox* m_codePage;
};

// ------------------------------------------------------------- Appearance

class AppearancePage : public CSettingsPage {
public:
    explicit AppearancePage(QWidget* parent) : CSettingsPage(parent) {
        auto* v = new QVBoxLayout(this);
        auto* columns = new QGroupBox(QStringLiteral("Columns"), this);
        auto* grid = new QGridLayout(columns);
        // In the order of the stored ShowColumn0 … ShowColumn7.
        const struct { int id; const char* text; } boxes[] = {
            {4021, "Name"}, {4023, "Date"}, {4026, "Time"}, {4028, "Size"},
            {4030, "Ratio"}, {4032, "Packed"}, {4034, "Type"}, {4029, "Path"},
        };
        // Eight boxes in two rows of four: i / 4 picks the row and i % 4 the column.
        for (int i = 0; i < 8; ++i) {
            m_columns[i] = Check(columns, boxes[i].id, boxes[i].text);
            grid->addWidget(m_columns[i], i / 4, i % 4);
        }
        // Column 0 is read but never written, since Write starts at 1.
        m_columns[0]->setEnabled(false);  // the name carries the item
        v->addWidget(columns);
        m_fullRow = Check(this, 4041, "Full row selection");
        m_grid = Check(this, 4043, "Show grid lines");
        v->addWidget(m_fullRow);
        v->addWidget(m_grid);
        auto* clicks = new QGroupBox(this);
        auto* c = new QVBoxLayout(clicks);
        m_click = new QButtonGroup(this);
        m_single = Radio(clicks, 4014, "Single click to open a file (point to select)");
        m_double = Radio(clicks, 4020, "Double click to open a file (single click to select)");
        m_click->addButton(m_single, 0);
        m_click->addButton(m_double, 1);
        c->addWidget(m_single);
        m_underline = new QButtonGroup(this);
        const struct { int id; const char* text; } lines[] = {
            {4015, "Underline file names when I point at them"},
            {4016, "Always underline file names"},
            {4017, "Never underline file names"},
        };
        for (int i = 0; i < 3; ++i) {
            QRadioButton* r = Radio(clicks, lines[i].id, lines[i].text);
            // The underline radios sit between the single-click and double-click radios, indented
            // 20 pixels to show that they belong to single click.
            r->setContentsMargins(20, 0, 0, 0);
            m_underline->addButton(r, i);
            auto* indent = new QHBoxLayout;
            indent->addSpacing(20);
            indent->addWidget(r);
            c->addLayout(indent);
        }
        c->addWidget(m_double);
        v->addWidget(clicks);
        // The toolbar framework's customisation is not part of this program.
        QPushButton* customize = Button(this, 33036, "Customize...");
        customize->setEnabled(false);
        v->addWidget(customize, 0, Qt::AlignLeft);
        v->addStretch(1);
        connect(m_click, &QButtonGroup::idToggled, this, [this](int, bool) { Follow(); });
    }
    void Write() override {
        for (int i = 1; i < 8; ++i) {
            char key[32];
            std::snprintf(key, sizeof key, "ShowColumn%d", i);
            WY_WriteProfileInt("View", key, m_columns[i]->isChecked() ? 1 : 0);
        }
        int ex = 0;
        if (m_fullRow->isChecked()) ex |= kFullRow;
        if (m_grid->isChecked()) ex |= kGridLines;
        // Underline bits are written only with single click, so saving with double click drops
        // them and the next Read shows "Never underline". Full row, grid lines, single click and
        // always underline give 0x20 | 0x1 | 0x48 | 0x800 | 0x1000 = 0x1869.
        if (m_single->isChecked()) {
            ex |= kOneClick;
            if (m_underline->checkedId() == 0) ex |= kUnderline;
            if (m_underline->checkedId() == 1) ex |= kUnderline | kUnderlineAlways;
        }
        WY_WriteProfileInt("View", "ExStyle", ex);
    }

protected:
    void Read() override {
        for (int i = 0; i < 8; ++i) {
            char key[32];
            std::snprintf(key, sizeof key, "ShowColumn%d", i);
            // Every column defaults to shown except index 4, Ratio.
            m_columns[i]->setChecked(WY_GetProfileInt("View", key, i == 4 ? 0 : 1) != 0);
        }
        int ex = WY_GetProfileInt("View", "ExStyle", 0);
        m_fullRow->setChecked(ex & kFullRow);
        m_grid->setChecked(ex & kGridLines);
        (ex & 0x40 ? m_single : m_double)->setChecked(true);
        // Without kUnderline the choice is 2 (never). kUnderline with kUnderlineAlways gives 1
        // (always), and kUnderline alone gives 0 (when pointed at).
        int line = !(ex & kUnderline) ? 2 : (ex & kUnderlineAlways) ? 1 : 0;
        m_underline->button(line)->setChecked(true);
        Follow();
    }

private:
    void Follow() {
        // The underline radios are usable only while single click is chosen.
        for (QAbstractButton* b : m_underline->buttons()) b->setEnabled(m_single->isChecked());
    }
    QCheckBox* m_columns[8];
    QCheckBox* m_fullRow;
    QCheckBox* m_grid;
    QButtonGroup* m_click;
    QRadioButton* m_single;
    QRadioButton* m_double;
    QButtonGroup* m_underline;
};

// -------------------------------------------------------------- Locations

class LocationsPage : public CSettingsPage {
public:
    explicit LocationsPage(QWidget* parent) : CSettingsPage(parent) {
        auto* grid = new QGridLayout(this);
        // Each row pairs an edit id and a browse button id with a label and a file name offered to
        // the chooser. The Default Viewer row offers no name. m_edits follows this order, and
        // Write and Read rely on it for Arj, Lha, Ha and DefV.
        const struct { int edit, button; const char* label; const char* name; } rows[] = {
            {4006, 4044, "Arj:", "arj"},
            {4047, 4050, "Lha:", "lhasa"},
            {4048, 4052, "Ha:", "ha"},
            {4049, 4054, "Default Viewer:", ""},
        };
        for (int i = 0; i < 4; ++i) {
            grid->addWidget(new QLabel(QString::fromUtf8(rows[i].label), this), i, 0);
            m_edits[i] = Edit(this, rows[i].edit);
            grid->addWidget(m_edits[i], i, 1);
            QPushButton* b = Button(this, rows[i].button, "...");
            grid->addWidget(b, i, 2);
            std::string name = rows[i].name;
            // i and name are captured by value because the lambda runs long after this loop has
            // ended.
            connect(b, &QPushButton::clicked, this, [this, i, name] {
                // The chooser starts in the folder of the current entry, found by cutting the file
                // part from it.
                CWYPath dir(Text(m_edits[i]));
                dir.CutFile();
                std::string chosen = CSettingsSheet::ProgramChooser()(dir, name);
                if (!chosen.empty()) m_edits[i]->setText(WYQ(chosen));
            });
        }
        grid->addWidget(new QLabel(QStringLiteral("Viewers:"), this), 4, 0, Qt::AlignTop);
        m_viewers = new QListWidget(this);
        m_viewers->setObjectName(Id(4055));
        // With sorting on, the list order is alphabetical, not the order in which viewers were
        // added. The Viewer<n> numbering that Write produces follows that order.
        m_viewers->setSortingEnabled(true);
        grid->addWidget(m_viewers, 4, 1);
        auto* buttons = new QVBoxLayout;
        QPushButton* add = Button(this, 4057, "Add...");
        m_remove = Button(this, 4058, "Remove");
        m_edit = Button(this, 4059, "Edit...");
        m_makeDefault = Button(this, 4060, "Make Default");
        for (QPushButton* b : {add, m_remove, m_edit, m_makeDefault}) buttons->addWidget(b);
        buttons->addStretch(1);
        grid->addLayout(buttons, 4, 2);
        connect(m_viewers, &QListWidget::itemSelectionChanged, this, [this] { Follow(); });
        connect(add, &QPushButton::clicked, this, [this] {
            std::string chosen = CSettingsSheet::ProgramChooser()(std::string(), std::string());
            if (!chosen.empty()) m_viewers->addItem(WYQ(chosen));
        });
        // Deletes the current item, which removes it from the list. With no current item, delete
        // receives null and does nothing.
        connect(m_remove, &QPushButton::clicked, this, [this] { delete m_viewers->currentItem(); Follow(); });
        connect(m_edit, &QPushButton::clicked, this, [this] {
            QListWidgetItem* item = m_viewers->currentItem();
            if (!item) return;
            CWYPath dir(item->text().toStdString()), name(dir);
            dir.CutFile();
            name.CutPath();
            std::string chosen = CSettingsSheet::ProgramChooser()(dir, name);
            if (chosen.empty()) return;
            // The edited path replaces the old entry and is added again, so sorting moves it to
            // its new place.
            delete item;
            m_viewers->addItem(WYQ(chosen));
            Follow();
        });
        connect(m_makeDefault, &QPushButton::clicked, this, [this] {
            // Copies the selected viewer into the Default Viewer field. Nothing is stored until
            // OK.
            if (QListWidgetItem* item = m_viewers->currentItem()) m_edits[3]->setText(item->text());
        });
    }
    void Write() override {
        WY_WriteProfileString("ST", "Arj", Text(m_edits[0]));
        WY_WriteProfileString("ST", "Lha", Text(m_edits[1]));
        WY_WriteProfileString("ST", "Ha", Text(m_edits[2]));
        WY_WriteProfileString("ST", "DefV", Text(m_edits[3]));
        // The count is written first, and the viewers are renumbered 0 to count - 1. Higher
        // Viewer<n> values from an earlier, longer list stay in the store, but every reader stops
        // at nViewers.
        WY_WriteProfileInt("ST", "nViewers", m_viewers->count());
        for (int i = 0; i < m_viewers->count(); ++i) {
            char key[32];
            std::snprintf(key, sizeof key, "Viewer%d", i);
            WY_WriteProfileString("ST", key, m_viewers->item(i)->text().toStdString());
        }
    }

protected:
    void Read() override {
        m_edits[0]->setText(WYQ(WY_GetProfileString("ST", "Arj", "")));
        m_edits[1]->setText(WYQ(WY_GetProfileString("ST", "Lha", "")));
        m_edits[2]->setText(WYQ(WY_GetProfileString("ST", "Ha", "")));
        m_edits[3]->setText(WYQ(WY_GetProfileString("ST", "DefV", "")));
        // Clamped to 0 to 1000, as in the viewer chooser. Empty values are skipped, so a gap in
        // the numbering closes up on the next Write.
        int n = std::clamp(WY_GetProfileInt("ST", "nViewers", 0), 0, 1000);
        for (int i = 0; i < n; ++i) {
            char key[32];
            std::snprintf(key, sizeof key, "Viewer%d", i);
            std::string v = WY_GetProfileString("ST", key, "");
            if (!v.empty()) m_viewers->addItem(WYQ(v));
        }
        Follow();
    }

private:
    void Follow() {
        // Both a current item and its selection are required, because the current item can stay
        // set after the selection is cleared.
        bool selected = m_viewers->currentItem() && m_viewers->currentItem()->isSelected();
        m_remove->setEnabled(selected);
        m_edit->setEnabled(selected);
        m_makeDefault->setEnabled(selected);
    }
    QLineEdit* m_edits[4];
    QListWidget* m_viewers;
    QPushButton* m_remove;
    QPushButton* m_edit;
    QPushButton* m_makeDefault;
};

// ----------------------------------------------------------------- System

class SystemPage : public CSettingsPage {
public:
    explicit SystemPage(QWidget* parent) : CSettingsPage(parent) {
        auto* v = new QVBoxLayout(this);
        auto* assoc = new QGroupBox(QStringLiteral("Associate Corvane with Archives"), this);
        auto* grid = new QGridLayout(assoc);
        for (int i = 0; i < kAssocCount; ++i) {
            m_assoc[i] = Check(assoc, kAssoc[i].id, kAssoc[i].text);
            // Fifteen boxes in three columns of five: i % 5 picks the row and i / 5 the column.
            grid->addWidget(m_assoc[i], i % 5, i / 5);
        }
        v->addWidget(assoc);
        m_integration = Check(this, 4103, "Enable Integration");
        v->addWidget(m_integration);
        const struct { int id; const char* text; } shell[] = {
            {4104, "Enable Zip and E-mail"},
            {4105, "Enable \"Zip\" items"},
            {4106, "Enable \"Unzip\" items"},
            {4107, "Use cascaded menus"},
        };
        for (int i = 0; i < 4; ++i) {
            m_shell[i] = Check(this, shell[i].id, shell[i].text);
            auto* indent = new QHBoxLayout;
            indent->addSpacing(20);
            indent->addWidget(m_shell[i]);
            v->addLayout(indent);
        }
        v->addWidget(new QLabel(QStringLiteral("Corvane should create temporary  files in:"), this));
        auto* row = new QHBoxLayout;
        m_temp = Edit(this, 4141);
        m_tempBrowse = Button(this, 4143, "...");
        row->addWidget(m_temp, 1);
        row->addWidget(m_tempBrowse);
        v->addLayout(row);
        m_standardTemp = Check(this, 4142, "Use the system's temporary folder");
        v->addWidget(m_standardTemp);
        v->addStretch(1);
        connect(m_integration, &QCheckBox::toggled, this, [this] { Follow(); });
        // Turning the system folder on saves the typed path and shows the system temp folder.
        // Turning it off puts the saved path back, so toggling twice loses nothing.
        connect(m_standardTemp, &QCheckBox::toggled, this, [this](bool on) {
            if (on) {
                m_typedTemp = m_temp->text();
                m_temp->setText(WYQ(WY_SystemTempDir()));
            } else {
                m_temp->setText(m_typedTemp);
            }
            Follow();
        });
        connect(m_tempBrowse, &QPushButton::clicked, this, [this] {
            std::string chosen = CSettingsSheet::FolderChooser()(Text(m_temp));
            if (!chosen.empty()) m_temp->setText(WYQ(chosen));
        });
    }
    void Write() override {
        for (int i = 0; i < kAssocCount; ++i) WY_WriteProfileInt("Associations", kAssoc[i].key, m_assoc[i]->isChecked() ? 1 : 0);
        const char* keys[] = {"ZipAndEmail", "Compress", "Extract", "CascadedMenus"};
        for (int i = 0; i < 4; ++i) WY_WriteProfileInt("ShellExt", keys[i], m_shell[i]->isChecked() ? 1 : 0);
        // An empty TempDir stands for the system folder, and that is how Read decides to check the
        // box.
        WY_WriteProfileString("ST", "TempDir", m_standardTemp->isChecked() ? std::string() : Text(m_temp));
        // Integration is stored before VO_Associate runs, so the call sees every switch written
        // above.
        WY_WriteProfileInt("ShellExt", "Integration", m_integration->isChecked() ? 1 : 0);
        // The associations follow the switches at once (tests keep the
        // desktop's real ones untouched).
        if (!qEnvironmentVariableIsSet("CORVANE_NO_ASSOCIATE")) VO_Associate(0);
    }

protected:
    void Read() override {
        // Every type defaults to associated and integration defaults to on. Of the menu options,
        // only cascaded menus default to off.
        for (int i = 0; i < kAssocCount; ++i) m_assoc[i]->setChecked(WY_GetProfileInt("Associations", kAssoc[i].key, 1) != 0);
        m_integration->setChecked(WY_GetProfileInt("ShellExt", "Integration", 1) != 0);
        const struct { const char* key; int def; } shell[] = {
            {"ZipAndEmail", 1}, {"Compress", 1}, {"Extract", 1}, {"CascadedMenus", 0}};
        for (int i = 0; i < 4; ++i) m_shell[i]->setChecked(WY_GetProfileInt("ShellExt", shell[i].key, shell[i].def) != 0);
        std::string temp = WY_GetProfileString("ST", "TempDir", "");
        m_typedTemp = WYQ(temp);
        // When temp is empty, this checks the box and fires the toggle handler, which copies the
        // field's text into m_typedTemp. Both are still empty at that point, so nothing typed is
        // lost.
        m_standardTemp->setChecked(temp.empty());
        if (temp.empty()) m_temp->setText(WYQ(WY_SystemTempDir()));
        else m_temp->setText(m_typedTemp);
        Follow();
    }

private:
    struct Assoc { int id; const char* text; const char* key; };
    static constexpr int kAssocCount = 15;
    // Each entry gives the checkbox id, its label and its key under "Associations". The order
    // fixes the position in the grid.
    static constexpr Assoc kAssoc[kAssocCount] = {
        {4022, "Zip", "Zip"}, {4027, "Rar", "Rar"}, {4039, "Cab", "Cab"}, {4035, "Lzh", "Lzh"},
        {4033, "Gz / Z", "Gz"}, {4025, "Arj", "Arj"}, {4029, "Ace", "Ace"}, {4042, "Jar", "Jar"},
        {4037, "Ha", "Ha"}, {4031, "Tar", "Tar"},
        // The types read through libarchive.
        {16620, "7z", "7z"}, {16621, "Xz / Bz2 / Zst / Lz4", "Compressed"}, {16622, "Iso", "Iso"},
        {16623, "Cpio", "Cpio"}, {16624, "Ar / Deb", "Ar"},
    };
    void Follow() {
        // The four menu options follow the Integration switch.
        for (QCheckBox* b : m_shell) b->setEnabled(m_integration->isChecked());
        bool own = !m_standardTemp->isChecked();
        m_temp->setEnabled(own);
        m_tempBrowse->setEnabled(own);
    }
    QCheckBox* m_assoc[kAssocCount];
    QCheckBox* m_integration;
    QCheckBox* m_shell[4];
    QLineEdit* m_temp;
    QPushButton* m_tempBrowse;
    QCheckBox* m_standardTemp;
    QString m_typedTemp;
};

std::string BrowseProgram(const std::string& dir, const std::string& name) {
    // An open dialog that offers every file and requires it to exist; its parent is null.
    CWYFileDlg dlg(true, std::string(), name, WY_OFN_FILEMUSTEXIST | WY_OFN_PATHMUSTEXIST | WY_OFN_HIDEREADONLY,
                   "Program Files (*)|*||", nullptr);
    dlg.SetTitle(AppString(5045));
    dlg.SetOkCaption(AppString(5064));
    if (!dir.empty()) dlg.SetDir(dir);
    // Returns an empty string on cancel, which every caller treats as no change.
    return dlg.DoModal() == 1 ? dlg.GetPathName() : std::string();
}

std::string BrowseFolder(const std::string& current) {
    CVOFolderDlg dlg;
    dlg.SetTitle(AppString(5043));
    dlg.SetDefFolder(current);
    // Also returns empty on cancel.
    return dlg.Open() ? dlg.GetSelFolder() : std::string();
}

}  // namespace

std::function<std::string(const std::string&, const std::string&)>& CSettingsSheet::ProgramChooser() {
    // A function-local static returned by reference, so a caller can assign a different chooser.
    // The pages call through it on each click, so a replacement takes effect even for pages
    // already built.
    static std::function<std::string(const std::string&, const std::string&)> chooser = BrowseProgram;
    return chooser;
}

std::function<std::string(const std::string&)>& CSettingsSheet::FolderChooser() {
    static std::function<std::string(const std::string&)> chooser = BrowseFolder;
    return chooser;
}

CSettingsSheet::CSettingsSheet(QWidget* parent) : QDialog(parent) {
    setWindowTitle(AppQ(5004));
    setWindowFlag(Qt::WindowContextHelpButtonHint, true);
    auto* v = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    // m_pages is indexed by the page constants, and the tabs are added in the same order, so each
    // constant is also its tab index.
    m_pages[GENERAL] = new GeneralPage(m_tabs);
    m_pages[APPEARANCE] = new AppearancePage(m_tabs);
    m_pages[LOCATIONS] = new LocationsPage(m_tabs);
    m_pages[SYSTEM] = new SystemPage(m_tabs);
    m_tabs->addTab(m_pages[GENERAL], QStringLiteral("General"));
    m_tabs->addTab(m_pages[APPEARANCE], QStringLiteral("Appearance"));
    m_tabs->addTab(m_pages[LOCATIONS], QStringLiteral("Locations"));
    m_tabs->addTab(m_pages[SYSTEM], QStringLiteral("System"));
    m_tabs->setCurrentIndex(0);
    v->addWidget(m_tabs);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    v->addWidget(buttons);
    // The first page is read at once, so it is right before the dialog shows.
    m_pages[GENERAL]->EnsureRead();
}

CSettingsSheet::~CSettingsSheet() = default;

QWidget* CSettingsSheet::PageWidget(int page) const {
    // A page number out of range gives null.
    return page >= 0 && page < PAGE_COUNT ? m_pages[page] : nullptr;
}

void CSettingsSheet::Save() {
    // General is read in the constructor, so it is always written. The other pages are written
    // only after their tab was opened.
    for (CSettingsPage* p : m_pages)
        if (p->WasShown()) p->Write();
}

void CSettingsSheet::accept() {
    // Save runs before the base accept, so the store is already written by the time exec()
    // returns.
    Save();
    QDialog::accept();
}
