#include "dialogs/sfx_wizard.h"

#include <algorithm>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>

#include "core/archive.h"
#include "dialogs/qt_ui.h"
#include "platform/profile.h"
#include "platform/string_ids.h"
#include "platform/strings.h"

namespace {
constexpr const char* kSection = "SFX";
constexpr const char* kCaption = "Corvane";

template <typename T>
T* Named(T* w, int id) {
    w->setObjectName(QStringLiteral("ctl%1").arg(id));
    return w;
}

QLabel* Text(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

std::string ProfileText(const char* key) { return WY_GetProfileString(kSection, key, ""); }

int ProfileIndex(const char* key, int count) {
    const int v = WY_GetProfileInt(kSection, key, 0);
    return v >= 0 && v < count ? v : 0;
}

// Refuses a value that does not fit, with the reason, and puts the cursor
// into its box.
bool Fits(QWidget* owner, QWidget* box, const std::string& problem) {
    if (problem.empty()) return true;
    WY_UI().MessageBox(owner, problem, kCaption, WY_MB_OK | WY_MB_ICONEXCLAMATION);
    box->setFocus();
    return false;
}
}  // namespace

std::string WY_SFXMessageTooLong(const std::string& text) {
    const qsizetype chars = QString::fromStdString(text).toUcs4().size();
    if (chars > CWYSFXWizSheet::kMessageChars)
        return WY_FormatString(IDS_SFX_MESSAGE_CHARS, {static_cast<long long>(chars)});
    if (text.size() > CWYSFXWizSheet::kMessageBytes)
        return WY_FormatString(IDS_SFX_MESSAGE_BYTES, {CWYSFXWizSheet::kMessageBytes, text.size()});
    return {};
}

std::string WY_SFXFieldTooLong(const std::string& text, unsigned fieldNameId) {
    if (text.size() <= CWYSFXWizSheet::kTextBytes) return {};
    return WY_FormatString(IDS_SFX_FIELD_BYTES,
                           {WY_LoadString(fieldNameId), CWYSFXWizSheet::kTextBytes, text.size()});
}

// ---------------------------------------------------------------- pages

CWYSFXWizPage::CWYSFXWizPage(CWYSFXWizSheet* sheet, int templateId, const QString& caption)
    : m_sheet(sheet) {
    setObjectName(QStringLiteral("dlg%1").arg(templateId));
    setTitle(caption);
    setFinalPage(true);  // OK on every page
    auto* row = new QHBoxLayout(this);
    // The picture beside every page (control 11316).
    auto* picture = Named(new QLabel(this), 11316);
    const QIcon icon = QIcon::fromTheme(QStringLiteral("application-x-executable"),
                                        style()->standardIcon(QStyle::SP_ComputerIcon));
    picture->setPixmap(icon.pixmap(64, 64));
    picture->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    picture->setMinimumWidth(80);
    row->addWidget(picture, 0);
    m_body = new QWidget(this);
    row->addWidget(m_body, 1);
}

void CWYSFXWizPage::initializePage() {
    if (m_initialised) return;
    m_initialised = true;
    Load();
}

// Page 1: the folder proposed in the "Unzip To" box.
CWYSFXWizPage1::CWYSFXWizPage1(CWYSFXWizSheet* sheet) : CWYSFXWizPage(sheet, 15025, tr("Destination Folder")) {
    auto* layout = new QVBoxLayout(Body());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Text(tr("Enter the name of the folder that will appear in the \"Unzip To:\" box of the "
                              "self-extractor:"),
                           Body()));
    m_folder = Named(new QLineEdit(Body()), 11333);
    layout->addWidget(m_folder);
    layout->addWidget(Text(tr("To make the folder fit any computer the self-extractor runs on, you might want to "
                              "start it with one of the following variables, which the self-extractor replaces "
                              "with that computer's folder:"),
                           Body()));
    auto* list = new QGridLayout;
    list->setHorizontalSpacing(16);
    const char* const variables[][2] = {
        {"%d - Desktop folder", "(the user's desktop, usually ~/Desktop/)"},
        {"%t - Temporary folder", "($TMPDIR, usually /tmp/)"},
        {"%p - Add-on programs folder", "(/opt/)"},
        {"%s - System programs folder", "(/usr/bin/)"},
        {"%w - System folder", "(/usr/)"},
    };
    for (int row = 0; row < 5; ++row)
        for (int column = 0; column < 2; ++column)
            list->addWidget(new QLabel(tr(variables[row][column]), Body()), row, column);
    list->setColumnStretch(2, 1);
    layout->addLayout(list);
    layout->addWidget(Text(tr("NOTE: A variable is replaced only at the beginning of the folder: %t/Folder/ "
                              "becomes /tmp/Folder/, while /data/%t/Folder/ stays /data/%t/Folder/."),
                           Body()));
    layout->addStretch(1);
}

