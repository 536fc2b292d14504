#include "app/gui/view.h"

#include <algorithm>
#include <functional>

#include <unordered_set>

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "app/gui/app_strings.h"
#include "app/gui/doc.h"
#include "app/gui/small_dlgs.h"
#include "core/shown_name.h"
#include "dialogs/qt_ui.h"
#include "dialogs/status_bar.h"
#include "platform/profile.h"

namespace {
// The list views hand the start of a drag to the document, which builds the
// data from the selection and runs the drag itself.
// Items can be dragged out, nothing dropped in.  A list view's movement
// setting switches dragging off again, so this follows every change of it.
void AllowDragOut(QAbstractItemView* view) {
    view->setDragEnabled(true);
    view->setDragDropMode(QAbstractItemView::DragOnly);
    view->setDefaultDropAction(Qt::MoveAction);
    view->setAcceptDrops(false);
}

template <class Base>
class CDragOutView : public Base {
public:
    explicit CDragOutView(QWidget* parent) : Base(parent) { AllowDragOut(this); }
    std::function<void()> onBeginDrag;

protected:
    void startDrag(Qt::DropActions) override {
        if (onBeginDrag) onBeginDrag();
    }
};

std::string Key(const char* base, int i) { return std::string(base) + static_cast<char>('0' + i); }
}  // namespace

// Paints the cells by the extended list styles.
class CListItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void SetExStyle(int exStyle) { m_exStyle = exStyle; }
    // Grid lines only where there are columns (the details view).
    void SetGridAllowed(const QAbstractItemView* view) { m_gridView = view; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem opt(option);
        if (!(m_exStyle & WY_LVS_EX_FULLROWSELECT) && index.column() != COL_NAME && opt.widget == m_gridView) {
            opt.state &= ~QStyle::State_Selected;
            opt.state &= ~QStyle::State_HasFocus;
        }
        QStyledItemDelegate::paint(painter, opt, index);
        if ((m_exStyle & WY_LVS_EX_GRIDLINES) && option.widget && option.widget == m_gridView) {
            painter->save();
            painter->setPen(CCorvaneView::GridColor(option.palette));
            const QRect& r = option.rect;
            painter->drawLine(r.left(), r.bottom(), r.right(), r.bottom());
            painter->drawLine(r.right(), r.top(), r.right(), r.bottom());
            painter->restore();
        }
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        // Large icons: the name centred under its icon, as file managers show it.
        if (option->decorationPosition == QStyleOptionViewItem::Top)
            option->displayAlignment = Qt::AlignHCenter | Qt::AlignTop;
        if (index.column() != COL_NAME || !(m_exStyle & WY_LVS_EX_ONECLICKACTIVATE) ||
            !(m_exStyle & WY_LVS_EX_UNDERLINEHOT))
            return;
        bool always = (m_exStyle & WY_LVS_EX_UNDERLINECOLD) != 0;
        if (always || (option->state & QStyle::State_MouseOver)) option->font.setUnderline(true);
    }

private:
    int m_exStyle = 0;
    const QAbstractItemView* m_gridView = nullptr;
};

QColor CCorvaneView::GridColor(const QPalette& palette) { return palette.color(QPalette::Mid); }

