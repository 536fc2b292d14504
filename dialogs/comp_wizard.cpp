/*
 * Runs a compression wizard that adds files and folders to a new archive or to the archive the
 * caller passed in. The pages share a single parameter set held by the sheet: each page reads its
 * values in initializePage and writes them back in Store, which both validatePage and cleanupPage
 * call, so edits survive both Next and Back. BuildPages creates the pages once, choosing them by
 * the "Wizard" parameter, by whether the archive is new and by whether items were preset; nextId
 * then skips the New page when the given archive is filled. Finish runs done, which validates the
 * page (the New page creates the archive there) and queues OnStart. OnStart moves any replaced
 * file aside, adds the items, turns parameters into archive variables and commits while pumping
 * events, with COnFeedback routing status to the Finish page.
 */
#include "dialogs/comp_wizard.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include "core/archive_replace.h"
#include "core/desktop.h"
#include "dialogs/check_file_list.h"
#include "dialogs/ext_wizard.h"
#include "dialogs/feedback_dlgs.h"
#include "dialogs/file_dlgs.h"
#include "dialogs/qt_ui.h"
#include "dialogs/sfx_wizard.h"
#include "platform/file_util.h"
#include "platform/profile.h"
#include "platform/strings.h"

namespace {
constexpr const char* kCaption = "Corvane";
// Smallest part size, in the units of the part-size box, that the Options page accepts when
// multi-part is ticked.
constexpr int kMinPartSize = 40;

template <typename T>
T* Named(T* w, int id) {
    // Tip strips the three-letter "ctl" prefix to get the id back, so the two must agree: id 11040
    // becomes "ctl11040", whose mid(3) is "11040".
    w->setObjectName(QStringLiteral("ctl%1").arg(id));
    return w;
}

QLabel* Text(const QString& text, QWidget* parent) {
    // Word-wrapped, because hints and counts can run longer than the page is wide.
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

void Tip(CWYCompWizSheet* sheet, QWidget* control) {
    // Works only for object names set by Named; any other name gives toInt's 0 as the id.
    sheet->AssociateToolTip(control, control->objectName().mid(3).toInt(), 0);
}

void Warn(QWidget* owner, const std::string& text) {
    WY_UI().MessageBox(owner, text, kCaption, WY_MB_OK | WY_MB_ICONEXCLAMATION);
}

// Can a file be written at `path`?  An existing file is left untouched; a
// new one is made and removed again.
bool CanCreateFile(const std::string& path) {
    // An existing file is only checked for write permission and is never opened, so its contents
    // and times are not touched.
    if (WY_FileExists(path)) return ::access(path.c_str(), W_OK) == 0;
    // O_EXCL makes the call fail instead of opening a file that appeared after the check, so the
    // unlink below only ever removes the file made here.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // Any open failure counts as not writable, including a missing folder, denied permission or a
    // file that appeared meanwhile.
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(path.c_str());
    return true;
}
}  // namespace

// ---------------------------------------------------------------- Intro

CWYCompWizPage_Intro::CWYCompWizPage_Intro(CWYCompWizSheet* sheet) : m_sheet(sheet) {
    setObjectName(QStringLiteral("dlg15002"));
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(tr("Welcome to the Corvane Compression Wizard"), this);
    heading->setFont(WY_WizardHeadingFont());
    heading->setWordWrap(true);
    layout->addWidget(heading);
    layout->addWidget(Text(tr("This wizard helps you compress (\"zip\") files and folders into a new "
                              "archive or into the archive currently open.\n\nClick Next to continue."),
                           this));
    layout->addStretch(1);
    // The ticked value is saved as "No1stPage", which BuildPages reads on a later run to start
    // past this page.
    m_skip = Named(new QCheckBox(tr("Do not show this Welcome page again"), this), 11040);
    Tip(sheet, m_skip);
    layout->addWidget(m_skip);
}

void CWYCompWizPage_Intro::initializePage() {
    // Reread each time the page is shown, so the box always reflects the shared parameters.
    m_skip->setChecked(m_sheet->GetParams().GetDWordParameter("No1stPage") != 0);
}

bool CWYCompWizPage_Intro::validatePage() {
    // Only stored here; the page order is chosen in BuildPages, so the choice takes effect on the
    // next run.
    m_sheet->GetParams().SetParameter("No1stPage", m_skip->isChecked() ? 1 : 0);
    return true;
}

// ---------------------------------------------------------------- Archive

CWYCompWizPage_Archive::CWYCompWizPage_Archive(CWYCompWizSheet* sheet) : m_sheet(sheet) {
    setObjectName(QStringLiteral("dlg15030"));
    setTitle(WYQ(WY_LoadString(1541)));
    setSubTitle(WYQ(WY_LoadString(1539)));
    auto* layout = new QVBoxLayout(this);
    m_open = Named(new QRadioButton(tr("Add files to the archive currently open in Corvane"), this), 11450);
    m_new = Named(new QRadioButton(tr("Create a new archive (such as a Zip file) and add files to that new archive"),
                                   this), 11451);
    m_hint = Named(Text(QString(), this), 11453);
    m_skip = Named(new QCheckBox(tr("Do not show this page again"), this), 11452);
    // The two choices and the hint go in this order, with the skip box placed under the stretch.
    for (QWidget* w : std::initializer_list<QWidget*>{m_open, m_new, m_hint}) {
        Tip(sheet, w);
        layout->addWidget(w);
    }
    layout->addStretch(1);
    Tip(sheet, m_skip);
    layout->addWidget(m_skip);
    // The choice decides the page order and which archive Finish would fill.
    connect(m_new, &QRadioButton::toggled, this, [this](bool on) {
        // Written as soon as the choice changes, not only on Next, and the buttons are refreshed
        // at once. Only m_new is connected; because the two buttons share a parent they are
        // exclusive, so m_new toggles whenever the choice changes.
        m_sheet->GetParams().SetParameter("NewArchive", on ? 1 : 0);
        UpdateHint();
        m_sheet->UpdateButtons();
    });
}

void CWYCompWizPage_Archive::UpdateHint() {
    // The loaded text depends on the choice, and the same three steps for switching archives are
    // appended to it.
    std::string text = WY_LoadString(m_new->isChecked() ? 1602 : 1601);
    text += "\n- Close the Compression Wizard\n- Open the archive in Corvane using the Open button on "
            "Corvane's toolbar\n- Run the Compression Wizard again";
    m_hint->setText(WYQ(text));
}

void CWYCompWizPage_Archive::initializePage() {
    const bool haveOpen = m_sheet->HasGivenArchive();
    // "Add to the open archive" is only offered when the sheet was given an archive.
    m_open->setEnabled(haveOpen);
    // A new archive is forced when the sheet says so or when nothing is open. Checking m_new fires
    // the toggled handler only if the choice actually changes.
    if (m_sheet->IsNew() || !haveOpen)
        m_new->setChecked(true);
    else
        m_open->setChecked(true);
    m_skip->setChecked(m_sheet->GetParams().GetDWordParameter("SkipArchivePage") != 0);
    UpdateHint();
}

void CWYCompWizPage_Archive::Store() {
    // Shared by validatePage and cleanupPage, so the choice is kept whether the user leaves by
    // Next or by Back.
    m_sheet->GetParams().SetParameter("NewArchive", m_new->isChecked() ? 1 : 0);
    m_sheet->GetParams().SetParameter("SkipArchivePage", m_skip->isChecked() ? 1 : 0);
}

bool CWYCompWizPage_Archive::validatePage() {
    Store();
    return true;
}

void CWYCompWizPage_Archive::cleanupPage() { Store(); }

// ---------------------------------------------------------------- New

namespace {
// The index is the archive type used throughout: the type combo's order, TypeOfArchive, kZip and
// kArj. Index 0 ("zip") is the fallback of TypeExtension.
const char* const kTypeExt[] = {"zip", "cab", "tgz", "arj", "ha", "exe", "7z", "tar.xz", "tar.zst", "tar.bz2"};

// The extension of `name` among the types', longest first ("a.tar.xz" =>
// tar.xz), or -1; the part before it must not be empty.
int TypeSuffix(const QString& name) {
    // Longest match wins. name.size() > ext.size() refuses a bare extension: ".zip" gives -1,
    // while "B.TGZ" matches ".tgz" ignoring case and gives 2.
    int best = -1;
    int bestLength = 0;
    for (int i = 0; i < CWYCompWizPage_New::kTypeCount; ++i) {
        const QString ext = QLatin1Char('.') + QLatin1String(kTypeExt[i]);
        if (ext.size() > bestLength && name.size() > ext.size() && name.endsWith(ext, Qt::CaseInsensitive)) {
            best = i;
            bestLength = static_cast<int>(ext.size());
        }
    }
    return best;
}
}  // namespace

const char* CWYCompWizPage_New::TypeExtension(int type) {
    // An out-of-range type such as -1 gives "zip" rather than reading outside the table.
    return type >= 0 && type < kTypeCount ? kTypeExt[type] : kTypeExt[0];
}

int CWYCompWizPage_New::TypeOfName(const QString& name) {
    // Only the file part is tested, so a dot in a folder name cannot count; "/tmp/x.7z" gives file
    // "x.7z" and type 6.
    const QString file = QFileInfo(name).fileName();
    const int type = TypeSuffix(file);
    if (type < 0) return -1;
    // Returns -1 unless something is left before the extension and its dot.
    return file.size() > static_cast<int>(std::strlen(kTypeExt[type])) + 1 ? type : -1;
}

QString CWYCompWizPage_New::NameForType(const QString& name, int type) {
    const QString ext = QLatin1String(TypeExtension(type));
    // Both separators count, so names typed either way split correctly into folder and file.
    const int slash = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    int dot = name.lastIndexOf(QLatin1Char('.'));
    // A two-part extension of another type goes as a whole ("a.tar.xz" => "a").
    const int known = TypeSuffix(name.mid(slash + 1));
    // For "a.tar.xz" the last dot is at index 5, but the known suffix moves it to 8 - 6 - 1 = 1,
    // so with type 0 the base becomes "a" and the result is "a.zip".
    if (known >= 0) dot = static_cast<int>(name.size()) - static_cast<int>(std::strlen(kTypeExt[known])) - 1;
    QString base = name;
    // A dot only counts after the last separator: "v1.2/data" with type 0 keeps its whole text as
    // base and gives "v1.2/data.zip".
    if (dot > slash) {
        // A name that already has the type's extension, in any case, is returned unchanged:
        // "x.ZIP" stays "x.ZIP" for type 0. Any other extension is replaced: "notes.txt" with type
        // 6 gives "notes.7z".
        if (name.mid(dot + 1).compare(ext, Qt::CaseInsensitive) == 0) return name;
        base = name.left(dot);
    }
    // Nothing left of the file's own name: no extension to put on it.
    if (base.size() == slash + 1) return base;
    return base + QLatin1Char('.') + ext;
}

CWYCompWizPage_New::CWYCompWizPage_New(CWYCompWizSheet* sheet) : m_sheet(sheet) {
    setObjectName(QStringLiteral("dlg1601"));
    setTitle(WYQ(WY_LoadString(1543)));
    setSubTitle(WYQ(WY_LoadString(1542)));
    auto* layout = new QGridLayout(this);
    m_list = Named(new CWYCheckFileList(this), 11433);
    m_newFolder = Named(new QPushButton(tr("New Folder"), this), 11434);
    m_name = Named(new QLineEdit(this), 11408);
    m_type = Named(new QComboBox(this), 11409);
    m_spanning = Named(new QComboBox(this), 11438);
    // The combo is filled from two '|'-separated lists and then padded with raw extensions until
    // it has kTypeCount entries, so an index can stand for an archive type.
    for (const QString& t : WYQ(WY_LoadString(1563)).split(QLatin1Char('|'), Qt::SkipEmptyParts)) m_type->addItem(t);
    for (const QString& t : WYQ(WY_LoadString(16608)).split(QLatin1Char('|'), Qt::SkipEmptyParts)) m_type->addItem(t);
    while (m_type->count() < kTypeCount) m_type->addItem(QLatin1String(kTypeExt[m_type->count()]));
    // The three entries match the stored "Spanning" values 0, 1 and 2; OnTypeChanged may append a
    // fourth.
    m_spanning->addItems({tr("Allow the archive to span multiple disks if necessary"),
                          tr("Allow the archive to span multiple disks if necessary; erase first disk"),
                          tr("Disable multi-disk spanning even if the archive doesn't fit on one disk")});
    layout->addWidget(m_list, 0, 0, 1, 3);
    layout->addWidget(m_newFolder, 1, 2);
    // Each row gets a label with a buddy in column 0 and its field spanning columns 1 and 2.
    auto row = [&](int r, const QString& text, QWidget* w) {
        auto* label = new QLabel(text, this);
        label->setBuddy(w);
        layout->addWidget(label, r, 0);
        layout->addWidget(w, r, 1, 1, 2);
    };
    row(2, tr("Archive Name:"), m_name);
    row(3, tr("Archive Type:"), m_type);
    row(4, tr("Multi-Disk Spanning:"), m_spanning);
    // The file list takes the spare height and the fields take the spare width.
    layout->setRowStretch(0, 1);
    layout->setColumnStretch(1, 1);
    for (QWidget* w : std::initializer_list<QWidget*>{m_list, m_newFolder, m_name, m_type, m_spanning}) Tip(sheet, w);
    connect(m_name, &QLineEdit::textChanged, this, &CWYCompWizPage_New::OnNameChanged);
    connect(m_type, &QComboBox::currentIndexChanged, this, &CWYCompWizPage_New::OnTypeChanged);
    connect(m_newFolder, &QPushButton::clicked, this, &CWYCompWizPage_New::OnNewFolder);
}

void CWYCompWizPage_New::initializePage() {
    const CVOParameters& p = m_sheet->GetParams();
    m_list->SetShowHidden(VO_ShowHidden() != 0);
    m_list->SetFolder(WYQ(p.GetStringParameter("NewArchiveLocation")));
    // Stored values are clamped, so a damaged profile cannot select a missing entry.
    int type = static_cast<int>(std::min<unsigned long>(p.GetDWordParameter("TypeOfArchive"), kTypeCount - 1));
    const int spanning = static_cast<int>(std::min<unsigned long>(p.GetDWordParameter("Spanning"), 2));
    m_spanning->setCurrentIndex(spanning);
    // setCurrentIndex emits nothing when the index is unchanged. Passing through -1, with
    // OnTypeChanged silenced, makes the next call always fire and bring the spanning entries and
    // the name's extension in line.
    m_adjusting = true;
    m_type->setCurrentIndex(-1);
    m_adjusting = false;
    m_type->setCurrentIndex(type);
    // Refreshes the complete state and lets a name left in the box from before pick its own type.
    OnNameChanged();
}

bool CWYCompWizPage_New::isComplete() const {
    // The name without its extension must hold something.
    const QString name = m_name->text().trimmed();
    const int slash = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // The part before the last dot after the last separator must be non-empty: "" and ".zip" are
    // incomplete, "a" is complete.
    return (dot > slash ? dot : name.size()) > 0;
}

void CWYCompWizPage_New::OnNameChanged() {
    // Set while OnTypeChanged rewrites the name, so that rewrite does not feed back into a type
    // change.
    if (m_adjusting) return;
    const int type = TypeOfName(m_name->text());
    // Typing a known extension selects its type. The resulting OnTypeChanged finds the extension
    // already in place, so it leaves the text as it is.
    if (type >= 0 && type != m_type->currentIndex()) m_type->setCurrentIndex(type);
    emit completeChanged();
    m_sheet->UpdateButtons();
}

void CWYCompWizPage_New::OnTypeChanged(int type) {
    // Index -1, as set by initializePage, is ignored.
    if (m_adjusting || type < 0) return;
    const bool spans = type == kZip || type == kArj;
    // Only zip and arj can span. For other types one extra entry is appended, selected and shown
    // in a disabled combo; m_noSpanEntry ensures it is added only once and removed on the way
    // back.
    if (!spans && !m_noSpanEntry) {
        m_spanning->addItem(WYQ(WY_LoadString(1570)));
        m_spanning->setCurrentIndex(m_spanning->count() - 1);
        m_noSpanEntry = true;
    } else if (spans && m_noSpanEntry) {
        m_spanning->removeItem(m_spanning->count() - 1);
        m_noSpanEntry = false;
        // When a spanning type returns, the stored choice is restored, because Store leaves
        // "Spanning" alone while the extra entry is present.
        m_spanning->setCurrentIndex(
            static_cast<int>(std::min<unsigned long>(m_sheet->GetParams().GetDWordParameter("Spanning"), 2)));
    }
    m_spanning->setEnabled(spans);
    const QString name = m_name->text();
    // A name that is a folder under the shown folder is left unchanged, since validatePage treats
    // it as a folder to open.
    if (!name.isEmpty() && !QFileInfo(QDir(m_list->Folder()).filePath(name)).isDir()) {
        const QString fixed = NameForType(name, type);
        if (fixed != name) {
            m_adjusting = true;
            m_name->setText(fixed);
            m_adjusting = false;
            emit completeChanged();
        }
    }
}

void CWYCompWizPage_New::OnNewFolder() {
    QDir dir(m_list->Folder());
    QString name = tr("New Folder");
    // Tries "New Folder", then "New Folder (2)" up to "(999)". If all are taken, mkdir fails on
    // the last name and the warning is shown.
    for (int i = 2; dir.exists(name) && i < 1000; ++i) name = tr("New Folder (%1)").arg(i);
    if (m_list->Folder().isEmpty() || !dir.mkdir(name)) {
        Warn(m_sheet, WY_LoadString(1003));
        return;
    }
    // The new folder is opened at once, so the archive is placed inside it.
    m_list->SetFolder(dir.filePath(name));
}

void CWYCompWizPage_New::Store() {
    CVOParameters& p = m_sheet->GetParams();
    // Index -1 is stored as 0, the zip type.
    p.SetParameter("TypeOfArchive", std::max(0, m_type->currentIndex()));
    // Skipped while the extra entry is selected, so the user's spanning choice survives picking a
    // type that cannot span.
    if (!m_noSpanEntry) p.SetParameter("Spanning", std::max(0, m_spanning->currentIndex()));
}

void CWYCompWizPage_New::cleanupPage() { Store(); }

bool CWYCompWizPage_New::validatePage() {
    QString name = m_name->text().trimmed();
    const QString folder = m_list->Folder();
    // Absolute names are kept; relative ones are taken under the folder shown in the list.
    auto joined = [&](const QString& n) { return QDir::isAbsolutePath(n) ? n : QDir(folder).filePath(n); };
    // (1) A folder: show it.
    if (!name.isEmpty() && QFileInfo(joined(name)).isDir()) {
        // Navigation, not an archive name: the name box is cleared and the page stays.
        m_list->SetFolder(QDir::cleanPath(joined(name)));
        m_name->clear();
        return false;
    }
    // (2) A folder part that does not exist: open the deepest one that does
    // and keep the rest as the name.
    const QString path = QDir::cleanPath(joined(name));
    // For example, with /home/u shown and the name "new/sub/a.zip", the parent /home/u/new/sub is
    // missing, so the walk goes up to /home/u.
    QFileInfo info(path);
    const QString parent = info.absolutePath();
    if (!QFileInfo(parent).isDir()) {
        QString existing = parent;
        // Each step goes one level up; reaching the root unchanged means no ancestor exists, and
        // nothing is changed.
        while (!existing.isEmpty() && !QFileInfo(existing).isDir()) {
            const QString up = QFileInfo(existing).absolutePath();
            if (up == existing) {
                existing.clear();
                break;
            }
            existing = up;
        }
        if (!existing.isEmpty()) {
            m_list->SetFolder(existing);
            // The missing folders stay in the name relative to the folder now shown, and the page
            // does not advance.
            m_name->setText(QDir(existing).relativeFilePath(path));
        }
        // Every case in this branch keeps the user on the page.
        return false;
    }
    // (3) A plain name goes into the folder shown.
    if (!QDir::isAbsolutePath(name) && folder.isEmpty()) {
        // Reached only when no folder is shown and the name is relative.
        Warn(m_sheet, WY_LoadString(1598));
        return false;
    }
    // (4) The name carries the type's extension.
    const int type = std::max(0, m_type->currentIndex());
    // For example, "/home/u/backup" with type 0 becomes "/home/u/backup.zip".
    const QString target = NameForType(path, type);
    const std::string file = WYS(target);
    // (5) Replacing asks first.
    bool replace = false;
    // The old file is not removed here; a Yes only passes replace on to CreateArchive, and OnStart
    // decides the file's fate.
    if (WY_FileExists(file)) {
        if (WY_UI().MessageBox(m_sheet, WY_FormatString(1207, {file}), kCaption, WY_MB_YESNO | WY_MB_ICONQUESTION) !=
            WY_IDYES)
            return false;
        replace = true;
    }
    // (6) Can the archive be written there?
    if (!CanCreateFile(file)) {
        // An existing file is checked for write permission; a new one by briefly creating and
        // deleting it.
        Warn(m_sheet, WY_LoadString(441));
        return false;
    }
    // (7) The archive object.
    if (!m_sheet->CreateArchive(file, replace)) {
        // CreateArchive has already released any archive made on an earlier visit to this page, so
        // a failure leaves the sheet with none.
        Warn(m_sheet, WY_LoadString(441));
        return false;
    }
    // Saved only after the archive exists, so Back keeps the current type and spanning.
    Store();
    QString location = QFileInfo(target).absolutePath();
    // The folder is stored with a trailing slash and opens the list on the next run.
    if (!location.endsWith(QLatin1Char('/'))) location += QLatin1Char('/');
    m_sheet->GetParams().SetParameter("NewArchiveLocation", WYS(location));
    return true;
}

// ---------------------------------------------------------------- Items

CWYCompWizPage_Items::CWYCompWizPage_Items(CWYCompWizSheet* sheet) : m_sheet(sheet) {
    setObjectName(QStringLiteral("dlg15003"));
    setTitle(WYQ(WY_LoadString(1536)));
    setSubTitle(WYQ(WY_LoadString(1535)));
    auto* layout = new QVBoxLayout(this);
    m_list = Named(new CWYCheckFileList(this), 11433);
    // A ticked folder is compressed with everything in it.
    m_list->SetFoldersTickable(true);
    m_list->setMinimumSize(440, 260);
    layout->addWidget(m_list, 1);
    auto* row = new QHBoxLayout;
    auto* tickAll = Named(new QPushButton(tr("Tick All"), this), 11405);
    auto* untickAll = Named(new QPushButton(tr("Untick All"), this), 11407);
    auto* tickSel = Named(new QPushButton(tr("Tick Selected"), this), 11408);
    auto* untickSel = Named(new QPushButton(tr("Untick Selected"), this), 11406);
    auto* wildcard = Named(new QPushButton(tr("Wildcard"), this), 11419);
    for (QPushButton* b : {tickAll, untickAll, tickSel, untickSel, wildcard}) {
        Tip(sheet, b);
        row->addWidget(b);
    }
    layout->addLayout(row);
    m_count = Named(Text(QString(), this), 11428);
    layout->addWidget(m_count);
    // The four buttons share TickAll, differing only in the tick state and whether only selected
    // items are affected.
    connect(tickAll, &QPushButton::clicked, this, [this] { TickAll(true, false); });
    connect(untickAll, &QPushButton::clicked, this, [this] { TickAll(false, false); });
    connect(tickSel, &QPushButton::clicked, this, [this] { TickAll(true, true); });
    connect(untickSel, &QPushButton::clicked, this, [this] { TickAll(false, true); });
    connect(wildcard, &QPushButton::clicked, this, &CWYCompWizPage_Items::OnWildcard);
    // Each change of ticks recounts and stores at once.
    connect(m_list, &CWYCheckFileList::TickedChanged, this, &CWYCompWizPage_Items::UpdateCount);
}

void CWYCompWizPage_Items::initializePage() {
    m_list->SetShowHidden(VO_ShowHidden() != 0);
    // The folder of the last run, else the home folder (never the folder
    // the program happened to be started in).
    QString folder = WYQ(m_sheet->GetParams().GetStringParameter("CompFolder"));
    // An empty stored folder falls back to the home folder.
    m_list->SetFolder(folder.isEmpty() ? QDir::homePath() : folder);
    UpdateCount();
}

std::vector<std::string> CWYCompWizPage_Items::Chosen() const {
    std::vector<std::string> out;
    // Ticked paths come first, then the wildcard patterns, both in the order they were given.
    for (const QString& p : m_list->Ticked()) out.push_back(WYS(p));
    for (const QString& p : m_extra) out.push_back(WYS(p));
    return out;
}

void CWYCompWizPage_Items::UpdateCount() {
    const std::size_t n = Chosen().size();
    // Stored at every change, not only on Next, because the sheet's CanFinish reads
    // "ItemsToCompress" from the parameters.
    m_count->setText(WYQ(WY_FormatString(1589, {std::to_string(n)})));
    Store();
    emit completeChanged();
    m_sheet->UpdateButtons();
}

void CWYCompWizPage_Items::TickAll(bool on, bool selectedOnly) {
    QListWidget* list = m_list->List();
    // Only the items shown in the current folder are touched; ticks made in other folders stay in
    // the ticked list.
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem* item = list->item(i);
        // Items without a check box are skipped.
        if (!(item->flags() & Qt::ItemIsUserCheckable)) continue;
        if (selectedOnly && !item->isSelected()) continue;
        item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
}

void CWYCompWizPage_Items::OnWildcard() {
    CVOAddWildcardDlg dlg(m_sheet);
    // The dialog starts with the shown folder plus "*.*".
    dlg.SetText(WYS(QDir(m_list->Folder()).filePath(QStringLiteral("*.*"))));
    // A cancelled dialog or empty text adds nothing.
    if (dlg.exec() != QDialog::Accepted || dlg.Text().empty()) return;
    // Patterns are kept apart from the list's ticks, so unticking files never removes them.
    m_extra.push_back(WYQ(dlg.Text()));
    UpdateCount();
}

bool CWYCompWizPage_Items::isComplete() const { return !m_list->Ticked().isEmpty() || !m_extra.isEmpty(); }

void CWYCompWizPage_Items::Store() {
    m_sheet->GetParams().SetParameter("ItemsToCompress", Chosen());
    // The shown folder is stored so that the next run opens it.
    m_sheet->GetParams().SetParameter("CompFolder", WYS(m_list->Folder()));
}

bool CWYCompWizPage_Items::validatePage() {
    Store();
    return true;
}

void CWYCompWizPage_Items::cleanupPage() { Store(); }

// ---------------------------------------------------------------- Options

CWYCompWizPage_Options::CWYCompWizPage_Options(CWYCompWizSheet* sheet) : m_sheet(sheet) {
    setObjectName(QStringLiteral("dlg15004"));
    setTitle(WYQ(WY_LoadString(1538)));
    setSubTitle(WYQ(WY_LoadString(1537)));
    auto* layout = new QGridLayout(this);
    m_folderInfo = Named(new QComboBox(this), 11421);
    m_folderInfo->addItems({tr("Store file names only, do not store folder names"), tr("Store complete folder names"),
                            tr("Store partial folder names starting at Virtual Root ->")});
    m_baseDir = Named(new QLineEdit(this), 11061);
    m_browse = Named(new QPushButton(tr("..."), this), 11022);
    m_action = Named(new QComboBox(this), 11108);
    m_level = Named(new QComboBox(this), 11110);
    m_level->addItems({tr("Maximum compression (slowest)"), tr("Normal compression"), tr("Minimum compression (fast)"),
                       tr("No compression")});
    m_recurse = Named(new QCheckBox(tr("Apply wildcards to subfolders"), this), 11035);
    m_subDirs = Named(new QCheckBox(tr("Compress subfolders"), this), 11037);
    m_password = Named(new QCheckBox(tr("Protect files with a password"), this), 11036);
    m_encryption = Named(new QComboBox(this), 11950);
    m_encryption->addItems({tr("Traditional zip encryption (weak)"), tr("AES-256")});
    m_sfx = Named(new QPushButton(tr("Self-Extractor Properties"), this), 11318);
    m_multiPart = Named(new QCheckBox(tr("Create a multi-part (split) archive"), this), 11452);
    m_partSize = Named(new QLineEdit(this), 11408);
    // The validator keeps the text numeric, but an empty box is still possible; toUInt then gives
    // 0, which validatePage rejects.
    m_partSize->setValidator(new QIntValidator(0, 2000000000, m_partSize));
    int r = 0;
    // A row with an extra widget gives the field one column and puts the extra in column 2.
    auto row = [&](const QString& text, QWidget* w, QWidget* extra = nullptr) {
        auto* label = new QLabel(text, this);
        label->setBuddy(w);
        layout->addWidget(label, r, 0);
        layout->addWidget(w, r, 1, 1, extra ? 1 : 2);
        if (extra) layout->addWidget(extra, r, 2);
        ++r;
    };
    row(tr("Folder Information:"), m_folderInfo);
    row(tr("Virtual Root:"), m_baseDir, m_browse);
    row(tr("Action:"), m_action);
    row(tr("Compression Level:"), m_level);
    // The check boxes span all three columns, each on its own row.
    for (QWidget* w : std::initializer_list<QWidget*>{m_recurse, m_subDirs, m_password, m_multiPart})
        layout->addWidget(w, r++, 0, 1, 3);
    row(tr("Encryption:"), m_encryption);
    row(tr("Maximum part size (Kb):"), m_partSize);
    layout->addWidget(m_sfx, r++, 0, 1, 3);
    auto* note = Named(Text(WYQ(WY_LoadString(1590) + WY_LoadString(1591)), this), 11428);
    layout->addWidget(note, r++, 0, 1, 3);
    layout->setRowStretch(r, 1);
    layout->setColumnStretch(1, 1);
    // Every control named by Named gets its tooltip, including the note label.
    for (QWidget* w : findChildren<QWidget*>())
        if (w->objectName().startsWith(QLatin1String("ctl"))) Tip(sheet, w);
    // Stays disabled until initializePage confirms a new self-extracting archive.
    m_sfx->setEnabled(false);
    connect(m_sfx, &QPushButton::clicked, this, &CWYCompWizPage_Options::OnSfxProperties);
    connect(m_folderInfo, &QComboBox::currentIndexChanged, this, &CWYCompWizPage_Options::OnFolderInfo);
    connect(m_password, &QCheckBox::toggled, this, &CWYCompWizPage_Options::OnPassword);
    connect(m_encryption, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Written as it changes, because Store does not save the encryption choice.
        if (!m_filling) m_sheet->GetParams().SetParameter("Encryption", static_cast<unsigned long>(std::max(index, 0)));
    });
    connect(m_multiPart, &QCheckBox::toggled, this, &CWYCompWizPage_Options::OnMultiPart);
    connect(m_browse, &QPushButton::clicked, this, &CWYCompWizPage_Options::OnBrowse);
}

