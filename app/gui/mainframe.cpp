/*
 * Builds the main window: it creates one QAction per command id, assembles the menus, the list's
 * context menu, the tool bar with its drop-down buttons and the status bar from those actions,
 * restores and stores the window layout and style, and routes every triggered action to OnCommand.
 * Menus, context menu and tool bar hold the same QAction objects, so one setEnabled or setChecked
 * in UpdateActions shows everywhere. Construction order matters: actions must exist before menus
 * and tool bar look them up, and the tool bar creates the open drop-down that UpdateRecentMenus
 * fills. UpdateActions reruns on view selection and document state signals, whenever a menu opens,
 * and after every command. Menus made by MenuFor share one open-menu counter that puts the status
 * bar into prompt mode while any of them is open.
 */
#include "app/gui/mainframe.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QMenuBar>
#include <QScreen>
#include <QStatusTipEvent>
#include <QStyle>
#include <QStyleFactory>
#include <QToolBar>
#include <QToolButton>
#include <memory>

#include <QUrl>

#include "app/gui/app.h"
#include "app/gui/app_strings.h"
#include "app/gui/convert_sfx.h"
#include "app/gui/code_page_menu.h"
#include "app/gui/desktop_icons.h"
#include "app/gui/doc.h"
#include "app/gui/settings_sheet.h"
#include "app/gui/view.h"
#include "dialogs/comp_wizard.h"
#include "dialogs/ext_wizard.h"
#include "dialogs/qt_ui.h"
#include "dialogs/status_bar.h"
#include "platform/profile.h"

namespace {
// Edge in pixels, used both as the tool bar's icon size and for every themed icon requested in
// createActions.
constexpr int kToolIconSize = 24;

// Status-bar prompt and the label after its "\n".
QString Prompt(int id) { return AppQ(static_cast<unsigned>(id)).section(QLatin1Char('\n'), 0, 0); }
// Without a '\n' the whole text is the label, just as Prompt uses it whole, so one resource string
// can feed both; with one, section(…, 1) keeps everything after the first '\n', later newlines
// included.
QString Label(int id) {
    QString s = AppQ(static_cast<unsigned>(id));
    return s.contains(QLatin1Char('\n')) ? s.section(QLatin1Char('\n'), 1) : s;
}
}  // namespace

CMainFrame::CMainFrame(CCorvaneDoc* doc, QWidget* parent) : QMainWindow(parent), m_doc(doc) {
    setObjectName(QStringLiteral("mainFrame"));
    setWindowIcon(QIcon::fromTheme(QStringLiteral("corvane"), QIcon(QStringLiteral(":/corvane.svg"))));
    // Kept so SetLook can return to the starting style after switching to Fusion.
    m_desktopStyle = QApplication::style()->name();
    m_view = new CCorvaneView(this);
    m_view->SetDocument(doc);
    setCentralWidget(m_view);
    createStatusBar();
    createActions();
    createMenus();
    createToolBars();
    // readSettings follows createToolBars because restoreState matches saved tool bar state by
    // object name, and follows createActions because SetLook checks the ID_XP_LOOK action.
    readSettings();
    setAcceptDrops(true);
    // The view receives the status bar and context menu only now, as createStatusBar and
    // createMenus build them above.
    m_view->SetStatusBar(m_statusBar);
    m_view->SetContextMenu(m_contextMenu);
    connect(m_view, &CCorvaneView::SelectionStateChanged, this, &CMainFrame::UpdateActions);
    if (m_doc) connect(m_doc, &CCorvaneDoc::StateChanged, this, &CMainFrame::UpdateActions);
    // An empty title leaves the application name alone in the caption.
    SetDocTitle(std::string());
    UpdateActions();
}

CMainFrame::~CMainFrame() = default;

// Null for an id never passed to Add; the enable and check helpers in UpdateActions test for that.
QAction* CMainFrame::Action(int id) const {
    auto it = m_actions.find(id);
    return it == m_actions.end() ? nullptr : it->second;
}

QToolButton* CMainFrame::DropDownButton(int id) const {
    auto it = m_dropDowns.find(id);
    return it == m_dropDowns.end() ? nullptr : it->second;
}

