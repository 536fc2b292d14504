#include "dialogs/status_bar.h"

#include <QLabel>

CVOStatusBar::CVOStatusBar(QWidget* parent) : QStatusBar(parent) {
    setObjectName(QStringLiteral("statusBar"));
    setSizeGripEnabled(true);
    auto make = [this](const char* name) {
        auto* l = new QLabel(this);
        l->setObjectName(QString::fromLatin1(name));
        l->setTextFormat(Qt::PlainText);
        l->setMinimumWidth(10);
        l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        return l;
    };
    m_pane1 = make("pane1");
    m_pane2 = make("pane2");
    m_single = make("paneDefault");
    addWidget(m_pane1, 1);
    addWidget(m_pane2, 1);
    addWidget(m_single, 1);
    Rearrange();
}

void CVOStatusBar::SetPane1Text(const QString& text) { m_pane1->setText(text); }
void CVOStatusBar::SetPane2Text(const QString& text) { m_pane2->setText(text); }

void CVOStatusBar::SetDefText(const QString& text) {
    m_default = text;
    Rearrange();
}

void CVOStatusBar::SetNormalMode(int normal) {
    m_normal = normal ? 1 : 0;
    Rearrange();
}

void CVOStatusBar::SetPromptText(const QString& text) {
    if (m_normal) return;
    m_single->setText(text.isEmpty() ? m_default : text);
}

void CVOStatusBar::Rearrange() {
    m_pane1->setVisible(m_normal);
    m_pane2->setVisible(m_normal);
    m_single->setVisible(!m_normal);
    if (!m_normal) m_single->setText(m_default);
}

QString CVOStatusBar::Pane1Text() const { return m_pane1->text(); }
QString CVOStatusBar::Pane2Text() const { return m_pane2->text(); }
QString CVOStatusBar::SingleText() const { return m_single->text(); }