void CWYCompWizPage_Options::initializePage() {
    // While set, the password and multi-part handlers ignore the programmatic changes below;
    // otherwise checking the password box would open the password dialog.
    m_filling = true;
    CVOParameters& p = m_sheet->GetParams();
    const bool isNew = m_sheet->IsNew();
    // Move is never the first offer: a slip would delete the sources.
    unsigned long action = p.GetDWordParameter("Action");
    // Move and any value above 3 fall back to Add; for a new archive only the first two entries
    // exist, so anything above 1 also falls back.
    if (action == WY_ACTION_MOVE || action > 3 || (isNew && action > 1)) action = WY_ACTION_ADD;
    m_action->clear();
    m_action->addItem(WYQ(WY_LoadString(1619)));
    m_action->addItem(WYQ(WY_LoadString(1620)));
    // An existing archive gets two more entries, so stored values 2 and 3 are only selectable
    // here.
    if (!isNew) {
        m_action->addItem(WYQ(WY_LoadString(1622)));
        m_action->addItem(WYQ(WY_LoadString(1621)));
    }
    // The index is the stored action, which the clamp above keeps within the entries just added.
    m_action->setCurrentIndex(static_cast<int>(action));
    m_level->setCurrentIndex(static_cast<int>(std::min<unsigned long>(p.GetDWordParameter("CompLevel"), 3)));
    m_recurse->setChecked(p.GetDWordParameter("Recurse") != 0);
    m_subDirs->setChecked(p.GetDWordParameter("IncSubDirs") != 0);
    const bool encrypt = m_sheet->CanEncrypt();
    m_password->setEnabled(encrypt);
    // Ticked only when the archive can encrypt and a password is already stored.
    m_password->setChecked(encrypt && !p.GetStringParameter("Password").empty());
    m_encryption->setCurrentIndex(p.GetDWordParameter("Encryption") == WY_ENCRYPT_AES256 ? 1 : 0);
    m_encryption->setEnabled(m_password->isChecked());
    // When the archive cannot store paths, the parameter is reset as well as the combo disabled,
    // so a stale value is not applied later.
    if (!m_sheet->CanSavePath()) p.SetParameter("FolderInfo", 0);
    m_folderInfo->setEnabled(m_sheet->CanSavePath());
    m_folderInfo->setCurrentIndex(static_cast<int>(std::min<unsigned long>(p.GetDWordParameter("FolderInfo"), 2)));
    // Multi-part is reset the same way when the archive cannot make parts.
    if (!m_sheet->CanMultiPart()) p.SetParameter("MultiPart", 0);
    m_multiPart->setChecked(p.GetDWordParameter("MultiPart") != 0);
    m_partSize->setText(QString::number(p.GetDWordParameter("PartSize")));
    m_partSize->setEnabled(m_multiPart->isChecked());
    // Enabled only for a new archive whose name ends in ".exe".
    m_sfx->setEnabled(isNew && m_sheet->IsSFX());
    m_filling = false;
    // Called after m_filling is cleared to set the virtual root controls from the final index.
    OnFolderInfo();
}

