// The display properties of one or several map layers of one map, edited together: values the
// layers disagree on are shown as mixed and written back to no layer unless changed.
#pragma once
#include "foundation/dialogs/DdxHelpers.h"
#include "mapview/ThematicMapLayer.h"
#include "model/primitives/TextPrimitive.h"
#include "model/primitives/VectorObjectStyleMixed.h"
#include "platform/ui/Dialog.h"
#include "render/styles/VectorObjectStyleAdvanced.h"

#include <QString>
#include <map>
#include <memory>
#include <vector>

class CMapLayer;
class CPlainMap;
class CRasterMapLayer;
class CSliderConrol;
class CVectorGeoLayer;
class CVectorTransformer;
class QTabWidget;

class CLayersPropertiesDialog : public plat::CDialog {
public:
    enum { IDD = 10160 };
    enum EPage : int { PAGE_VECTOR = 0, PAGE_RASTER = 1, PAGE_THEMATIC = 2 };

    // A control of a page and the page it belongs to.
    struct CDialogControl {
        QWidget* m_wnd;
        int m_page;
    };

    // The object style dialog on a style, showing only the pages of the mask (1 point, 2 line,
    // 4 area, 8 text), bound to the data layer; with the text-layout lock the text controls that
    // change the layout are off. True on OK with the style edited. Unset: Cancel.
    static inline bool (*sm_objectStyleDialog)(QWidget* parent, CVectorObjectStyleAdvanced& style, uint32_t pages,
                                               CVectorGeoLayer* layer, bool textLayoutLock) = nullptr;

    // The text editor on a thematic class's marker, with the transformer of the preview map;
    // true on OK with the text edited. Unset: Cancel.
    static inline bool (*sm_markerTextDialog)(QWidget* parent, CTextPrimitive& text, CVectorTransformer* transformer) =
        nullptr;

    // The saved adjustment of one raster copy while a colour is picked.
    struct CRasterLayerParams {
        uint64_t Brightness = 0;
        uint64_t ContrastAlpha = 0;
        uint64_t ComplementAlpha = 0;
        uint64_t TransparentColor = 0;
        uint32_t TransparencyType = 0;
    };

    using SElement = CThematicMapLayer::SElement;
    class CThematicList;
    class CThematicElementDialog;

    CLayersPropertiesDialog(QWidget* parent, const std::vector<CMapLayer*>& layers);
    ~CLayersPropertiesDialog() override;

    // Runs the dialog over the layers (of one map; a new entry not yet inserted may be among
    // them); true when the values were written to the layers.
    static bool Run(QWidget* parent, const std::vector<CMapLayer*>& layers);
    // The same for one entry of a map.
    static bool RunForEntry(QWidget* parent, CPlainMap* map, CMapLayer* entry);

    intptr_t DoModal() override;
    bool OnInitDialog() override;
    void OnOK() override;
    void DoDataExchange(plat::CDataExchange* pDX) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    int GetCurrentPage() const { return m_page; }
    void ShowPage(int page);
    const std::vector<CDialogControl>& GetPageControls() const { return m_pageControls; }
    QTabWidget* GetTabs() const { return m_tabs; }

    // The thematic page, while exactly one thematic layer is edited: copies of its classes.
    CThematicMapLayer* GetThematicLayer() const { return m_thematic; }
    std::vector<SElement>& GetThematicElements() { return m_elements; }
    SElement& GetThematicDefault() { return m_defaultElement; }
    bool GetUseDefault() const { return m_useDefault; }
    double GetMaxMarkerSize() const { return m_maxMarkerSize; }
    CThematicList* GetThematicList() const { return m_thematicList; }
    // The object style dialog on a class's style (symbol, line and fill); true when applied.
    bool EditElementStyle(SElement& element);
    bool EditElementMarker(SElement& element, CVectorTransformer* transformer);
    void OnThematicAdd();
    void OnThematicEdit();
    void OnThematicDelete();
    void OnThematicMove(int delta);
    void ToggleUseDefault();
    // Edits a copy of the class in the element dialog; true when replaced.
    bool EditElement(int row);
    void UpdateThematicButtons();
    void RecalcMaxMarkerSize();

