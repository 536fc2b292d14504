// The file list's model: rows are borrowed archive items (and, in folder
// mode, their tree nodes); every text is made when a view asks for it, so
// filling the list costs one pointer per item whatever its size.
//
// Also here: the column table, the per-extension file-type cache and the
// pure formatting and comparison rules the view uses.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <QAbstractTableModel>
#include <QIcon>

#include "core/item.h"

enum Column : int { COL_NAME, COL_DATE, COL_TIME, COL_SIZE, COL_RATIO, COL_PACKED, COL_TYPE, COL_PATH,
                    COL_COUNT };

struct ColumnInfo {
    unsigned headingId;
    int width;
    bool rightAligned;
    bool shown;
};
extern const ColumnInfo kColumns[COL_COUNT];

// "%dK" of size / 1024 rounded to nearest, halves up; "???" when unknown.
//   0 => "0K"   511 => "0K"   512 => "1K"   1536 => "2K"
QString FormatSizeK(std::uint64_t size);
// Savings in percent, "%.2d%%": "???" when a size is unknown, "100%" for an
// empty file, truncated and raised by one from a dropped half.
//   (1000, 250) => "75%"   (1000, 930) => "07%"   (100, 150) => "-50%"
QString FormatRatio(std::uint64_t size, std::uint64_t packed);
// Sums in K for the totals (64-bit, rounded to nearest).
std::uint64_t RoundK(std::uint64_t bytes);

// Type names and icons per extension, from the desktop's MIME database and
// icon theme, asked once per extension.  Four fixed entries (folder, setup
// program, file, application); at most 2000 others, after which an unknown
// extension is shown as "File".  Keys drop spaces and ignore case.
class CFileTypeCache {
public:
    CFileTypeCache();
    struct Entry {
        QString name;
        QIcon icon;
    };
    const Entry& Lookup(const CWYItem& item);
    std::size_t Size() const { return m_map.size(); }
    static constexpr std::size_t kCapacity = 2000;
    static std::string NormaliseKey(const std::string& ext);

private:
    Entry m_folder, m_setup, m_file, m_application;
    std::unordered_map<std::string, Entry> m_map;
};

class CArchiveListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    struct Row {
        CWYItem* item;
        CWYTreeItem* node;  // the tree node in folder mode, null in flat mode
    };
    explicit CArchiveListModel(CFileTypeCache* cache, QObject* parent = nullptr);

    void SetRows(std::vector<Row> rows);
    void Clear() { SetRows({}); }
    const Row& At(int row) const { return m_rows[static_cast<std::size_t>(row)]; }
    const std::vector<Row>& Rows() const { return m_rows; }
    int Count() const { return static_cast<int>(m_rows.size()); }
    void SetShowIcons(bool on);

    // Sorts by `column` (the fixed comparison: in folder mode folders come
    // first; descending negates everything, folders included).
    void Sort(int column, bool ascending, bool folderMode);
    // -1, 0, 1 by the rules of one column (no folder rule).
    int Compare(const CWYItem& a, const CWYItem& b, int column);

    QString Text(const CWYItem& item, int column);
    // A file whose packed size is not known while its size is belongs to a
    // block compressed as a whole (a cab folder): its Packed and Ratio cells
    // show a dash, and their tool tip says why.
    static bool PackedNotPerFile(const CWYItem& item);
    static QString NoPackedSizeTip();
    static const QString kNoPackedSize;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    CFileTypeCache* m_cache;
    std::vector<Row> m_rows;
    bool m_showIcons = true;
};
