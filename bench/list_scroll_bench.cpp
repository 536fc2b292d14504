// How the window keeps up with a long list: opens an archive in the real
// main window (document, view, model, delegate, paint) and times what a user
// does with it, one frame at a time:
//   - the open, until the list has been painted;
//   - in the details view: page by page through the whole list (the scroll
//     bar's trough, the wheel), the scroll bar dragged from top to bottom,
//     the PageDown key held (the current item moves), a click on a column
//     heading (ascending, then descending) for several columns, the filter
//     field (Ctrl+F) taking one letter after another and being closed;
//   - in folder mode, the archive's root in the large icons, small icons and
//     list views: switching to the view, paging and dragging through it.
// A frame is the event that starts the step plus everything it leaves to do
// (layout, paint, flush), measured as the wall time and the GUI thread's CPU
// time; the table gives the median, the 99th percentile and the worst.
// Wall times suffer on a busy machine, the CPU times much less.
//
//   list_scroll_bench ARCHIVE [--pages N] [--drag N] [--size WxH] [--csv] [--only LIST]
// --pages: at most N page steps per view (default: the whole list);
// --drag: scroll-bar positions from top to bottom (default 400);
// --only: some of page,drag,key,sort,filter,icons (default all).
// Settings are read from and written to the usual settings file: run it
// with XDG_CONFIG_HOME pointing at a scratch folder (bench/list_scroll_bench.sh
// does).  It opens the archive in flat mode and goes to folder mode later.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QScrollBar>
#include <QToolButton>
#include <QTreeView>

#include "app/gui/app.h"
#include "app/gui/desktop_icons.h"
#include "app/gui/mainframe.h"
#include "app/gui/view.h"
#include "dialogs/qt_ui.h"
#include "platform/profile.h"