// Each action carries its id as data and in the object name "cmd<id>", takes the first line of the
// id's resource text as status tip, and calls OnCommand(id) when triggered.
QAction* CMainFrame::Add(int id, const QString& text, const QKeySequence& key, bool checkable) {
    auto* a = new QAction(text, this);
    a->setObjectName(QStringLiteral("cmd%1").arg(id));
    a->setData(id);
    a->setStatusTip(Prompt(id));
    if (!key.isEmpty()) a->setShortcut(key);
    a->setCheckable(checkable);
    connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); });
    // A second Add with the same id replaces the map entry, so Action returns the newer object.
    m_actions[id] = a;
    addAction(a);  // shortcuts work while the menu bar is hidden too
    return a;
}

void CMainFrame::createActions() {
    // File
    Add(ID_OPEN, tr("&Open Archive"), QKeySequence(Qt::CTRL | Qt::Key_O))
        ->setIcon(WY_ThemeIcon({"document-open", "folder-open"}, QStyle::SP_DialogOpenButton, kToolIconSize));
    Add(ID_CLOSE, tr("&Close Archive"));
    Add(ID_COPY_ARCHIVE, tr("Cop&y Archive"));
    Add(ID_MOVE_ARCHIVE, tr("&Move/Rename Archive"));
    Add(ID_DELETE_ARCHIVE, tr("&Delete Archive"));
    Add(ID_PROPERTIES, tr("&Properties"), QKeySequence(Qt::ALT | Qt::Key_Return));
    Add(ID_SEND_MAIL, tr("Sen&d via E-mail"));
    Add(ID_RECORD_MACRO, tr("&Record a Macro"), QKeySequence(Qt::CTRL | Qt::Key_M));
    Add(ID_SETTINGS, tr("&Settings"));
    Add(ID_EXIT, tr("E&xit"));
    // Actions
    Add(ID_EXT_WIZARD, tr("&Unzip (start Extraction Wizard)"));
    Add(ID_EXTRACT, tr("Unzip (&open archive)"), QKeySequence(Qt::CTRL | Qt::Key_E));
    Add(ID_EXT_SEVERAL, tr("Unzip (&select archives to extract)"));
    Add(ID_COMP_WIZARD, tr("&Zip (start Compression Wizard)"), QKeySequence(Qt::CTRL | Qt::Key_Z));
    Add(ID_ADD, tr("Zip (&add files to open archive)"), QKeySequence(Qt::CTRL | Qt::Key_P));
    Add(ID_NEW_ARCHIVE, tr("Zip (&create new archive)"), QKeySequence(Qt::CTRL | Qt::Key_N));
    Add(ID_CONVERT, tr("Convert to &EXE (self-extracting)"));
    // "\tEnter" puts Enter in the menu's shortcut column without binding any shortcut to the
    // action.
    Add(ID_VIEW_EDIT, tr("&View/Edit Files") + QStringLiteral("\tEnter"));
    Add(ID_DELETE_FILES, tr("&Delete Files"), QKeySequence(Qt::Key_Delete));
    Add(ID_UPDATE, tr("U&pdate Archive"));
    Add(ID_INSTALL, tr("&Install Software in Archive"));
    Add(ID_TEST, tr("&Test Archive Integrity"), QKeySequence(Qt::CTRL | Qt::Key_T))
        ->setIcon(WY_ThemeIcon({"dialog-ok-apply", "emblem-default", "emblem-ok"}, QStyle::SP_DialogApplyButton,
                               kToolIconSize));
    Add(ID_SELECT_ALL, tr("Select &All"), QKeySequence(Qt::CTRL | Qt::Key_A));
    Add(ID_INVERT, tr("I&nvert Selection"));
    Add(ID_SELECT_MASK, tr("Select by &Mask"));
    Add(ID_UP, tr("Up One Folder"), QKeySequence(Qt::Key_Backspace))
        ->setIcon(WY_ThemeIcon({"go-up"}, QStyle::SP_FileDialogToParent, kToolIconSize));
    // View
    Add(ID_SHOW_TOOLBAR, tr("Show &Toolbar"), {}, true);
    Add(ID_SHOW_STATUSBAR, tr("Show &Status Bar"), {}, true);
    Add(ID_XP_LOOK, tr("Desktop Style (off: Qt's own Fusion style)"), {}, true);
    Add(ID_FOLDERS, tr("Show &Folders"), {}, true);
    Add(ID_LARGE_ICONS, tr("L&arge Icons"), {}, true);
    Add(ID_SMALL_ICONS, tr("&Small Icons"), {}, true);
    Add(ID_LIST, tr("&List"), {}, true);
    Add(ID_DETAILS, tr("&Details"), {}, true);
    Add(ID_CUSTOMIZE, tr("&Customize"));
    Add(ID_VIEWS, Label(ID_VIEWS));
    // Help
    Add(ID_WELCOME, tr("&Welcome Screen"));
    Add(ID_HELP, tr("&Corvane User Guide"), QKeySequence(Qt::Key_F1));
    Add(ID_QUICK_START, tr("&Quick Start Tutorial"));
    Add(ID_WEB_FAQ, tr("Frequently Asked Questions"));
    Add(ID_WEB_HOME, tr("Corvane Home Page"));
    Add(ID_WEB_BUG, tr("Submit a bug report"));
    Add(ID_WEB_SUGGEST, tr("Submit a suggestion"));
    Add(ID_ABOUT, tr("&About Corvane"));
    // Tool-bar drop-down buttons.
    Add(ID_ZIP_BUTTON, Label(ID_ZIP_BUTTON))
        ->setIcon(WY_ThemeIcon({"archive-insert", "package-x-generic"}, QStyle::SP_DriveFDIcon, kToolIconSize));
    Add(ID_UNZIP_BUTTON, Label(ID_UNZIP_BUTTON))
        ->setIcon(WY_ThemeIcon({"archive-extract", "document-save"}, QStyle::SP_DirOpenIcon, kToolIconSize));
    Action(ID_VIEWS)->setIcon(WY_ThemeIcon({"view-list-details", "view-list"}, QStyle::SP_FileDialogDetailedView,
                                           kToolIconSize));
    // kRecentCount hidden placeholders; UpdateRecentMenus gives them file names and shows only the
    // used ones.
    for (int i = 0; i < CCorvaneApp::kRecentCount; ++i) {
        QAction* a = Add(ID_MRU_FIRST + i, QString());
        a->setStatusTip(AppQ(57616));
        a->setVisible(false);
    }
    // An exclusive group, so checking one list style unchecks the other three.
    auto* styles = new QActionGroup(this);
    for (int id : {ID_LARGE_ICONS, ID_SMALL_ICONS, ID_LIST, ID_DETAILS}) styles->addAction(Action(id));
}