void CWYCompWizPage_Options::OnSfxProperties() {
    // Works on the sheet's archive object; CreateArchive copies these self-extractor variables
    // over when the archive is made again.
    CWYSFXWizSheet properties(m_sheet);
    properties.SetArchive(m_sheet->GetArchive());
    properties.exec();
}

void CWYCompWizPage_Options::OnFolderInfo() {
    // The virtual root is only editable for choice 2 and only when the archive can store relative
    // paths.
    const bool relative = m_folderInfo->currentIndex() == 2 && m_sheet->CanSaveRelPath();
    m_baseDir->setEnabled(relative);
    m_browse->setEnabled(relative);
    // Otherwise the box is emptied, and Store then saves an empty "BaseDir".
    m_baseDir->setText(relative ? WYQ(m_sheet->GetParams().GetStringParameter("BaseDir")) : QString());
}

void CWYCompWizPage_Options::OnPassword(bool on) {
    if (m_filling) return;
    m_encryption->setEnabled(on);
    // Unticking discards the stored password at once.
    if (!on) {
        m_sheet->GetParams().SetParameter("Password", "");
        return;
    }
    CVOSetPassword dlg(m_sheet);
    // Ticking always asks for a password.
    if (dlg.exec() == QDialog::Accepted) {
        m_sheet->GetParams().SetParameter("Password", dlg.Password());
    } else {
        // A cancelled dialog unticks the box again, with m_filling stopping this handler from
        // running for that change.
        m_filling = true;
        m_password->setChecked(false);
        m_encryption->setEnabled(false);
        m_filling = false;
    }
}