CCorvaneView::CCorvaneView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("fileList"));
    m_model = new CArchiveListModel(&m_cache, this);
    m_stack = new QStackedWidget(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The filter field, hidden until Ctrl+F.
    m_filterBar = new QWidget(this);
    m_filterBar->setObjectName(QStringLiteral("filterBar"));
    auto* bar = new QHBoxLayout(m_filterBar);
    bar->setContentsMargins(4, 3, 4, 3);
    auto* label = new QLabel(tr("&Filter:"), m_filterBar);
    m_filterEdit = new QLineEdit(m_filterBar);
    m_filterEdit->setObjectName(QStringLiteral("filterEdit"));
    m_filterEdit->setClearButtonEnabled(true);
    m_filterEdit->setToolTip(tr("Shows only the items whose names contain this text or match this wildcard "
                                "(* any characters, ? one character); case is ignored."));
    label->setBuddy(m_filterEdit);
    m_filterCount = new QLabel(m_filterBar);
    m_filterCount->setObjectName(QStringLiteral("filterCount"));
    auto* close = new QToolButton(m_filterBar);
    close->setObjectName(QStringLiteral("filterClose"));
    close->setAutoRaise(true);
    close->setIcon(QIcon::fromTheme(QStringLiteral("window-close"),
                                    style()->standardIcon(QStyle::SP_TitleBarCloseButton)));
    close->setToolTip(tr("Close the filter and show every item (Esc)"));
    bar->addWidget(label);
    bar->addWidget(m_filterEdit, 1);
    bar->addWidget(m_filterCount);
    bar->addWidget(close);
    m_filterBar->hide();
    layout->addWidget(m_filterBar);
    layout->addWidget(m_stack);
    // A very long list is filtered once the typing pauses, not at every key.
    m_filterTimer = new QTimer(this);
    m_filterTimer->setSingleShot(true);
    m_filterTimer->setInterval(150);
    connect(m_filterTimer, &QTimer::timeout, this, &CCorvaneView::ApplyFilter);
    connect(m_filterEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_filter.SetText(text);
        if (m_allRows.size() > kFilterAtOnce) m_filterTimer->start();
        else ApplyFilter();
    });
    connect(close, &QToolButton::clicked, this, &CCorvaneView::HideFilter);
    new QShortcut(QKeySequence(Qt::Key_Escape), m_filterEdit, this, &CCorvaneView::HideFilter, Qt::WidgetShortcut);
    // Enter or Down goes on to the list, at its first item.
    auto toList = [this] {
        QWidget* list = ActiveView();
        list->setFocus();
        if (m_model->Count() > 0 && !Selection()->currentIndex().isValid())
            Selection()->setCurrentIndex(m_model->index(0, 0),
                                         QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    };
    connect(m_filterEdit, &QLineEdit::returnPressed, this, toList);
    new QShortcut(QKeySequence(Qt::Key_Down), m_filterEdit, this, toList, Qt::WidgetShortcut);
    m_findAction = new QAction(QIcon::fromTheme(QStringLiteral("edit-find")), tr("Filte&r Items..."), this);
    m_findAction->setObjectName(QStringLiteral("findAction"));
    m_findAction->setShortcut(QKeySequence::Find);
    m_findAction->setStatusTip(tr("Show only the items whose names contain a text or match a wildcard"));
    connect(m_findAction, &QAction::triggered, this, &CCorvaneView::ShowFilter);
    addAction(m_findAction);

    auto* details = new CDragOutView<QTreeView>(m_stack);
    details->onBeginDrag = [this] {
        if (m_doc) m_doc->OnBeginDrag();
    };
    m_details = details;
    m_details->setObjectName(QStringLiteral("detailsView"));
    m_details->setRootIsDecorated(false);
    m_details->setUniformRowHeights(true);
    m_details->setItemsExpandable(false);
    m_details->setAllColumnsShowFocus(true);
    m_details->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_details->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_details->setModel(m_model);
    m_details->header()->setSectionsClickable(true);
    m_details->header()->setSectionsMovable(true);  // header drag and drop is always on
    // The last column takes what room is left, so no empty band stays
    // beside cut names.
    m_details->header()->setStretchLastSection(true);
    m_details->header()->setSortIndicatorShown(false);
    m_details->setContextMenuPolicy(Qt::CustomContextMenu);

    auto* icons = new CDragOutView<QListView>(m_stack);
    icons->onBeginDrag = [this] {
        if (m_doc) m_doc->OnBeginDrag();
    };
    m_icons = icons;
    m_icons->setObjectName(QStringLiteral("iconView"));
    m_icons->setModel(m_model);
    m_icons->setSelectionModel(m_details->selectionModel());
    m_icons->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_icons->setUniformItemSizes(true);
    m_icons->setLayoutMode(QListView::Batched);
    m_icons->setBatchSize(500);
    m_icons->setResizeMode(QListView::Adjust);
    m_icons->setWrapping(true);
    m_icons->setMovement(QListView::Static);
    AllowDragOut(m_icons);
    m_icons->setContextMenuPolicy(Qt::CustomContextMenu);

    m_stack->addWidget(m_details);
    m_stack->addWidget(m_icons);

    m_delegate = new CListItemDelegate(this);
    m_delegate->SetGridAllowed(m_details);
    for (QAbstractItemView* v : {static_cast<QAbstractItemView*>(m_details), static_cast<QAbstractItemView*>(m_icons)}) {
        v->setItemDelegate(m_delegate);
        v->setMouseTracking(true);  // hover state for the underline choice
        v->viewport()->setAttribute(Qt::WA_Hover);
    }

    // Point to select (bit 0x8): resting the pointer on an item selects it,
    // after the desktop's hover delay, as single-click users expect.
    m_hoverTimer = new QTimer(this);
    m_hoverTimer->setSingleShot(true);
    m_hoverTimer->setInterval(kHoverSelectMs);
    connect(m_hoverTimer, &QTimer::timeout, this, [this] {
        if (!(m_exStyle & WY_LVS_EX_TRACKSELECT) || !m_hoverIndex.isValid()) return;
        QModelIndex at = Model()->index(m_hoverIndex.row(), 0);
        Selection()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    });
    for (QAbstractItemView* v : {static_cast<QAbstractItemView*>(m_details), static_cast<QAbstractItemView*>(m_icons)}) {
        connect(v, &QAbstractItemView::entered, this, [this](const QModelIndex& index) {
            if (!(m_exStyle & WY_LVS_EX_TRACKSELECT)) return;
            m_hoverIndex = index;
            m_hoverTimer->start();
        });
        connect(v, &QAbstractItemView::viewportEntered, this, [this] { m_hoverTimer->stop(); });
        connect(v, &QAbstractItemView::activated, this, [this] { Activate(); });
        connect(v, &QAbstractItemView::clicked, this, [this] {
            if (m_exStyle & WY_LVS_EX_ONECLICKACTIVATE) Activate();
        });
        connect(v, &QWidget::customContextMenuRequested, this, [this, v](const QPoint& pos) {
            if (!m_contextMenu) return;
            window()->activateWindow();
            m_contextMenu->exec(v->viewport()->mapToGlobal(pos));
        });
    }
    connect(m_details->header(), &QHeaderView::sectionClicked, this, &CCorvaneView::OnColumnClick);
    connect(m_details->header(), &QHeaderView::sectionResized, this, [this](int column, int, int) {
        if (!m_fitting && column == COL_NAME && m_details->isVisible()) m_nameSized = true;
    });
    connect(m_details->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CCorvaneView::OnSelectionChanged);

    LoadSettings();
    BuildColumns();
    m_model->SetShowIcons(m_showIcons);
    m_timer = new QTimer(this);
    m_timer->setInterval(333);
    connect(m_timer, &QTimer::timeout, this, &CCorvaneView::OnTimer);
    m_timer->start();
}