// m_openMenus counts open menus, nested submenus included: opening Help then its web submenu gives
// 2, and only when both close does it reach 0 and restore m_normalMode. The "> 0" test keeps an
// unmatched hide from driving it negative. Each opening also reruns UpdateActions so items show
// current state.
QMenu* CMainFrame::MenuFor(const QString& title, QWidget* parent) {
    auto* m = new QMenu(title, parent);
    // While a menu is open the status bar shows the prompts.
    connect(m, &QMenu::aboutToShow, this, [this] {
        UpdateActions();
        if (m_openMenus++ == 0) m_statusBar->SetNormalMode(0);
    });
    connect(m, &QMenu::aboutToHide, this, [this] {
        if (m_openMenus > 0 && --m_openMenus == 0) m_statusBar->SetNormalMode(m_normalMode);
    });
    return m;
}

void CMainFrame::createMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("menuBar"));
    bar->setWindowTitle(AppQ(61447));
    QMenu* file = MenuFor(tr("&File"), bar);
    file->addActions({Action(ID_OPEN), Action(ID_CLOSE)});
    file->addSeparator();
    file->addActions({Action(ID_COPY_ARCHIVE), Action(ID_MOVE_ARCHIVE), Action(ID_DELETE_ARCHIVE),
                      Action(ID_PROPERTIES)});
    file->addSeparator();
    file->addAction(Action(ID_SEND_MAIL));
    file->addSeparator();
    file->addActions({Action(ID_RECORD_MACRO), Action(ID_SETTINGS)});
    file->addSeparator();
    for (int i = 0; i < CCorvaneApp::kRecentCount; ++i) file->addAction(Action(ID_MRU_FIRST + i));
    file->addSeparator();
    file->addAction(Action(ID_EXIT));
    bar->addMenu(file);

    // One sequence builds both the Actions menu and the list's context menu; withMask false leaves
    // Select by Mask out of the context menu.
    auto fillActions = [this](QMenu* m, bool withMask) {
        m->addActions({Action(ID_EXT_WIZARD), Action(ID_EXTRACT), Action(ID_EXT_SEVERAL)});
        m->addSeparator();
        m->addActions({Action(ID_COMP_WIZARD), Action(ID_ADD), Action(ID_NEW_ARCHIVE)});
        m->addSeparator();
        m->addAction(Action(ID_CONVERT));
        m->addSeparator();
        m->addActions({Action(ID_VIEW_EDIT), Action(ID_DELETE_FILES), Action(ID_UPDATE), Action(ID_INSTALL)});
        m->addSeparator();
        m->addAction(Action(ID_TEST));
        m->addSeparator();
        m->addActions({Action(ID_SELECT_ALL), Action(ID_INVERT)});
        if (withMask) m->addAction(Action(ID_SELECT_MASK));
    };
    QMenu* actions = MenuFor(tr("&Actions"), bar);
    fillActions(actions, true);
    bar->addMenu(actions);
    // Parented to the frame and never added to the bar; the constructor hands it to the view.
    m_contextMenu = MenuFor(AppQ(5031), this);
    m_contextMenu->setObjectName(QStringLiteral("menu3101"));
    fillActions(m_contextMenu, false);

    QMenu* view = MenuFor(tr("&View"), bar);
    view->addActions({Action(ID_SHOW_TOOLBAR), Action(ID_SHOW_STATUSBAR), Action(ID_XP_LOOK)});
    view->addSeparator();
    view->addAction(Action(ID_FOLDERS));
    view->addSeparator();
    view->addActions({Action(ID_LARGE_ICONS), Action(ID_SMALL_ICONS), Action(ID_LIST), Action(ID_DETAILS)});
    view->addSeparator();
    view->addAction(m_view->FindAction());
    view->addSeparator();
    view->addAction(Action(ID_CUSTOMIZE));
    view->addSeparator();
    view->addMenu(WY_CreateCodePageMenu(m_doc, view));
    bar->addMenu(view);

    QMenu* help = MenuFor(tr("&Help"), bar);
    help->addAction(Action(ID_WELCOME));
    help->addSeparator();
    help->addActions({Action(ID_HELP), Action(ID_QUICK_START), Action(ID_WEB_FAQ)});
    QMenu* web = MenuFor(tr("Corvane on the Web"), help);
    // ID_WEB_FAQ is the same QAction as in the Help menu above, so it appears in both places with
    // one state.
    web->addActions({Action(ID_WEB_HOME), Action(ID_WEB_BUG), Action(ID_WEB_SUGGEST), Action(ID_WEB_FAQ)});
    help->addMenu(web);
    help->addSeparator();
    help->addAction(Action(ID_ABOUT));
    bar->addMenu(help);
}

