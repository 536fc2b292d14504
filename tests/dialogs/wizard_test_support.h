// Driving the wizards in tests (with an archive object that does nothing,
// support/idle_archive.h): a sheet shown without its modal loop so that a test clicks through its pages, the
// Finish button's state, waiting for a run to close the sheet, and naming a
// new archive on the compression wizard's New page.
#pragma once
#include <string>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLineEdit>
#include <QTest>
#include <QWizard>

#include "dialogs/comp_wizard.h"
#include "dialogs/qt_test_support.h"
#include "support/idle_archive.h"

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
