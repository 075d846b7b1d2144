// The transformer's main window (template 10204): the project's rasters, project files, and
// the Add, Edit, Delete and Transform commands.
#pragma once
#include "panels/transformer/RasterTransformer.h"
#include "platform/ui/Dialog.h"

#include <functional>

class CPlainMap;
class QComboBox;
class QTreeWidget;

class CRasterTransformer::CMainDialog : public plat::CDialog {
public:
    enum { IDD = 10204 };
    enum : int {
        IDC_LIST = 11625,
        IDC_ADD = 11626,
        IDC_DELETE = 11627,
        IDC_TRANSFORM = 11628,
        IDC_OPEN = 11629,
        IDC_SAVE = 11630,
        IDC_EDIT = 11631,
        IDC_MAP = 11636,
    };

    CMainDialog(QWidget* parent, CRasterTransformer* transformer);
    ~CMainDialog() override;

    bool OnInitDialog() override;

    // The referencing window on a raster (null: a new one) with the reference map: IDOK and the
    // edited raster, or IDCANCEL. Tests replace it; by default the real window runs.
    using RefWindowFn = std::function<int(QWidget* parent, const SRaster* raster, CPlainMap* map, SRaster& result)>;
    static RefWindowFn sm_refWindow;

    // The window the combo names, or null for "<< Нет >>".
    CPlainMap* ReferenceMap() const;
    void RebuildList();
    void OnAdd();
    void OnEdit();
    void OnDelete();
    void OnTransform();
    void OnOpen();
    void OnSave();

    QTreeWidget* List() const;
    QComboBox* MapCombo() const;

private:
    QString CellText(int row, int column) const;
    int RunRefWindow(const SRaster* raster, SRaster& result);

    CRasterTransformer* m_transformer;
};
