// The plug-in's dialog bases (resizable windows and button questions from the plug-in's own
// templates), the folder picker and the layers window: the list of layer types with their
// state, adding, exporting, importing, converting and naming their layers.
#pragma once
#include "foundation/dialogs/ResizeableDialog.h"
#include "plugins/zoneplan/LayerTasks.h"

#include <QPoint>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

class CResourceModule;
class QTreeWidget;
class TP_Layer;
class ZONEPLAN_APP;

// A resizable dialog whose template comes from the plug-in's module.
class CResizeableDialogEx : public CResizeableDialogFromHinstance {
public:
    CResizeableDialogEx(const CResourceModule* module, QWidget* parent, UINT templateId, CControlLayout* layout)
        : CResizeableDialogFromHinstance(module, parent, templateId, layout)
    {
    }
};

// A question of buttons: any command with a non-zero id ends it with that id.
class CButtonsDialog : public CDialogFromHinstance {
public:
    CButtonsDialog(const CResourceModule* module, QWidget* parent, UINT templateId)
        : CDialogFromHinstance(module, parent, templateId)
    {
    }

protected:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
};

// "Слой %name% уже существует.\nЧто делать?": 1010 open, 1009 overwrite, 1011 cancel.
class CButtonsDialog_LayExists : public CButtonsDialog {
public:
    CButtonsDialog_LayExists(const CResourceModule* module, QWidget* parent, const QString& name)
        : CButtonsDialog(module, parent, 1004), m_name(name)
    {
    }
    bool OnInitDialog() override;

    QString m_name;
};

namespace zoneplan {
// A folder chosen by the user, with a trailing "/"; false when cancelled. error is always set
// (empty on success and on cancel).
bool BrowseForFolder(QString& folder, const QString& initial, QWidget* owner, QString& error);
// Tests answer the folder picker here: true with the folder, false for cancel. Empty: the
// real dialog.
using BrowseForFolderHook = std::function<bool(QString& folder)>;
void SetBrowseForFolderHook(BrowseForFolderHook hook);
}  // namespace zoneplan

class CLayersDlg;

// The list of dialog 1001: full-row selection, two columns, row backgrounds by the type's state.
class CLayerListCtrl {
public:
    CLayerListCtrl() = default;
    void Attach(QTreeWidget* list, CLayersDlg* dialog);
    QTreeWidget* GetList() const { return m_list; }

    // Background of a row (COLORREF), from the dialog.
    COLORREF OnGetCellBkColor(int row, int column);
    // Repaints the rows' backgrounds.
    void RedrawAll();
    // The conversion and naming menu at the screen point.
    void OnContextMenu(QPoint screenPoint);

private:
    QTreeWidget* m_list = nullptr;
    CLayersDlg* m_dialog = nullptr;
};

class CLayersDlg : public CResizeableDialogEx {
public:
    // Row backgrounds (COLORREF).
    static constexpr COLORREF kColorError = 0x8080F0;
    static constexpr COLORREF kColorBound = 0x90EE90;
    static constexpr COLORREF kColorNone = 0xFFFFFF;

    // Creates the window hidden with the engine's main window as parent.
    explicit CLayersDlg(ZONEPLAN_APP* plugin);
    ~CLayersDlg() override;

    bool OnInitDialog() override;

    // Offers the layers opened since the last call to the types.
    void CheckNewLayers();
    bool EnsureLayer(TP_Layer* type, const CGeoProjectionNamed* projection, QString& error);
    QString GetLayersFolder() { return m_tasks.GetLayersFolder(); }

    void FillList();
    COLORREF GetItemColor(TP_Layer* type);
    // The type of a list row (its index in the type list is the row's data).
    TP_Layer* GetRowType(int row) const;
    std::vector<int> GetSelectedRows() const;
    void RedrawAll() { m_list.RedrawAll(); }

    void OnFilterChanged();
    void OnAdd();
    void OnExport();
    void OnImport();
    void OnClose();
    void OnCancel() override { OnClose(); }
    void OnOK() override {}

    CLayerListCtrl& GetListCtrl() { return m_list; }
    CTPLayerTasks& GetTasks() { return m_tasks; }
    ZONEPLAN_APP* GetPlugin() const { return m_plugin; }

private:
    void ShowError(const QString& text);

    CLayerListCtrl m_list;
    ZONEPLAN_APP* m_plugin;
    const std::vector<TP_Layer*>* m_types;
    int64_t m_lastUid = -1;
    CTPLayerTasks m_tasks;
};