namespace {

double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double NowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Counts the paint events of one widget (a view's viewport), so that a
// frame that painted nothing shows up.
class CPaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

struct Series {
    std::string name;
    std::vector<double> wall, cpu;
    int unpainted = 0;
};

std::deque<Series> g_series;  // references stay valid as it grows
CPaintCounter g_paints;

// Everything the step left to do: posted events, the update requests that
// paint the window, timers that came due meanwhile.
void Settle(int turns = 3) {
    for (int i = 0; i < turns; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

void Frame(Series& s, const std::function<void()>& step, bool mustPaint = true, int turns = 3) {
    const int paintsBefore = g_paints.paints;
    const double w0 = NowMs(), c0 = ThreadCpuMs();
    step();
    Settle(turns);
    s.wall.push_back(NowMs() - w0);
    s.cpu.push_back(ThreadCpuMs() - c0);
    if (mustPaint && g_paints.paints == paintsBefore) ++s.unpainted;
}

Series& NewSeries(const std::string& name) {
    g_series.push_back({name, {}, {}, 0});
    return g_series.back();
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    std::size_t k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(k, v.size() - 1)];
}

void Print(bool csv) {
    if (csv) {
        std::printf("step,frames,median_ms,p99_ms,worst_ms,median_cpu_ms,worst_cpu_ms,unpainted\n");
    } else {
        std::printf("%-40s %7s %8s %8s %8s %8s %8s\n", "step", "frames", "median", "p99", "worst", "cpu med",
                    "cpu max");
    }
    for (const Series& s : g_series) {
        const double med = Percentile(s.wall, 0.5), p99 = Percentile(s.wall, 0.99),
                     worst = s.wall.empty() ? 0 : *std::max_element(s.wall.begin(), s.wall.end()),
                     cmed = Percentile(s.cpu, 0.5),
                     cworst = s.cpu.empty() ? 0 : *std::max_element(s.cpu.begin(), s.cpu.end());
        if (csv) {
            std::printf("%s,%zu,%.2f,%.2f,%.2f,%.2f,%.2f,%d\n", s.name.c_str(), s.wall.size(), med, p99, worst, cmed,
                        cworst, s.unpainted);
        } else {
            std::printf("%-40s %7zu %8.2f %8.2f %8.2f %8.2f %8.2f%s\n", s.name.c_str(), s.wall.size(), med, p99,
                        worst, cmed, cworst, s.unpainted ? "  (some frames painted nothing)" : "");
        }
    }
    std::fflush(stdout);
}

QAbstractItemView* ActiveView(CCorvaneView* view) {
    if (view->DetailsView()->isVisible()) return view->DetailsView();
    return view->IconView();
}

void Watch(QAbstractItemView* v) {
    v->viewport()->removeEventFilter(&g_paints);
    v->viewport()->installEventFilter(&g_paints);
}

QScrollBar* MainBar(QAbstractItemView* v) {
    return v->verticalScrollBar()->maximum() > 0 ? v->verticalScrollBar() : v->horizontalScrollBar();
}

void Key(QWidget* target, int key, const QString& text = {}, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(target, &release);
}

// Page steps through the whole list (or `limit` of them), as the trough of
// the scroll bar or the mouse wheel gives them.
void PageThrough(const std::string& label, QAbstractItemView* v, int limit) {
    Series& s = NewSeries(label + ": page by page");
    QScrollBar* bar = MainBar(v);
    bar->setValue(bar->minimum());
    Settle();
    for (int n = 0; n < limit && bar->value() < bar->maximum(); ++n)
        Frame(s, [bar] { bar->triggerAction(QAbstractSlider::SliderPageStepAdd); });
}

// PageDown held in the list: the current item moves and is selected.
void KeyThrough(const std::string& label, QAbstractItemView* v, int limit) {
    Series& s = NewSeries(label + ": PageDown key");
    MainBar(v)->setValue(0);
    v->setFocus();
    v->setCurrentIndex(v->model()->index(0, 0));
    Settle();
    const int last = v->model()->rowCount() - 1;
    for (int n = 0; n < limit && v->currentIndex().row() < last; ++n)
        Frame(s, [v] { Key(v, Qt::Key_PageDown); });
}

// The slider dragged from the top to the bottom in `steps` moves.
void DragThrough(const std::string& label, QAbstractItemView* v, int steps) {
    Series& s = NewSeries(label + ": scroll bar dragged");
    QScrollBar* bar = MainBar(v);
    bar->setValue(bar->minimum());
    Settle();
    bar->setSliderDown(true);
    const int lo = bar->minimum(), hi = bar->maximum();
    for (int k = 1; k <= steps; ++k) {
        const int pos = lo + static_cast<int>(static_cast<long long>(hi - lo) * k / steps);
        Frame(s, [bar, pos] { bar->setSliderPosition(pos); });
    }
    bar->setSliderDown(false);
    Settle();
}

// A list laid out in batches goes on in the event loop, one batch per
// frame, and may set its scroll range only at the end: wait until the
// frames have been idle, with the range unchanged, for a while.
void WaitForLayout(Series& s, QAbstractItemView* v) {
    QScrollBar* vb = v->verticalScrollBar();
    QScrollBar* hb = v->horizontalScrollBar();
    int lastV = vb->maximum(), lastH = hb->maximum();
    std::size_t idle = 0;
    QElapsedTimer t;
    t.start();
    while (!(idle >= 50 && t.elapsed() > 1000) && t.elapsed() < 30000) {
        Frame(s, [] {}, false, 1);  // one turn of the event loop: one batch
        const bool same = vb->maximum() == lastV && hb->maximum() == lastH;
        idle = same && s.cpu.back() < 0.2 ? idle + 1 : 0;
        lastV = vb->maximum();
        lastH = hb->maximum();
    }
    s.wall.resize(s.wall.size() - idle);
    s.cpu.resize(s.cpu.size() - idle);
    // Turns of the event loop that found nothing to do are not frames.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < s.cpu.size(); ++i)
        if (i == 0 || s.cpu[i] >= 0.05) {
            s.wall[kept] = s.wall[i];
            s.cpu[kept++] = s.cpu[i];
        }
    s.wall.resize(kept);
    s.cpu.resize(kept);
}

void ClickHeading(QHeaderView* h, int column) {
    const int x = h->sectionViewportPosition(column) + h->sectionSize(column) / 2;
    const QPoint at(x, h->height() / 2);
    const QPointF global = h->viewport()->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(h->viewport(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(h->viewport(), &release);
}

// The filter waits for a pause in typing on a long list: a letter costs the
// key press and then the filtering once the pause is over.
void TypeInFilter(CCorvaneView* view, CArchiveListModel* model) {
    // The letters are typed after Ctrl+F; the filter is closed after each word.
    Series& keys = NewSeries("filter: key press");
    Series& runs = NewSeries("filter: list refiltered");
    Series& clear = NewSeries("filter: closed (button)");
    bool changed = false;
    QObject::connect(model, &QAbstractItemModel::modelReset, [&changed] { changed = true; });
    QLineEdit* edit = view->FilterEdit();
    auto waitFilter = [&](Series& runs) {
        QElapsedTimer t;
        t.start();
        while (!changed && t.elapsed() < 5000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            Frame(runs, [] {}, false);
            if (!changed) {
                runs.wall.pop_back();
                runs.cpu.pop_back();
            }
        }
    };
    for (const char* word : {"item-1", "*7.c"}) {
        view->FindAction()->trigger();
        Settle();
        for (const char* p = word; *p; ++p) {
            changed = false;
            Frame(keys, [&] { Key(edit, static_cast<int>(QChar::fromLatin1(*p).toUpper().unicode()),
                                  QString(QChar::fromLatin1(*p))); }, false);
            waitFilter(runs);
        }
        changed = false;
        // Esc goes through the shortcut map, which a sent event skips: the
        // close button does the same.
        Frame(clear, [&] { view->findChild<QToolButton*>(QStringLiteral("filterClose"))->click(); }, false);
        waitFilter(clear);
    }
    QObject::disconnect(model, &QAbstractItemModel::modelReset, nullptr, nullptr);
}

// Folder mode: the root of a flat archive holds every item, which the
// large icons, small icons and list views show.
void RunIconViews(CMainFrame* frame, CCorvaneView* view, int pages, int drag) {
    {
        Series& toggle = NewSeries("folder mode switched on");
        Frame(toggle, [&] { frame->Execute(33015); });
    }
    struct Style {
        int command;
        const char* name;
    };
    for (Style st : {Style{33010, "large icons"}, Style{33011, "small icons"}, Style{33012, "list"},
                     Style{33014, "details (folder mode)"}}) {
        Series& sw = NewSeries(std::string("switch to ") + st.name);
        Frame(sw, [&] { frame->Execute(st.command); }, false);
        QAbstractItemView* v = ActiveView(view);
        Watch(v);
        WaitForLayout(sw, v);
        PageThrough(st.name, v, pages);
        DragThrough(st.name, v, drag);
    }
}

int Usage() {
    std::fprintf(stderr, "usage: list_scroll_bench ARCHIVE [--pages N] [--drag N] [--size WxH] [--csv] [--only LIST]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    QElapsedTimer clock;
    clock.start();
    const double cpuStart = ThreadCpuMs();
    std::string archive;
    int pages = 1 << 30, drag = 400, width = 1280, height = 900;
    bool csv = false;
    std::string only = "page,drag,key,sort,filter,icons";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--pages" && i + 1 < argc) pages = std::atoi(argv[++i]);
        else if (a == "--drag" && i + 1 < argc) drag = std::max(1, std::atoi(argv[++i]));
        else if (a == "--size" && i + 1 < argc) std::sscanf(argv[++i], "%dx%d", &width, &height);
        else if (a == "--csv") csv = true;
        else if (a == "--only" && i + 1 < argc) only = argv[++i];
        else if (archive.empty() && a[0] != '-') archive = a;
        else {
            return Usage();
        }
    }
    if (archive.empty()) {
        return Usage();
    }
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Corvane"));
    QApplication::setOrganizationName(QStringLiteral("Corvane"));
    WY_UseDesktopIconTheme();
    WY_InstallQtUI();
    // Flat details list, window of a known size.
    WY_WriteProfileInt("View", "Tree", 0);
    WY_WriteProfileInt("View", "Style", STYLE_DETAILS);
    WY_WriteProfileInt("Window", "fMaximized", 0);
    WY_WriteProfileInt("Window", "left", 0);
    WY_WriteProfileInt("Window", "top", 0);
    WY_WriteProfileInt("Window", "width", width);
    WY_WriteProfileInt("Window", "height", height);
    {
        CCorvaneApp app;
        if (!app.InitInstance(archive, false)) return 1;
        CMainFrame* frame = app.Frame();
        CCorvaneView* view = frame->View();
        frame->repaint();
        {
            Series& open = NewSeries("open: until the list is painted");
            open.wall.push_back(static_cast<double>(clock.elapsed()));
            open.cpu.push_back(ThreadCpuMs() - cpuStart);
        }
        frame->resize(width, height);
        Settle();
        if (view->ItemCount() == 0) {
            std::fprintf(stderr, "the archive shows no items\n");
            return 1;
        }
        std::fprintf(stderr, "%d items; window %dx%d\n", view->ItemCount(), frame->width(), frame->height());

        auto want = [&only](const char* what) {
            return ("," + only + ",").find(std::string(",") + what + ",") != std::string::npos;
        };
        QTreeView* details = view->DetailsView();
        Watch(details);
        if (want("page")) PageThrough("details", details, pages);
        if (want("drag")) DragThrough("details", details, drag);
        if (want("key")) KeyThrough("details", details, std::min(pages, 2000));

        if (want("sort")) {
            details->verticalScrollBar()->setValue(0);
            const struct {
                int column;
                const char* name;
            } columns[] = {{COL_NAME, "Name"}, {COL_SIZE, "Size"}, {COL_DATE, "Date"}, {COL_TIME, "Time"},
                           {COL_TYPE, "Type"}, {COL_PATH, "Path"}, {COL_PACKED, "Packed"}};
            for (const auto& c : columns) {
                Series& sorts = NewSeries(std::string("sort by ") + c.name + " (click, click again)");
                for (int twice = 0; twice < 2; ++twice)
                    Frame(sorts, [&] { ClickHeading(details->header(), c.column); });
            }
            // Sorted by name for what follows.
            ClickHeading(details->header(), COL_NAME);
            Settle();
            PageThrough("details, sorted by name", details, std::min(pages, 500));
        }
        if (want("filter")) TypeInFilter(view, view->Model());
        if (want("icons")) RunIconViews(frame, view, pages, drag);
    }
    Print(csv);
    WY_RemoveQtUI();
    return 0;
}