void CWYCompWizPage_Options::OnMultiPart(bool on) {
    if (m_filling) return;
    // The warning and the revert happen only when the archive cannot make parts; the size box
    // follows the final state.
    if (on && !m_sheet->CanMultiPart()) {
        Warn(m_sheet, WY_LoadString(20002));
        m_filling = true;
        m_multiPart->setChecked(false);
        m_filling = false;
        on = false;
    }
    m_partSize->setEnabled(on);
}

void CWYCompWizPage_Options::OnBrowse() {
    CVOFolderDlg dlg;
    dlg.SetParent(m_sheet);
    dlg.SetTitle(WY_LoadString(1573));
    dlg.SetDefFolder(WYS(m_baseDir->text()));
    if (dlg.Open()) m_baseDir->setText(WYQ(dlg.GetSelFolder()));
}

void CWYCompWizPage_Options::Store() {
    CVOParameters& p = m_sheet->GetParams();
    const int info = std::max(0, m_folderInfo->currentIndex());
    // The virtual root is stored only for choice 2 and is cleared otherwise.
    p.SetParameter("BaseDir", info == 2 ? WYS(m_baseDir->text()) : std::string());
    p.SetParameter("IncSubDirs", m_subDirs->isChecked() ? 1 : 0);
    p.SetParameter("CompLevel", std::max(0, m_level->currentIndex()));
    p.SetParameter("Recurse", m_recurse->isChecked() ? 1 : 0);
    p.SetParameter("FolderInfo", info);
    p.SetParameter("Action", std::max(0, m_action->currentIndex()));
    p.SetParameter("MultiPart", m_multiPart->isChecked() ? 1 : 0);
    // Text that is not a number is stored as 0.
    p.SetParameter("PartSize", static_cast<unsigned long>(m_partSize->text().toUInt()));
}

