/*
 * Extracts one or more archives into a folder through a wizard whose pages (Intro, Archive,
 * Existing, Destination, Items, Finish) read and write one shared parameter set, m_params, which
 * is saved back when the sheet is destroyed. BuildPages creates only the pages the parameters call
 * for and walks to the start page without validating. Finish goes through done(), which validates
 * the current page and queues OnStart. OnStart runs each archive through RunArchive, while the
 * feedback object updates the Finish page and records skipped entries under m_runMutex. The
 * profile section kSection also keeps the Items page's choices and a short list of recent
 * destinations.
 */
#include "dialogs/ext_wizard.h"

#include <algorithm>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include <filesystem>

#include "core/desktop.h"
#include "core/shown_name.h"
#include "dialogs/check_file_list.h"
#include "dialogs/file_dlgs.h"
#include "dialogs/folder_tree.h"
#include "dialogs/qt_ui.h"
#include "platform/profile.h"
#include "platform/strings.h"

namespace {
// Profile section for the Items page settings and the recent destinations ExtDir0 to ExtDir9;
// kRecentCount caps that list.
constexpr const char* kSection = "VOEW";
constexpr int kRecentCount = 10;

// Gives the widget the name "ctl<id>", so the constructors can get the tooltip id back with
// objectName().mid(3); for example, 11040 gives "ctl11040", and mid(3) then gives 11040.
template <typename T>
T* Named(T* w, int id) {
    w->setObjectName(QStringLiteral("ctl%1").arg(id));
    return w;
}

QLabel* Heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(WY_WizardHeadingFont());
    label->setWordWrap(true);
    return label;
}

QLabel* Text(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

// Every control's tooltip is keyed by its control id, always with 0 as the last argument.
void Tip(CVOExtWizSheet* sheet, QWidget* control, int id) { sheet->AssociateToolTip(control, id, 0); }

// "Desc|pat;pat|Desc2|pat2|" => {{"Desc", {"pat","pat"}}, {"Desc2", {"pat2"}}}.
std::vector<std::pair<QString, QStringList>> SplitFilter(const std::string& filter) {
    std::vector<std::pair<QString, QStringList>> out;
    QStringList parts = WYQ(filter).split(QLatin1Char('|'));
    // Walks description/pattern pairs, and a trailing odd element is ignored. A pair whose
    // description and patterns are both empty, as "||" produces, ends the list. Patterns are
    // trimmed, and empty ones are dropped.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty() && parts[i + 1].isEmpty()) break;
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& p : patterns) p = p.trimmed();
        out.emplace_back(parts[i], patterns);
    }
    return out;
}
}  // namespace

// Reads the point size from a loaded string. std::stoi throws on text that is not a number or is
// out of range; that is caught, and 12 is kept. A leading number such as "14pt" gives 14. A size
// of zero or below also falls back to 12.
QFont WY_WizardHeadingFont() {
    int size = 12;
    try {
        size = std::stoi(WY_LoadString(1527));
    } catch (const std::exception&) {
        // A size that is no number keeps the usual one.
    }
    QFont font(WYQ(WY_LoadString(1526)), size > 0 ? size : 12, QFont::Bold);
    return font;
}

// ---------------------------------------------------------------- Intro

