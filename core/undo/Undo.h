// The undo history of the engine: steps of recorded elements, the history position and the
// memory budget of one step and of the whole history.
#pragma once
#include "core/undo/UndoElements.h"

#include <QString>
#include <functional>
#include <memory>
#include <vector>

class CGisMain;
class CUndoHistoryWindow;
class CPluginInfo2;
class CVectorGeoLayer;
class CVectorObjIndex;
class CVectorObject;

// Budget of one step and of the whole history, bytes.
constexpr int kUndoMemoryLimit = 0x4000000;

class CUndoInstance {
public:
    std::vector<CUndoElementBase*> m_elements;  // owned, in recording order
    FILETIME m_time{};
    QString m_title;
    QString m_details;
    bool m_clearSelection = false;
    CUndoElementEntireObject* m_pendingEntire = nullptr;  // owned until added
    CUndoElementObjectStyle* m_pendingStyle = nullptr;    // owned until added
    int m_memory = 0;  // sum of the element sizes; -1 once over budget
    // An element could not be recorded (memory, a failed load): the step is incomplete.
    bool m_recordingFailed = false;

    static CUndoInstance* sCreateUndoInstance(const QString& title, bool clearSelection);
    static void sDeleteUndoInstance(CUndoInstance* step) { delete step; }

    CUndoInstance(const QString& title, bool clearSelection) : m_title(title), m_clearSelection(clearSelection) {}
    ~CUndoInstance();
    CUndoInstance(const CUndoInstance&) = delete;
    CUndoInstance& operator=(const CUndoInstance&) = delete;

    void AddElement(CUndoElementBase* element);
    bool CanAddElement() const { return m_memory >= 0; }
    bool IsOverBudget() const { return m_memory < 0; }
    // Over budget or an element lost: undoing the step would not restore the action.
    bool IsIncomplete() const { return IsOverBudget() || m_recordingFailed; }
    // Drops what was recorded: the step is known to go over its budget.
    void SetOverBudget();

    void AddEntireObjectBefore(CVectorObject* object, int parts, CPluginInfo2* plugin);
    void SetEnitreObjectAfter(CVectorObject* object);
    void AddEntireObjectBeforeDelete(CVectorObject* object, int parts, CPluginInfo2* plugin);
    void AddEntireObjectAfterCreate(CVectorObject* object, int parts, CVectorGeoLayer* layer, CPluginInfo2* plugin);
    void AddChangeProperties(CVectorObject* object, bool partsAdded, int parts, CPluginInfo2* plugin);
    void AddObjectStyleBefore(CVectorObject* object, CPluginInfo2* plugin);
    void SetObjectStyleAfter(CVectorObject* object);
    void AddQueryRecordBeforeExclude(CVectorGeoLayer* layer, int row, CPluginInfo2* plugin);
    void AddQueryRecordAfterAdding(CVectorGeoLayer* layer, int row, CPluginInfo2* plugin);
    // newValue: newLength bytes of the cell; for column types 5 and 7 the payload itself.
    void AddBeforeUpdateColumn(CVectorGeoLayer* layer, int column, CVectorObjIndex* entry, const char* newValue,
                               int newLength, CPluginInfo2* plugin);
    void ResetCurrentObject();

    bool DoUndo(CGisMain* gis);
    bool DoRedo(CGisMain* gis);
    void GetUndoDetails(CGisMain* gis);
    int GetMemorySize() const { return 64 + (m_memory > 0 ? m_memory : 0); }
    void SelectObjects(CGisMain* gis, void* source, bool clearFirst);

private:
    bool CanRecord(CVectorObject* object, int parts) const;
    void AddQueryRecord(CVectorGeoLayer* layer, int row, CPluginInfo2* plugin, bool added);
    void Epilogue(CGisMain* gis);
};

class CUndo {
public:
    std::vector<CUndoInstance*> m_steps;  // owned, oldest first
    int m_position = 0;
    int m_memory = 0;

    CUndo() = default;
    ~CUndo();
    CUndo(const CUndo&) = delete;
    CUndo& operator=(const CUndo&) = delete;

    // Takes the step. An incomplete step (over budget, an element lost) is deleted, the redo tail
    // with it, and the user is told that the action cannot be undone.
    void AddUndo(CUndoInstance* step);
    bool DoUndo(CGisMain* gis, bool update);
    bool DoRedo(CGisMain* gis, bool update);
    QString DescribeUndo() const;
    QString DescribeRedo() const;
    bool bHasUndo() const { return m_position > 0; }
    bool bHasRedo() const { return m_position < int(m_steps.size()); }
    int GetCurrentMemorySize() const { return m_memory; }
    void DeletePluginUndo(CPluginInfo2* plugin);
    void Purge();

    // For the history window: steps by index, the position, and a refresh call made after
    // every change of the history.
    int GetStepsCount() const { return int(m_steps.size()); }
    CUndoInstance* GetStep(int index) const { return m_steps[size_t(index)]; }
    int GetPosition() const { return m_position; }
    void SetRefreshHook(std::function<void()> refresh) { m_refresh = std::move(refresh); }

    // The history window (core/ui/UndoDialog.h): made once, modeless and hidden, with the
    // engine's main window as parent; it refreshes itself through the refresh hook.
    void CreateUndoDialog(CGisMain* gis);
    void ShowUndoDialog(bool show);
    bool IsUndoDialogVisible() const;

    // Text shown when an action cannot be undone.
    static const char16_t* const kCannotUndoText;

private:
    void DeleteRedoTail();
    void Refresh()
    {
        if (m_refresh) m_refresh();
    }
    std::function<void()> m_refresh;
    std::shared_ptr<CUndoHistoryWindow> m_dialog;
};
