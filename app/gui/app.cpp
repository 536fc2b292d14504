#include "app/gui/app.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include "app/gui/app_strings.h"
#include "app/gui/doc.h"
#include "app/gui/mainframe.h"
#include "app/gui/small_dlgs.h"
#include "core/desktop.h"
#include "dialogs/qt_ui.h"
#include "platform/profile.h"


namespace {
CCorvaneApp* g_app = nullptr;
CCorvaneApp::UrlOpener g_opener;
const char kRecentSection[] = "Recent File List";

std::string RecentKey(int i) { return "File" + std::to_string(i + 1); }
}  // namespace

CCorvaneApp* WY_App() { return g_app; }

CCorvaneApp::CCorvaneApp() { g_app = this; }

CCorvaneApp::~CCorvaneApp() {
    // The association thread may be waiting for an answer from the GUI
    // thread: keep handling events until it is done.
    while (m_associate.joinable() && !m_associateDone.load()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    if (m_associate.joinable()) m_associate.join();
    m_frame.reset();
    m_doc.reset();
    if (g_app == this) g_app = nullptr;
}

bool CCorvaneApp::InitInstance(const std::string& archive, bool showWelcome) {
    // File associations are refreshed at every start, off the GUI thread so
    // that a slow or missing desktop session never holds the window up.
    if (!qEnvironmentVariableIsSet("CORVANE_NO_ASSOCIATE"))
        m_associate = std::thread([this] {
            VO_Associate(1);
            m_associateDone = true;
        });
    m_doc = std::make_unique<CCorvaneDoc>();
    m_frame = std::make_unique<CMainFrame>(m_doc.get());
    m_doc->SetFrame(m_frame.get());
    m_doc->SetView(m_frame->View());
    if (!archive.empty()) {
        m_frame->show();
        // An archive that cannot be opened has said why; the window stays,
        // empty, for the user to go on.
        if (!m_doc->OpenArchive(archive)) m_frame->SetDocTitle(std::string());
    } else {
        m_frame->SetDocTitle(std::string());
    }
    // The first start opens at a size fitted to the screen (the frame chose
    // it), not maximised; afterwards the window comes back as it was left.
    if (CMainFrame::HasStoredGeometry() && WY_GetProfileInt("Window", "fMaximized", 1)) m_frame->showMaximized();
    else m_frame->showNormal();
    if (archive.empty() && showWelcome && WY_GetProfileInt("Welcome", "ShowStartup", 1)) OnWelcome();
    return true;
}

std::vector<std::string> CCorvaneApp::RecentFiles() const {
    std::vector<std::string> out;
    for (int i = 0; i < kRecentCount; ++i) {
        std::string f = WY_GetProfileString(kRecentSection, RecentKey(i), "");
        if (!f.empty()) out.push_back(f);
    }
    return out;
}

void CCorvaneApp::AddToRecentFileList(const std::string& path) {
    QString full = QFileInfo(WYQ(path)).absoluteFilePath();
    std::vector<std::string> list = RecentFiles();
    std::erase_if(list, [&](const std::string& f) { return WYQ(f) == full; });
    list.insert(list.begin(), WYS(full));
    if (list.size() > kRecentCount) list.resize(kRecentCount);
    for (int i = 0; i < kRecentCount; ++i) {
        if (static_cast<std::size_t>(i) < list.size())
            WY_WriteProfileString(kRecentSection, RecentKey(i), list[static_cast<std::size_t>(i)]);
        else
            WY_DeleteProfileValue(kRecentSection, RecentKey(i));
    }
    if (m_frame) m_frame->UpdateRecentMenus();
}

void CCorvaneApp::OpenRecent(int index) {
    std::vector<std::string> list = RecentFiles();
    if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return;
    m_doc->OpenArchive(list[static_cast<std::size_t>(index)]);
}

void CCorvaneApp::OnWelcome() {
    CWelcomeDlg dlg(RecentFiles(), m_frame.get());
    if (dlg.exec() == QDialog::Accepted && dlg.Command()) RunCommand(dlg.Command());
}

void CCorvaneApp::OnAbout() {
    CAboutDlg dlg(m_frame.get());
    dlg.exec();
}

void CCorvaneApp::RunCommand(int id) {
    if (id >= ID_MRU_FIRST && id < ID_MRU_FIRST + kRecentCount) {
        OpenRecent(id - ID_MRU_FIRST);
        return;
    }
    if (m_frame) m_frame->Execute(id);
}

int CCorvaneApp::TopicForContext(unsigned contextId) {
    struct { unsigned id; int topic; } table[] = {
        {0x10000 + 33004, 20}, {0x10000 + 33007, 30}, {0x10000 + 33055, 30}, {0x10000 + 33051, 30},
        {0x10000 + 33006, 40}, {0x10000 + 33050, 40}, {0x20000 + 15028, 130}, {0x20000 + 15029, 130},
        {0x20000 + 1600, 130}, {0x10000 + 33037, 40}, {0x10000 + 33002, 50}, {0x10000 + 33038, 60},
        {0x10000 + 33008, 80}, {0x10000 + 33033, 80}, {0x10000 + 33009, 70}, {0x10000 + 33003, 70},
        {90, 90}, {100, 100}, {110, 110}, {120, 120},
    };
    for (const auto& e : table)
        if (e.id == contextId) return e.topic;
    return 10;
}

std::string CCorvaneApp::PageForTopic(int topic) {
    switch (topic) {
    case 20: return "open.html";
    case 30: return "extract.html";
    case 40: return "compress.html";
    case 50: return "delete.html";
    case 60: return "selfextract.html";
    case 70: return "install.html";
    case 80: return "viewedit.html";
    case 90: return "acknowledgements.html";
    case 100: return "quickstart.html";
    case 110: return "faq.html";
    case 120: return "settings.html";
    case 130: return "dialogs.html";
    default: return "index.html";
    }
}

std::string CCorvaneApp::GuideFolder() {
    QString exeDir = QCoreApplication::applicationDirPath();
    for (const QString& rel : {QStringLiteral("guide"), QStringLiteral("../share/doc/corvane/guide"),
                               QStringLiteral("../share/corvane/guide")}) {
        QDir d(exeDir + QLatin1Char('/') + rel);
        if (d.exists(QStringLiteral("index.html"))) return WYS(d.canonicalPath());
    }
    return {};
}

void CCorvaneApp::SetUrlOpener(UrlOpener opener) { g_opener = std::move(opener); }

bool CCorvaneApp::OpenUrl(const QUrl& url) {
    if (g_opener) return g_opener(url);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    bool ok = QDesktopServices::openUrl(url);
    QApplication::restoreOverrideCursor();
    return ok;
}

void CCorvaneApp::Help(int topic) {
    std::string folder = GuideFolder();
    QString page;
    if (!folder.empty()) {
        page = WYQ(folder) + QLatin1Char('/') + WYQ(PageForTopic(topic));
        if (!QFileInfo::exists(page)) page = WYQ(folder) + QStringLiteral("/index.html");
    }
    if (page.isEmpty() || !OpenUrl(QUrl::fromLocalFile(page)))
        WY_QtMessageBox(m_frame.get(), AppQ(61457), AppQ(57344), WY_MB_OK | WY_MB_ICONEXCLAMATION);
}
