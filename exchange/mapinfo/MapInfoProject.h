// Import of a MapInfo workspace (".wor"): the reader turns its statements into plain records,
// the builder turns the records into stored layers and engine windows.
#pragma once
#include "exchange/mif/MapinfoInterchangeFormat.h"
#include "model/primitives/VectorObjectStyle.h"
#include "model/proj/GeoProjection.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <vector>

class CGeoLayer;
class CGisFrame;
class CGisMain;
class CTextFile;
struct SImportParams;

class CMapInfoProject {
public:
    // One table opened by the workspace.
    struct SMiLayer {
        QString m_path;  // without ".TAB", "/"-separated
        QString m_alias;
        CGeoLayer* m_layer = nullptr;  // set by the builder, not owned
        QString m_relativeFolder;      // "/"-terminated, empty for a table beside the workspace
        bool m_relative = false;
    };

    struct SMap {
        struct SMapLayer {
            QString m_name;
            int m_tableIndex = -1;
            bool m_thematic = false;
            int m_displayMode = 2;  // 1 off or value, 2 graphic, 3 global
            bool m_selectable = true;
            bool m_zoomRangeOn = false;
            bool m_nodesShown = false;
            double m_zoomMin = 0;
            double m_zoomMax = 0;
            CVectorObjectStyle m_globalStyle;
            bool m_labelVisibility = false;
            int m_brightness = 50;
            int m_contrast = 50;
            bool m_transparency = false;
            int m_transparentColor = 0;
            QString m_labelExpression;
            bool m_autoLabels = false;
        };
        std::vector<SMapLayer> m_layers;
        double m_width = 0;  // window size, metres
        double m_height = 0;
        CGeoProjectionNamed m_projection;
        double m_centerX = 0;
        double m_centerY = 0;
        double m_zoom = 0;  // width of the visible area, map units; 0 when not given
        bool m_hasCenter = false;
        bool m_hasZoom = false;
        QString m_name;              // set by the builder
        CGisFrame* m_frame = nullptr;  // not owned
    };

    struct SBrowse {
        struct SBrowserColumn {
            QString m_title;
            QString m_expression;
        };
        QString m_unused;
        QString m_tableAlias;
        std::vector<SBrowserColumn> m_columns;  // empty for "*"
        CGisFrame* m_frame = nullptr;
    };

    struct SLegend {
        struct SFrame {
            struct SStyle {
                QString m_text;
                SStylePen m_linePen;
                SStylePen m_regionPen;
                SStyleBrush m_regionBrush;
                SStyleSymbol m_symbol;
            };
            int m_layerIndex = 0;  // 0-based into the map's layers
            double m_x = 0;
            double m_y = 0;
            QString m_title;
            QString m_subtitle;
            SStyleFont m_titleFont;
            SStyleFont m_subtitleFont;
            SStyleFont m_styleFont;
            std::vector<SStyle> m_styles;
        };
        double m_x = 0;
        double m_y = 0;
        double m_width = 0;
        double m_height = 0;
        QString m_windowTitle;
        SMap* m_map = nullptr;  // the last map read before it
        SStyleFont m_titleFont;
        SStyleFont m_subtitleFont;
        SStyleFont m_styleFont;
        std::vector<SFrame*> m_frames;  // owned
        CGisFrame* m_frame = nullptr;
        ~SLegend();
    };

    struct SLayout {
        std::vector<CMapinfoInterchangeFormat::CMifObject*> m_objects;  // owned
        double m_unitFactor = 1.0;  // metres per layout unit
        CGisFrame* m_frame = nullptr;
        ~SLayout();
    };

    explicit CMapInfoProject(CGisMain* gis);
    ~CMapInfoProject();
    CMapInfoProject(const CMapInfoProject&) = delete;
    CMapInfoProject& operator=(const CMapInfoProject&) = delete;

    // The first file of the request is the workspace. Reads it, then builds whatever was read,
    // also after a reading error. True when the error text is empty.
    bool Import(SImportParams* params);
    // Reads the workspace into the records only (no layers, no windows); true without error.
    bool Read(const QString& path);
    // The same over a workspace text held in memory, its tables relative to the folder.
    bool ReadText(const QByteArray& text, const QString& folder);

    // "Строка %d, %s\n" after a failed import, else empty.
    const QString& GetErrorText() const { return m_errorText; }
    // Notices of the builder, one line each.
    const QString& GetMessages() const { return m_messages; }

    const std::vector<SMiLayer>& GetTables() const { return m_tables; }
    const std::vector<SBrowse*>& GetBrowsers() const { return m_browsers; }
    const std::vector<SMap*>& GetMaps() const { return m_maps; }
    const std::vector<SLegend*>& GetLegends() const { return m_legends; }
    const std::vector<SLayout*>& GetLayouts() const { return m_layouts; }
    const QString& GetFolder() const { return m_folder; }
    // Layers the import made (not those opened again), in table order.
    const std::vector<CGeoLayer*>& GetCreatedLayers() const { return m_created; }

    // Creates every missing folder of the path.
    bool CreateDirectoryW(const QString& path);

protected:
    void ImportTables();
    void CreateMaps();
    void CreateBrowsers();
    void CreateLegends();
    void CreateLayouts();

private:
    class CReader;
    friend class CReader;
    bool ReadFrom(CTextFile* file);
    // The ".xref" of a raster that a table names under another name; false ends the stage.
    bool WriteRasterReference(const QString& raster, const CGeoProjectionNamed& projection, const double affine[6]);

    QString m_errorText;
    QString m_messages;
    std::vector<SMiLayer> m_tables;
    std::vector<SBrowse*> m_browsers;
    std::vector<SMap*> m_maps;
    QString m_folder;  // of the workspace, "/"-terminated
    std::vector<SLegend*> m_legends;
    std::vector<SLayout*> m_layouts;
    QList<QByteArray> m_variables;
    CGisMain* m_gis = nullptr;
    CTextFile* m_file = nullptr;
    SImportParams* m_params = nullptr;
    SLayout* m_currentLayout = nullptr;
    SMap* m_currentMap = nullptr;
    std::vector<CGeoLayer*> m_created;
};
