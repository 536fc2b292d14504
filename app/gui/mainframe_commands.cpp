// The main window's share of the archive commands: handing them to the
// document, and taking files dropped on the window (the list included,
// which leaves drops to the window).
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include "app/gui/app_strings.h"
#include "app/gui/doc.h"
#include "app/gui/mainframe.h"

namespace {
// Local files and folders of a drop, as file:// URIs; empty when the drop
// holds anything else.
std::vector<std::string> DroppedFiles(const QMimeData* data) {
    std::vector<std::string> out;
    if (!data || !data->hasUrls()) return out;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) return {};
        out.push_back(url.toString(QUrl::FullyEncoded).toStdString());
    }
    return out;
}
}  // namespace

void CMainFrame::OnArchiveCommand(int id) {
    switch (id) {
    case ID_EXTRACT: m_doc->OnExtract(); break;
    case ID_EXT_SEVERAL: m_doc->OnExtractSeveral(); break;
    case ID_ADD: m_doc->OnAdd(); break;
    case ID_NEW_ARCHIVE: m_doc->OnNewArchive(); break;
    case ID_DELETE_FILES: m_doc->OnDeleteItems(); break;
    case ID_PROPERTIES: m_doc->OnProperties(); break;
    case ID_VIEW_EDIT: m_doc->OnViewEdit(); break;
    case ID_UPDATE: m_doc->OnUpdate(); break;
    case ID_INSTALL: m_doc->OnInstall(); break;
    case ID_COPY_ARCHIVE: m_doc->OnCopyArchive(); break;
    case ID_MOVE_ARCHIVE: m_doc->OnMoveArchive(); break;
    case ID_DELETE_ARCHIVE: m_doc->OnDeleteArchive(); break;
    case ID_SEND_MAIL: m_doc->OnSendMail(); break;
    case ID_RECORD_MACRO: m_doc->OnRecordMacro(); break;
    default: break;
    }
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
    if (m_doc && !m_doc->Dragging() && !DroppedFiles(event->mimeData()).empty()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void CMainFrame::dragMoveEvent(QDragMoveEvent* event) {
    if (m_doc && !m_doc->Dragging() && !DroppedFiles(event->mimeData()).empty()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void CMainFrame::dropEvent(QDropEvent* event) {
    std::vector<std::string> files = DroppedFiles(event->mimeData());
    if (!m_doc || m_doc->Dragging() || files.empty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // The source of the drag waits for the drop to end: run the command
    // (wizards, messages) after it has returned.
    QMetaObject::invokeMethod(this, [this, files] {
        m_doc->OnDropFiles(files);
        UpdateActions();
    }, Qt::QueuedConnection);
}