void CWYSFXWizPage1::Load() { m_folder->setText(WYQ(ProfileText("Folder"))); }

bool CWYSFXWizPage1::CheckLimits() {
    return Fits(m_sheet, m_folder, WY_SFXFieldTooLong(WYS(m_folder->text()), IDS_SFX_FIELD_FOLDER));
}

void CWYSFXWizPage1::Store(CWYArchive* archive) {
    const std::string folder = WYS(m_folder->text());
    WY_WriteProfileString(kSection, "Folder", folder);
    if (archive) archive->SetVariable(WYV_SFX_FOLDER, CWYPath(folder));
}

// Page 2: the start-up message and its buttons and icon.
CWYSFXWizPage2::CWYSFXWizPage2(CWYSFXWizSheet* sheet) : CWYSFXWizPage(sheet, 15024, tr("Start-Up Message")) {
    auto* layout = new QGridLayout(Body());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Text(tr("If you would like the self-extractor to show a message when it is run, you can "
                              "enter it in the box below (the message cannot exceed 1600 characters in "
                              "length). Othwerwise, leave this field blank."),
                           Body()),
                      0, 0, 1, 4);
    m_message = Named(new QPlainTextEdit(Body()), 11328);
    m_message->setTabChangesFocus(true);
    layout->addWidget(m_message, 1, 0, 1, 4);
    m_buttons = Named(new QComboBox(Body()), 11331);
    m_buttons->addItems({tr("OK only"), tr("Yes and No"), tr("OK and Cancel")});
    m_icon = Named(new QComboBox(Body()), 11332);
    auto* buttonsLabel = new QLabel(tr("Buttons:"), Body());
    buttonsLabel->setBuddy(m_buttons);
    auto* iconLabel = new QLabel(tr("Icon:"), Body());
    iconLabel->setBuddy(m_icon);
    layout->addWidget(buttonsLabel, 2, 0);
    layout->addWidget(m_buttons, 2, 1);
    layout->addWidget(iconLabel, 2, 2);
    layout->addWidget(m_icon, 2, 3);
    layout->addWidget(Text(tr("The self-extractor will exit without extracting any files if the user chooses "
                              "No or Cancel."),
                           Body()),
                      3, 0, 1, 4);
    layout->addWidget(Text(tr("NOTE: So that the message fits any window size, type the text "
                              "WITHOUT pressing the Enter key to end a line. Press the Enter key ONLY when you "
                              "want a blank line to separate text; in that case press the Enter key TWICE."),
                           Body()),
                      4, 0, 1, 4);
    layout->setRowStretch(1, 1);
    layout->setColumnStretch(1, 1);
    layout->setColumnStretch(3, 1);
}

unsigned long CWYSFXWizPage2::Style(int buttons, int icon) {
    static const unsigned long kButtons[] = {WY_MB_OK, WY_MB_YESNO, WY_MB_OKCANCEL};
    static const unsigned long kIcons[] = {0, WY_MB_ICONEXCLAMATION, WY_MB_ICONINFORMATION, WY_MB_ICONQUESTION,
                                           WY_MB_ICONSTOP};
    const unsigned long b = buttons >= 0 && buttons < 3 ? kButtons[buttons] : kButtons[0];
    const unsigned long i = icon >= 0 && icon < 5 ? kIcons[icon] : kIcons[0];
    return i + b;
}

unsigned long CWYSFXWizPage2::Style() const { return Style(m_buttons->currentIndex(), m_icon->currentIndex()); }

void CWYSFXWizPage2::Load() {
    m_message->setPlainText(WYQ(ProfileText("Msg")));
    m_buttons->setCurrentIndex(ProfileIndex("Buttons", 3));
    m_icon->clear();
    for (unsigned id = 1552; id <= 1556; ++id) m_icon->addItem(WYQ(WY_LoadString(id)));
    m_icon->setCurrentIndex(ProfileIndex("Icon", 5));
    m_sheet->AssociateToolTip(m_buttons, 11331, 0);
    m_sheet->AssociateToolTip(m_icon, 11332, 0);
}

bool CWYSFXWizPage2::CheckLimits() {
    return Fits(m_sheet, m_message, WY_SFXMessageTooLong(WYS(m_message->toPlainText())));
}

