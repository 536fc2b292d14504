// Dragging archive items out of the main window onto a file manager or any
// other program that takes dropped files.
//
// Nothing is extracted when the drag starts.  CQODataSource advertises
// "text/uri-list" and only produces it when the drop target asks for the
// data (QMimeData::retrieveData, which Qt calls from the platform's
// data request).  At the first request after a drop the dragged items are
// extracted into the program's temporary folder, with folder names, and the
// list is the file:// URLs of their temporary paths: files first, then the
// dragged folders (which arrive with their contents).  The extraction runs
// once per drag: a later request reuses the result, and a failed or
// cancelled extraction fails every request and removes what was written.
//
// Choices made for Linux and Qt:
//  - The data is a text/uri-list, the form every file manager and toolkit
//    on Linux understands for dropped files; no other format is offered, so
//    a target that wants anything else gets nothing.
//  - Only the move action is offered, so a drop moves the temporary files
//    to the target and leaves nothing behind to clean up.
//  - Targets may ask for the data while the pointer merely hovers over
//    them.  "Drop accepted" means the drag was not cancelled (Escape) and
//    the left button has been released when the data is asked for; a
//    request before that renders nothing and extracts nothing.
//    CQODropSource watches the application's events during the drag to see
//    the release and the Escape.
//  - Once the drag is over the data source no longer touches the archive:
//    a request arriving later (the platform may keep the data a little
//    longer) gets the URLs of an extraction that already succeeded, or
//    nothing.
#pragma once
#include <string>
#include <vector>

#include <QMimeData>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include "core/path.h"

class CWYArchive;
class CQODropSource;
class QWidget;

class CQODataSource : public QMimeData {
    Q_OBJECT
public:
    // `tempPaths`: where the items land in the temporary folder (files,
    // then folders); `fileIds`: the dragged files' item indexes; `folders`:
    // the dragged folders' paths as in the archive.  The archive is not
    // owned; `owner` parents the progress window and messages.
    CQODataSource(CWYArchive* archive, std::vector<std::string> tempPaths, std::vector<unsigned long> fileIds,
                  std::vector<CWYPath> folders, QWidget* owner);
    ~CQODataSource() override;

    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;

    // The drop happened (the drop source's answer).
    void SetDropAccepted(bool accepted) { m_dropAccepted = accepted; }
    bool DropAccepted() const { return m_dropAccepted; }
    void SetDropSource(CQODropSource* source) { m_dropSource = source; }
    // Extracts the dragged items into the temporary folder, once: true when
    // they are there.
    bool Extract();
    // The drag is over: the archive may go away.
    void Detach() { m_archive = nullptr; }

    bool Extracted() const { return m_extracted; }
    bool Failed() const { return m_failed; }
    const std::vector<std::string>& TempPaths() const { return m_tempPaths; }
    // How many times the items were actually extracted (0 or 1).
    int ExtractionCount() const { return m_extractions; }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    bool Render();

    CWYArchive* m_archive;
    std::vector<std::string> m_tempPaths;
    std::vector<unsigned long> m_fileIds;
    std::vector<CWYPath> m_folders;
    QPointer<QWidget> m_owner;
    QPointer<CQODropSource> m_dropSource;
    bool m_dropAccepted = false;
    bool m_extracted = false;
    bool m_failed = false;
    bool m_busy = false;  // an extraction is running (requests may nest)
    int m_extractions = 0;
};

// Watches the application's input while a drag runs: a release of the left
// button is the drop, Escape cancels.  It installs its event filter from
// the drag's own event loop (Start), so that it sees the events before the
// platform's drag handling consumes them.
class CQODropSource : public QObject {
    Q_OBJECT
public:
    explicit CQODropSource(CQODataSource* data, QObject* parent = nullptr);
    ~CQODropSource() override;

    // Call just before the drag's exec().
    void Start();
    // Whether the data may be rendered now; marks the data source's drop
    // accepted flag when it may.
    bool QueryDrop();
    bool Cancelled() const { return m_cancelled; }
    bool Released() const { return m_released; }

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<CQODataSource> m_data;
    bool m_cancelled = false;
    bool m_released = false;
    bool m_installed = false;
};
