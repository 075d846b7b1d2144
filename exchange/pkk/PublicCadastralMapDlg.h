// The public cadastral map: a picture of the service's cadastral division or zones for a square
// of the map view or the selection's extent, fetched through the service's ArcGIS REST "export"
// requests and shown in the map as a raster layer, temporary or kept in a PNG file.
#pragma once
#include "layers/RasterGeoLayer.h"
#include "mapview/RasterMapLayer.h"
#include "model/proj/GeoProjection.h"
#include "platform/ui/Dialog.h"

#include <QByteArray>
#include <QString>
#include <functional>

class CGisMain;
class CPlainMap;
class QFile;
class QUrl;

// A raster layer over a temporary image file: the file goes with the layer, and the layer is
// never written into workspaces or window files.
class CTempRasterLayer : public CRasterGeoLayer {
public:
    explicit CTempRasterLayer(CGisMain* gis) : CRasterGeoLayer(gis) {}
    ~CTempRasterLayer() override;
    QString GetStoragePath() const override { return QString(); }
    const QString& GetTempFilePath() const { return m_tempFilePath; }
    void SetTempFilePath(const QString& path) { m_tempFilePath = path; }

private:
    QString m_tempFilePath;
};

// The map entry of a temporary raster layer: it writes nothing into frame XML.
class CTempRasterMapLayer : public CRasterMapLayer {
public:
    const char16_t* GetRuntimeClassName() const override { return u"CTempRasterMapLayer"; }
    static CTempRasterMapLayer* sCreate(CTempRasterLayer* layer);
    CMapLayer* Clone(CMapLayer* target) const override;

protected:
    void AppendXML(_tagXMLNode*, SGisFrameXMLParams*) const override {}
};

class CPublicCadastralMapDlg : public plat::CDialog {
public:
    enum : UINT {
        IDD = 10206,
        IDC_METRES_PER_PIXEL = 11601,
        IDC_VIEW = 11669,
        IDC_SELECTION = 11670,
        IDC_WIDTH = 11671,
        IDC_BOX_WIDTH = 11672,
        IDC_HEIGHT = 11673,
        IDC_BOX_HEIGHT = 11674,
        IDC_TEMPORARY = 11675,
        IDC_PERMANENT = 11676,
        IDC_PATH = 11677,
        IDC_BROWSE = 11678,
        IDC_LAYER_KIND = 11679,
        IDC_LINK = 11680,
    };

    // A box in spherical Mercator and its ratio (height / width).
    struct SBox {
        double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
        double ratio = 0;
    };

    // What the service's pjson answer says of the picture.
    struct SAnswer {
        QString href;
        int width = 0;
        int height = 0;
        double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
        // The affine given to the raster: (xmax - xmin) / width, 0, xmin, 0, (ymax - ymin) / height, ymax.
        double affine[6] = {0, 0, 0, 0, 0, 0};
    };

    CPublicCadastralMapDlg(CPlainMap* map, QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void OnOK() override;

    void OnChangeGSize();
    void OnChangeHSizePX();
    void OnChange(UINT source);
    void UpdateControls(UINT source);
    void OnTarget();
    void OnSetTarget();
    void OnAbout();
    // Fetches the URL's bytes under the busy indicator; false after a cancel or a refused retry.
    bool GetUrlData(const QString& url, QByteArray& bytes, const QString& caption);
    bool IsScreen() const;
    bool IsTemp() const;

    // The answer's fields and affine; false with the error text (the answer is not JSON, or it
    // names no image, or its size or extent is empty).
    static bool ReadAnswer(const QByteArray& bytes, SAnswer& answer, QString& error);
    // The path and query of the export request of a service layer (1 or 2) for the box: a square
    // on the box's width from its lower-left corner, 1024 by 1024 pixels.
    static QString RequestPath(int kind, const SBox& box);
    static QString LayerLabel(int kind);
    // The settings "PublicCadastralMapServer" and "PublicCadastralMapPage" of the engine.
    static QString ServerAddress(CGisMain* gis);
    static QString AboutAddress(CGisMain* gis);
    // The map box of a map rectangle's corners in spherical Mercator; false without a map system.
    static bool ServiceBox(const CGeoProjection& mapSystem, double x1, double y1, double x2, double y2, SBox& box);
    static CGeoProjectionNamed ServiceSystem();
    // The first free "<folder><label>_<n>.png", created exclusively; empty on failure.
    static QString CreateTemporaryFile(const QString& folder, const QString& label, QFile* file);
    // Writes the ".xref" beside a raster (its full name + ".xref").
    static bool WriteReference(const QString& raster, const CGeoProjectionNamed& system, const double affine[6]);

    // Opens the service page in the browser; tests replace it.
    static std::function<void(const QUrl&)> sm_openUrl;
    // The combo box's choice, kept for the process.
    static int sm_rememberedIndex;

    const SBox& GetViewBox() const { return m_viewBox; }
    const SBox& GetSelectionBox() const { return m_selectionBox; }
    bool HasSelectionBox() const { return m_hasSelection; }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    const QString& GetPermanentPath() const { return m_permanentPath; }
    void SetPermanentPath(const QString& path);
    // What the last OK made: the image file and the layer (null when none).
    const QString& GetWrittenFile() const { return m_writtenFile; }
    CRasterGeoLayer* GetCreatedLayer() const { return m_createdLayer; }
    const QString& GetLastRequest() const { return m_lastRequest; }

private:
    void computeBoxes();
    bool addTemporaryLayer(const QByteArray& image, const QString& label, const SAnswer& answer, QString& error);
    bool addPermanentLayer(const QByteArray& image, const SAnswer& answer, QString& error);
    void addToMap(CRasterGeoLayer* layer, CRasterMapLayer* entry);
    bool pathIsOpen(const QString& path) const;
    void showError(const QString& text);
    const SBox& selectedBox() const { return IsScreen() ? m_viewBox : m_selectionBox; }

    CPlainMap* m_map;
    CGisMain* m_gis;
    CGeoProjectionNamed m_serviceSystem;
    QString m_permanentPath;
    int m_width = 1024;
    int m_height = 1024;
    SBox m_viewBox;
    SBox m_selectionBox;
    bool m_hasSelection = false;
    bool m_updating = false;
    QString m_writtenFile;
    CRasterGeoLayer* m_createdLayer = nullptr;
    QString m_lastRequest;
};