CCorvaneView::~CCorvaneView() = default;

QItemSelectionModel* CCorvaneView::Selection() const { return m_details->selectionModel(); }

QWidget* CCorvaneView::ActiveView() const { return m_stack->currentWidget(); }

// ---------------------------------------------------------------------------
// Settings

void CCorvaneView::LoadSettings() {
    m_style = WY_GetProfileInt("View", "Style", STYLE_DETAILS);
    if (m_style < 0 || m_style > 3) m_style = STYLE_DETAILS;
    m_exStyle = WY_GetProfileInt("View", "ExStyle", 0);
    m_tree = WY_GetProfileInt("View", "Tree", 1) != 0;
    m_showIcons = WY_GetProfileInt("ST", "Icons", 1) != 0;
    for (int i = 0; i < COL_COUNT; ++i) {
        m_columns[i].order = WY_GetProfileInt("View", Key("ColumnOrder", i), i);
        m_columns[i].width = WY_GetProfileInt("View", Key("ColumnWidth", i), kColumns[i].width);
        m_columns[i].shown = WY_GetProfileInt("View", Key("ShowColumn", i), kColumns[i].shown) != 0;
        if (m_columns[i].width <= 0) m_columns[i].width = kColumns[i].width;
    }
    m_columns[COL_NAME].shown = true;  // the name carries the item
    m_nameSized = m_columns[COL_NAME].width != kColumns[COL_NAME].width;
    if (m_tree) m_columns[COL_PATH].shown = false;
    else m_style = STYLE_DETAILS;
    m_model->SetShowIcons(m_showIcons);
}

