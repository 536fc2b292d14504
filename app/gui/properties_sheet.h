// The archive's properties: one "General" page with the archive's name,
// folder, sizes, savings ratio, date and comment.  The comment can be edited
// only when the archive's type stores comments; the document writes a
// changed comment back after OK.
#pragma once
#include <cstdint>
#include <string>

#include <QDialog>
#include <QString>

class CWYTreeItem;
class QLabel;
class QPlainTextEdit;
class QTabWidget;

class CPropertiesPage1 : public QWidget {
    Q_OBJECT
public:
    CPropertiesPage1(CWYTreeItem* root, bool commentEditable, QWidget* parent = nullptr);
    std::string Comment() const;
    QPlainTextEdit* CommentEdit() const { return m_comment; }

    // The savings ratio as shown: (size - packed) / size in percent, rounded
    // half up, at least two digits; 0 for an empty archive; "?" when either
    // size is unknown.
    //   (1000, 250) => "75%"   (0, 0) => "00%"   (unknown, 5) => "?"
    static QString RatioText(std::uint64_t size, std::uint64_t packed);

private:
    QPlainTextEdit* m_comment;
};

class CPropertiesSheet : public QDialog {
    Q_OBJECT
public:
    CPropertiesSheet(CWYTreeItem* root, bool commentEditable, QWidget* parent = nullptr);
    CPropertiesPage1* Page() const { return m_page; }
    std::string Comment() const { return m_page->Comment(); }

private:
    QTabWidget* m_tabs;
    CPropertiesPage1* m_page;
};