bool CWYCompWizPage_Options::validatePage() {
    // Only checked when multi-part is on: "39" or an empty box (0) is below 40 and keeps the user
    // on the page.
    if (m_multiPart->isChecked() && m_partSize->text().toUInt() < kMinPartSize) {
        Warn(m_sheet, WY_LoadString(1626));
        return false;
    }
    Store();
    return true;
}

void CWYCompWizPage_Options::cleanupPage() { Store(); }

// ---------------------------------------------------------------- Finish

CWYCompWizPage_Finish::CWYCompWizPage_Finish(CWYCompWizSheet*)
    : CVOWizardProgressPage(tr("Compressing files"), {11105, 11015, 11109}, CWYCompWizSheet::kRange) {
    setObjectName(QStringLiteral("dlg15005"));
}

// ---------------------------------------------------------------- Feedback

void CWYCompWizSheet::COnFeedback::OnCopying() {
    // Each callback checks the back-pointer and the Finish page, so feedback is dropped when
    // either is missing.
    if (sheet && sheet->m_finish) sheet->m_finish->SetStatusOnly(WY_LoadString(1558));
}

void CWYCompWizSheet::COnFeedback::OnCopied() {
    if (sheet && sheet->m_finish) sheet->m_finish->SetStatusOnly(WY_LoadString(1593));
}