void CWYSFXWizPage2::Store(CWYArchive* archive) {
    const std::string message = WYS(m_message->toPlainText());
    WY_WriteProfileString(kSection, "Msg", message);
    WY_WriteProfileInt(kSection, "Buttons", std::max(0, m_buttons->currentIndex()));
    WY_WriteProfileInt(kSection, "Icon", std::max(0, m_icon->currentIndex()));
    if (!archive) return;
    archive->SetVariable(WYV_SFX_MESSAGE, CWYPath(message));
    archive->SetVariable(WYV_SFX_STYLE, Style());
}

// Page 3: the command run in the destination folder afterwards.
CWYSFXWizPage3::CWYSFXWizPage3(CWYSFXWizSheet* sheet) : CWYSFXWizPage(sheet, 15026, tr("Command")) {
    auto* layout = new QGridLayout(Body());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Text(tr("If you would like the self-extractor to issue a command after the unzip "
                              "operation completes, you can type the command here. Otherwise, leave this field "
                              "blank."),
                           Body()),
                      0, 0, 1, 2);
    m_command = Named(new QLineEdit(Body()), 11334);
    m_params = Named(new QLineEdit(Body()), 11335);
    auto* commandLabel = new QLabel(tr("Command:"), Body());
    commandLabel->setBuddy(m_command);
    auto* paramsLabel = new QLabel(tr("Parameters:"), Body());
    paramsLabel->setBuddy(m_params);
    layout->addWidget(commandLabel, 1, 0);
    layout->addWidget(m_command, 1, 1);
    layout->addWidget(paramsLabel, 2, 0);
    layout->addWidget(m_params, 2, 1);
    auto* example = new QGridLayout;
    example->setHorizontalSpacing(12);
    example->addWidget(new QLabel(tr("For example:"), Body()), 0, 0, 1, 3);
    const QString cases[][3] = {
        {tr("Command: README.html"), tr("Paramters: (blank)"), tr("opens README.html in the default web browser.")},
        {tr("Command: install.sh"), tr("Paramters: --prefix=/opt/tools"),
         tr("runs the install.sh script from the archive with that option.")},
    };
    int row = 1;
    for (const auto& c : cases) {
        example->addWidget(new QLabel(c[0], Body()), row, 1);
        example->addWidget(new QLabel(c[1], Body()), row++, 2);
        example->addWidget(Text(c[2], Body()), row++, 1, 1, 2);
    }
    example->setColumnMinimumWidth(0, 12);
    example->setColumnStretch(2, 1);
    layout->addLayout(example, 3, 0, 1, 2);
    layout->addWidget(Text(tr("NOTE: The working directory will be set to the directory the files were extracted "
                              "to so you do not need to use absolute path names."),
                           Body()),
                      4, 0, 1, 2);
    layout->setRowStretch(5, 1);
    layout->setColumnStretch(1, 1);
}

void CWYSFXWizPage3::Load() {
    m_command->setText(WYQ(ProfileText("Cmd")));
    m_params->setText(WYQ(ProfileText("Params")));
}

bool CWYSFXWizPage3::CheckLimits() {
    return Fits(m_sheet, m_command, WY_SFXFieldTooLong(WYS(m_command->text()), IDS_SFX_FIELD_COMMAND)) &&
           Fits(m_sheet, m_params, WY_SFXFieldTooLong(WYS(m_params->text()), IDS_SFX_FIELD_PARAMS));
}

void CWYSFXWizPage3::Store(CWYArchive* archive) {
    const std::string command = WYS(m_command->text()), params = WYS(m_params->text());
    WY_WriteProfileString(kSection, "Cmd", command);
    WY_WriteProfileString(kSection, "Params", params);
    if (!archive) return;
    archive->SetVariable(WYV_SFX_COMMAND, CWYPath(command));
    archive->SetVariable(WYV_SFX_PARAMS, CWYPath(params));
}

// Page 4: the self-extractor's defaults.
CWYSFXWizPage4::CWYSFXWizPage4(CWYSFXWizSheet* sheet) : CWYSFXWizPage(sheet, 15027, tr("Misc. Options")) {
    auto* layout = new QVBoxLayout(Body());
    layout->setContentsMargins(0, 0, 0, 0);
    m_overwrite = Named(new QCheckBox(tr("Overwrite files without prompting by default"), Body()), 11336);
    m_folders = Named(new QCheckBox(tr("Extract folders by default"), Body()), 11337);
    m_skip = Named(new QCheckBox(tr("Skip the main dialog box"), Body()), 11338);
    m_readOnly = Named(new QCheckBox(tr("Make the \"Unzip To:\" box read-only"), Body()), 11314);
    for (QCheckBox* box : {m_overwrite, m_folders, m_skip, m_readOnly}) layout->addWidget(box);
    layout->addWidget(Text(tr("If you choose to skip the main dialog box, be sure to specify a start-up message "
                              "with a Yes/No or OK/Cancel buttons to give the user a chance to cancel the "
                              "extraction."),
                           Body()));
    layout->addStretch(1);
}