void CMainFrame::createToolBars() {
    m_toolBar = addToolBar(AppQ(61446));
    m_toolBar->setObjectName(QStringLiteral("toolBar3102"));
    m_toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolBar->setIconSize(QSize(kToolIconSize, kToolIconSize));
    // The button takes the command's action as default, so its main part triggers OnCommand(id);
    // MenuButtonPopup adds a separate arrow for the menu, while InstantPopup (used for Views)
    // opens the menu from the whole button.
    auto dropDown = [this](int id, QMenu* menu, QToolButton::ToolButtonPopupMode mode) {
        auto* b = new QToolButton(m_toolBar);
        b->setObjectName(QStringLiteral("button%1").arg(id));
        b->setDefaultAction(Action(id));
        b->setText(Label(id));
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setMenu(menu);
        b->setPopupMode(mode);
        m_toolBar->addWidget(b);
        m_dropDowns[id] = b;
    };
    // Left empty here; UpdateRecentMenus at the end of this method fills it with the recent-file
    // actions.
    m_openDropDown = MenuFor(QString(), this);
    m_openDropDown->setObjectName(QStringLiteral("menu16022"));
    dropDown(ID_OPEN, m_openDropDown, QToolButton::MenuButtonPopup);
    QAction* openAction = Action(ID_OPEN);
    openAction->setIconText(Label(ID_OPEN));

    QMenu* zip = MenuFor(QString(), this);
    zip->setObjectName(QStringLiteral("menu16021"));
    // Items go through Execute, which refreshes enabled states first and skips a disabled command.
    zip->addAction(tr("Start Compression Wizard"), this, [this] { Execute(ID_COMP_WIZARD); });
    zip->addAction(tr("Add files to the current archive"), this, [this] { Execute(ID_ADD); });
    zip->addAction(tr("Create a new archive"), this, [this] { Execute(ID_NEW_ARCHIVE); });
    dropDown(ID_ZIP_BUTTON, zip, QToolButton::MenuButtonPopup);

    QMenu* unzip = MenuFor(QString(), this);
    unzip->setObjectName(QStringLiteral("menu16020"));
    unzip->addAction(tr("Start Extraction Wizard"), this, [this] { Execute(ID_EXT_WIZARD); });
    unzip->addAction(tr("Extract the current archive"), this, [this] { Execute(ID_EXTRACT); });
    unzip->addAction(tr("&Select archive(s) to extract"), this, [this] { Execute(ID_EXT_SEVERAL); });
    dropDown(ID_UNZIP_BUTTON, unzip, QToolButton::MenuButtonPopup);

    QMenu* views = MenuFor(QString(), this);
    views->setObjectName(QStringLiteral("menu3100"));
    views->addAction(Action(ID_FOLDERS));
    views->addSeparator();
    views->addActions({Action(ID_LARGE_ICONS), Action(ID_SMALL_ICONS), Action(ID_LIST), Action(ID_DETAILS)});
    dropDown(ID_VIEWS, views, QToolButton::InstantPopup);

    m_toolBar->addSeparator();
    m_toolBar->addAction(Action(ID_UP));
    Action(ID_UP)->setIconText(Label(ID_UP));
    m_toolBar->addAction(Action(ID_TEST));
    Action(ID_TEST)->setIconText(Label(ID_TEST));
    // Every button one size, whether it has a drop-down part or not and
    // whether it is enabled or not.
    QSize common;
    std::vector<QToolButton*> buttons;
    for (QAction* a : m_toolBar->actions())
        if (auto* b = qobject_cast<QToolButton*>(m_toolBar->widgetForAction(a))) {
            b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
            buttons.push_back(b);
            common = common.expandedTo(b->sizeHint());
        }
    for (QToolButton* b : buttons) b->setMinimumSize(common);

    // The tool bar's own context menu (16023).
    m_toolBar->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* barMenu = MenuFor(QString(), this);
    barMenu->setObjectName(QStringLiteral("menu16023"));
    barMenu->addActions({Action(ID_SHOW_TOOLBAR), Action(ID_SHOW_STATUSBAR), Action(ID_XP_LOOK)});
    // UpdateActions always disables ID_CUSTOMIZE, so Execute finds it disabled and this item does
    // nothing.
    barMenu->addAction(tr("&Customize Appearence..."), this, [this] { Execute(ID_CUSTOMIZE); });
    connect(m_toolBar, &QWidget::customContextMenuRequested, this, [this, barMenu](const QPoint& p) {
        // Activates the frame before the menu runs modally at the click point.
        activateWindow();
        barMenu->exec(m_toolBar->mapToGlobal(p));
    });
    // Needs m_openDropDown, created above, so it cannot run earlier.
    UpdateRecentMenus();
}

