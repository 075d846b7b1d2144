// The one dialog through which the user picks layers: from a given list, from the layers of a
// map or from all open layers, narrowed by kind, access and name, grouped by folder on request.
#pragma once
#include "core/EngineHooks.h"
#include "layers/GeoLayer.h"
#include "platform/ui/Dialog.h"

class QTreeWidget;

class CChooseLayerDialog : public plat::CDialog {
public:
    using SParams = SChooseLayerParams;
    enum { IDD = 10109 };
    enum {
        IDC_FILTER = 11087,
        IDC_LIST = 11088,
        IDC_WRITABLE = 11089,
        IDC_READONLY = 11090,
        IDC_RASTER = 11091,
        IDC_QUERY = 11092,
        IDC_VECTOR = 11093,
        IDC_GROUP = 11094,
    };
    enum {
        IDS_COLUMN_NAME = 10125,
        IDS_COLUMN_READONLY = 10126,
        IDS_ALL_LAYERS = 10127,
        IDS_NOTHING_CHOSEN = 10128,
        IDS_NO_FOLDER = 10244,
        IDS_ALL_GROUP = 10245,
    };

    CChooseLayerDialog(QWidget* parent, const SParams& params);
    ~CChooseLayerDialog() override;

    // autoPick: with one layer to choose from it is chosen without a dialog (IDOK); with none,
    // IDCANCEL; the silent pick applies none of the filters.
    int DoModal(bool autoPick);

    bool OnInitDialog() override;
    void OnOK() override;
    // Refills the list from the controls.
    void FillList();

    // The engine's layer chooser: the dialog over the parameters, its autoPick included.
    static int Run(QWidget* owner, const SParams& params, CGeoLayersArray& chosen);

    CGeoLayersArray m_chosen;

private:
    QTreeWidget* list() const;
    // The layers offered before the filters: candidates, the map's layers or the engine's.
    QList<CGeoLayer*> offered() const;
    bool isWorkingLayer(const CGeoLayer* layer) const;

    SParams m_params;
};
