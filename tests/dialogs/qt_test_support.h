// Helpers for driving modal dialogs from tests: a modal dialog blocks the
// test in exec(), so the answer is scheduled beforehand and given from the
// event loop once the dialog is up.
#pragma once
#include <functional>
#include <memory>

#include <QAbstractButton>
#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QPixmap>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include "platform/ui_services.h"

// Runs `answer` on the next modal widget that appears (polling every 10 ms,
// giving up after `maxPolls`).  Returns a counter that tells how many
// times it ran.
// `accept` picks the modal widget meant (a window-modal progress dialog is
// modal too).
inline void WhenModal(std::function<void(QWidget*)> answer, int maxPolls = 500,
                      std::function<bool(QWidget*)> accept = nullptr) {
    auto* timer = new QTimer;
    auto polls = std::make_shared<int>(0);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, polls, answer, maxPolls, accept] {
        QWidget* w = QApplication::activeModalWidget();
        if (w && w->isVisible() && (!accept || accept(w))) {
            timer->stop();
            timer->deleteLater();
            answer(w);
        } else if (++*polls > maxPolls) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

// Clicks the control "ctl<id>" of the modal widget.
inline void ClickWhenModal(int id) {
    auto find = [id](QWidget* w) { return w->findChild<QAbstractButton*>(QStringLiteral("ctl%1").arg(id)); };
    WhenModal([find](QWidget* w) { find(w)->click(); }, 500, [find](QWidget* w) { return find(w) != nullptr; });
}

// With CORVANE_SHOTS naming a folder, saves a picture of `w` there as
// NAME.png (scripts/screenshot.sh collects them); otherwise does nothing.
inline void SaveShot(QWidget* w, const char* name) {
    const QByteArray dir = qgetenv("CORVANE_SHOTS");
    if (dir.isEmpty() || !w) return;
    QCoreApplication::processEvents();
    w->grab().save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
}

template <typename T>
T* Ctl(QWidget* w, int id) {
    return w->findChild<T*>(QStringLiteral("ctl%1").arg(id));
}

// Answers the next message box with the button `id`, keeping its text in
// `text` when given.
inline void AnswerBox(int id, QString* text = nullptr) {
    WhenModal([id, text](QWidget* w) {
        auto* box = static_cast<QMessageBox*>(w);
        if (text) *text = box->text();
        if (auto* b = Ctl<QAbstractButton>(box, id)) b->click();
    }, 500, [](QWidget* w) { return qobject_cast<QMessageBox*>(w) != nullptr; });
}

// While it lives, hands every visible modal window to `handler` (every
// 10 ms); the handler returns true when it answered the window.  Message
// boxes the handler leaves alone are answered Cancel, No or OK, the first
// they have; their texts and icons are kept.
class ModalAnswers {
public:
    using Handler = std::function<bool(QWidget*)>;
    explicit ModalAnswers(Handler handler = nullptr) : m_handler(std::move(handler)) {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            QWidget* w = QApplication::activeModalWidget();
            if (!w || !w->isVisible()) return;
            if (m_handler && m_handler(w)) return;
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                messages << box->text();
                icons << box->icon();
                // The refusing answer where there is one.
                for (int id : {WY_IDCANCEL, WY_IDNO, WY_IDOK})
                    if (auto* b = Ctl<QAbstractButton>(box, id)) {
                        b->click();
                        break;
                    }
            }
        });
        m_timer.start();
    }
    QStringList messages;
    QList<QMessageBox::Icon> icons;

private:
    Handler m_handler;
    QTimer m_timer;
};