void CMainFrame::createStatusBar() {
    m_statusBar = new CVOStatusBar(this);
    setStatusBar(m_statusBar);
    m_statusBar->SetDefText(AppQ(5062));
}

// Example: a 1920x1080 screen gives 1280x720 at offset (320, 180); a 1024x768 screen gives
// 760x520, the minimums winning over 682x512; a screen narrower than 760 gives its full width.
QRect CMainFrame::FirstGeometry(const QRect& screen) {
    // About two thirds of the screen, never less than the list needs to be
    // useful, never more than the screen, centred.
    const int width = std::min(screen.width(), std::max(760, screen.width() * 2 / 3));
    const int height = std::min(screen.height(), std::max(520, screen.height() * 2 / 3));
    return QRect(screen.x() + (screen.width() - width) / 2, screen.y() + (screen.height() - height) / 2, width,
                 height);
}

// True when either Qt's saved record or a positive legacy width is stored.
bool CMainFrame::HasStoredGeometry() {
    return !WY_GetProfileString("Window", "Geometry", "").empty() || WY_GetProfileInt("Window", "width", -1) > 0;
}

void CMainFrame::readSettings() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // With no primary screen a 1024x768 area is assumed.
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    // Qt's own record (frame, screen and maximised size included) when there
    // is one; the plain rectangle otherwise; a size fitted to the screen at
    // the first start.
    const std::string stored = WY_GetProfileString("Window", "Geometry", "");
    // Falls back when nothing is stored or restoreGeometry rejects the decoded bytes; then the
    // legacy rectangle, if its width key is positive, replaces the fitted one.
    if (stored.empty() || !restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(stored)))) {
        QRect r = FirstGeometry(available);
        if (WY_GetProfileInt("Window", "width", -1) > 0) {
            r = QRect(WY_GetProfileInt("Window", "left", 5), WY_GetProfileInt("Window", "top", 5),
                      WY_GetProfileInt("Window", "width", 630), WY_GetProfileInt("Window", "height", 413));
            // A width under 200 becomes 630 and a height under 150 becomes 413; other values are
            // kept.
            if (r.width() < 200) r.setWidth(630);
            if (r.height() < 150) r.setHeight(413);
            // A rectangle left on a screen that is gone comes back into view.
            if (!available.intersects(r)) r.moveCenter(available.center());
        }
        setGeometry(r);
    }
    std::string state = WY_GetProfileString("BCG", "MainWindowState", "");
    // Restores tool bar placement and visibility saved by SaveAllSettings.
    if (!state.empty()) restoreState(QByteArray::fromBase64(QByteArray::fromStdString(state)));
    int look = WY_GetProfileInt("Frame", "WinXPLook", 3);
    // 3: follow the desktop, which on this system is the desktop's own style.
    SetLook(look == 3 ? 1 : (look ? 1 : 0));
}