void CWYCompWizSheet::COnFeedback::OnWipe_End() {
    if (sheet && sheet->m_finish) sheet->m_finish->SetStatusOnly(WY_LoadString(1593));
}

void CWYCompWizSheet::COnFeedback::OnWipe_Begin() {
    if (sheet && sheet->m_finish) sheet->m_finish->SetStatusOnly(WY_LoadString(1560));
}

void CWYCompWizSheet::COnFeedback::OnSearch_File(CWYPath path) {
    if (sheet && sheet->m_finish) sheet->m_finish->SetStatus(WY_LoadString(1561), path);
}

void CWYCompWizSheet::COnFeedback::Progress(float fraction, CWYPath current) {
    if (!sheet || !sheet->m_finish) return;
    sheet->m_finish->SetStatus(WY_LoadString(1562), current);
    // Out-of-range fractions are clamped: 1.3 shows a full bar and -0.1 an empty one.
    const float f = std::clamp(fraction, 0.0f, 1.0f);
    sheet->m_finish->SetPosition(static_cast<int>(f * kRange));
}

void CWYCompWizSheet::COnFeedback::OnAbort() {
    if (sheet && sheet->m_finish) sheet->m_finish->SetStatusOnly(WY_LoadString(1559));
}

// ---------------------------------------------------------------- Sheet

CWYCompWizSheet::CWYCompWizSheet(QWidget* parent) : CVOPropertySheet(WYQ(WY_LoadString(1502)), parent) {
    setObjectName(QStringLiteral("compWizard"));
    setWindowTitle(tr("Corvane Compression Wizard"));
    // Lets the feedback callbacks reach this sheet's Finish page.
    m_feedback.sheet = this;
    m_params.SetupParameter("No1stPage", 0, 1);
    m_params.SetupParameter("ItemsToCompress", 0);
    m_params.SetupParameter("IncSubDirs", 1, 1);
    m_params.SetupParameter("CompLevel", 1, 1);
    m_params.SetupParameter("Recurse", 1, 1);
    m_params.SetupParameter("FolderInfo", 0, 1);
    m_params.SetupParameter("Action", 0, 1);
    m_params.SetupParameter("Password", "", 0);
    // The Settings dialog chooses how a password encrypts by default.
    const bool aes = WY_GetProfileInt("ST", "ZipEncryption", WY_ENCRYPT_TRADITIONAL) == WY_ENCRYPT_AES256;
    m_params.SetupParameter("Encryption", static_cast<unsigned long>(aes ? WY_ENCRYPT_AES256 : WY_ENCRYPT_TRADITIONAL), 0);
    m_params.SetupParameter("BaseDir", "", 1);
    m_params.SetupParameter("TypeOfArchive", 0, 1);
    m_params.SetupParameter("CompFolder", "", 1);
    m_params.SetupParameter("Wizard", 1, 0);
    m_params.SetupParameter("NewArchive", 1, 0);
    m_params.SetupParameter("NewArchiveLocation", "", 1);
    m_params.SetupParameter("Spanning", 0, 1);
    m_params.SetupParameter("MultiPart", 0, 0);
    m_params.SetupParameter("PartSize", 1024, 1);
    m_params.SetupParameter("SkipArchivePage", 0, 1);
    // Finish may appear on any page; UpdateButtons decides through setFinalPage when it may be
    // used.
    setOption(QWizard::HaveFinishButtonOnEarlyPages, true);
    setOption(QWizard::NoBackButtonOnStartPage, false);
    connect(this, &QWizard::currentIdChanged, this, [this] { UpdateButtons(); });
}

CWYCompWizSheet::~CWYCompWizSheet() {
    // A new archive of a good run belongs to the caller, who may already
    // have deleted it; its run is over and it no longer reports here.
    if (m_keepCreated) (void)m_created.release();
    // Never leave a worker behind that still reports to this sheet.
    for (CWYArchive* a : {m_given, m_created.get()}) {
        // The given archive is never deleted here; it is only waited for.
        if (!a) continue;
        // Aborts only while a run is active, then waits in every case so no worker outlives the
        // sheet.
        if (m_running) a->Abort();
        a->Wait();
        // The feedback is removed only if ours is still the last one installed.
        if (a->GetFeedback() == &m_feedback) a->DelLastFeedback();
    }
    // Parameters are saved on every close, whatever the outcome.
    m_params.RegSaveParameters();
}

void CWYCompWizSheet::SetArchive(CWYArchive* archive) {
    m_given = archive;
    if (archive) m_params.SetParameter("NewArchive", 0);
}

CWYArchive* CWYCompWizSheet::GetArchive() const { return IsNew() ? m_created.get() : m_given; }

void CWYCompWizSheet::Abort() {
    if (m_current) m_current->Abort();
}

bool CWYCompWizSheet::Can(std::uint32_t bit) const {
    CWYArchive* a = GetArchive();
    return a && a->IsSupported(bit) != 0;
}

bool CWYCompWizSheet::IsSFX() const {
    CWYArchive* a = GetArchive();
    if (!a) return false;
    CWYPath name = a->GetFileName();
    name.CutPath();
    if (name.find('.') == std::string::npos) return false;
    name.GetExt();
    return QString::fromStdString(name).compare(QLatin1String("exe"), Qt::CaseInsensitive) == 0;
}

bool CWYCompWizSheet::IsFloppy() const {
    CWYArchive* a = GetArchive();
    return a && a->IsOnFloppy() != 0;
}

void CWYCompWizSheet::ReleaseCreated() {
    if (!m_created) return;
    m_created->Wait();
    m_created.reset();
    m_replaceExisting = false;
}

bool CWYCompWizSheet::CreateArchive(const std::string& path, bool replaceExisting) {
    // Self-extractor properties chosen for the archive made before carry
    // over to its replacement.
    std::vector<std::pair<unsigned, WYA_VAR>> sfx;
    // Only when an archive was made earlier, for example when the user goes Back and names another
    // one.
    if (m_created)
        for (unsigned id = WYV_SFX_FOLDER; id <= WYV_SFX_STYLE; ++id) {
            WYA_VAR v;
            // These four variables are copied as text and the rest of the range as numbers.
            v.kind = id == WYV_SFX_FOLDER || id == WYV_SFX_MESSAGE || id == WYV_SFX_COMMAND || id == WYV_SFX_PARAMS;
            if (v.kind) m_created->GetVariable(id, v.text);
            else m_created->GetVariable(id, v.number);
            sfx.emplace_back(id, v);
        }
    ReleaseCreated();
    // Any earlier archive is already released, so without a manager the sheet has no created
    // archive.
    if (!m_manager) return false;
    m_created.reset(m_manager->Create(CWYPath(path)));
    if (!m_created) return false;
    for (const auto& [id, v] : sfx) {
        if (v.kind) m_created->SetVariable(id, v.text);
        else m_created->SetVariable(id, v.number);
    }
    // Kept so OnStart knows the user agreed to replace an existing file.
    m_replaceExisting = replaceExisting;
    return true;
}

