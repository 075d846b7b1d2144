// The element editors of a style catalog, one per kind: line styles written in the line-style
// language and fills made from images. They share a style number field, Save (into the catalog
// and its file at once), Revert, Delete of the last element and a question before unsaved
// changes are dropped.
#pragma once
#include "foundation/dialogs/ResizeableDialog.h"
#include "render/styles/StyleCatalogElement.h"
#include "render/styles/VectorObjectStyleAdvanced.h"

#include <QImage>
#include <QString>
#include <cstdint>
#include <memory>

class CAVOSRenderer;
class CStyleCatalog;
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
    void OnNumberChange();
    int Count() const;
    // Writes the catalog to its own file; an error box on failure, the catalog stays modified.
    void WriteCatalog();
    void SetUnsaved(bool on);
    void SetNumberText(int number);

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
