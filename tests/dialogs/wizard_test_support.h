// Driving the wizards in tests: an archive object that does nothing, a sheet
// shown without its modal loop so that a test clicks through its pages, the
// Finish button's state, waiting for a run to close the sheet, and naming a
// new archive on the compression wizard's New page.
#pragma once
#include <cstdint>
#include <string>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLineEdit>
#include <QTest>
#include <QWizard>

#include "core/archive.h"
#include "dialogs/comp_wizard.h"
#include "dialogs/qt_test_support.h"

// An archive opened on `name` that does nothing, claiming the capabilities
// `caps`: enough for the pages' logic and for the variables a run leaves.
class CIdleArchive : public CWYArchive {
public:
    explicit CIdleArchive(const std::string& name, std::uint32_t caps = 0) {
        Init();
        Open(name);
        capabilities = caps;
    }

protected:
    void _ListThread() override {}
    void _ExtThread() override {}
    void _AddThread() override {}
    void _DelThread() override {}
    void _TestThread() override {}
    void _Init() override {}
};

// Shows `sheet` without a modal loop (its pages built first, where the
// sheet builds them on request), so that a test can click through it.
template <typename Sheet>
void Show(Sheet& sheet) {
    if constexpr (requires { sheet.BuildPages(); }) sheet.BuildPages();
    sheet.show();
    QCoreApplication::processEvents();
}

// Finish is offered: shown and enabled.
inline bool FinishEnabled(QWizard& sheet) {
    QAbstractButton* b = sheet.button(QWizard::FinishButton);
    return b && b->isVisible() && b->isEnabled();
}

// Waits for the sheet to close (a run ends with done()).
inline bool WaitClosed(const QWidget& sheet, int ms = 60000) {
    return QTest::qWaitFor([&] { return !sheet.isVisible(); }, ms);
}

// On the compression wizard's New page: types `name` and goes on; returns
// the page reached.
inline int NameNewArchive(CWYCompWizSheet& sheet, const QString& name) {
    Ctl<QLineEdit>(&sheet, 11408)->setText(name);
    sheet.button(QWizard::NextButton)->click();
    return sheet.currentId();
}