// The style is replaced only when its name differs, ignoring case; if QStyleFactory cannot create
// the wanted style nothing changes but m_look is still set. The action may not exist yet, hence
// the test.
void CMainFrame::SetLook(int flag) {
    m_look = flag ? 1 : 0;
    QString wanted = m_look ? m_desktopStyle : QStringLiteral("Fusion");
    if (QApplication::style()->name().compare(wanted, Qt::CaseInsensitive) != 0)
        if (QStyle* s = QStyleFactory::create(wanted)) QApplication::setStyle(s);
    if (QAction* a = Action(ID_XP_LOOK)) a->setChecked(m_look);
}

// m_saved makes this one-shot: later calls write nothing. The look is written as 0 or 1, so a
// stored 3 becomes 1 after the first save, and geometry is written only in Qt's form, not the
// legacy keys.
void CMainFrame::SaveAllSettings() {
    if (m_saved) return;
    m_saved = true;
    m_view->SaveSettings();
    WY_WriteProfileString("Window", "Geometry", saveGeometry().toBase64().toStdString());
    WY_WriteProfileString("BCG", "MainWindowState", saveState().toBase64().toStdString());
    WY_WriteProfileInt("Frame", "WinXPLook", m_look);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    SaveAllSettings();
    event->accept();
}

// Status tips from hovered actions go to the custom status bar's prompt, and returning true keeps
// QMainWindow's default status tip handling from running.
bool CMainFrame::event(QEvent* e) {
    if (e->type() == QEvent::StatusTip) {
        m_statusBar->SetPromptText(static_cast<QStatusTipEvent*>(e)->tip());
        return true;
    }
    return QMainWindow::event(e);
}

void CMainFrame::SetDocTitle(const std::string& title) {
    // Produces "<title> - <app name>", or the app name alone for an empty title.
    setWindowTitle(title.empty() ? AppQ(57344) : WYQ(title) + QStringLiteral(" - ") + AppQ(57344));
}

// While a menu is open the value is only stored; MenuFor's hide handler applies it when the last
// menu closes.
void CMainFrame::SetStatusNormalMode(int normal) {
    m_normalMode = normal ? 1 : 0;
    if (m_openMenus == 0) m_statusBar->SetNormalMode(m_normalMode);
}

// With two recent files, slots 0 and 1 become "&1 a.zip" and "&2 b.zip" with full paths as tool
// tips and the rest hide; files beyond kRecentCount are ignored, and with no app all slots hide.
void CMainFrame::UpdateRecentMenus() {
    std::vector<std::string> files = WY_App() ? WY_App()->RecentFiles() : std::vector<std::string>();
    // Cleared first so repeated calls don't stack entries; the actions are owned by the frame, so
    // QMenu::clear removes them from this menu without deleting them.
    m_openDropDown->clear();
    for (int i = 0; i < CCorvaneApp::kRecentCount; ++i) {
        QAction* a = Action(ID_MRU_FIRST + i);
        bool used = static_cast<std::size_t>(i) < files.size();
        a->setVisible(used);
        if (used) {
            QString name = QFileInfo(WYQ(files[static_cast<std::size_t>(i)])).fileName();
            a->setText(QStringLiteral("&%1 %2").arg(i + 1).arg(name));
            a->setToolTip(WYQ(files[static_cast<std::size_t>(i)]));
            m_openDropDown->addAction(a);
        }
    }
}