bool CWYCompWizSheet::CanFinish() const {
    std::vector<std::string> items;
    m_params.GetStringArrayParameter("ItemsToCompress", items);
    // No items means no Finish, whichever page is shown.
    if (items.empty()) return false;
    // On the New page no archive is needed yet, because done validates that page first and the
    // page creates it.
    return currentId() == kNew || GetArchive() != nullptr;
}

void CWYCompWizSheet::UpdateButtons() {
    QWizardPage* p = currentPage();
    if (!p || currentId() == kFinish) return;
    // Refreshes the Finish button's availability on every page except Finish, where OnStart
    // controls the buttons.
    p->setFinalPage(CanFinish());
    emit p->completeChanged();
}

void CWYCompWizSheet::BuildPages() {
    if (m_built) return;
    // Guards against building twice, because the pages are kept once created.
    m_built = true;
    const bool wizard = m_params.GetDWordParameter("Wizard") != 0;
    const bool isNew = IsNew();
    std::vector<std::string> items;
    m_params.GetStringArrayParameter("ItemsToCompress", items);

    std::vector<int> ids;
    auto add = [this, &ids](int id, QWizardPage* page) {
        setPage(id, page);
        ids.push_back(id);
    };
    add(kIntro, m_intro = new CWYCompWizPage_Intro(this));
    if (wizard) add(kArchive, m_archive = new CWYCompWizPage_Archive(this));
    // The New page exists when the wizard runs fully or when the archive is new.
    if (wizard || isNew) add(kNew, m_new = new CWYCompWizPage_New(this));
    // The Items page is left out when the caller preset the items.
    if (items.empty()) add(kItems, m_items = new CWYCompWizPage_Items(this));
    add(kOptions, m_options = new CWYCompWizPage_Options(this));
    add(kFinish, m_finish = new CWYCompWizPage_Finish(this));

    // An index into ids. With SkipArchivePage set, it is 2 (the New page) for a new archive,
    // otherwise 3, which is Items or, with preset items, Options.
    std::size_t start = 0;
    if (m_params.GetDWordParameter("SkipArchivePage") && wizard)
        start = isNew ? 2 : 3;
    else if (m_params.GetDWordParameter("No1stPage"))
        start = 1;
    // Clamped so a short page list cannot index past its end.
    start = std::min(start, ids.size() - 1);
    setStartId(kIntro);
    restart();
    // Walk to the start page through the usual order, so that Back from it
    // leads where it would after stepping there by hand.  Nothing is
    // validated: these pages were not shown.
    m_bypassValidation = true;
    // At most four Next steps. Because nextId skips New for an existing archive, ids[3] is reached
    // from Archive in one step.
    for (int guard = 0; guard < 4 && currentId() != ids[start] && nextId() != -1; ++guard) next();
    m_bypassValidation = false;
}

// Ids are assumed to run in page order, so the page after the current one is the first existing id
// above it.
int CWYCompWizSheet::nextId() const {
    const int current = currentId();
    // Options has no Next; the Finish page is reached only by OnStart's setCurrentId.
    if (current < 0 || current >= kOptions) return -1;
    // From Archive with an existing archive, the search starts at Items.
    int from = current + 1;
    // The open archive is filled: no new one to name.
    if (current == kArchive && !IsNew()) from = kItems;
    for (int id = from; id < kFinish; ++id)
        if (page(id)) return id;
    return -1;
}

bool CWYCompWizSheet::validateCurrentPage() {
    // Set only while BuildPages or OnStart moves between pages in code.
    if (m_bypassValidation) return true;
    return CVOPropertySheet::validateCurrentPage();
}

int CWYCompWizSheet::DoModal() {
    BuildPages();
    int result = exec();
    // Only 1 counts as success; every other result is reported as 2.
    return result == 1 ? 1 : 2;
}

void CWYCompWizSheet::done(int result) {
    // Ignored while a run is going or queued, so no button can close the dialog mid-run.
    if (m_running || m_startPending) return;
    // After a result is shown, the Close button ends the dialog with that run's result.
    if (m_runResult != 0) {
        QDialog::done(m_runResult);
        return;
    }
    // Cancel, or any close once the run has started, closes directly.
    if (m_started || result != QDialog::Accepted) {
        QDialog::done(result);
        return;
    }
    // Finish: the current page's checks first (the New page makes the
    // archive here), then the run starts from the event loop.
    if (!validateCurrentPage()) return;
    // Checked again because validating the New page may have changed the archive.
    if (!CanFinish()) return;
    m_startPending = true;
    // Queued so this call returns and the dialog stays open; OnStart then runs from the event
    // loop.
    QMetaObject::invokeMethod(this, [this] { OnStart(); }, Qt::QueuedConnection);
}

void CWYCompWizSheet::reject() {
    // During a run, Cancel only requests an abort; OnStart closes the dialog or shows the result
    // when it ends.
    if (m_running || m_startPending) {
        m_userAbort = true;
        if (m_finish) {
            m_finish->SetStatus(WY_LoadString(1559), std::string());
            m_finish->Refresh();
        }
        if (m_current) m_current->Abort();
        return;
    }
    // Once a result is shown, closing ends with that result, not with Rejected.
    QDialog::done(m_runResult != 0 ? m_runResult : int(QDialog::Rejected));
}

void CWYCompWizSheet::ShowResult(bool ok, const std::string& path, bool isNew, std::size_t items) {
    const QFileInfo info(WYQ(path));
    const QString folder = info.absolutePath();
    QString heading, text;
    if (ok) {
        heading = isNew ? tr("The archive was created") : tr("The files were added");
        // The item count is the number of entries passed to the archive, so a folder or a wildcard
        // counts as one.
        const QString count = tr("%n item(s)", nullptr, static_cast<int>(items));
        text = isNew ? tr("Created %1 (%2, %3) in the folder %4.")
                           .arg(info.fileName(), count, QLocale().formattedDataSize(info.size()), folder)
                     : tr("Added %1 to %2 in the folder %3.").arg(count, info.fileName(), folder);
    } else {
        heading = tr("Compression did not finish");
        text = isNew ? tr("The archive %1 was not created.").arg(WYQ(path))
                     : tr("The archive %1 was left as it was before.").arg(WYQ(path));
    }
    // Only a Close button remains; it ends through done with m_runResult.
    setButtonLayout({QWizard::Stretch, QWizard::FinishButton});
    setButtonText(QWizard::FinishButton, tr("Close"));
    // Open Folder is offered only when the folder still exists.
    m_finish->ShowResult(heading, text, QFileInfo::exists(folder) ? tr("Open Folder") : QString(),
                         [this, folder] { CVOWizardProgressPage::OpenFolder(this, folder); });
    button(QWizard::FinishButton)->setEnabled(true);
}