void CCorvaneView::ReadHeaderLayout() {
    QHeaderView* h = m_details->header();
    for (int i = 0; i < COL_COUNT; ++i) {
        if (!m_columns[i].shown) continue;
        if (h->sectionSize(i) > 0) m_columns[i].width = h->sectionSize(i);
        m_columns[i].order = h->visualIndex(i);
    }
}

void CCorvaneView::SaveSettings() {
    WY_WriteProfileInt("View", "Style", m_style);
    WY_WriteProfileInt("View", "ExStyle", m_exStyle);
    WY_WriteProfileInt("View", "Tree", m_tree ? 1 : 0);
    WY_WriteProfileInt("ST", "Icons", m_showIcons ? 1 : 0);
    if (QWidget* frame = window()) {
        bool maximised = frame->isMaximized();
        WY_WriteProfileInt("Window", "fMaximized", maximised ? 1 : 0);
        if (!maximised && !frame->isMinimized()) {
            QRect r = frame->geometry();
            WY_WriteProfileInt("Window", "left", r.left());
            WY_WriteProfileInt("Window", "top", r.top());
            WY_WriteProfileInt("Window", "width", r.width());
            WY_WriteProfileInt("Window", "height", r.height());
        }
    }
    if (m_style == STYLE_DETAILS || m_style == STYLE_LIST) ReadHeaderLayout();
    for (int i = 0; i < COL_COUNT; ++i) {
        WY_WriteProfileInt("View", Key("ColumnOrder", i), m_columns[i].order);
        WY_WriteProfileInt("View", Key("ColumnWidth", i), m_columns[i].width);
    }
}

void CCorvaneView::BuildColumns() {
    QHeaderView* h = m_details->header();
    for (int i = 0; i < COL_COUNT; ++i) {
        h->setSectionHidden(i, !m_columns[i].shown);
        if (!m_columns[i].shown) continue;
        int width = m_columns[i].width;
        // The default widths were made for a narrower font: a column left at
        // its default still fits a full date or time.
        if (width == kColumns[i].width && (i == COL_DATE || i == COL_TIME)) {
            QString sample = i == COL_DATE ? QStringLiteral("0000-00-00") : QStringLiteral("00:00");
            width = std::max(width, m_details->fontMetrics().horizontalAdvance(sample) + 18);
        }
        h->resizeSection(i, width);
    }
    // Display order: stored positions, ties by column index.
    std::vector<int> byOrder;
    for (int i = 0; i < COL_COUNT; ++i) byOrder.push_back(i);
    std::stable_sort(byOrder.begin(), byOrder.end(),
                     [this](int a, int b) { return m_columns[a].order < m_columns[b].order; });
    for (int k = 0; k < COL_COUNT; ++k) {
        int from = h->visualIndex(byOrder[static_cast<std::size_t>(k)]);
        if (from != k) h->moveSection(from, k);
    }
    ApplyExStyle();
    ApplyStyle();
}

void CCorvaneView::ApplyExStyle() {
    m_delegate->SetExStyle(m_exStyle);
    m_details->setAllColumnsShowFocus((m_exStyle & WY_LVS_EX_FULLROWSELECT) != 0);
    m_details->viewport()->update();
    m_icons->viewport()->update();
}

void CCorvaneView::ApplyStyle() {
    if (m_style == STYLE_DETAILS) {
        m_stack->setCurrentWidget(m_details);
        return;
    }
    if (m_style == STYLE_LARGE) {
        // Names wrap under their icons, up to three lines in a cell wide
        // enough for a dozen characters; the tool tip has the rest.
        const QFontMetrics metrics = m_icons->fontMetrics();
        const int width = std::max(96, metrics.averageCharWidth() * 13 + 8);
        m_icons->setViewMode(QListView::IconMode);
        m_icons->setIconSize(QSize(32, 32));
        m_icons->setWordWrap(true);
        m_icons->setTextElideMode(Qt::ElideRight);
        m_icons->setUniformItemSizes(false);
        m_icons->setGridSize(QSize(width, 32 + 3 * metrics.lineSpacing() + 14));
        m_icons->setFlow(QListView::LeftToRight);
    } else {
        m_icons->setWordWrap(false);
        m_icons->setUniformItemSizes(true);
        m_icons->setViewMode(QListView::ListMode);
        m_icons->setIconSize(QSize(16, 16));
        m_icons->setGridSize(QSize(180, 20));
        m_icons->setFlow(m_style == STYLE_SMALL ? QListView::LeftToRight : QListView::TopToBottom);
    }
    m_icons->setWrapping(true);
    m_icons->setMovement(QListView::Static);
    AllowDragOut(m_icons);
    m_stack->setCurrentWidget(m_icons);
}