void CWYSFXWizPage4::Load() {
    m_overwrite->setChecked(WY_GetProfileInt(kSection, "OverWrite", 0) != 0);
    m_folders->setChecked(WY_GetProfileInt(kSection, "ExtFolders", 0) != 0);
    m_skip->setChecked(WY_GetProfileInt(kSection, "AutoUnzip", 0) != 0);
    m_readOnly->setChecked(WY_GetProfileInt(kSection, "UnzipToRO", 0) != 0);
    for (auto [box, id] : {std::pair<QCheckBox*, int>{m_overwrite, 11336}, {m_folders, 11337}, {m_skip, 11338},
                           {m_readOnly, 11314}})
        m_sheet->AssociateToolTip(box, id, 0);
}

void CWYSFXWizPage4::Store(CWYArchive* archive) {
    const bool skip = m_skip->isChecked(), folders = m_folders->isChecked();
    const bool overwrite = m_overwrite->isChecked(), readOnly = m_readOnly->isChecked();
    WY_WriteProfileInt(kSection, "AutoUnzip", skip);
    WY_WriteProfileInt(kSection, "ExtFolders", folders);
    WY_WriteProfileInt(kSection, "OverWrite", overwrite);
    WY_WriteProfileInt(kSection, "UnzipToRO", readOnly);
    if (!archive) return;
    archive->SetVariable(WYV_SFX_SKIP_DIALOG, skip ? 1UL : 0UL);
    archive->SetVariable(WYV_SFX_USE_FOLDERS, folders ? 1UL : 0UL);
    archive->SetVariable(WYV_SFX_OVERWRITE, overwrite ? 1UL : 0UL);
    archive->SetVariable(WYV_SFX_READONLY, readOnly ? 1UL : 0UL);
}

// ---------------------------------------------------------------- sheet

CWYSFXWizSheet::CWYSFXWizSheet(QWidget* parent) : CVOPropertySheet(WYQ(WY_LoadString(IDS_SFX_WIZARD_CAPTION)), parent) {
    setObjectName(QStringLiteral("sfxWizard"));
    setMinimumSize(600, 460);
    setWindowFlag(Qt::WindowContextHelpButtonHint, true);
    // Each page keeps what was typed on it when the user steps back and forth.
    setOption(QWizard::IndependentPages, true);
    setOption(QWizard::HaveFinishButtonOnEarlyPages, true);
    setOption(QWizard::HaveHelpButton, false);
    setButtonText(QWizard::FinishButton, tr("OK"));
    m_pages[kPage1] = new CWYSFXWizPage1(this);
    m_pages[kPage2] = new CWYSFXWizPage2(this);
    m_pages[kPage3] = new CWYSFXWizPage3(this);
    m_pages[kPage4] = new CWYSFXWizPage4(this);
    for (int i = 0; i < kPageCount; ++i) setPage(i, m_pages[i]);
    setStartId(kPage1);
    restart();  // page 1 opens with the sheet
}

CWYSFXWizPage* CWYSFXWizSheet::Page(int index) const {
    return index >= 0 && index < kPageCount ? m_pages[index] : nullptr;
}

void CWYSFXWizSheet::showEvent(QShowEvent* e) {
    CVOPropertySheet::showEvent(e);
    if (m_moved) return;
    m_moved = true;
    move(pos() + QPoint(50, 50));
}

bool CWYSFXWizSheet::validateCurrentPage() {
    if (m_stepping) return true;
    return CVOPropertySheet::validateCurrentPage();
}

void CWYSFXWizSheet::ShowPage(int index) {
    if (!Page(index)) return;
    m_stepping = true;
    for (int guard = 0; guard < kPageCount && currentId() > index; ++guard) back();
    for (int guard = 0; guard < kPageCount && currentId() < index; ++guard) next();
    m_stepping = false;
}

bool CWYSFXWizSheet::Start() {
    // Every opened page must fit before anything is stored.
    for (int i = 0; i < kPageCount; ++i) {
        if (!m_pages[i]->IsInitialised() || m_pages[i]->CheckLimits()) continue;
        ShowPage(i);
        return false;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (m_archive) m_archive->SetVariable(WYV_MAKE_SFX, 1UL);
    for (CWYSFXWizPage* page : m_pages)
        if (page->IsInitialised()) page->Store(m_archive);
    QApplication::restoreOverrideCursor();
    QDialog::done(1);
    return true;
}

void CWYSFXWizSheet::done(int result) {
    if (result == QDialog::Accepted) {
        Start();
        return;
    }
    QDialog::done(result);
}