CVOExtWizPage_Intro::CVOExtWizPage_Intro(CVOExtWizSheet* sheet) : m_sheet(sheet) {
    setObjectName(QStringLiteral("dlg15007"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Heading(tr("Welcome to the Corvane Extraction Wizard"), this));
    layout->addWidget(Text(tr("This wizard helps you extract (\"unzip\") the files stored in one or "
                              "more archives into a folder of your choice.\n\nClick Next to continue."),
                           this));
    layout->addStretch(1);
    m_skip = Named(new QCheckBox(tr("Do not show this Welcome page again"), this), 11040);
    Tip(sheet, m_skip, 11040);
    layout->addWidget(m_skip);
}

// The tick mirrors No1stPage, which BuildPages reads to start on the second page.
void CVOExtWizPage_Intro::initializePage() {
    m_skip->setChecked(m_sheet->GetParams().GetDWordParameter("No1stPage") != 0);
}

bool CVOExtWizPage_Intro::validatePage() {
    m_sheet->GetParams().SetParameter("No1stPage", m_skip->isChecked() ? 1 : 0);
    return true;
}

// ---------------------------------------------------------------- Archive

CVOExtWizPage_Archive::CVOExtWizPage_Archive(CVOExtWizSheet* sheet) : m_sheet(sheet) {
    setObjectName(QStringLiteral("dlg15031"));
    setTitle(WYQ(WY_LoadString(1606)));
    setSubTitle(WYQ(WY_LoadString(1607)));
    auto* layout = new QVBoxLayout(this);
    m_open = Named(new QRadioButton(tr("Extract (\"unzip\") the archive currently open in Corvane"), this), 11450);
    m_select = Named(new QRadioButton(tr("Select the archive (or several archives) to extract (\"unzip\")"), this), 11451);
    m_skip = Named(new QCheckBox(tr("Do not show this page again"), this), 11452);
    // Each tooltip id comes from the object name that Named set, e.g. "ctl11450" gives 11450.
    for (QWidget* w : std::initializer_list<QWidget*>{m_open, m_select, m_skip}) {
        Tip(sheet, w, w->objectName().mid(3).toInt());
        layout->addWidget(w);
    }
    // Index 2 lies after both radio buttons, so the stretch pushes the "do not show" box to the
    // bottom.
    layout->insertStretch(2, 1);
    // The choice decides the page order and what Finish would extract.
    connect(m_select, &QRadioButton::toggled, this, [this](bool on) {
        m_sheet->GetParams().SetParameter("ExistingArchive", on ? 1 : 0);
        m_sheet->UpdateButtons();
    });
}

void CVOExtWizPage_Archive::initializePage() {
    // Without archives given through AddArchive, the open-archive choice is disabled and "select"
    // is forced.
    const bool haveOpen = m_sheet->HasAddedArchives();
    m_open->setEnabled(haveOpen);
    if (m_sheet->GetParams().GetDWordParameter("ExistingArchive") || !haveOpen)
        m_select->setChecked(true);
    else
        m_open->setChecked(true);
    m_skip->setChecked(m_sheet->GetParams().GetDWordParameter("SkipArchivePage") != 0);
}

// Called both on Next (validatePage) and on Back (cleanupPage), so the choice survives leaving in
// either direction.
void CVOExtWizPage_Archive::Store() {
    m_sheet->GetParams().SetParameter("ExistingArchive", m_select->isChecked() ? 1 : 0);
    m_sheet->GetParams().SetParameter("SkipArchivePage", m_skip->isChecked() ? 1 : 0);
}

bool CVOExtWizPage_Archive::validatePage() {
    Store();
    return true;
}

void CVOExtWizPage_Archive::cleanupPage() { Store(); }

// ---------------------------------------------------------------- Existing

CVOExtWizPage_Existing::CVOExtWizPage_Existing(CVOExtWizSheet* sheet) : m_sheet(sheet) {
    setObjectName(QStringLiteral("dlg15032"));
    setTitle(WYQ(WY_LoadString(1608)));
    setSubTitle(WYQ(WY_LoadString(1609)));
    auto* layout = new QVBoxLayout(this);
    m_list = new CWYCheckFileList(this);
    layout->addWidget(m_list, 1);
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(tr("Archive Types: "), this);
    m_types = Named(new QComboBox(this), 11448);
    label->setBuddy(m_types);
    row->addWidget(label);
    row->addWidget(m_types, 1);
    layout->addLayout(row);
    // Only controls that exist under those names get a tooltip; findChild returns null for the
    // others.
    for (int id : {11440, 11441, 11442, 11443})
        if (auto* w = findChild<QWidget*>(QStringLiteral("ctl%1").arg(id))) Tip(sheet, w, id);
    Tip(sheet, m_types, 11448);
    // isComplete depends on the ticks, so each tick change refreshes both Finish and Next.
    connect(m_list, &CWYCheckFileList::TickedChanged, this, [this] {
        m_sheet->UpdateButtons();
        emit completeChanged();
    });
    connect(m_types, &QComboBox::activated, this, &CVOExtWizPage_Existing::OnTypeChosen);
}

void CVOExtWizPage_Existing::initializePage() {
    // The list is filled only on the first visit, so going Back and Next again keeps the folder,
    // the filter and the ticks.
    if (m_started) return;
    m_started = true;
    m_typePatterns.clear();
    m_types->clear();
    // The combo gets the all-archives filter entries first, then each registered filter.
    // m_typePatterns is pushed in step with the combo items, so a combo index maps straight to its
    // patterns. Without a manager, the combo stays empty and no filter is set.
    if (CWYArchiveManager* manager = m_sheet->ArchiveManager()) {
        std::string filter;
        manager->GetAllArchFilter(filter);
        for (auto& [desc, patterns] : SplitFilter(filter)) {
            m_types->addItem(desc);
            m_typePatterns.push_back(patterns);
        }
        for (unsigned i = 0; i < manager->GetFilterCount(); ++i) {
            manager->GetFilter(static_cast<int>(i), filter);
            for (auto& [desc, patterns] : SplitFilter(filter)) {
                m_types->addItem(desc);
                m_typePatterns.push_back(patterns);
            }
        }
    }
    m_list->SetShowHidden(VO_ShowHidden() != 0);
    if (m_types->count() > 0) {
        m_types->setCurrentIndex(0);
        m_list->SetFileFilter(m_typePatterns.front());
    }
    // Opens in the folder remembered from the last time this page was validated.
    m_list->SetFolder(WYQ(m_sheet->GetParams().GetStringParameter("ArcLocation")));
}

// Guards against -1 and indexes beyond the pattern list.
void CVOExtWizPage_Existing::OnTypeChosen(int index) {
    if (index >= 0 && static_cast<std::size_t>(index) < m_typePatterns.size())
        m_list->SetFileFilter(m_typePatterns[static_cast<std::size_t>(index)]);
}

bool CVOExtWizPage_Existing::isComplete() const { return !m_list->Ticked().isEmpty(); }

// The folder is remembered even when opening fails. OpenTicked returning false keeps the wizard on
// this page.
bool CVOExtWizPage_Existing::validatePage() {
    m_sheet->GetParams().SetParameter("ArcLocation", WYS(m_list->Folder()));
    return m_sheet->OpenTicked(m_list->Ticked());
}

// ---------------------------------------------------------------- Destination

CVOExtWizPage_Destination::CVOExtWizPage_Destination(CVOExtWizSheet* sheet) : m_sheet(sheet) {
    setObjectName(QStringLiteral("dlg15008"));
    setTitle(WYQ(WY_LoadString(1529)));
    setSubTitle(WYQ(WY_LoadString(1528)));
    auto* layout = new QGridLayout(this);
    auto* label = new QLabel(tr("Extract to:"), this);
    m_combo = Named(new QComboBox(this), 11050);
    m_combo->setEditable(true);
    m_combo->setInsertPolicy(QComboBox::NoInsert);
    label->setBuddy(m_combo);
    m_open = Named(new QPushButton(tr("Show"), this), 11405);
    m_tree = Named(new CWYFolderTree(this), 11431);
    m_newFolder = Named(new QPushButton(tr("New Folder..."), this), 11056);
    layout->addWidget(label, 0, 0, 1, 2);
    layout->addWidget(m_combo, 1, 0);
    layout->addWidget(m_open, 1, 1);
    layout->addWidget(m_tree, 2, 0, 1, 2);
    layout->addWidget(m_newFolder, 3, 1);
    layout->setRowStretch(2, 1);
    layout->setColumnStretch(0, 1);
    for (QWidget* w : std::initializer_list<QWidget*>{m_combo, m_open, m_tree, m_newFolder})
        Tip(sheet, w, w->objectName().mid(3).toInt());
    m_newFolder->setEnabled(false);
    connect(m_combo, &QComboBox::editTextChanged, this, [this] { emit completeChanged(); });
    connect(m_tree, &CWYFolderTree::FolderSelected, this, &CVOExtWizPage_Destination::OnFolderSelected);
    connect(m_newFolder, &QPushButton::clicked, this, &CVOExtWizPage_Destination::OnNewFolder);
    connect(m_open, &QPushButton::clicked, this, &CVOExtWizPage_Destination::OnOpenTyped);
}

// Rebuilds the combo from the profile on every visit. The initial text follows InitialDestination,
// and when that is empty, the folder tree's current selection is used.
void CVOExtWizPage_Destination::initializePage() {
    m_tree->SetShowHidden(VO_ShowHidden() != 0);
    m_combo->clear();
    std::vector<std::string> recent = CVOExtWizSheet::ReadRecentDestinations();
    for (const std::string& r : recent) m_combo->addItem(WYQ(r));
    std::string archivePath;
    if (CWYArchive* a = m_sheet->FirstArchive()) archivePath = a->GetFileName();
    std::string initial =
        CVOExtWizSheet::InitialDestination(archivePath, recent.empty() ? std::string() : recent.front());
    if (initial.empty()) initial = WYS(m_tree->SelectedPath());
    m_combo->setEditText(WYQ(initial));
    // New Folder needs a selected folder in the tree to create the new folder in.
    m_newFolder->setEnabled(!m_tree->SelectedPath().isEmpty());
}

std::string CVOExtWizPage_Destination::Destination() const { return WYS(m_combo->currentText()); }

bool CVOExtWizPage_Destination::isComplete() const { return !m_combo->currentText().isEmpty(); }

// An empty path disables New Folder and leaves the typed text alone.
void CVOExtWizPage_Destination::OnFolderSelected(const QString& path) {
    m_newFolder->setEnabled(!path.isEmpty());
    if (!path.isEmpty()) m_combo->setEditText(path);
}

void CVOExtWizPage_Destination::OnNewFolder() {
    if (!m_tree->CreateNewFolder())
        WY_UI().MessageBox(m_sheet, WY_LoadString(1592), "Corvane", WY_MB_OK | WY_MB_ICONEXCLAMATION);
}

void CVOExtWizPage_Destination::OnOpenTyped() { m_tree->OpenPath(m_combo->currentText()); }

// The combo's current order is collected first, because RememberDestination shifts those entries
// down behind the new one. Only Next or Finish records a recent destination; cleanupPage stores
// ExtFolder without touching the list.
bool CVOExtWizPage_Destination::validatePage() {
    std::vector<std::string> old;
    for (int i = 0; i < m_combo->count(); ++i) old.push_back(WYS(m_combo->itemText(i)));
    CVOExtWizSheet::RememberDestination(Destination(), old);
    m_sheet->GetParams().SetParameter("ExtFolder", Destination());
    return true;
}

void CVOExtWizPage_Destination::cleanupPage() {
    m_sheet->GetParams().SetParameter("ExtFolder", Destination());
}

// ---------------------------------------------------------------- Items

CVOExtWizPage_Items::CVOExtWizPage_Items(CVOExtWizSheet* sheet) : m_sheet(sheet) {
    setObjectName(QStringLiteral("dlg15010"));
    setTitle(WYQ(WY_LoadString(1531)));
    setSubTitle(WYQ(WY_LoadString(1530)));
    auto* layout = new QVBoxLayout(this);
    m_group = new QButtonGroup(this);
    m_selected = Named(new QRadioButton(tr("Selected files"), this), 11057);
    auto* all = Named(new QRadioButton(tr("All files"), this), 11058);
    auto* matching = Named(new QRadioButton(tr("All files that match the following mask:"), this), 11059);
    m_group->addButton(m_selected, 0);
    m_group->addButton(all, 1);
    m_group->addButton(matching, 2);
    m_mask = Named(new QLineEdit(this), 11060);
    m_folders = Named(new QCheckBox(tr("Extract folders"), this), 11061);
    for (QWidget* w : std::initializer_list<QWidget*>{m_selected, all, matching, m_mask, m_folders}) {
        Tip(sheet, w, w->objectName().mid(3).toInt());
        layout->addWidget(w);
    }
    layout->addWidget(Text(tr("If you choose to extract folders, folders stored in the archive (if any) "
                              "will be created as subfolders in the destination folder. Otherwise, all "
                              "files will be extracted to the destination folder, ignoring the folder "
                              "structure of the archive."),
                           this));
    layout->addStretch(1);
    connect(m_group, &QButtonGroup::idToggled, this, [this](int, bool on) {
        if (on) UpdateMask();
    });
    connect(m_mask, &QLineEdit::textChanged, this, [this] { emit completeChanged(); });
}

// "Selected files" is offered only when the caller passed a selection and the open archive, not
// ticked ones, is being extracted. A stored Items above 2, or 0 when that choice is unavailable,
// becomes 1 (all files). For example, Items 0 with ticked archives shows "All files".
void CVOExtWizPage_Items::initializePage() {
    const CVOParameters& p = m_sheet->GetParams();
    const bool selectable = m_hasSelection && p.GetDWordParameter("ExistingArchive") == 0;
    m_selected->setEnabled(selectable);
    unsigned long value = p.GetDWordParameter("Items");
    if (value > 2 || (value == 0 && !selectable)) value = 1;
    m_group->button(static_cast<int>(value))->setChecked(true);
    m_mask->setText(WYQ(p.GetStringParameter("Mask")));
    m_folders->setChecked(p.GetDWordParameter("ExtractFolders") != 0);
    UpdateMask();
}

// checkedId() is -1 while no button is checked; that is read as 0.
int CVOExtWizPage_Items::Choice() const { return std::max(0, m_group->checkedId()); }

void CVOExtWizPage_Items::UpdateMask() {
    m_mask->setEnabled(Choice() == 2);
    emit completeChanged();
}

// With the mask choice, a mask that is empty or that IsWildcard rejects keeps Next and Finish off.
// Otherwise the answer is the sheet's CanFinish, which needs a destination and archives.
bool CVOExtWizPage_Items::isComplete() const {
    if (Choice() == 2) {
        CWYPath mask(WYS(m_mask->text()));
        if (mask.empty() || !mask.IsWildcard()) return false;
    }
    return m_sheet->CanFinish();
}

void CVOExtWizPage_Items::Store() {
    CVOParameters& p = m_sheet->GetParams();
    p.SetParameter("Mask", WYS(m_mask->text()));
    p.SetParameter("ExtractFolders", m_folders->isChecked() ? 1 : 0);
    p.SetParameter("Items", Choice());
}

// These profile values are written at once on Next, separately from m_params, which is saved only
// when the sheet is destroyed.
void CVOExtWizPage_Items::SaveSettings() const {
    WY_WriteProfileInt(kSection, "FilesToExtract", Choice());
    WY_WriteProfileInt(kSection, "ExtFolders2", m_folders->isChecked() ? 1 : 0);
    WY_WriteProfileString(kSection, "Mask", WYS(m_mask->text()));
}

bool CVOExtWizPage_Items::validatePage() {
    Store();
    SaveSettings();
    return true;
}

// Going Back keeps the choices in m_params but does not write them to the profile.
void CVOExtWizPage_Items::cleanupPage() { Store(); }

// ---------------------------------------------------------------- Finish

CVOExtWizPage_Finish::CVOExtWizPage_Finish(CVOExtWizSheet*)
    : CVOWizardProgressPage(tr("Extracting files"), {11054, 11055, 11004}, CVOExtWizSheet::kRange) {
    setObjectName(QStringLiteral("dlg15011"));
}

// ---------------------------------------------------------------- Feedback

void CVOExtWizSheet::COnFeedback::OnSearch_File(CWYPath path) {
    // Shows the file being searched for on the Finish page.
    if (sheet && sheet->m_finish) sheet->m_finish->SetStatus(WY_LoadString(1561), path);
}

// m_index and the list size are read under m_runMutex, the lock OnStart holds while moving to the
// next archive. For example, the second of four archives (index 1) at fraction 0.5 gives 1*500/4 +
// 0.5*500/4 = 187.5, shown as 187.
void CVOExtWizSheet::COnFeedback::Progress(float fraction, CWYPath current) {
    if (!sheet || !sheet->m_finish) return;
    std::size_t index, count;
    {
        std::lock_guard lock(sheet->m_runMutex);
        index = sheet->m_index;
        count = sheet->m_processing.size();
    }
    sheet->m_finish->SetStatus(WY_LoadString(1576), current);
    sheet->m_finish->SetPosition(PositionFor(index, count, fraction));
}

// Two particular questions are asked once per run. Their first answer is cached in answers and
// returned for each later repeat without asking, and without counting in asked. Every other
// question goes to the base class each time. The lock is released while the question is open.
unsigned CVOExtWizSheet::COnFeedback::OnQuestion(std::string message, unsigned style, unsigned helpId) {
    const bool once = message == WY_LoadString(416) || message == WY_LoadString(417);
    if (once) {
        std::lock_guard lock(answersMutex);
        auto it = answers.find(message);
        if (it != answers.end()) return it->second;
    }
    const unsigned answer = CWYCompFeedback::OnQuestion(message, style, helpId);
    std::lock_guard lock(answersMutex);
    ++asked;
    if (once) answers[message] = answer;
    return answer;
}

// Collects the failed entry for RunArchive, which drains m_skippedHere after each archive; the
// return value still comes from the base class.
int CVOExtWizSheet::COnFeedback::OnEntryFailed(CWYPath item, unsigned code) {
    if (sheet) {
        std::lock_guard lock(sheet->m_runMutex);
        sheet->m_skippedHere.push_back(item);
    }
    return CWYCompFeedback::OnEntryFailed(item, code);
}

void CVOExtWizSheet::COnFeedback::OnAbort() {
    if (sheet && sheet->m_finish) sheet->m_finish->SetStatusOnly(WY_LoadString(1559));
}

// ---------------------------------------------------------------- Sheet

CVOExtWizSheet::CVOExtWizSheet(QWidget* parent) : CVOPropertySheet(WYQ(WY_LoadString(1502)), parent) {
    // Defaults: Items 1 (all files), ExtractFolders on, and ExistingArchive 1 until AddArchive
    // supplies an open archive.
    setObjectName(QStringLiteral("extWizard"));
    m_feedback.sheet = this;
    m_params.SetupParameter("No1stPage", 0, 1);
    m_params.SetupParameter("ArcLocation", "", 1);
    m_params.SetupParameter("ExtFolder", "", 0);
    m_params.SetupParameter("Items", 1, 1);
    m_params.SetupParameter("Mask", "", 1);
    m_params.SetupParameter("ExtractFolders", 1, 1);
    m_params.SetupParameter("Wizard", 1, 0);
    m_params.SetupParameter("SkipArchivePage", 0, 1);
    m_params.SetupParameter("ArchiveName", "", 0);
    m_params.SetupParameter("ExistingArchive", 1, 0);
    // Lets Finish appear on any page that UpdateButtons marks final via setFinalPage.
    setOption(QWizard::HaveFinishButtonOnEarlyPages, true);
    setOption(QWizard::NoBackButtonOnStartPage, false);
    connect(this, &QWizard::currentIdChanged, this, [this] { UpdateButtons(); });
}

// Aborts the running archive first, then waits for every given and owned archive. The feedback is
// removed only where it is still on top, so an archive's own chain is left as it is. Parameters
// are saved before the owned archives are deleted.
CVOExtWizSheet::~CVOExtWizSheet() {
    // Never leave a worker behind that still reports to this sheet.
    std::vector<CWYArchive*> all = m_added;
    for (const auto& a : m_owned) all.push_back(a.get());
    if (m_running && m_current) m_current->Abort();
    for (CWYArchive* a : all) {
        a->Wait();
        if (a->GetFeedback() == &m_feedback) a->DelLastFeedback();
    }
    m_params.RegSaveParameters();
    DeleteOwned();
}

// Each archive is waited for before it is destroyed. m_ownedView is cleared together with m_owned
// so that it never points at deleted archives.
void CVOExtWizSheet::DeleteOwned() {
    for (auto& a : m_owned) a->Wait();
    m_owned.clear();
    m_ownedView.clear();
}

// Null is ignored. A given archive makes extracting it, rather than ticked files, the default.
void CVOExtWizSheet::AddArchive(CWYArchive* archive) {
    if (!archive) return;
    m_added.push_back(archive);
    m_params.SetParameter("ExistingArchive", 0);
}

// A non-empty folder list switches Items to 0 and stores the folder count in ExtractFolders, where
// any nonzero value reads as on. The save flag is cleared so that this value is not written back
// to the settings.
void CVOExtWizSheet::SetFolderList(const std::vector<std::string>& folders) {
    m_folders = folders;
    if (!m_folders.empty()) {
        m_params.SetParameter("Items", 0);
        m_params.SetParameter("ExtractFolders", static_cast<unsigned long>(m_folders.size()));
        m_params.SetParameterSaveToReg("ExtractFolders", 0);
    }
}

// A non-empty id list also switches Items to 0, and ExtractFolders is again kept out of the saved
// settings.
void CVOExtWizSheet::SetFileList(const std::vector<unsigned long>& ids) {
    m_files = ids;
    if (!m_files.empty()) {
        m_params.SetParameter("Items", 0);
        m_params.SetParameter("ExtractFolders", static_cast<unsigned long>(m_folders.size()));
        m_params.SetParameterSaveToReg("ExtractFolders", 0);
    }
}

// Once a run has started, callers get the snapshot the run uses; before that, they get the list
// the current choice would use.
void CVOExtWizSheet::GetArchives(std::vector<CWYArchive*>& out) const {
    const std::vector<CWYArchive*>& list = m_started ? m_processing : ProcessingList();
    out = list;
}

// ExistingArchive nonzero means the archives opened from the Existing page's ticks; otherwise the
// archives given by AddArchive.
const std::vector<CWYArchive*>& CVOExtWizSheet::ProcessingList() const {
    return m_params.GetDWordParameter("ExistingArchive") ? m_ownedView : m_added;
}

// Falls back to whichever list is not empty, so the Destination page can suggest a folder even
// before the choice matches.
CWYArchive* CVOExtWizSheet::FirstArchive() const {
    const std::vector<CWYArchive*>& list = ProcessingList();
    if (!list.empty()) return list.front();
    if (!m_added.empty()) return m_added.front();
    return m_ownedView.empty() ? nullptr : m_ownedView.front();
}

// All or nothing. Earlier opened archives are deleted first, so validating again after Back does
// not pile them up. The first path the manager cannot open deletes those opened so far, reports
// the path and its extension (empty for a name without a dot), and returns false.
bool CVOExtWizSheet::OpenTicked(const QStringList& paths) {
    DeleteOwned();
    for (const QString& p : paths) {
        CWYPath path(WYS(p));
        CWYArchive* archive = nullptr;
        if (m_manager && m_manager->IsArchive(path)) archive = m_manager->Create(path);
        if (!archive) {
            DeleteOwned();
            CWYPath ext = path;
            ext.CutPath();
            if (ext.find('.') != std::string::npos) ext.GetExt();
            else ext.clear();
            WY_UI().MessageBox(this, WY_FormatString(1600, {std::string(path), std::string(ext)}), "Corvane",
                               WY_MB_OK | WY_MB_ICONEXCLAMATION);
            return false;
        }
        // m_owned owns the archive; m_ownedView holds the same pointers in the same order, because
        // ProcessingList returns a vector of raw pointers by reference.
        m_owned.emplace_back(archive);
        m_ownedView.push_back(archive);
    }
    return true;
}

// On the Destination page, Finish is always allowed, since done() validates that page and stores
// the typed folder. Elsewhere a destination must already be stored. On the Existing page the
// ticked archives are only opened by its validation, so no list is checked there.
bool CVOExtWizSheet::CanFinish() const {
    const int current = currentId();
    if (current == kDestination) return true;
    if (m_params.GetStringParameter("ExtFolder").empty()) return false;
    if (current == kExisting) return true;
    return !ProcessingList().empty();
}

// Nothing changes on the Finish page, whose buttons OnStart and ShowResult set up.
void CVOExtWizSheet::UpdateButtons() {
    QWizardPage* p = currentPage();
    if (!p || currentId() == kFinish) return;
    p->setFinalPage(CanFinish());
    emit p->completeChanged();
}

// Pages are built once. Archive appears only in wizard mode, Existing in wizard mode or for ticked
// archives, and Destination only when no ExtFolder was given. Items is forced to 1 when there is
// no selection to extract. ids keeps the order of the pages actually added.
void CVOExtWizSheet::BuildPages() {
    if (m_built) return;
    m_built = true;
    if (!m_added.empty()) m_params.SetParameter("ArchiveName", std::string(m_added.front()->GetFileName()));
    const bool existing = m_params.GetDWordParameter("ExistingArchive") != 0;
    const bool wizard = m_params.GetDWordParameter("Wizard") != 0;
    if (existing || !HasSelection()) m_params.SetParameter("Items", 1);

    std::vector<int> ids;
    auto add = [this, &ids](int id, QWizardPage* page) {
        setPage(id, page);
        ids.push_back(id);
    };
    add(kIntro, m_intro = new CVOExtWizPage_Intro(this));
    if (wizard) add(kArchive, m_archive = new CVOExtWizPage_Archive(this));
    if (wizard || existing) add(kExisting, m_existing = new CVOExtWizPage_Existing(this));
    if (m_params.GetStringParameter("ExtFolder").empty())
        add(kDestination, m_destination = new CVOExtWizPage_Destination(this));
    add(kItems, m_items = new CVOExtWizPage_Items(this));
    m_items->SetHasSelection(HasSelection());
    add(kFinish, m_finish = new CVOExtWizPage_Finish(this));

    // Indexes into ids. In wizard mode, ids begins Intro, Archive, Existing, so 2 is the Existing
    // page and 3 is the page after it: Destination if present, else Items. With No1stPage alone, 1
    // is whichever page follows Intro.
    std::size_t start = 0;
    if (m_params.GetDWordParameter("SkipArchivePage") && wizard)
        start = existing ? 2 : 3;
    else if (m_params.GetDWordParameter("No1stPage"))
        start = 1;
    setStartId(kIntro);
    restart();
    // Walk to the start page through the usual order, so that Back from it
    // leads where it would after stepping there by hand.  Nothing is
    // validated: these pages were not shown.
    m_bypassValidation = true;
    // At most four steps, and the walk stops where nextId has nowhere to go. For example, with
    // SkipArchivePage, the open archive and no ExtFolder: Intro to Archive, then nextId jumps past
    // Existing straight to Destination.
    for (int guard = 0; guard < 4 && currentId() != ids[start] && nextId() != -1; ++guard) next();
    m_bypassValidation = false;
}

// Items and Finish have no next page, so the Finish page is reached only through OnStart's
// setCurrentId. Ids are scanned upward below kFinish, and missing pages are skipped.
int CVOExtWizSheet::nextId() const {
    const int current = currentId();
    if (current < 0 || current >= kItems) return -1;
    int from = current + 1;
    // The open archive is extracted: nothing to tick.
    if (current == kArchive && m_params.GetDWordParameter("ExistingArchive") == 0) from = kDestination;
    for (int id = from; id < kFinish; ++id)
        if (page(id)) return id;
    return -1;
}

// Set only while BuildPages or OnStart moves through pages by code.
bool CVOExtWizSheet::validateCurrentPage() {
    if (m_bypassValidation) return true;
    return CVOPropertySheet::validateCurrentPage();
}

// Every result other than 1, including a rejected dialog, is reported as 2.
int CVOExtWizSheet::DoModal() {
    BuildPages();
    int result = exec();
    return result == 1 ? 1 : 2;
}

// Ignored while a run is queued or running, so a second Finish or a close request cannot end the
// dialog mid-run. After a shown result, Close returns that result. Finish before any run validates
// the page, then queues OnStart, so the button's handling returns and the Finish page can show
// before the long run.
void CVOExtWizSheet::done(int result) {
    if (m_running || m_startPending) return;
    if (m_runResult != 0) {
        QDialog::done(m_runResult);
        return;
    }
    if (m_started || result != QDialog::Accepted) {
        QDialog::done(result);
        return;
    }
    // Finish: the page's own checks first (the Existing page opens the ticked
    // archives here), then the run starts from the event loop.
    if (!validateCurrentPage()) return;
    m_startPending = true;
    QMetaObject::invokeMethod(this, [this] { OnStart(); }, Qt::QueuedConnection);
}

// During a run, the dialog stays open. The flag stops OnStart's loop after the current archive,
// and the current archive, read under the lock, is asked to abort.
void CVOExtWizSheet::reject() {
    if (m_running || m_startPending) {
        m_userAbort = true;
        CWYArchive* current;
        {
            std::lock_guard lock(m_runMutex);
            current = m_current;
        }
        if (m_finish) {
            m_finish->SetStatus(WY_LoadString(1559), std::string());
            m_finish->Refresh();
        }
        if (current) current->Abort();
        return;
    }
    QDialog::done(m_runResult != 0 ? m_runResult : int(QDialog::Rejected));
}

std::vector<std::string> CVOExtWizSheet::SkippedEntries() const {
    std::lock_guard lock(m_runMutex);
    return m_skipped;
}

// The folder gets forward slashes and is made absolute and cleaned for display. Up to three
// archive names are listed by name; more are given as a count. The failure text counts archives
// that ran without error against all processed.
void CVOExtWizSheet::ShowResult() {
    QString folder = WYQ(m_params.GetStringParameter("ExtFolder"));
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    folder = QDir::cleanPath(QDir(folder).absolutePath());
    const std::size_t total = m_processing.size();
    QStringList names;
    for (CWYArchive* a : m_processing) names << QFileInfo(WYQ(a->GetFileName())).fileName();
    QString heading, text;
    std::vector<std::string> skipped = SkippedEntries();
    if (!m_failed && !skipped.empty()) {
        heading = tr("Extraction finished; some files were skipped");
        const QString what = names.size() <= 3 ? names.join(QStringLiteral(", "))
                                               : tr("%n archives", nullptr, static_cast<int>(names.size()));
        text = tr("Extracted %1 into the folder %2.").arg(what, folder);
    } else if (!m_failed) {
        heading = tr("Extraction finished");
        const QString what = names.size() <= 3 ? names.join(QStringLiteral(", "))
                                               : tr("%n archives", nullptr, static_cast<int>(names.size()));
        text = tr("Extracted %1 into the folder %2.").arg(what, folder);
    } else {
        heading = tr("Extraction finished with errors");
        text = tr("%1 of %2 archive(s) extracted into the folder %3 without errors; the messages shown "
                  "during the run tell what went wrong.")
                   .arg(m_extracted)
                   .arg(total)
                   .arg(folder);
    }
    // For example, 15 skipped entries list the first 12, then "... and 3 more".
    if (!skipped.empty()) {
        // Named one a line, the first few dozen; folders made only for them are gone.
        constexpr std::size_t kListed = 12;
        QStringList lines;
        for (std::size_t i = 0; i < skipped.size() && i < kListed; ++i) lines << WYQ(skipped[i]);
        if (skipped.size() > kListed) lines << tr("... and %n more", nullptr, static_cast<int>(skipped.size() - kListed));
        text += QStringLiteral("\n\n") +
                tr("%n file(s) could not be extracted and were skipped:", nullptr, static_cast<int>(skipped.size())) +
                QStringLiteral("\n") + lines.join(QLatin1Char('\n'));
    }
    // Only Finish, renamed Close, remains; done() then returns m_runResult. Open Folder is offered
    // only when the folder exists.
    setButtonLayout({QWizard::Stretch, QWizard::FinishButton});
    setButtonText(QWizard::FinishButton, tr("Close"));
    m_finish->ShowResult(heading, text, QFileInfo(folder).isDir() ? tr("Open Folder") : QString(),
                         [this, folder] { CVOWizardProgressPage::OpenFolder(this, folder); });
    button(QWizard::FinishButton)->setEnabled(true);
}

// Each archive gets an equal share of kRange, and the fraction moves within that share. For
// example, index 3 of 4 at fraction 1.0 gives 500. No archives gives 0.
int CVOExtWizSheet::PositionFor(std::size_t index, std::size_t count, float fraction) {
    if (count == 0) return 0;
    double pos = static_cast<double>(index) * kRange / static_cast<double>(count) +
                 static_cast<double>(fraction) * kRange / static_cast<double>(count);
    return static_cast<int>(std::clamp(pos, 0.0, static_cast<double>(kRange)));
}

// The m_started guard keeps a second queued call from running again. The list is copied under the
// lock, so the feedback thread sees a stable count. Any archive failing marks the whole run as
// failed.
void CVOExtWizSheet::OnStart() {
    m_startPending = false;
    if (m_started) return;
    m_started = true;
    m_running = true;
    // From here on only a disabled Finish and Cancel: there is no way back
    // into the pages while archives are being extracted.
    setButtonLayout({QWizard::Stretch, QWizard::FinishButton, QWizard::CancelButton});
    m_bypassValidation = true;
    setCurrentId(kFinish);
    m_bypassValidation = false;
    const bool ticked = m_params.GetDWordParameter("ExistingArchive") != 0;
    {
        std::lock_guard lock(m_runMutex);
        m_processing = ProcessingList();
        m_index = 0;
    }
    for (std::size_t i = 0; i < m_processing.size() && !m_userAbort; ++i) {
        {
            std::lock_guard lock(m_runMutex);
            m_index = i;
            m_current = m_processing[i];
        }
        if (!RunArchive(m_processing[i], ticked)) m_failed = true;
        else ++m_extracted;
    }
    {
        std::lock_guard lock(m_runMutex);
        m_current = nullptr;
    }
    m_running = false;
    if (m_finish) m_finish->Refresh();
    // When the result is shown, the dialog stays open. Otherwise it closes with 2 on failure or
    // abort and 1 on success.
    if (m_showResult && m_finish && !m_userAbort) {
        m_runResult = m_failed ? 2 : 1;
        ShowResult();
        return;
    }
    QDialog::done(m_failed || m_userAbort ? 2 : 1);
}

// Ticked archives were only created, so they first list their contents through a commit of their
// own. PumpMessages keeps the interface working while each asynchronous commit runs. Folders are
// noted before extraction, so that RemoveEmpty can later remove those created only for skipped
// entries.
bool CVOExtWizSheet::RunArchive(CWYArchive* archive, bool ticked) {
    // The caller's chain gets its own owner back afterwards: this sheet is
    // gone long before the archive is.
    CWYCompFeedback* head = archive->GetFeedback();
    // The owner window comes from the feedback that was on top before ours, so it can be put back
    // afterwards.
    WYWindow previousOwner = head ? head->ownerWindow : nullptr;
    archive->SetFeedback(&m_feedback, 0);
    archive->SetOwnerWindow(this);
    if (m_finish) m_finish->SetStatus(WY_LoadString(1593), std::string());
    bool ok = true;
    if (ticked) {
        archive->ListFiles();
        archive->AsyncCommit();
        archive->PumpMessages(WY_QtPump);
        ok = !archive->IsError() && !archive->IsAbort() && !m_userAbort;
    }
    const std::filesystem::path destination(m_params.GetStringParameter("ExtFolder"));
    const bool useFolders = m_params.GetDWordParameter("ExtractFolders") != 0;
    {
        std::lock_guard lock(m_runMutex);
        m_skippedHere.clear();
    }
    m_newFolders.Clear();
    if (ok && useFolders) m_newFolders.NoteItems(destination, archive->GetItems());
    if (ok) {
        // 0 extracts the given folders, with a trailing slash appended, and the given file ids; 2
        // extracts by mask; any other value extracts everything.
        switch (m_params.GetDWordParameter("Items")) {
        case 0:
            for (const std::string& f : m_folders) {
                CWYPath folder(f);
                folder.AppendSlash();
                archive->Extract(folder);
            }
            for (unsigned long id : m_files) archive->Extract(id);
            break;
        case 2: archive->Extract(CWYPath(m_params.GetStringParameter("Mask"))); break;
        default: archive->ExtractAll(); break;
        }
        archive->SetVariable(WYV_DESTINATION, CWYPath(m_params.GetStringParameter("ExtFolder")));
        archive->SetVariable(WYV_USE_FOLDERS, m_params.GetDWordParameter("ExtractFolders"));
        archive->SetOwnerWindow(this);
        archive->AsyncCommit();
        archive->PumpMessages(WY_QtPump);
        ok = !archive->IsError() && !archive->IsAbort() && !m_userAbort;
    }
    // Removed only if our feedback is still on top, so a chain changed during the run is left
    // alone.
    if (archive->GetFeedback() == &m_feedback) archive->DelLastFeedback();
    archive->SetOwnerWindow(previousOwner);
    // Folders made only for entries that were passed over go again.
    std::vector<std::string> skipped;
    {
        std::lock_guard lock(m_runMutex);
        skipped.swap(m_skippedHere);
    }
    const QString archiveName = QFileInfo(WYQ(archive->GetFileName())).fileName();
    // Entries are shown without a leading slash and, when several archives run, prefixed by the
    // archive name, e.g. "b.zip: docs/x.txt".
    for (const std::string& entry : skipped) {
        if (useFolders) m_newFolders.RemoveEmpty(destination, entry);
        std::string shown = WY_ShownPath(entry);
        if (!shown.empty() && shown.front() == '/') shown.erase(0, 1);
        if (m_processing.size() > 1) shown = WYS(archiveName) + ": " + shown;
        std::lock_guard lock(m_runMutex);
        m_skipped.push_back(shown);
    }
    m_newFolders.Clear();
    return ok;
}

// ---------------------------------------------------------------- Recent destinations

std::vector<std::string> CVOExtWizSheet::ReadRecentDestinations() {
    // Reading stops at the first empty entry, so entries after a gap are not read.
    std::vector<std::string> out;
    for (int i = 0; i < kRecentCount; ++i) {
        std::string value = WY_GetProfileString(kSection, "ExtDir" + std::to_string(i));
        if (value.empty()) break;
        out.push_back(value);
    }
    return out;
}

// For example, old [A, B, C] with B chosen writes B, A and stops at B, leaving C third: [B, A, C].
// A new choice with ten old entries writes the first nine into ExtDir1 to ExtDir9, and the tenth
// is no longer listed.
void CVOExtWizSheet::RememberDestination(const std::string& chosen, const std::vector<std::string>& old) {
    WY_WriteProfileString(kSection, "ExtDir0", chosen);
    // Entries move down one place until the one equal to the new text, which
    // the move overwrites; everything after it keeps its place, so the list
    // neither grows past ten nor holds the new text twice.
    for (std::size_t i = 0; i < old.size() && i + 1 < kRecentCount; ++i) {
        if (old[i] == chosen) break;
        WY_WriteProfileString(kSection, "ExtDir" + std::to_string(i + 1), old[i]);
    }
}

// ST/ExtTo selects the rule: 1 is the archive's own folder, 2 is the configured folder, 3 is that
// folder plus the archive's name without up to two extensions, and any other value is the most
// recent destination. For example, base "/data" and "/in/a.tar.gz" give "/data/a".
std::string CVOExtWizSheet::InitialDestination(const std::string& archivePath, const std::string& recent0) {
    CWYPath result;
    switch (WY_GetProfileInt("ST", "ExtTo", 0)) {
    case 1:
        result = archivePath;
        result.CutFile();
        break;
    case 2: result = WY_GetProfileString("ST", "ExtFolder"); break;
    case 3: {
        CWYPath base = WY_GetProfileString("ST", "ExtFolder");
        CWYPath name = archivePath;
        name.CutPath();
        // "a.tar.gz" and "a.zip" both give "a".
        name.CutExt();
        name.CutExt();
        // Without a configured folder there is nothing to put the name in:
        // joining it to nothing would point at the root.
        if (!base.empty()) result = name.empty() ? base : base ^ name;
        break;
    }
    default: result = recent0; break;
    }
    // An empty result stays empty, so the Destination page falls back to the tree's selection.
    if (!result.empty()) {
        result.ToBackSlash();
        result.AppendSlash();
    }
    return result;
}
