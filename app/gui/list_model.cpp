#include "app/gui/list_model.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string_view>

#include <QApplication>
#include <QMimeDatabase>
#include <QStyle>

#include "app/gui/app_strings.h"
#include "core/path.h"
#include "core/shown_name.h"
#include "platform/file_util.h"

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

namespace {
// Sort keys made once per row, so that the comparisons of a sort neither
// allocate nor ask the C library for local times.  Texts are kept case
// folded, one code unit at a time as QString's case-insensitive comparison
// folds them (a low surrogate stands for its whole folded character); each
// folded value is stored in UTF-8's byte pattern, which keeps the order of
// the values, so comparing the bytes orders exactly as comparing the
// strings did.
class CFoldedKeys {
public:
    void Reserve(std::size_t rows, std::size_t bytes) {
        m_start.reserve(rows + 1);
        m_bytes.reserve(bytes);
    }
    void Add(std::string_view utf8) {
        bool ascii = true;
        for (char c : utf8)
            if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
        if (!ascii) {
            Add(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
            return;
        }
        const std::size_t at = m_bytes.size();
        m_start.push_back(at);
        m_bytes.append(utf8);
        for (std::size_t i = at; i < m_bytes.size(); ++i)
            if (m_bytes[i] >= 'A' && m_bytes[i] <= 'Z') m_bytes[i] = static_cast<char>(m_bytes[i] - 'A' + 'a');
    }
    void Add(const QString& text) {
        m_start.push_back(m_bytes.size());
        char16_t last = 0;
        for (QChar qc : text) {
            const char16_t unit = qc.unicode();
            char32_t code = unit;
            if (QChar::isLowSurrogate(unit) && QChar::isHighSurrogate(last)) code = QChar::surrogateToUcs4(last, unit);
            last = unit;
            Put(QChar::toCaseFolded(code));
        }
    }
    void Finish() { m_start.push_back(m_bytes.size()); }
    std::string_view At(std::size_t i) const {
        return {m_bytes.data() + m_start[i], m_start[i + 1] - m_start[i]};
    }
    int Compare(std::size_t a, std::size_t b) const {
        const int r = At(a).compare(At(b));
        return r < 0 ? -1 : r > 0 ? 1 : 0;
    }

private:
    void Put(char32_t v) {
        auto byte = [this](unsigned b) { m_bytes.push_back(static_cast<char>(b)); };
        if (v < 0x80) {
            byte(v);
        } else if (v < 0x800) {
            byte(0xC0 | (v >> 6));
            byte(0x80 | (v & 0x3F));
        } else if (v < 0x10000) {
            byte(0xE0 | (v >> 12));
            byte(0x80 | ((v >> 6) & 0x3F));
            byte(0x80 | (v & 0x3F));
        } else {
            byte(0xF0 | (v >> 18));
            byte(0x80 | ((v >> 12) & 0x3F));
            byte(0x80 | ((v >> 6) & 0x3F));
            byte(0x80 | (v & 0x3F));
        }
    }
    std::vector<std::size_t> m_start;
    std::string m_bytes;
};

// Local calendar fields for many times at one C-library call per day and
// not per time: a day whose two ends are the same distance from UTC has no
// change of clock inside, and its times are counted on from that distance.
class CLocalDays {
public:
    WYLocalTime Get(std::int64_t t) {
        const std::int64_t day = FloorDiv(t, 86400);
        // Neighbouring items were often made on the same day.
        if (day != m_lastDay) {
            auto it = m_offsets.find(day);
            if (it == m_offsets.end()) {
                const std::int64_t a = Offset(day * 86400), b = Offset(day * 86400 + 86399);
                it = m_offsets.emplace(day, a == b ? a : kMixed).first;
            }
            m_lastDay = day;
            m_lastOffset = it->second;
        }
        if (m_lastOffset == kMixed) return WY_ToLocal(t);
        return FromSeconds(t + m_lastOffset);
    }

private:
    static constexpr std::int64_t kMixed = INT64_MIN;
    static std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }
    // Days since 1970-01-01 of a proleptic Gregorian date, and back.
    static std::int64_t DaysFrom(std::int64_t y, int m, int d) {
        y -= m <= 2;
        const std::int64_t era = FloorDiv(y, 400);
        const std::int64_t yoe = y - era * 400;
        const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + doe - 719468;
    }
    static WYLocalTime FromSeconds(std::int64_t local) {
        const std::int64_t days = FloorDiv(local, 86400), secs = local - days * 86400;
        const std::int64_t z = days + 719468;
        const std::int64_t era = FloorDiv(z, 146097);
        const std::int64_t doe = z - era * 146097;
        const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        const std::int64_t mp = (5 * doy + 2) / 153;
        WYLocalTime r{};
        r.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
        r.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
        r.year = static_cast<int>(yoe + era * 400 + (r.month <= 2));
        r.hour = static_cast<int>(secs / 3600);
        r.minute = static_cast<int>(secs / 60 % 60);
        r.second = static_cast<int>(secs % 60);
        r.weekday = static_cast<int>(days + 4 - FloorDiv(days + 4, 7) * 7);  // 1970-01-01 was a Thursday
        return r;
    }
    static std::int64_t Offset(std::int64_t t) {
        const WYLocalTime l = WY_ToLocal(t);
        return (DaysFrom(l.year, l.month, l.day) * 86400 + l.hour * 3600 + l.minute * 60 + l.second) - t;
    }
    std::unordered_map<std::int64_t, std::int64_t> m_offsets;
    std::int64_t m_lastDay = INT64_MIN, m_lastOffset = 0;
};
}  // namespace