void CMainFrame::UpdateActions() {
    const bool open = m_doc && m_doc->IsOpen();
    const bool hasItems = m_view->ItemCount() > 0;
    const bool tree = m_view->IsFolderMode();
    const int style = m_view->ListStyleValue();
    auto enable = [this](int id, bool on) { if (QAction* a = Action(id)) a->setEnabled(on); };
    auto check = [this](int id, bool on) { if (QAction* a = Action(id)) a->setChecked(on); };
    enable(ID_CUSTOMIZE, false);
    const bool doc = m_doc != nullptr;
    enable(ID_ADD, doc && m_doc->CanAdd());
    enable(ID_NEW_ARCHIVE, doc);
    enable(ID_ZIP_BUTTON, doc);
    enable(ID_EXTRACT, open);
    enable(ID_UNZIP_BUTTON, doc);
    enable(ID_EXT_SEVERAL, doc);
    enable(ID_DELETE_FILES, doc && m_doc->CanDeleteItems());
    enable(ID_PROPERTIES, open);
    enable(ID_VIEW_EDIT, doc && m_doc->CanViewEdit());
    enable(ID_INSTALL, open && m_doc->HasSetup());
    enable(ID_UPDATE, doc && m_doc->CanUpdate());
    enable(ID_COPY_ARCHIVE, doc && m_doc->CanCopyArchive());
    enable(ID_MOVE_ARCHIVE, doc && m_doc->CanCopyArchive());
    enable(ID_DELETE_ARCHIVE, open);
    enable(ID_RECORD_MACRO, doc);
    enable(ID_SEND_MAIL, open);
    enable(ID_OPEN, true);
    // The wizard can also pick archive files itself, so it needs no open archive.
    enable(ID_EXT_WIZARD, m_doc != nullptr);
    enable(ID_COMP_WIZARD, m_doc != nullptr);
    enable(ID_CLOSE, open);
    // Up is offered in folder mode when the document can go up, or in either mode when it can go
    // out.
    enable(ID_UP, m_doc && ((m_doc->CanGoUp() && tree) || m_doc->CanGoOut()));
    enable(ID_TEST, m_doc && m_doc->CanTest());
    enable(ID_CONVERT, WY_CanConvertToSFX(m_doc));
    enable(ID_VIEWS, open);
    enable(ID_SELECT_ALL, open && hasItems);
    enable(ID_INVERT, open && hasItems);
    enable(ID_SELECT_MASK, true);
    enable(ID_SETTINGS, true);
    // Folders and Details need items; the other three styles additionally need folder mode.
    enable(ID_FOLDERS, hasItems);
    check(ID_FOLDERS, tree);
    enable(ID_DETAILS, hasItems);
    check(ID_DETAILS, style == STYLE_DETAILS);
    enable(ID_LARGE_ICONS, hasItems && tree);
    check(ID_LARGE_ICONS, style == STYLE_LARGE);
    enable(ID_SMALL_ICONS, hasItems && tree);
    check(ID_SMALL_ICONS, style == STYLE_SMALL);
    enable(ID_LIST, hasItems && tree);
    check(ID_LIST, style == STYLE_LIST);
    check(ID_SHOW_TOOLBAR, m_toolBar && !m_toolBar->isHidden());
    check(ID_SHOW_STATUSBAR, !m_statusBar->isHidden());
    check(ID_XP_LOOK, m_look);
    // Keep the drop-down buttons' own state in step with their commands.
    if (QToolButton* b = DropDownButton(ID_VIEWS)) b->setEnabled(open);
    m_view->FindAction()->setEnabled(open);
}

void CMainFrame::OnSettings() {
    // The sheet edits the stored layout, so the view stores its own first
    // and takes the stored one back afterwards (columns and click style
    // change at once).
    m_view->SaveSettings();
    {
        // The inner block ends the sheet's lifetime before the view reloads the stored settings.
        CSettingsSheet sheet(this);
        sheet.exec();
    }
    m_view->LoadSettings();
    m_view->BuildColumns();
    UpdateActions();
}

