// The object style dialog: one combined style (symbol, line, polygon outline and fill, text,
// mixed flags of a multiple selection, user element references, assignments) edited on pages
// with a live preview of the four kinds.
#pragma once
#include "platform/ui/Dialog.h"
#include "platform/win/WinTypes.h"
#include "render/styles/VectorObjectStyleAdvanced.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CAVOSRenderer;
class CPlainMap;
class CTextPrimitive;
class CVectorGeoLayer;
class CVectorObject;
class QComboBox;
class QTabWidget;
class QWidget;

class CObjectStyleDialog : public plat::CDialog {
public:
    enum { IDD = 10105 };
    enum : int { PAGE_POLYGON = 0, PAGE_LINE = 1, PAGE_SYMBOL = 2, PAGE_TEXT = 3, PAGE_ASSIGN = 4, PAGE_COUNT = 5 };

    // A control of a page and the page it belongs to.
    struct CDialogControl {
        QWidget* m_wnd;
        int m_page;
    };

    // What the style selection answers: the chosen type, value and, for type 255, the element's
    // and its catalog's GUIDs; whether catalogs were changed, also after Cancel.
    struct SStyleChoice {
        uint32_t m_type = 0;
        uint32_t m_value = 0;
        GUID m_elementGuid{};
        GUID m_catalogGuid{};
        bool m_catalogsChanged = false;
    };
    // The style selection of one kind (1 symbol, 2 line, 4 fill) from the current type, value and
    // element GUID, offering the layer's catalog (null: none); true on OK. Unset: Cancel.
    static std::function<bool(QWidget* parent, int kind, uint32_t type, uint32_t value, const GUID& elementGuid,
                              CVectorGeoLayer* layer, SStyleChoice& choice)>
        sm_chooseStyle;

    explicit CObjectStyleDialog(QWidget* parent = nullptr);
    ~CObjectStyleDialog() override;

    void SetObjectStyle(const CVectorObjectStyle& style, uint32_t kinds, const CVectorObjectStyleMixed* mixed);
    void AddObjectStyle(CVectorObject* object);
    void SetObjectStyleAdvanced(const CVectorObjectStyleAdvanced& style, bool combinedStyleMode, bool textLayoutLock);
    void SetTextStyle(const CTextPrimitive* text, bool textLayoutLock);
    // The preview's data layer; null returns to the preview's own sample layer.
    void SetGeoLayer(CVectorGeoLayer* layer);
    void ConvertUserStyleToLayerStyleIfPossible();

    // Valid after OK.
    const CVectorObjectStyle& ResultStyle() const { return m_style; }
    const CTextPrimitive& ResultTextStyle() const { return m_style.m_textStyle; }
    const CVectorObjectStyleMixed& ResultMixed() const { return m_style.m_mixed; }
    const CVectorObjectStyleAdvanced& ResultStyleAdvanced() const { return m_style; }
    uint32_t GetObjectTypes() const { return m_style.m_parts; }

    // The map's object style command: the collected style of the selection, the single layer
    // holding it or null; true on OK with the style edited.
    static bool RunForSelection(CPlainMap* map, CVectorObjectStyleAdvanced& style, CVectorGeoLayer* layer);
    // A layer's style shown with the pages of the mask, bound to the layer; true on OK.
    static bool RunForLayer(QWidget* parent, CVectorObjectStyleAdvanced& style, uint32_t pages, CVectorGeoLayer* layer,
                            bool textLayoutLock);

    bool OnInitDialog() override;
    void DoDataExchange(plat::CDataExchange* pDX) override;
    void OnOK() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    // State the tests read.
    int GetCurrentPage() const { return m_page; }
    double GetPreviewZoom() const { return m_zoom; }
    double GetTargetScale() const { return m_targetScale; }
    uint32_t GetPreviewBackground() const { return m_previewBackground; }
    bool IsPageAvailable(int page) const;
    const std::vector<CDialogControl>& GetPageControls() const { return m_pageControls; }
    CAVOSRenderer* GetPreviewRenderer() const { return m_preview.get(); }
    QWidget* GetPreviewArea() const { return m_previewArea; }

    void ShowPage(int page);
    // Draws the four cells of the preview (polygon, line, symbol, text) onto the preview area's
    // painter.
    void PaintPreview(class QPainter* painter);

private:
    // Four type lists, one per reference kind.
    struct STypeList {
        int m_combo;
        unsigned m_strings;
        int m_typeWord;   // style word index of the type (mixed flag)
        int m_valueWord;  // style word index of the value
        int m_ref;        // CVectorObjectStyleAdvanced::REF_*
        int m_kind;       // selection kind: 1 symbol, 2 line, 4 fill
    };
    static const STypeList kTypeLists[4];

    void BuildPages();
    void InitStyleTypeCombo(const STypeList& list);
    void ProcessStyleTypeComboChange(const STypeList& list);
    bool ProcessStyleChoose(const STypeList& list);
    void RunTypeHandler(int combo);
    void OnPolyBrushTypeChange();
    void OnPolyPenTypeChange();
    void OnLinePenTypeChange();
    void OnSymbolStyleTypeChange();
    void OnSpinDeltaPos(int spin, int delta);
    void OnEditChange();
    void OnTextChange();
    void OnColorChange();
    void OnBGColorChange();
    void OnScaleChange();
    void OnEqualScale();
    void OnObjTypeOnOff();
    void UpdatePreview();
    void ApplyPreviewView();
    void ReadTextLists();
    void ReadColors();
    void WriteColors();
    void ApplyTextLayoutLock();
    void EnableRecordedControls();
    // Data exchange from the controls; quiet: a number that does not scan keeps its value.
    bool ReadControls(bool quiet);
    void WriteControls();
    uint32_t& TypeWord(const STypeList& list);
    uint32_t& ValueWord(const STypeList& list);
    bool IsWordMixed(int word) const { return m_style.m_mixed.m_flags[word] != 0; }
    void SetWordMixed(int word, bool on) { m_style.m_mixed.m_flags[word] = on ? 1 : 0; }
    QComboBox* Combo(int id) const;
    bool ScansQuietly(int id, bool integer) const;

    CVectorObjectStyleAdvanced m_style;
    std::unique_ptr<CAVOSRenderer> m_preview;
    CVectorGeoLayer* m_layer = nullptr;
    uint32_t m_previewBackground = 0xFFFFFFFF;
    double m_zoom = 1;
    double m_targetScale = 1.0;
    bool m_combinedMode = false;
    bool m_textLayoutLock = false;
    std::vector<CDialogControl> m_pageControls;
    bool m_initialised = false;
    bool m_writing = false;
    bool m_quiet = false;
    bool m_anyAdded = false;
    int m_page = 0;
    int m_lastSpinDelta = 0;
    QTabWidget* m_tabs = nullptr;
    QWidget* m_previewArea = nullptr;
};
