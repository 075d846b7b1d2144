// What the undo history window needs of the undo history: the steps with their titles, details
// and first objects, the position (the number of steps done), one-step undo and redo, selecting
// a step's objects, the active frame and the engine's update. The history implements it.
#pragma once
#include <QString>
#include <cstdint>

namespace plat {
class CWnd;
}

class CUndoHistoryAccess {
public:
    virtual ~CUndoHistoryAccess() = default;

    virtual int GetStepsCount() const = 0;
    // Steps before it are done, steps at and after it undone.
    virtual int GetPosition() const = 0;
    virtual QString GetStepTitle(int index) const = 0;
    virtual QString GetStepDetails(int index) const = 0;
    virtual int GetStepElementsCount(int index) const = 0;
    // The object id of the step's first element (-1 when it has none).
    virtual int64_t GetStepObjectId(int index) const = 0;

    // Position - 1 and the step there undone / the step at the position redone and position + 1;
    // with update the engine's update runs after it.
    virtual bool DoUndo(bool update) = 0;
    virtual bool DoRedo(bool update) = 0;
    // Selects, in the frame's selection (none: the selection without owner), the objects of
    // the step's elements.
    virtual void SelectStepObjects(int index, plat::CWnd* frame, bool clearFirst) = 0;
    // The first frame of the engine whose active flag is set, or null.
    virtual plat::CWnd* GetActiveFrame() const = 0;
    virtual void InternalUpdateData() = 0;
};
