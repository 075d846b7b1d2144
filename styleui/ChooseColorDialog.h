// The colour picker: one 32-bit ARGB colour edited through channel sliders and edits, a grid
// of standard colours, a hue gradient, colour catalogs, the 128 recent colours and a pipette
// (Shift held over a pixel).
#pragma once
#include "platform/ui/Dialog.h"
#include "styleui/ColorFiles.h"

#include <QRect>
#include <cstdint>
#include <vector>

class QPainter;
class QTreeWidgetItem;

// The UI settings element "CChooseColorDialog": "Mode" and "LastCatalog".
struct SChooseColorSettings {
    int m_mode = 0;
    int m_lastCatalog = -1;
};

class CChooseColorDialog : public plat::CDialog {
public:
    struct CColorCatalogElement {
        QString m_name;
        uint32_t m_color = 0;
        QTreeWidgetItem* m_item = nullptr;
    };
    struct CColorCatalog {
        QString m_name;
        QString m_path;
        QTreeWidgetItem* m_item = nullptr;
        std::vector<CColorCatalogElement> m_colors;
    };

    CChooseColorDialog(QWidget* parent, uint32_t color, bool allowAlpha);
    ~CChooseColorDialog() override;

    void SetColor(uint32_t color) { m_initialColor = m_color = color; }
    uint32_t GetColor() const { return m_color; }

    // Paints the colour over a checkerboard of 8-pixel squares (white and grey 204) when it is
    // not opaque.
    static void DrawColorSample(QPainter* painter, const QRect& rect, uint32_t argb);
    static uint32_t GetStandardCellColor(int column, int row);
    static uint32_t GetStandardGradientColor(int x, int y, int width, int height);
    static QRect StandardCellRect(const QRect& area, int column, int row);
    // Column and row of a click in the standard area.
    static QPoint StandardCellAt(const QRect& area, const QPoint& p);
    static QRect RecentCellRect(const QRect& area, int column, int row);
    // Index of the recent colour under a click (may be outside 0..127).
    static int RecentIndexAt(const QRect& area, const QPoint& p);

    // Where the colour files live: "Colors/" in the data folder unless a folder is set; empty
    // (no colour files) while there is no data folder.
    static QString ColorsFolder();
    static void SetColorsFolder(const QString& folder);
    static SChooseColorSettings& Settings();

    const QVector<uint32_t>& GetLastColors() const { return m_lastColors; }
    const std::vector<CColorCatalog>& GetCatalogs() const { return m_catalogs; }
    int GetMode() const { return m_mode; }

    bool OnInitDialog() override;
    void OnOK() override;

protected:
    void OnHScroll(UINT code, UINT pos, QWidget* control) override;
    void OnTimer(uintptr_t id) override;

private:
    void setCurrent(uint32_t color, bool updateSliders = true, bool updateEdits = true);
    void onEditChange();
    void onModeChange();
    void readColorCatalogs();
    void onTreeSelChanged();
    void onAddToCatalog();
    void onRemoveFromCatalog();
    void onClearPrevColors();
    void paintStandard(QPainter& p, const QRect& r);
    void paintRecent(QPainter& p, const QRect& r);
    void paintPreview(QPainter& p, const QRect& r);
    void standardPress(const QPoint& pt, bool doubleClick);
    void pickPipette();
    void redrawAreas();
    bool saveCatalog(const CColorCatalog& c);

    uint32_t m_initialColor;
    uint32_t m_color;
    bool m_allowAlpha;
    int m_mode;
    QVector<uint32_t> m_lastColors;
    std::vector<CColorCatalog> m_catalogs;
    bool m_dragging = false;
    bool m_settingEdits = false;
    bool m_nameBoxOpen = false;
    QWidget* m_standard = nullptr;
    QWidget* m_recent = nullptr;
    QWidget* m_preview = nullptr;
};
