#include "app/gui/drag_source.h"

#include <new>

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include "app/gui/app_strings.h"
#include "core/archive.h"
#include "core/file_utils.h"
#include "dialogs/progress_dlg.h"
#include "dialogs/qt_ui.h"

namespace {
const QString kUriList = QStringLiteral("text/uri-list");
}  // namespace

CQODataSource::CQODataSource(CWYArchive* archive, std::vector<std::string> tempPaths,
                             std::vector<unsigned long> fileIds, std::vector<CWYPath> folders, QWidget* owner)
    : m_archive(archive),
      m_tempPaths(std::move(tempPaths)),
      m_fileIds(std::move(fileIds)),
      m_folders(std::move(folders)),
      m_owner(owner) {}

CQODataSource::~CQODataSource() = default;

QStringList CQODataSource::formats() const { return {kUriList}; }

bool CQODataSource::hasFormat(const QString& mimeType) const { return mimeType == kUriList; }

QVariant CQODataSource::retrieveData(const QString& mimeType, QMetaType type) const {
    if (mimeType != kUriList) return {};
    // Qt asks through a const interface; rendering changes the state of the
    // drag (the extraction happens once), so it is done on the object itself.
    auto* self = const_cast<CQODataSource*>(this);
    if (!self->Render()) return {};
    try {
        if (type.id() == QMetaType::QByteArray) {
            QByteArray out;
            for (const std::string& p : m_tempPaths)
                out += QUrl::fromLocalFile(QString::fromStdString(p)).toEncoded() + "\r\n";
            return out;
        }
        QList<QVariant> urls;
        urls.reserve(static_cast<qsizetype>(m_tempPaths.size()));
        for (const std::string& p : m_tempPaths) urls << QUrl::fromLocalFile(QString::fromStdString(p));
        return urls;
    } catch (const std::bad_alloc&) {
        WY_QtMessageBox(m_owner, AppQ(5063), AppQ(57344), WY_MB_OK | WY_MB_ICONSTOP);
        return {};
    }
}

bool CQODataSource::Render() {
    if (!m_dropAccepted && m_dropSource) m_dropSource->QueryDrop();
    // Asked while the pointer is still on its way: nothing yet.
    if (!m_dropAccepted) return false;
    if (!Extract()) return false;
    if (!m_extracted) {
        WY_QtMessageBox(m_owner, AppQ(5060), AppQ(57344), WY_MB_OK | WY_MB_ICONSTOP);
        return false;
    }
    return true;
}

bool CQODataSource::Extract() {
    if (m_failed) return false;
    if (m_extracted) return true;
    // A request arriving while the extraction pumps events, or after the
    // drag ended without one, cannot be served.
    if (m_busy || !m_archive) return false;
    m_busy = true;
    ++m_extractions;
    if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();

    CWYPath temp;
    temp.GetTempDir();
    bool ok = false;
    {
        CVOProgressDlg progress(m_owner);
        progress.SetTitle(AppString(5021));
        progress.SetStatus(AppString(5022));
        progress.AddArchive(m_archive);
        progress.Create(m_owner);
        for (const CWYPath& f : m_folders) {
            CWYPath folder(f);
            folder.AppendSlash();
            m_archive->Extract(folder);
        }
        for (unsigned long id : m_fileIds) m_archive->Extract(id);
        m_archive->SetVariable(WYV_DESTINATION, temp);
        m_archive->SetVariable(WYV_USE_FOLDERS, 1ul);
        // Only the archive bit: a read-only temporary file could not be moved.
        m_archive->SetVariable(WYV_ARCHIVE_ATTR_ONLY, 1ul);
        m_archive->SetOwnerWindow(m_owner);
        try {
            m_archive->AsyncCommit();
            m_archive->PumpMessages(WY_QtPump);
            ok = !m_archive->IsAbort() && !m_archive->IsError();
        } catch (const CWYException& e) {
            WY_QtMessageBox(m_owner, QString::fromUtf8(e.what()), AppQ(57344), WY_MB_OK | WY_MB_ICONSTOP);
        }
        progress.DoneArchive();
    }
    if (ok) {
        m_extracted = true;
    } else {
        // Whatever was written before the failure must not stay behind.
        m_failed = true;
        WY_DelFilesAndDirs(m_tempPaths, temp, 0);
    }
    m_busy = false;
    return ok;
}

// ---------------------------------------------------------------------------
CQODropSource::CQODropSource(CQODataSource* data, QObject* parent) : QObject(parent), m_data(data) {
    if (data) data->SetDropSource(this);
}

CQODropSource::~CQODropSource() {
    if (m_installed && qApp) qApp->removeEventFilter(this);
}

void CQODropSource::Start() {
    // The platform's drag installs its own filter when exec() begins and
    // swallows the release and the Escape; a filter installed later is asked
    // first, so install from inside the drag's event loop.
    QTimer::singleShot(0, this, [this] {
        if (m_installed || !qApp) return;
        qApp->installEventFilter(this);
        m_installed = true;
    });
}

bool CQODropSource::QueryDrop() {
    if (m_cancelled) return false;
    bool drop = m_released || !(QGuiApplication::mouseButtons() & Qt::LeftButton);
    if (drop && m_data) m_data->SetDropAccepted(true);
    return drop;
}

bool CQODropSource::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && !m_released) m_cancelled = true;
        break;
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && !m_cancelled) {
            m_released = true;
            if (m_data) m_data->SetDropAccepted(true);
        }
        break;
    default: break;
    }
    return QObject::eventFilter(watched, event);
}
