// The raster referencing window (template 10179): a raster shown half transparent over a map
// window, control vectors drawn into a temporary layer, the general contour dragged by its
// corners, and the result written as ".xref" or as a world file with a MapInfo table.
#pragma once
#include "core/EngineHooks.h"
#include "core/plugins/PluginInfo2.h"
#include "foundation/dialogs/ResizeableDialog.h"
#include "panels/referencing/RasterReferencing.h"

#include <memory>
#include <vector>

class CGisMain;
class CPlainMap;
class CRasterBase;
class CRasterGeoLayer;
class CRasterMapLayer;
class CSliderConrol;
class CVectorGeoLayer;

class CRasterReferensingDlg : public CResizeableDialog, public CRasterReferencingWindow {
public:
    enum {
        IDD = 10179,
        IDS_FILTER = 10256,
        IDS_NO_MAP = 10257,
        IDC_DRAW = 11111,
        IDC_OPACITY = 11197,
        IDC_HIDE_CONTOUR = 11297,
        IDC_SHOW_RESULT = 11298,
        IDC_TAB_WORLD = 11299,
        IDC_FINAL = 11300,
    };
    using SVector = rref::SVector;

    // Hears the engine's object changes for the dialog; no module.
    class CRRDVirtualPlugin : public CPluginInfo2 {
    public:
        CRRDVirtualPlugin(CGisMain* gis, CRasterReferensingDlg* dialog) : CPluginInfo2(gis, nullptr), m_dialog(dialog) {}
        ~CRRDVirtualPlugin() override = default;
        void OnObjectChanged(int sourceType, void* source, int changeKind, CUndoInstance* step) override;

    private:
        CRasterReferensingDlg* m_dialog;
    };

    CRasterReferensingDlg(CGisMain* gis, QWidget* parent);
    ~CRasterReferensingDlg() override;

    int64_t GetControlLayerUID() const override { return m_controlLayer; }
    void StartTask() override { StartReferencing(); }

    void StartReferencing();
    void StopReferencing();
    bool GetPrevReferencingInfo(const QString& rasterPath);
    bool GetVectors(CVectorGeoLayer* layer, bool remove, CPlainMap* map);
    bool GetAffineParams(double out[6], CRasterBase* reader);
    // parts: bit 1 the contour, bit 2 the vectors.
    void UpdateControlObjects(bool hide, int parts, bool redraw);
    void OnContourChanged(bool force, CPlainMap* map);
    void OnFinal();
    void OnCreateTabAndWorld();
    // The "%.20f" round trip of the reader's six coefficients (right click on the dialog).
    void RoundTripAffine();

    // State of the run.
    int64_t GetRasterLayerUID() const { return m_rasterLayer; }
    int64_t GetContourObjectUID() const { return m_contourObject; }
    const rref::SContour& GetGeneralContour() const { return m_contour; }
    const std::vector<SVector>& GetStoredVectors() const { return m_vectors; }
    bool IsRasterWasOpen() const { return m_rasterWasOpen; }
    CRRDVirtualPlugin* GetVirtualPlugin() const { return m_plugin.get(); }
    CPlainMap* GetRunMap() const;
    CRasterGeoLayer* GetRasterLayer() const;
    CVectorGeoLayer* GetControlLayer() const;

protected:
    bool OnInitDialog() override;
    void OnCancel() override;

private:
    CRasterBase* Reader() const;
    CRasterMapLayer* RunRasterEntry() const;
    void SetAffine(CRasterBase* reader, const double a[6]);
    void GetAffine(const CRasterBase* reader, double a[6]) const;
    void ResetContour();
    void ClearModified();
    void Redraw();
    bool InsertContour();
    // The affine for OnFinal and OnCreateTabAndWorld; false after showing the message.
    bool ResultAffine(double a[6]);
    void OnOpacity();
    void OnHideContour();
    void OnShowResult();
    void OnDraw();

    CGisMain* m_gis;
    std::unique_ptr<CRRDVirtualPlugin> m_plugin;
    QWidget* m_parentWindow;
    int64_t m_rasterLayer = -1;
    int64_t m_controlLayer = -1;
    GUID m_map{};
    int64_t m_contourObject = -1;
    rref::SContour m_contour;
    bool m_contourHidden = false;
    double m_previewAffine[6] = {1, 0, 0, 0, 1, 0};
    bool m_rasterWasOpen = false;
    double m_initialAffine[6] = {1, 0, 0, 0, 1, 0};
    CSliderConrol* m_opacity = nullptr;
    std::vector<SVector> m_vectors;
    CControlLayout m_layoutTable[9];
};
