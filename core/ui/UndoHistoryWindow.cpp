// The engine's undo history and its window: the history seen through the window's interface.
#include "core/GisMain.h"
#include "core/frames/GisFrame.h"
#include "core/ui/UndoDialog.h"
#include "core/ui/UndoHistory.h"
#include "core/undo/Undo.h"

#include <QDialog>

// Answers the window's questions from a CUndo and owns the window itself. The dialog member is
// declared last, so it is destroyed first, while the pointers it reaches through this object are
// still in place. Step indices go to GetStep as they come; the list model and OnSelectStep compare
// them with GetStepsCount beforehand.
class CUndoHistoryWindow final : public CUndoHistoryAccess {
public:
    CUndoHistoryWindow(CUndo* undo, CGisMain* gis) : m_undo(undo), m_gis(gis), m_dialog(this) {}

    int GetStepsCount() const override { return m_undo->GetStepsCount(); }
    int GetPosition() const override { return m_undo->GetPosition(); }
    QString GetStepTitle(int i) const override { return m_undo->GetStep(i)->m_title; }
    QString GetStepDetails(int i) const override { return m_undo->GetStep(i)->m_details; }
    int GetStepElementsCount(int i) const override { return int(m_undo->GetStep(i)->m_elements.size()); }
    int64_t GetStepObjectId(int i) const override
    {
        const CUndoInstance* step = m_undo->GetStep(i);
        return step->m_elements.empty() ? -1 : step->m_elements.front()->GetObjectId();
    }
    bool DoUndo(bool update) override { return m_undo->DoUndo(m_gis, update); }
    bool DoRedo(bool update) override { return m_undo->DoRedo(m_gis, update); }
    // The cast turns a frame of another class into null, which SelectObjects then gets in place of
    // an owner.
    void SelectStepObjects(int i, plat::CWnd* frame, bool clearFirst) override
    {
        // The frame is the selection's owner as the frames themselves name it.
        m_undo->GetStep(i)->SelectObjects(m_gis, dynamic_cast<CGisFrame*>(frame), clearFirst);
    }
    plat::CWnd* GetActiveFrame() const override { return m_gis ? m_gis->GetActiveFrame() : nullptr; }
    void InternalUpdateData() override
    {
        if (m_gis) m_gis->InternalUpdateData();
    }

    CUndoDialog& Dialog() { return m_dialog; }

private:
    CUndo* m_undo;
    CGisMain* m_gis;
    CUndoDialog m_dialog;
};

void CUndo::CreateUndoDialog(CGisMain* gis)
{
    // A living window is kept; an adapter whose window is gone is replaced together with its
    // dialog.
    if (m_dialog && m_dialog->Dialog().GetDialog()) return;
    m_dialog = std::make_shared<CUndoHistoryWindow>(this, gis);
    m_dialog->Dialog().Create(gis ? gis->GetMainWindow() : nullptr);
    // The hook holds a plain pointer to the object m_dialog owns, so whoever replaces m_dialog has
    // to set a new hook as well.
    CUndoHistoryWindow* window = m_dialog.get();
    SetRefreshHook([window] { window->Dialog().Refresh(); });
}

void CUndo::ShowUndoDialog(bool show)
{
    if (m_dialog) m_dialog->Dialog().Show(show);
}

bool CUndo::IsUndoDialogVisible() const
{
    return m_dialog && m_dialog->Dialog().IsVisible();
}
