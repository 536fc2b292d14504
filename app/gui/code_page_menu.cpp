/*
 * Builds the code-page menu, and rebuilds it from the document's state every time it is about to
 * open, so its check mark and enabled entries always follow the open archive. The first entry
 * applies the detector's guess. Below it, one exclusive group holds the default entry and one
 * entry for each offered code page. Each entry calls ReadNamesAs with its id; the default entry
 * passes an empty id.
 */
#include "app/gui/code_page_menu.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

#include "app/gui/app_strings.h"
#include "app/gui/doc.h"
#include "core/archive.h"
#include "core/code_page.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

void Fill(QMenu* menu, CCorvaneDoc* doc) {
    menu->clear();
    // Without an open archive, both `chosen` and `guess` stay empty, so no listed code page is
    // checked and the guess entry is disabled.
    CWYArchive* archive = doc && doc->IsOpen() ? doc->Archive() : nullptr;
    const std::string chosen = archive ? archive->GetNameCodePage() : std::string();
    const std::string guess = archive ? archive->GuessedCodePage() : std::string();

    QAction* detected = guess.empty() ? menu->addAction(AppQ(13723))
                                      : menu->addAction(AppFormat(13722, {WY_CodePageLabel(guess)}));
    detected->setObjectName(QStringLiteral("codePageGuess"));
    detected->setEnabled(archive && !guess.empty());
    // The id is captured by value, so the action does not depend on the local strings of this Fill
    // call.
    QObject::connect(detected, &QAction::triggered, menu, [doc, guess] { doc->ReadNamesAs(guess); });
    menu->addSeparator();

    auto* group = new QActionGroup(menu);
    group->setExclusive(true);
    QAction* def = menu->addAction(AppFormat(13725, {WY_CodePageLabel(WY_DefaultCodePage())}));
    def->setObjectName(QStringLiteral("codePageDefault"));
    def->setCheckable(true);
    // An empty chosen id means the default. With chosen "", this entry is checked and none of the
    // listed ones are.
    def->setChecked(chosen.empty());
    group->addAction(def);
    QObject::connect(def, &QAction::triggered, menu, [doc] { doc->ReadNamesAs(std::string()); });
    for (const WYCodePage& p : WY_CodePages()) {
        std::string id = p.id;
        QAction* a = menu->addAction(Q(WY_CodePageLabel(id)));
        a->setObjectName(QStringLiteral("codePage_") + Q(id));
        a->setCheckable(true);
        a->setChecked(chosen == id);
        group->addAction(a);
        QObject::connect(a, &QAction::triggered, menu, [doc, id] { doc->ReadNamesAs(id); });
    }
    // Every entry except the guess is usable only while an archive is open; the guess keeps the
    // stricter rule set when it was created.
    for (QAction* a : menu->actions())
        if (a != detected) a->setEnabled(archive != nullptr);
}

}  // namespace

QMenu* WY_CreateCodePageMenu(CCorvaneDoc* doc, QWidget* parent) {
    auto* menu = new QMenu(AppQ(13721), parent);
    menu->setObjectName(QStringLiteral("menuCodePage"));
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, doc] { Fill(menu, doc); });
    // Filled once now as well, so the menu already has its actions before it is first opened.
    Fill(menu, doc);
    return menu;
}
