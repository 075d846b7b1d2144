// What the engine calls of the docking panels of the attribute and layer panels subsystem: the
// object attributes panel (CObjectAttrsList) and the search panel (CSearchDlg) derive from these
// and register themselves with CGisMain::SetObjectAttributesInfo / SetSearchDialog.
#pragma once

class CGeoLayersArray;
class CGisFrame;

class CObjectAttrsPanel {
public:
    virtual ~CObjectAttrsPanel() = default;
    // Refreshes the panel from the current object and the layers' change marks.
    virtual void InternalUpdateData() = 0;
    // After an attribute-structure change: cached rows and counters dropped, the in-place edit
    // field and its button hidden, no selected row, the list emptied.
    virtual void DropRows() {}
};

class CSearchPanel {
public:
    virtual ~CSearchPanel() = default;
    virtual void AddFrame(CGisFrame* frame) = 0;
    virtual void DeleteFrame(CGisFrame* frame) = 0;
    virtual void OnLayersClosing(CGeoLayersArray* layers) = 0;
};
