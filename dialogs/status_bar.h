// CVOStatusBar: the main window's status bar.  In normal mode it has two
// panes of equal width (totals of all items / of the selected items); in
// idle mode one pane with the default text ("Ready") or a menu prompt.
#pragma once
#include <QStatusBar>

class QLabel;

class CVOStatusBar : public QStatusBar {
    Q_OBJECT
public:
    explicit CVOStatusBar(QWidget* parent = nullptr);

    void SetPane1Text(const QString& text);
    void SetPane2Text(const QString& text);
    void SetDefText(const QString& text);
    void SetNormalMode(int normal);
    int NormalMode() const { return m_normal; }
    // A prompt from the framework (menu and tool tips): ignored in normal
    // mode; otherwise shown, an empty one as the default text.
    void SetPromptText(const QString& text);

    QString Pane1Text() const;
    QString Pane2Text() const;
    // The text of the single pane in idle mode.
    QString SingleText() const;

private:
    void Rearrange();
    QLabel* m_pane1;
    QLabel* m_pane2;
    QLabel* m_single;
    QString m_default;
    int m_normal = 0;
};