    // The raster page: the preview map holding a copy of every edited raster layer.
    CPlainMap* GetPreviewMap() const { return m_preview; }
    CRasterMapLayer* GetRasterCopy(const CMapLayer* layer) const;
    CSliderConrol* GetSlider(int id) const;
    void LoadRasterSliders();
    void ApplyRaster();
    void OnRasterReset();
    void OnCacheNow();
    bool IsPicking() const { return m_picking; }
    void StartPick();
    // Ends a running pick: the copies get their saved adjustment back.
    void EndPick();
    // The pointer over a pixel of colour 0x00RRGGBB while picking: shown, or taken on a click.
    void OnPickColor(uint32_t rgb, bool take);
    // The colour under the global point: the screen's pixel where the platform gives one, else
    // this program's widget's.
    static bool ReadPixelAt(const QPoint& global, uint32_t& rgb);
    bool PickEventFilter(QObject* watched, QEvent* event);

private:
    void Collect();
    void BuildPages();
    void UpdateEnabling();
    void FillFonts();
    void OnSpin(int id, int delta);
    void OnRestyleStyle();
    void OnLabelStyle();
    // Drops the mixed entry of a combo once another entry is chosen.
    void DropMixedEntry(int id, bool& mixed);
    uint32_t RestylePartMask() const;
    void ExchangeCombo(plat::CDataExchange* pDX, int id, int& index, bool& mixed);

    std::vector<CMapLayer*> m_layers;
    int m_vectorCount = 0, m_rasterCount = 0, m_groupCount = 0, m_thematicCount = 0;
    std::vector<CDialogControl> m_pageControls;
    int m_page = 0;
    int m_lastSpinDelta = 0;
    QTabWidget* m_tabs = nullptr;

    // General values.
    QString m_name;
    TDdxMixed<bool> m_show;
    TDdxMixed<bool> m_minOn, m_maxOn;
    double m_minScale = 0, m_maxScale = 0;
    bool m_minScaleMixed = false, m_maxScaleMixed = false;

    // Vector and thematic values.
    TDdxMixed<bool> m_selectable, m_showNodes;
    uint32_t m_nodesColor = 0;
    bool m_nodesColorMixed = false;
    uint32_t m_nodesSize = 0;
    bool m_nodesSizeMixed = false;
    uint32_t m_drawMask = 0;
    bool m_drawMixed[4] = {};
    TDdxMixed<int> m_labelMode;
    double m_labelHeight = 0;
    bool m_labelHeightMixed = false;
    TDdxMixed<bool> m_labelMinOn, m_labelMaxOn;
    double m_labelMin = 0, m_labelMax = 0;
    bool m_labelMinMixed = false, m_labelMaxMixed = false;
    QString m_labelText;
    bool m_labelTextMixed = false;
    double m_moveX = 0, m_moveY = 0;
    bool m_moveXMixed = false, m_moveYMixed = false;
    CTextPrimitive m_labelStyle;
    CVectorObjectStyleMixed m_labelMixed;

    // Vector values.
    TDdxMixed<bool> m_showUniStyles;
    uint32_t m_restyleMask = 0;
    bool m_restyleMixed[4] = {};
    CVectorObjectStyleAdvanced m_restyle;
    uint32_t m_fullRestyle = 0;
    bool m_fullRestyleMixed[4] = {};  // bits 1, 2, 4, 8
    QString m_fontFace;
    bool m_fontMixed = false;
    double m_textSize = 0;
    bool m_textSizeMixed = false;
    float m_lineSpacing = 1;
    bool m_lineSpacingMixed = false;
    uint32_t m_textFlags = 0;
    bool m_textFlagMixed[5] = {};  // 0x1, 0x2, 0x4, 0x8, 0x200
    int m_hAlign = 0, m_vAlign = 0;
    bool m_hAlignMixed = false, m_vAlignMixed = false;

    std::vector<CVectorGeoLayer*> m_dataLayers;

    // Thematic page.
    void PrepareThematicPage();
    void WriteThematicBack();
    void RefreshThematicList(int select);
    CThematicMapLayer* m_thematic = nullptr;
    std::vector<SElement> m_elements;
    SElement m_defaultElement;
    bool m_useDefault = false;
    double m_maxMarkerSize = 0;
    CThematicList* m_thematicList = nullptr;

    // Raster page.
    void PrepareRasterPage();
    void WriteRasterBack();
    void UpdateRasterEnabling();
    void PositionRasterPreview();
    CPlainMap* m_preview = nullptr;
    std::vector<std::pair<CRasterMapLayer*, CRasterMapLayer*>> m_rasterCopies;
    TDdxMixed<int> m_transparencyType;
    uint32_t m_transparentColor = 0xFF000000;
    bool m_transparentColorMixed = false;
    TDdxMixed<bool> m_cacheOnOpen;
    bool m_picking = false;
    uint32_t m_pickedColor = 0;
    std::map<CRasterMapLayer*, CRasterLayerParams> m_savedParams;
    QObject* m_pickFilter = nullptr;
};
