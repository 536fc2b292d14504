// CVOPropertySheet: the base of every wizard and settings sheet, with tool
// tips whose texts come from the tips file.
//
// Tips file: "corvane-tips.txt" in the folder of libwyutil.so.  One tip per
// line, "<id><TAB><text>"; "\n" in the text is a line break; lines starting
// with '#' are comments.  It is loaded when the first sheet is made and
// dropped when the last one goes.  When it is missing the fixed message
// 1605 is shown once and the sheet works on without tips (ending the
// process over a missing help text would lose the user's work).
#pragma once
#include <map>
#include <string>

#include <QWizard>

// Wizard button flags of SetWizButtons.
enum : unsigned { WY_WIZB_BACK = 1, WY_WIZB_NEXT = 2, WY_WIZB_FINISH = 4, WY_WIZB_DISABLEDFINISH = 8 };

class CVOPropertySheet : public QWizard {
    Q_OBJECT
public:
    explicit CVOPropertySheet(const QString& caption, QWidget* parent = nullptr, int firstPage = 0);
    ~CVOPropertySheet() override;

    virtual bool CanFinish() const { return false; }
    // Back / Next / Finish as the flags ask; Finish also when CanFinish()
    // unless the disabled-Finish bit is given.
    void SetWizButtons(unsigned flags);
    // The flags actually applied for `flags` (bit 4 Finish enabled, bit 8 disabled).
    static unsigned EffectiveWizButtons(unsigned flags, bool canFinish);

    // Sets the tool tip of `control` from tip `textId` (or `controlId` when
    // 0); false when the tips file has no such text.
    bool AssociateToolTip(QWidget* control, int controlId, int textId);
    bool UpdateToolTip(QWidget* control, int controlId, int textId) {
        return AssociateToolTip(control, controlId, textId);
    }
    // A tip text by id, empty when absent (at most 1001 characters).
    static std::string TipText(int id);
    // Sheets alive that hold the tips file (tests).
    static int TipsUseCount();
    static bool TipsLoaded();

    int exec() override;

protected:
    bool event(QEvent* e) override;

private:
    static void LoadTips();
    static void UnloadTips();
};