void CMainFrame::OnExtWizard() {
    if (m_doc) m_doc->OnExtWizard();
    UpdateActions();
}

void CMainFrame::OnCompWizard() {
    if (m_doc) m_doc->OnCompWizard();
    UpdateActions();
}

// Refreshing first means a command disabled since the last update is skipped; an unknown id does
// nothing. A successful trigger reaches OnCommand through the action's triggered signal.
void CMainFrame::Execute(int id) {
    QAction* a = Action(id);
    if (a) {
        UpdateActions();
        if (a->isEnabled()) a->trigger();
    }
}

// Shows a message box only when OpenUrl reports failure; the URL is taken as Latin-1.
void CMainFrame::OpenWeb(const char* url) {
    if (CCorvaneApp::OpenUrl(QUrl(QString::fromLatin1(url)))) return;
    WY_QtMessageBox(this, tr("Cannot open %1: no web browser could be started (is xdg-open installed?).")
                              .arg(QString::fromLatin1(url)),
                    AppQ(57344), WY_MB_OK | WY_MB_ICONEXCLAMATION);
}

void CMainFrame::OnCommand(int id) {
    CCorvaneApp* app = WY_App();
    // The recent-file range is checked before the switch; this path returns without the
    // UpdateActions call at the end.
    if (id >= ID_MRU_FIRST && id < ID_MRU_FIRST + CCorvaneApp::kRecentCount) {
        if (app) app->OpenRecent(id - ID_MRU_FIRST);
        return;
    }
    switch (id) {
    case ID_OPEN: if (m_doc) m_doc->OnOpen(); break;
    case ID_CLOSE: if (m_doc) m_doc->OnClose(); break;
    // Unlike the enable rule in UpdateActions, CanGoUp is not tested here.
    case ID_UP: if (m_doc && (m_view->IsFolderMode() || m_doc->CanGoOut())) m_doc->GoUp(); break;
    case ID_TEST: if (m_doc) m_doc->OnTest(); break;
    case ID_CONVERT: WY_OnConvertToSFX(this, m_doc); break;
    case ID_EXIT: close(); break;
    case ID_SELECT_ALL: m_view->SelectAll(); break;
    case ID_INVERT: m_view->InvertSelection(); break;
    case ID_SELECT_MASK: m_view->OnSelectByMask(); break;
    case ID_SETTINGS: OnSettings(); break;
    // The main parts of the Unzip and Zip drop-down buttons run the same wizards as the menu
    // items.
    case ID_EXT_WIZARD: case ID_UNZIP_BUTTON: OnExtWizard(); break;
    case ID_COMP_WIZARD: case ID_ZIP_BUTTON: OnCompWizard(); break;
    case ID_FOLDERS: m_view->ToggleFolderMode(); break;
    case ID_DETAILS: m_view->SetListStyle(STYLE_DETAILS); break;
    case ID_LARGE_ICONS: m_view->SetListStyle(STYLE_LARGE); break;
    case ID_SMALL_ICONS: m_view->SetListStyle(STYLE_SMALL); break;
    case ID_LIST: m_view->SetListStyle(STYLE_LIST); break;
    // Visibility is toggled directly; UpdateActions at the end resets the check mark to match.
    case ID_SHOW_TOOLBAR: m_toolBar->setVisible(!m_toolBar->isVisible()); break;
    case ID_SHOW_STATUSBAR: m_statusBar->setVisible(!m_statusBar->isVisible()); break;
    case ID_XP_LOOK: SetLook(!m_look); break;
    case ID_WELCOME: if (app) app->OnWelcome(); break;
    case ID_ABOUT: if (app) app->OnAbout(); break;
    case ID_HELP: if (app) app->Help(10); break;
    case ID_QUICK_START: if (app) app->Help(100); break;
    case ID_WEB_HOME: OpenWeb(CCorvaneApp::kHomePage); break;
    case ID_WEB_BUG: OpenWeb(CCorvaneApp::kBugPage); break;
    case ID_WEB_SUGGEST: OpenWeb(CCorvaneApp::kSuggestPage); break;
    case ID_WEB_FAQ: OpenWeb(CCorvaneApp::kFaqPage); break;
    // Every other id, archive commands such as copy, move, delete, properties, extract or add
    // among them, goes to OnArchiveCommand only when a document exists.
    default: if (m_doc) OnArchiveCommand(id); break;
    }
    UpdateActions();
}
