// The element editors of a style catalog, one per kind: line styles written in the line-style
// language and fills made from images. They share a style number field, Save (into the catalog
// and its file at once), Revert, Delete of the last element and a question before unsaved
// changes are dropped.
#pragma once
#include "foundation/dialogs/ResizeableDialog.h"
#include "render/styles/StyleCatalogElement.h"
#include "render/styles/VectorObjectStyleAdvanced.h"

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <cstdint>
#include <memory>

class CAVOSRenderer;
class CPlainMap;
class CStyleCatalog;
class CVectorGeoLayer;
class CVectorMapLayer;
class QAction;
class QToolBar;
class QWidget;

// Opens the editor of the kind (1 symbol, 2 line, 4 fill) on the catalog's element at index
// (0x7FFFFFFF: a new one); true when the catalog was changed.
bool RunStyleEditor(int kind, QWidget* parent, CStyleCatalog* catalog, int index);

class CStyleEditorBase : public CResizeableDialog {
public:
    int GetNumber() const { return m_number; }
    bool HasUnsavedChanges() const { return m_unsaved; }
    bool GetCatalogChanged() const { return m_catalogChanged; }

    void OnOK() override { OnCancel(); }
    // The one closing path: asks before unsaved changes are dropped.
    void OnCancel() override;
    void OnRevert();
    void OnDelete();

protected:
    CStyleEditorBase(UINT templateId, QWidget* parent, CStyleCatalog* catalog, int number, int kind);
    bool OnInitDialog() override;
    virtual void LoadStyleFromCatalog() = 0;
    virtual void UpdateEnabled() = 0;
    // Brings the unsaved-changes state up to date before it is asked.
    virtual void SyncUnsaved() {}
    void OnNumberChange();
    int Count() const;
    // Writes the catalog to its own file; an error box on failure, the catalog stays modified.
    void WriteCatalog();
    void SetUnsaved(bool on);
    void SetNumberText(int number);
    // The spin 11448 steps the number field; the change runs through OnNumberChange.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    CStyleCatalog* m_catalog;
    int m_kind;
    int m_number;
    bool m_unsaved = false;
    bool m_initialised = false;
    bool m_catalogChanged = false;
    bool m_writingNumber = false;
};

class CLineStyleEditor : public CStyleEditorBase {
public:
    enum { IDD = 11391, TIMER_MS = 300, IDLE_MS = 500 };

    CLineStyleEditor(QWidget* parent, CStyleCatalog* catalog, int number, int unused);
    ~CLineStyleEditor() override;

    bool OnInitDialog() override;
    void OnSourceChange();
    void OnTimer();
    void OnTranslate();
    void OnSave();

    const QString& GetMessage() const { return m_message; }
    bool IsTranslationPending() const { return m_pending; }
    const CStyleCatalogElementLine& GetElement() const { return *m_element; }

    // The editor's clock: a manual one stands still until moved on (tests).
    static void UseManualClock(bool manual);
    static void AdvanceClock(int64_t ms);
    static int64_t Now();

protected:
    void LoadStyleFromCatalog() override;
    void UpdateEnabled() override;

private:
    void Paint(class QPainter* painter);

    CVectorObjectStyleAdvanced m_style;
    CStyleCatalogElementLine* m_element;  // owned by m_style's line reference
    std::unique_ptr<CAVOSRenderer> m_preview;
    QString m_successMessage;
    QString m_message;
    bool m_pending = false;
    bool m_saveEnabled = false;
    int64_t m_lastEdit = 0;
    QWidget* m_previewArea = nullptr;
    class QTimer* m_timer = nullptr;
};

class CSymbolStyleEditor : public CStyleEditorBase {
public:
    enum { IDD = 11395, TIMER_MS = 100, TOOLBAR = 10199, IMAGES = 10200, IMAGES_DISABLED = 10201 };

    // The engine's notices about the editor's map: the frame survives a delete of the selection,
    // and the map's context menu drops the commands that make no sense here.
    class CSSEVPlugin;
    // The container of the map's window.
    class CWndInitMenu;

    CSymbolStyleEditor(QWidget* parent, CStyleCatalog* catalog, int number);
    ~CSymbolStyleEditor() override;

    bool OnInitDialog() override;
    void OnSave();
    void OnTimer();
    void OnCommand(UINT id);
    void UpdateToolbar();

    CPlainMap* GetMap() const { return m_map; }
    CVectorGeoLayer* GetLayer() const { return m_layer; }
    QToolBar* GetToolBar() const { return m_toolbar; }
    bool IsLayerModified() const;
    // The frame object: UID 0 of the temporary layer.
    static constexpr int64_t FRAME_UID = 0;

protected:
    void LoadStyleFromCatalog() override;
    void UpdateEnabled() override;
    void SyncUnsaved() override { SetUnsaved(IsLayerModified()); }
    // The map grows with the dialog; the name field widens and Close keeps to the corner.
    void OnSize(UINT type, int cx, int cy) override;
    // The window's children (timer, toolbar) go with it.
    void OnDestroy() override;
    bool OnKey(class QKeyEvent* event);

private:
    void CloseLayer();
    void ReadControls();
    void SetLayerModified(bool on);

    std::unique_ptr<CSSEVPlugin> m_plugin;
    CPlainMap* m_map = nullptr;  // owned
    CVectorGeoLayer* m_layer = nullptr;
    QToolBar* m_toolbar = nullptr;
    class QTimer* m_timer = nullptr;
    QString m_name;
    uint32_t m_color1 = 0xFF000000, m_color2 = 0xFFFF0000;
    bool m_forceModified = false;
    QSize m_initialSize;
    QRect m_initialMap, m_initialBar, m_initialName, m_initialClose;
};

class CFillStyleEditor : public CStyleEditorBase {
public:
    enum { IDD = 11396, TIMER_MS = 200, MAX_FILE = 0x2000000 };

    CFillStyleEditor(QWidget* parent, CStyleCatalog* catalog, int number);
    ~CFillStyleEditor() override;

    bool OnInitDialog() override;
    // Load image: the path from the file dialog; false when refused (an error box shown).
    bool OnLoadImage();
    bool LoadImageFile(const QString& path);
    void OnPaste();
    void OnTimer();
    void OnSave();

    // Zoom factor of a slider position, 1 at 256.
    static float ZoomOf(int position);
    QString GetZoomText() const;
    const CStyleCatalogElementFill::CFillImage& GetImage() const { return m_image; }

protected:
    void LoadStyleFromCatalog() override;
    void UpdateEnabled() override;
    void OnHScroll(UINT code, UINT pos, QWidget* control) override;

private:
    void Paint(class QPainter* painter);
    void ReadControls();
    void WriteControls();

    CStyleCatalogElementFill::CFillImage m_image;
    QString m_name;
    uint32_t m_color1 = 0xFF000000, m_color2 = 0xFFFFFFFF;
    QWidget* m_area = nullptr;
    class QTimer* m_timer = nullptr;
};
