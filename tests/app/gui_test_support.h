// The program's window in a test: a private work folder, the application
// started as a user starts it (without the welcome screen, the desktop's
// file associations left alone), and the ways into its document, window,
// view and list.
#pragma once
#include <memory>
#include <string>

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/gui/app.h"
#include "app/gui/doc.h"
#include "app/gui/list_model.h"
#include "app/gui/mainframe.h"
#include "app/gui/view.h"
#include "core/path.h"
#include "platform/profile.h"

class WindowTest : public ::testing::Test {
protected:
    // Starts the program; SetUp calls it last, once the case's files and
    // settings are in place.
    void StartApp() {
        WY_WriteProfileInt("Welcome", "ShowStartup", 0);
        qputenv("CORVANE_NO_ASSOCIATE", "1");
        m_app = std::make_unique<CCorvaneApp>();
        ASSERT_TRUE(m_app->InitInstance(std::string(), false));
    }
    void TearDown() override { m_app.reset(); }

    CCorvaneDoc* Doc() { return m_app->Doc(); }
    CMainFrame* Frame() { return m_app->Frame(); }
    CCorvaneView* View() { return Frame()->View(); }
    CArchiveListModel* Model() { return View()->Model(); }
    QString Cell(int row, int col) { return Model()->data(Model()->index(row, col), Qt::DisplayRole).toString(); }
    // The names the list shows, top to bottom.
    QStringList Names() {
        QStringList out;
        for (int r = 0; r < Model()->Count(); ++r) out << Cell(r, COL_NAME);
        return out;
    }
    // The program's temporary folder (below the configured one).
    std::string ProgramTemp() {
        CWYPath t;
        t.GetTempDir();
        t.DelEndSlash();
        return t;
    }

    QTemporaryDir m_dir;
    std::unique_ptr<CCorvaneApp> m_app;
};