void CArchiveListModel::Sort(int column, bool ascending, bool folderMode) {
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const std::size_t n = m_rows.size();
    // Keys by column: texts folded, numbers as they compare.
    CFoldedKeys texts;
    std::vector<long long> numbers;
    std::vector<std::uint64_t> sizes;
    switch (column) {
    case COL_NAME: case COL_PATH: {
        std::size_t units = 0;
        if (column == COL_NAME)
            for (const Row& r : m_rows) units += r.item->name.size();
        texts.Reserve(n, units);
        for (const Row& r : m_rows) {
            if (column == COL_NAME) {
                texts.Add(r.item->name);
            } else {
                texts.Add(PathText(*r.item));
            }
        }
        texts.Finish();
        break;
    }
    case COL_SIZE: case COL_PACKED:
        sizes.reserve(n);
        for (const Row& r : m_rows) sizes.push_back(column == COL_SIZE ? r.item->size : r.item->packedSize);
        break;
    case COL_DATE: case COL_TIME: {
        numbers.reserve(n);
        CLocalDays local;
        for (const Row& r : m_rows) {
            const WYLocalTime t = local.Get(r.item->time.GetTime());
            numbers.push_back(column == COL_DATE ? (static_cast<long long>(t.year) * 100 + t.month) * 100 + t.day
                                                 : (t.hour * 100LL + t.minute) * 100 + t.second);
        }
        break;
    }
    case COL_RATIO:
        numbers.reserve(n);
        for (const Row& r : m_rows) numbers.push_back(Savings(*r.item));
        break;
    case COL_TYPE: {
        // Few type names: each gets its rank among them.
        // Apart from folders and setup programs the type follows from the
        // extension alone: one look-up per extension.
        std::vector<const CFileTypeCache::Entry*> entries;
        entries.reserve(n);
        std::unordered_map<std::string_view, const CFileTypeCache::Entry*> byExtension;
        for (const Row& r : m_rows) {
            const CWYItem& item = *r.item;
            if (item.isFolder || item.IsSetup()) {
                entries.push_back(&m_cache->Lookup(item));
                continue;
            }
            const std::string_view name(item.name);
            const std::size_t dot = name.rfind('.');
            auto [it, fresh] = byExtension.try_emplace(
                dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1), nullptr);
            if (fresh) it->second = &m_cache->Lookup(item);
            entries.push_back(it->second);
        }
        std::vector<const CFileTypeCache::Entry*> distinct(entries);
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        std::stable_sort(distinct.begin(), distinct.end(), [](const auto* a, const auto* b) {
            return a->name.compare(b->name, Qt::CaseInsensitive) < 0;
        });
        std::unordered_map<const CFileTypeCache::Entry*, long long> rank;
        long long k = 0;
        for (std::size_t i = 0; i < distinct.size(); ++i) {
            if (i > 0 && distinct[i - 1]->name.compare(distinct[i]->name, Qt::CaseInsensitive) != 0) ++k;
            rank[distinct[i]] = k;
        }
        numbers.reserve(n);
        for (const auto* e : entries) numbers.push_back(rank[e]);
        break;
    }
    default: break;
    }
    auto compareRows = [&](std::uint32_t x, std::uint32_t y) {
        if (folderMode && m_rows[x].item->isFolder != m_rows[y].item->isFolder)
            return m_rows[x].item->isFolder ? -1 : 1;
        if (!sizes.empty()) return Cmp(sizes[x], sizes[y]);
        if (!numbers.empty()) return Cmp(numbers[x], numbers[y]);
        if (column == COL_NAME || column == COL_PATH) return texts.Compare(x, y);
        return 0;
    };
    std::vector<std::uint32_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
        const int r = compareRows(x, y);
        return ascending ? r < 0 : r > 0;
    });
    std::vector<Row> sorted;
    sorted.reserve(n);
    std::vector<int> newRow(n);
    for (std::size_t k = 0; k < n; ++k) {
        sorted.push_back(m_rows[order[k]]);
        newRow[order[k]] = static_cast<int>(k);
    }
    m_rows = std::move(sorted);
    // Persistent indexes (selection, current item) follow their items.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& old : before)
        after << (old.isValid() && static_cast<std::size_t>(old.row()) < n
                      ? index(newRow[static_cast<std::size_t>(old.row())], old.column())
                      : QModelIndex());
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
