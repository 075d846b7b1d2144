// The dialog that edits the parameters of a pyramid raster over a preview map, on which the
// square is dragged by its corners, and then builds the pyramid (template 11399).
#pragma once
#include "mapview/PlainMap.h"
#include "panels/pyramid/WebLayerParams.h"
#include "platform/ui/Dialog.h"

#include <QSet>
#include <memory>
#include <vector>

// Keeps a working parameter record by value, together with raw pointers to a source map and a
// preview map, and declares the handlers that connect them to the controls. The preview is a
// nested map class holding a pointer back to the dialog: its mouse and drawing overrides can reach
// the record through Params(), and the dialog exposes the preview through GetPreview().
// DoDataExchange is the hook through which control texts and members are exchanged. Both map
// pointers start null, so code that may run before they are set has to check them.
class CGisMain;

class CWebLayerParamsDialog : public plat::CDialog {
public:
    enum { IDD = 11399 };
    // The numbers do not follow the order of this list, so a range of ids is not a group of
    // related controls. The two source radios, 11652 and 11653, are adjacent and can be handled as
    // a range, but 11654 already belongs to the spin of the levels.
    enum {
        IDC_SOURCE_FILE_RADIO = 11652,
        IDC_SOURCE_WINDOW_RADIO = 11653,
        IDC_FRAME_FILE = 11605,
        IDC_FRAME_FILE_BROWSE = 11630,
        IDC_WINDOWS = 11636,
        IDC_LAYER_NAME = 11659,
        IDC_DESCRIPTION = 11606,
        IDC_TARGET = 11657,
        IDC_TARGET_BROWSE = 11658,
        IDC_ICON = 11607,
        IDC_ICON_BROWSE = 11631,
        IDC_X = 11608,
        IDC_Y = 11609,
        IDC_SIDE = 11610,
        IDC_LEVELS = 11611,
        IDC_LEVELS_SPIN = 11654,
        IDC_TILE_TYPE = 11662,
        IDC_TILE_SIZE = 11637,
        IDC_QUALITY = 11612,
        IDC_QUALITY_SPIN = 11656,
        IDC_ALPHA = 11655,
        IDC_BUFFER = 11638,
        IDC_METHOD = 11639,
        IDC_CENTER_X = 11613,
        IDC_CENTER_Y = 11614,
        IDC_SCALE = 11617,
        IDC_MIN_SCALE = 11615,
        IDC_MAX_SCALE = 11616,
        IDC_PROJECTION = 11660,
        IDC_DIMENSIONS = 11618,
        IDC_PLACE = 11663,
        IDC_SET_VIEW = 11632,
        IDC_CALC = 11633,
        IDC_SAVE = 11664,
        IDC_LOAD = 11665,
    };

    class CWLPMap : public CPlainMap {
    public:
        CWLPMap(CGisMain* gis, CMapSettings* settings, CWebLayerParamsDialog* dialog);
        ~CWLPMap() override;
        void DrawSelection(const RECT* rect) override;
        void OnMouseMove(int x, int y, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) override;
        void OnLButtonDown(int x, int y, Qt::KeyboardModifiers modifiers) override;
        void OnLButtonUp(int x, int y, Qt::KeyboardModifiers modifiers) override;
        QCursor GetCurrentCursor() const override;
        int GetHandle() const { return m_handle; }
        bool IsDragging() const { return m_dragging; }
        // Window pixels of a map point and back, by the view origin and zoom.
        QPointF ToWindow(const C2DPoint& p) const;
        C2DPoint ToMap(double x, double y) const;

    private:
        CWebLayerParamsDialog* m_dialog;
        // Stays -1 until a handle is assigned, so 0 is not the mark of a missing one.
        int m_handle = -1;
        bool m_dragging = false;
        QPoint m_cursor;
    };

    // The edited record is `params`, or the one remembered for the process when null.
    CWebLayerParamsDialog(QWidget* parent, SWebLayerParams* params);
    ~CWebLayerParamsDialog() override;

    bool OnInitDialog() override;
    void DoDataExchange(plat::CDataExchange* pDX) override;
    void OnOK() override;
    void OnCancel() override;

    // Command 5108: the dialog over the main window with the remembered parameters.
    static void Run(QWidget* mainWindow);

    const SWebLayerParams& GetParams() const { return m_params; }
    // Gives write access to the dialog's own record; the reference is valid only while the dialog
    // exists.
    SWebLayerParams& Params() { return m_params; }
    CWLPMap* GetPreview() const { return m_preview; }
    CPlainMap* GetSourceMap() const { return m_source; }
    void UpdateUI();
    void ChangeSource();
    void OnChangeSource();
    void OnCalcDimensions();
    void OnSetCurrentView();
    void OnChangeLayerPosSize();
    void RedrawPreviewOverlay();

    // One record shared by all instances of the dialog and owned here; it is null until something
    // is assigned to it.
    static std::unique_ptr<SWebLayerParams> sm_defaultParams;

private:
    void InitCombo();
    void GetNewMap();
    void CloseNewLayers();
    void DeleteMaps();
    void OnSourceFileSelect();
    void OnTargetFileSelect();
    void OnIconFileSelect();
    void OnSave();
    void OnLoad();
    void Spin(int edit, int delta, int low, int high);
    bool EditsReadable() const;

    SWebLayerParams m_params;
    // A pointer beside the by-value m_params: they are two objects, so a change made through
    // Params() does not by itself reach the record behind this pointer, which must outlive its use
    // here.
    SWebLayerParams* m_edited;
    CGisMain* m_gis;
    CPlainMap* m_source = nullptr;
    bool m_ownSource = false;
    CWLPMap* m_preview = nullptr;
    std::vector<GUID> m_windows;
    QSet<int64_t> m_layersAtStart;
    int m_sourceChoice = 0;
    bool m_initialised = false;
    bool m_filling = false;
};