// ---------------------------------------------------------------------------
// Filling

void CCorvaneView::Clear() { SetItems({}); }

void CCorvaneView::SetItems(std::vector<CArchiveListModel::Row> rows) {
    m_allRows = std::move(rows);
    // A refill forgets the sort and the selection.
    m_sortColumn = -1;
    m_sortedRows.clear();
    m_details->header()->setSortIndicatorShown(false);
    Selection()->clear();
    ApplyFilter();
    m_fileSelected = false;
    m_totalsDirty = true;
    if (!m_nameSized) FitNameColumn();
}

bool CCorvaneView::FilterKeeps(const CArchiveListModel::Row& row) const {
    auto matches = [this](const CWYItem& item) { return m_filter.MatchesName(item.name); };
    if (matches(*row.item)) return true;
    if (!m_tree || !row.node || !row.item->isFolder) return false;
    // A folder stays while anything below it is kept, so the user can go to it.
    std::vector<const CWYTreeItem*> pending(row.node->children.begin(), row.node->children.end());
    while (!pending.empty()) {
        const CWYTreeItem* node = pending.back();
        pending.pop_back();
        if (node->item && matches(*node->item)) return true;
        pending.insert(pending.end(), node->children.begin(), node->children.end());
    }
    return false;
}

void CCorvaneView::ApplyFilter() {
    m_filterTimer->stop();
    std::unordered_set<const CWYItem*> selected;
    for (const QItemSelectionRange& r : Selection()->selection())
        for (int row = r.top(); row <= r.bottom(); ++row) selected.insert(m_model->At(row).item);
    const QModelIndex currentIndex = Selection()->currentIndex();
    const CWYItem* current = currentIndex.isValid() ? m_model->At(currentIndex.row()).item : nullptr;

    const bool presorted = m_sortColumn >= 0 && !m_allRows.empty() && m_sortedRows.size() == m_allRows.size();
    const std::vector<CArchiveListModel::Row>& source = presorted ? m_sortedRows : m_allRows;
    std::vector<CArchiveListModel::Row> shown;
    if (m_filter.IsEmpty()) {
        shown = source;
    } else {
        for (const CArchiveListModel::Row& row : source)
            if (FilterKeeps(row)) shown.push_back(row);
    }
    m_model->SetRows(std::move(shown));
    if (m_sortColumn >= 0 && !presorted) {
        m_model->Sort(m_sortColumn, m_ascending, m_tree);
        if (m_filter.IsEmpty()) m_sortedRows = m_model->Rows();
    }

    if (!selected.empty() || current) {
        QItemSelection keep;
        for (int r = 0; r < m_model->Count(); ++r) {
            const CWYItem* item = m_model->At(r).item;
            if (selected.count(item)) keep.select(m_model->index(r, 0), m_model->index(r, COL_COUNT - 1));
            if (item == current) Selection()->setCurrentIndex(m_model->index(r, 0), QItemSelectionModel::NoUpdate);
        }
        Selection()->select(keep, QItemSelectionModel::ClearAndSelect);
    }
    if (m_filter.IsEmpty()) {
        m_filterCount->clear();
    } else {
        m_filterCount->setText(tr("%1 of %2 shown").arg(m_model->Count()).arg(m_allRows.size()));
    }
    OnSelectionChanged();
    UpdateTotals();
}

void CCorvaneView::SetFilterText(const QString& text) {
    if (!text.isEmpty()) m_filterBar->show();
    if (m_filterEdit->text() != text) m_filterEdit->setText(text);
    if (m_filterTimer->isActive()) ApplyFilter();
}

void CCorvaneView::ShowFilter() {
    m_filterBar->show();
    m_filterEdit->setFocus(Qt::ShortcutFocusReason);
    m_filterEdit->selectAll();
}

void CCorvaneView::HideFilter() {
    const bool hadFocus = m_filterEdit->hasFocus();
    m_filterEdit->clear();
    m_filterBar->hide();
    if (hadFocus) ActiveView()->setFocus();
}

