#include "app/gui/list_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <QApplication>
#include <QMimeDatabase>
#include <QStyle>

#include "app/gui/app_strings.h"
#include "core/path.h"
#include "core/shown_name.h"

const ColumnInfo kColumns[COL_COUNT] = {
    {5009, 105, false, true}, {5013, 72, false, true}, {5014, 50, false, true},
    {5011, 62, true, true},   {5015, 52, true, false}, {5012, 71, true, true},
    {5016, 115, false, true}, {5010, 125, false, true},
};

std::uint64_t RoundK(std::uint64_t bytes) { return bytes / 1024 + (bytes % 1024 >= 512 ? 1 : 0); }

QString FormatSizeK(std::uint64_t size) {
    if (size == WY_SIZE_UNKNOWN) return QStringLiteral("???");
    return QStringLiteral("%1K").arg(static_cast<qulonglong>(RoundK(size)));
}

QString FormatRatio(std::uint64_t size, std::uint64_t packed) {
    if (size == WY_SIZE_UNKNOWN || packed == WY_SIZE_UNKNOWN) return QStringLiteral("???");
    long long percent = 100;
    if (size != 0) {
        double r = (static_cast<double>(size) - static_cast<double>(packed)) / static_cast<double>(size) * 100.0;
        double t = std::trunc(r);
        percent = static_cast<long long>(t);
        if (r - t >= 0.5) ++percent;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2lld%%", percent);
    return QString::fromLatin1(buf);
}

namespace {
QString PathText(const CWYItem& item) {
    QString p = QString::fromStdString(WY_ShownPath(item.path));
    if (p.startsWith(QLatin1Char('/'))) p.remove(0, 1);
    return p;
}

std::string ExtOf(const CWYItem& item) {
    const std::string& n = item.name;
    std::size_t dot = n.rfind('.');
    if (dot == std::string::npos) return {};
    return n.substr(dot + 1);
}

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

QIcon ThemeIcon(const QString& name, const QString& generic, QStyle::StandardPixmap fallback) {
    QIcon icon = QIcon::fromTheme(name);
    if (icon.isNull() && !generic.isEmpty()) icon = QIcon::fromTheme(generic);
    if (icon.isNull()) icon = QApplication::style()->standardIcon(fallback);
    return icon;
}

int Sign(long long v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

template <typename T>
int Cmp(T a, T b) { return a < b ? -1 : b < a ? 1 : 0; }

// Savings in tenths of a percent, 0 when it cannot be had.
long long Savings(const CWYItem& i) {
    if (i.size == 0 || i.size == WY_SIZE_UNKNOWN || i.packedSize == WY_SIZE_UNKNOWN) return 0;
    double r = (static_cast<double>(i.size) - static_cast<double>(i.packedSize)) /
               static_cast<double>(i.size) * 1000.0;
    return static_cast<long long>(r);
}
}  // namespace

const QString CArchiveListModel::kNoPackedSize = QString(QChar(0x2014));

bool CArchiveListModel::PackedNotPerFile(const CWYItem& item) {
    return !item.isFolder && item.packedSize == WY_SIZE_UNKNOWN && item.size != WY_SIZE_UNKNOWN;
}

QString CArchiveListModel::NoPackedSizeTip() {
    return QObject::tr("This archive compresses its files in blocks together (a cab archive compresses "
                       "folders, not single files), so a file has no packed size of its own.");
}

// ---------------------------------------------------------------------------
CFileTypeCache::CFileTypeCache() {
    m_folder = {AppQ(5039), ThemeIcon(QStringLiteral("folder"), {}, QStyle::SP_DirIcon)};
    m_setup = {AppQ(5040), ThemeIcon(QStringLiteral("system-software-install"),
                                     QStringLiteral("application-x-executable"), QStyle::SP_DriveHDIcon)};
    m_file = {AppQ(5041), ThemeIcon(QStringLiteral("text-x-generic"), {}, QStyle::SP_FileIcon)};
    m_application = {AppQ(5042), ThemeIcon(QStringLiteral("application-x-executable"), {},
                                           QStyle::SP_ComputerIcon)};
}

std::string CFileTypeCache::NormaliseKey(const std::string& ext) {
    std::string key;
    for (char c : ext)
        if (c != ' ') key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

const CFileTypeCache::Entry& CFileTypeCache::Lookup(const CWYItem& item) {
    if (item.isFolder) return m_folder;
    if (item.IsSetup()) return m_setup;
    std::string ext = ExtOf(item);
    if (Upper(ext) == "EXE") return m_application;
    if (ext.empty()) return m_file;
    std::string key = NormaliseKey(ext);
    if (key.empty()) return m_file;
    auto it = m_map.find(key);
    if (it != m_map.end()) return it->second;
    if (m_map.size() >= kCapacity) return m_file;
    static QMimeDatabase db;
    QList<QMimeType> types = db.mimeTypesForFileName(QStringLiteral("x.") + QString::fromStdString(ext));
    Entry e;
    if (!types.isEmpty()) {
        e.name = types.front().comment();
        e.icon = ThemeIcon(types.front().iconName(), types.front().genericIconName(), QStyle::SP_FileIcon);
    } else {
        e.icon = m_file.icon;
    }
    if (e.name.isEmpty()) e.name = AppFormat(5003, {Upper(ext)});
    return m_map.emplace(key, std::move(e)).first->second;
}

// ---------------------------------------------------------------------------
CArchiveListModel::CArchiveListModel(CFileTypeCache* cache, QObject* parent)
    : QAbstractTableModel(parent), m_cache(cache) {}

void CArchiveListModel::SetRows(std::vector<Row> rows) {
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

void CArchiveListModel::SetShowIcons(bool on) {
    if (m_showIcons == on) return;
    m_showIcons = on;
    if (!m_rows.empty()) emit dataChanged(index(0, 0), index(Count() - 1, 0), {Qt::DecorationRole});
}

QString CArchiveListModel::Text(const CWYItem& item, int column) {
    switch (column) {
    case COL_NAME: return QString::fromStdString(WY_ShownName(item.name));
    case COL_DATE: return QString::fromStdString(item.time.GetShortDate());
    case COL_TIME: return QString::fromStdString(item.time.GetShortTime());
    case COL_SIZE: return FormatSizeK(item.size);
    case COL_PACKED:
        if (PackedNotPerFile(item)) return kNoPackedSize;
        return FormatSizeK(item.packedSize);
    case COL_RATIO:
        if (PackedNotPerFile(item)) return kNoPackedSize;
        return FormatRatio(item.size, item.packedSize);
    case COL_TYPE: return m_cache->Lookup(item).name;
    case COL_PATH: return PathText(item);
    default: return {};
    }
}

int CArchiveListModel::Compare(const CWYItem& a, const CWYItem& b, int column) {
    switch (column) {
    case COL_NAME:
        return Sign(QString::fromStdString(a.name).compare(QString::fromStdString(b.name), Qt::CaseInsensitive));
    case COL_PATH: return Sign(PathText(a).compare(PathText(b), Qt::CaseInsensitive));
    case COL_SIZE: return Cmp(a.size, b.size);
    case COL_PACKED: return Cmp(a.packedSize, b.packedSize);
    case COL_DATE: return a.time.CompareDate(b.time);
    case COL_TIME: return a.time.CompareTime(b.time);
    case COL_RATIO: return Cmp(Savings(a), Savings(b));
    case COL_TYPE:
        return Sign(m_cache->Lookup(a).name.compare(m_cache->Lookup(b).name, Qt::CaseInsensitive));
    default: return 0;
    }
}

void CArchiveListModel::Sort(int column, bool ascending, bool folderMode) {
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    QModelIndexList before = persistentIndexList();
    std::vector<CWYItem*> keep;
    keep.reserve(static_cast<std::size_t>(before.size()));
    for (const QModelIndex& i : before) keep.push_back(i.isValid() ? At(i.row()).item : nullptr);
    std::stable_sort(m_rows.begin(), m_rows.end(), [&](const Row& x, const Row& y) {
        int r;
        if (folderMode && x.item->isFolder != y.item->isFolder)
            r = x.item->isFolder ? -1 : 1;
        else
            r = Compare(*x.item, *y.item, column);
        if (!ascending) r = -r;
        return r < 0;
    });
    // Persistent indexes (selection, current item) follow their items.
    std::unordered_map<CWYItem*, int> where;
    if (!before.isEmpty())
        for (int r = 0; r < Count(); ++r) where[At(r).item] = r;
    QModelIndexList after;
    for (std::size_t k = 0; k < keep.size(); ++k) {
        const QModelIndex& old = before[static_cast<int>(k)];
        after << (keep[k] ? index(where[keep[k]], old.column()) : QModelIndex());
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int CArchiveListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Count();
}

int CArchiveListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : COL_COUNT;
}

QVariant CArchiveListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= Count() || index.column() >= COL_COUNT)
        return {};
    const CWYItem& item = *At(index.row()).item;
    auto* self = const_cast<CArchiveListModel*>(this);  // the type cache fills on demand
    switch (role) {
    case Qt::DisplayRole: return self->Text(item, index.column());
    case Qt::DecorationRole:
        if (index.column() == COL_NAME && m_showIcons) return m_cache->Lookup(item).icon;
        return {};
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::AlignVCenter |
                                   (kColumns[index.column()].rightAligned ? Qt::AlignRight : Qt::AlignLeft));
    case Qt::ToolTipRole:
        if ((index.column() == COL_PACKED || index.column() == COL_RATIO) && PackedNotPerFile(item))
            return NoPackedSizeTip();
        // Names cut short by the icon grid are read in full here.
        if (index.column() == COL_NAME) return self->Text(item, COL_NAME);
        return {};
    default: return {};
    }
}

QVariant CArchiveListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= COL_COUNT) return {};
    if (role == Qt::DisplayRole) return AppQ(kColumns[section].headingId);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignVCenter | (kColumns[section].rightAligned ? Qt::AlignRight : Qt::AlignLeft));
    return {};
}

Qt::ItemFlags CArchiveListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // Drag-enabled so the views can start dragging items out of the window.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
}
