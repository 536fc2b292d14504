#include "dialogs/sheet.h"

#include <fstream>
#include <mutex>

#include <QAbstractButton>
#include <QEvent>
#include <QWhatsThis>

#include "core/path.h"
#include "dialogs/qt_ui.h"
#include "platform/strings.h"

namespace {
std::mutex g_tipsMutex;
int g_useCount = 0;
bool g_loaded = false;
bool g_missingReported = false;
std::map<int, std::string> g_tips;

std::string Unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}
}  // namespace

void CVOPropertySheet::LoadTips() {
    bool missing = false;
    {
        std::lock_guard lock(g_tipsMutex);
        if (g_useCount++ > 0 && g_loaded) return;
        CWYPath file;
        file.GetExeDir();
        file = file ^ "corvane-tips.txt";
        std::ifstream in(file);
        if (!in) {
            missing = !g_missingReported;
            g_missingReported = true;
        } else {
            g_loaded = true;
            std::string line;
            while (std::getline(in, line)) {
                if (line.empty() || line[0] == '#') continue;
                std::size_t tab = line.find('\t');
                if (tab == std::string::npos) continue;
                try {
                    int id = std::stoi(line.substr(0, tab));
                    std::string text = Unescape(line.substr(tab + 1));
                    if (text.size() > 1001) text.resize(1001);
                    g_tips[id] = text;
                } catch (const std::exception&) {
                    // A line without a number is not a tip.
                }
            }
        }
    }
    if (missing)
        WY_QtMessageBox(nullptr, WYQ(WY_LoadString(1605)), QStringLiteral("Corvane"),
                        WY_MB_OK | WY_MB_ICONSTOP);
}

void CVOPropertySheet::UnloadTips() {
    std::lock_guard lock(g_tipsMutex);
    if (g_useCount > 0 && --g_useCount == 0) {
        g_tips.clear();
        g_loaded = false;
    }
}

int CVOPropertySheet::TipsUseCount() {
    std::lock_guard lock(g_tipsMutex);
    return g_useCount;
}

bool CVOPropertySheet::TipsLoaded() {
    std::lock_guard lock(g_tipsMutex);
    return g_loaded;
}

std::string CVOPropertySheet::TipText(int id) {
    std::lock_guard lock(g_tipsMutex);
    auto it = g_tips.find(id);
    return it == g_tips.end() ? std::string() : it->second;
}

CVOPropertySheet::CVOPropertySheet(const QString& caption, QWidget* parent, int firstPage)
    : QWizard(parent) {
    setWindowTitle(caption);
    setWizardStyle(QWizard::ClassicStyle);
    if (firstPage > 0) setStartId(firstPage);
    LoadTips();
}

CVOPropertySheet::~CVOPropertySheet() { UnloadTips(); }

unsigned CVOPropertySheet::EffectiveWizButtons(unsigned flags, bool canFinish) {
    unsigned out = flags & 0xFF & ~(WY_WIZB_FINISH | WY_WIZB_DISABLEDFINISH);
    if ((flags & WY_WIZB_FINISH) || (canFinish && !(flags & WY_WIZB_DISABLEDFINISH)))
        out |= WY_WIZB_FINISH;
    else
        out |= WY_WIZB_DISABLEDFINISH;
    return out;
}

void CVOPropertySheet::SetWizButtons(unsigned flags) {
    unsigned eff = EffectiveWizButtons(flags, CanFinish());
    if (QAbstractButton* b = button(QWizard::BackButton)) b->setEnabled(eff & WY_WIZB_BACK);
    if (QAbstractButton* b = button(QWizard::NextButton)) b->setEnabled(eff & WY_WIZB_NEXT);
    if (QAbstractButton* b = button(QWizard::FinishButton)) {
        b->setEnabled(eff & WY_WIZB_FINISH);
        setOption(QWizard::HaveFinishButtonOnEarlyPages, true);
    }
}

bool CVOPropertySheet::AssociateToolTip(QWidget* control, int controlId, int textId) {
    std::string text = TipText(textId ? textId : controlId);
    if (!control || text.empty()) return false;
    control->setToolTip(WYQ(text));
    control->setToolTipDuration(20000);
    return true;
}

int CVOPropertySheet::exec() {
    setOption(QWizard::HaveFinishButtonOnEarlyPages, true);
    return QWizard::exec();
}

bool CVOPropertySheet::event(QEvent* e) {
    // The title-bar help button explains the tool tips instead of entering
    // "What's This" mode.
    if (e->type() == QEvent::EnterWhatsThisMode) {
        QWhatsThis::leaveWhatsThisMode();
        WY_QtMessageBox(this, WYQ(WY_LoadString(1599)), QStringLiteral("Corvane"),
                        WY_MB_OK | WY_MB_ICONINFORMATION);
        return true;
    }
    return QWizard::event(e);
}