void CCorvaneView::FitNameColumn() {
    if (m_model->Count() == 0) return;
    QHeaderView* h = m_details->header();
    // The stretched last column counts at its own width, not at the room it
    // fills now.
    int last = -1;
    for (int v = h->count() - 1; v >= 0 && last < 0; --v)
        if (!h->isSectionHidden(h->logicalIndex(v))) last = h->logicalIndex(v);
    int others = 0;
    for (int i = 0; i < COL_COUNT; ++i)
        if (i != COL_NAME && !h->isSectionHidden(i))
            others += i == last ? std::min(h->sectionSize(i), m_columns[i].width) : h->sectionSize(i);
    const int room = m_details->viewport()->width() - others;
    const int least = kColumns[COL_NAME].width;
    // The widest of the first few thousand names: enough to judge by, and
    // cheap for a very large folder.
    const QFontMetrics metrics = m_details->fontMetrics();
    int widest = 0;
    const int rows = std::min(m_model->Count(), 5000);
    for (int r = 0; r < rows; ++r)
        widest = std::max(widest, metrics.horizontalAdvance(
                                      m_model->data(m_model->index(r, COL_NAME), Qt::DisplayRole).toString()));
    const int want = widest + m_details->iconSize().width() + m_details->indentation() + 16;
    m_fitting = true;
    h->resizeSection(COL_NAME, std::clamp(want, least, std::max(least, room)));
    m_fitting = false;
}

int CCorvaneView::SelectedCount() const {
    int n = 0;
    for (const QItemSelectionRange& r : Selection()->selection()) n += r.bottom() - r.top() + 1;
    return n;
}

std::vector<CWYPath> CCorvaneView::SelectedFolders() const {
    std::vector<CWYPath> out;
    for (const QItemSelectionRange& r : Selection()->selection())
        for (int row = r.top(); row <= r.bottom(); ++row) {
            const CWYItem* item = m_model->At(row).item;
            if (item->isFolder) out.push_back(CWYPath(item->path) ^ item->name);
        }
    return out;
}

std::vector<unsigned long> CCorvaneView::SelectedFileIds() const {
    std::vector<unsigned long> out;
    for (CWYItem* item : SelectedFiles())
        if (item->index >= 0) out.push_back(static_cast<unsigned long>(item->index));
    return out;
}

std::vector<CWYItem*> CCorvaneView::SelectedFiles() const {
    std::vector<CWYItem*> out;
    for (const QItemSelectionRange& r : Selection()->selection())
        for (int row = r.top(); row <= r.bottom(); ++row) {
            CWYItem* item = m_model->At(row).item;
            if (!item->isFolder) out.push_back(item);
        }
    return out;
}

void CCorvaneView::UpdateTotals() {
    m_totalsDirty = false;
    if (!m_statusBar) return;
    struct Sum {
        std::uint64_t size = 0, packed = 0;
        bool sizeUnknown = false, packedUnknown = false;
        long long count = 0;
        void Add(const CWYItem& i) {
            ++count;
            if (i.size == WY_SIZE_UNKNOWN) sizeUnknown = true; else size += i.size;
            if (i.packedSize == WY_SIZE_UNKNOWN) packedUnknown = true; else packed += i.packedSize;
        }
        QString Text(unsigned both, unsigned sizeOnly, unsigned packedOnly) const {
            auto k = [](std::uint64_t v) { return static_cast<unsigned long long>(RoundK(v)); };
            if (packedUnknown) return AppFormat(sizeOnly, {count, k(size)});
            if (sizeUnknown) return AppFormat(packedOnly, {count, k(packed)});
            return AppFormat(both, {count, k(size), k(packed)});
        }
    } all, selected;
    for (int r = 0; r < m_model->Count(); ++r) all.Add(*m_model->At(r).item);
    for (const QItemSelectionRange& range : Selection()->selection())
        for (int r = range.top(); r <= range.bottom(); ++r) selected.Add(*m_model->At(r).item);
    m_statusBar->SetPane1Text(all.Text(5001, 5005, 5007));
    m_statusBar->SetPane2Text(selected.Text(5002, 5006, 5008));
}