void CWYCompWizSheet::ApplyVariables(CWYArchive* archive, const CVOParameters& params, bool isNew, bool onFloppy) {
    const std::uint32_t caps = archive->GetCapabilities();
    const unsigned long level = std::min<unsigned long>(params.GetDWordParameter("CompLevel"), 3);
    // The stored level runs from maximum (0) to none (3) and is inverted for the archive: "Normal"
    // (1) is passed as 2.
    archive->SetVariable(WYV_LEVEL, 3 - level);
    archive->SetVariable(WYV_INC_SUBDIRS, params.GetDWordParameter("IncSubDirs"));
    unsigned long action = params.GetDWordParameter("Action");
    // Values above Freshen fall back to Add; a new archive also takes nothing above Move.
    if (action > WY_ACTION_FRESHEN || (isNew && action > WY_ACTION_MOVE)) action = WY_ACTION_ADD;
    archive->SetVariable(WYV_ACTION, action);
    archive->SetVariable(WYV_PASSWORD, CWYPath(params.GetStringParameter("Password")));
    const bool aes = params.GetDWordParameter("Encryption") == WY_ENCRYPT_AES256;
    archive->SetVariable(WYV_ENCRYPTION, static_cast<unsigned long>(aes ? WY_ENCRYPT_AES256 : WY_ENCRYPT_TRADITIONAL));
    const unsigned long info = params.GetDWordParameter("FolderInfo");
    // Folder names are stored only when the archive supports the chosen kind; otherwise the
    // variable is left unset.
    if (info == 2 && (caps & WY_CAN_SAVERELPATH)) {
        archive->SetVariable(WYV_BASE_DIR, CWYPath(params.GetStringParameter("BaseDir")));
        archive->SetVariable(WYV_STORE_FOLDERS, 1);
    } else if (info == 1 && (caps & WY_CAN_SAVEPATH)) {
        archive->SetVariable(WYV_STORE_FOLDERS, 1);
    }
    archive->SetVariable(WYV_RECURSE, params.GetDWordParameter("Recurse"));
    CWYPath name = archive->GetFileName();
    name.CutPath();
    bool sfx = false;
    // A name without a dot is never a self-extractor.
    if (name.find('.') != std::string::npos) {
        name.GetExt();
        sfx = QString::fromStdString(name).compare(QLatin1String("exe"), Qt::CaseInsensitive) == 0;
    }
    if (isNew && sfx) archive->SetVariable(WYV_MAKE_SFX, 1);
    // Spanning is set only for a capable archive on a floppy that is not self-extracting.
    if ((caps & WY_CAN_SPAN) && onFloppy && !sfx) {
        const unsigned long choice = params.GetDWordParameter("Spanning");
        // The stored choice maps as 0 to 1, 1 to 3, and 2 or more to 0.
        archive->SetVariable(WYV_SPANNING, choice == 0 ? 1UL : choice == 1 ? 3UL : 0UL);
    }
    // Multi-part is switched off unless the archive supports it; the part size is passed in every
    // case.
    const bool multi = params.GetDWordParameter("MultiPart") != 0 && (caps & WY_CAN_MULTIPART);
    archive->SetVariable(WYV_MULTIPART, multi ? 1UL : 0UL);
    archive->SetVariable(WYV_PART_SIZE, params.GetDWordParameter("PartSize"));
}

void CWYCompWizSheet::OnStart() {
    // Cleared first so done and reject stop treating the run as queued.
    m_startPending = false;
    if (m_started) return;
    CWYArchive* archive = GetArchive();
    // Without an archive the wizard ends as failed.
    if (!archive) {
        QDialog::done(2);
        return;
    }
    m_started = true;
    m_running = true;
    const bool isNew = IsNew();
    // From here on only a disabled Finish and Cancel.
    setButtonLayout({QWizard::Stretch, QWizard::FinishButton, QWizard::CancelButton});
    // Moves to the Finish page without validating the page being left.
    m_bypassValidation = true;
    setCurrentId(kFinish);
    m_bypassValidation = false;

    const std::string path = archive->GetFileName();
    // The user agreed to replace the file on the New page; until now it was
    // kept.  It moves aside under a name of its own in the same folder and
    // comes back when the new archive is not finished, so a cancelled or
    // failed run loses nothing; it is deleted once the new one is complete.
    // When the name is a link, the file it leads to is the one replaced
    // (and the link stays), as when an archive is changed through a link.
    // The other names of a hard-linked file keep the old content, and the
    // user hears so once the new archive is in place.
    std::string aside;
    // For a link, the file it points to is the one moved aside or deleted.
    const std::string replaced = WY_FileExists(path) ? WY_RealArchivePath(path) : std::string();
    unsigned long otherNames = 0;
    if (isNew && m_replaceExisting && !replaced.empty()) {
        struct stat old {};
        // For example, a link count of 3 means two other names still hold the old content.
        if (::stat(replaced.c_str(), &old) == 0 && S_ISREG(old.st_mode) && old.st_nlink > 1)
            otherNames = static_cast<unsigned long>(old.st_nlink - 1);
        // A fresh name is reserved beside the file and the old file is renamed over it.
        int fd = WY_CreateFileBeside(replaced, aside);
        if (fd >= 0) ::close(fd);
        // If the aside fails, the reserved name is removed and the old file deleted, so the run
        // goes on with no copy to restore.
        if (fd < 0 || std::rename(replaced.c_str(), aside.c_str()) != 0) {
            if (fd >= 0) ::unlink(aside.c_str());
            aside.clear();
            WY_DeleteFile(replaced);
        }
    }
    // Taken after the move aside, so a replaced file does not count as pre-existing and a failed
    // run deletes what it wrote.
    const bool existedBefore = WY_FileExists(path);

    std::vector<std::string> items;
    m_params.GetStringArrayParameter("ItemsToCompress", items);
    for (const std::string& item : items) {
        CWYPath path(item);
        // A folder is added with its contents; the archive tells folders by
        // their trailing separator.
        if (!path.IsWildcard() && WY_IsDirectory(path)) path.AppendSlash();
        // Items go into the archive one by one, in stored order.
        archive->Add(path);
    }
    if (m_finish) m_finish->SetStatus(WY_LoadString(1593), std::string());

    CWYCompFeedback* head = archive->GetFeedback();
    // The old owner window is kept to be restored after the run.
    WYWindow previousOwner = head ? head->ownerWindow : nullptr;
    // Our feedback is pushed on top and removed afterwards only if still on top.
    archive->SetFeedback(&m_feedback, 0);
    bool onFloppy = false;
    try {
        // Not being able to tell whether the archive is on a floppy counts as not on one.
        onFloppy = IsFloppy();
    } catch (const CWYException&) {
        onFloppy = false;
    }
    ApplyVariables(archive, m_params, isNew, onFloppy);
    archive->SetOwnerWindow(this);
    // Lets reject and Abort reach the running archive.
    m_current = archive;
    bool ok = true;
    try {
        // A Cancel that arrived while the start was queued skips the commit, and the run counts as
        // failed.
        if (!m_userAbort) {
            archive->AsyncCommit();
            // Pumping events keeps the dialog responsive, so Cancel can reach reject during the
            // commit.
            archive->PumpMessages(WY_QtPump);
        }
        // Failed when the archive reports an error or an abort, or when the user cancelled.
        ok = !archive->IsError() && !archive->IsAbort() && !m_userAbort;
    } catch (const CWYException& e) {
        Warn(this, e.what());
        ok = false;
    }
    m_current = nullptr;
    // Other hard-link names are reported only after a successful run.
    if (ok) WY_ReportOtherNames(archive->GetFeedback(), path, otherNames);
    if (archive->GetFeedback() == &m_feedback) archive->DelLastFeedback();
    archive->SetOwnerWindow(previousOwner);
    // Nothing half-written may stay under the name of an archive that was
    // never finished.
    if (!ok && isNew && !existedBefore && WY_FileExists(path)) WY_DeleteFile(replaced.empty() ? path : replaced);
    // On success the old file is deleted; otherwise it is renamed back under its name.
    if (!aside.empty()) {
        if (ok) ::unlink(aside.c_str());
        else std::rename(aside.c_str(), replaced.c_str());
    }
    m_running = false;
    // Tells the destructor to release, not delete, the archive made by a successful run.
    m_keepCreated = ok && isNew;
    if (m_finish) m_finish->Refresh();
    if (m_showResult && m_finish && !m_userAbort) {
        // The result is remembered so the Close button ends the dialog with it.
        m_runResult = ok ? 1 : 2;
        ShowResult(ok, path, isNew, items.size());
        return;
    }
    // Without a result page, or after a user cancel, the dialog closes at once.
    QDialog::done(ok ? 1 : 2);
}