void CCorvaneView::OnSelectionChanged() {
    m_fileSelected = false;
    for (const QItemSelectionRange& r : Selection()->selection()) {
        for (int row = r.top(); row <= r.bottom() && !m_fileSelected; ++row)
            if (!m_model->At(row).item->isFolder) m_fileSelected = true;
        if (m_fileSelected) break;
    }
    m_totalsDirty = true;
    emit SelectionStateChanged();
}

void CCorvaneView::OnTimer() {
    if (m_totalsDirty) UpdateTotals();
}

// ---------------------------------------------------------------------------
// Commands

void CCorvaneView::ToggleFolderMode() {
    SaveSettings();
    m_tree = !m_tree;
    WY_WriteProfileInt("View", "Tree", m_tree ? 1 : 0);
    LoadSettings();
    BuildColumns();
    if (m_doc) m_doc->RefreshView();
    m_totalsDirty = true;
}

void CCorvaneView::SetListStyle(int style) {
    if (style < 0 || style > 3) return;
    if (!m_tree && style != STYLE_DETAILS) return;  // flat mode is always details
    if (m_style == STYLE_DETAILS || m_style == STYLE_LIST) ReadHeaderLayout();
    m_style = style;
    BuildColumns();
}

void CCorvaneView::SelectAll() {
    if (m_model->Count() == 0) return;
    Selection()->select(QItemSelection(m_model->index(0, 0), m_model->index(m_model->Count() - 1, COL_COUNT - 1)),
                        QItemSelectionModel::ClearAndSelect);
    if (m_statusBar) m_statusBar->SetNormalMode(1);
}

void CCorvaneView::InvertSelection() {
    if (m_model->Count() == 0) return;
    Selection()->select(QItemSelection(m_model->index(0, 0), m_model->index(m_model->Count() - 1, COL_COUNT - 1)),
                        QItemSelectionModel::Toggle);
}

void CCorvaneView::SelectByMask(const CWYPath& mask) {
    QItemSelection sel;
    int start = -1;
    for (int r = 0; r <= m_model->Count(); ++r) {
        bool match = r < m_model->Count() && CWYPath(m_model->At(r).item->name).Match(mask, 0);
        if (match && start < 0) start = r;
        if (!match && start >= 0) {
            sel.select(m_model->index(start, 0), m_model->index(r - 1, COL_COUNT - 1));
            start = -1;
        }
    }
    Selection()->select(sel, QItemSelectionModel::ClearAndSelect);
}

void CCorvaneView::OnSelectByMask() {
    CWildcardDlg dlg(this);
    if (dlg.exec() == QDialog::Accepted) SelectByMask(dlg.Mask());
}

void CCorvaneView::OnColumnClick(int column) {
    if (m_model->Count() == 0 || column < 0 || column >= COL_COUNT) return;
    if (column != m_sortColumn) {
        m_sortColumn = column;
        m_ascending = true;
    } else {
        m_ascending = !m_ascending;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_model->Sort(column, m_ascending, m_tree);
    if (m_filter.IsEmpty()) m_sortedRows = m_model->Rows();
    else m_sortedRows.clear();
    QApplication::restoreOverrideCursor();
    QHeaderView* h = m_details->header();
    h->setSortIndicator(column, m_ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    h->setSortIndicatorShown(true);
}

void CCorvaneView::Activate() {
    UpdateTotals();
    CWYTreeItem* candidate = nullptr;
    QModelIndex current = Selection()->currentIndex();
    if (current.isValid() && Selection()->isRowSelected(current.row(), QModelIndex())) {
        const auto& row = m_model->At(current.row());
        if (row.item->isFolder) candidate = row.node;
    }
    int files = 0;
    for (const QItemSelectionRange& r : Selection()->selection())
        for (int row = r.top(); row <= r.bottom(); ++row) {
            const auto& x = m_model->At(row);
            if (x.item->isFolder) {
                if (!candidate) candidate = x.node;
            } else {
                ++files;
            }
        }
    if (files == 0) {
        if (candidate && m_doc) m_doc->ShowFolder(candidate);
        return;
    }
    if (candidate) return;
    if (files >= 6 &&
        WY_QtMessageBox(this, AppQ(5054), AppQ(57344), WY_MB_YESNO | WY_MB_ICONQUESTION) != WY_IDYES)
        return;
    if (m_doc) m_doc->ViewFiles(-1);
}
