// The raster transformer's model: projects of rasters with control points, the affine fit and
// its inverse, the triangulated transform and the project file.
#pragma once
#include "core/EngineHooks.h"
#include "mapview/RasterMapLayer.h"
#include "model/geometry/Point2D.h"
#include "model/proj/GeoProjection.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CGisError;
class CGisMain;
class CPlainMap;
class CRasterBase;
class CRasterGeoLayer;
class QWidget;
struct _tagXMLNode;

class CRasterTransformer : public CRasterTransformerTool {
public:
    class CMainDialog;
    class CRasterRefDialog;
    class CTransformerMap;
    class CPointList;

    // The display adjustments of a project raster: a raster map layer named "Layer", bound to
    // no layer. Copies go through the map layer's clone-into operation.
    class CRasterAdjParams : public CRasterMapLayer {
    public:
        CRasterAdjParams() { Unbind(); }
        CRasterAdjParams(const CRasterAdjParams& other) : CRasterMapLayer() { CopyFrom(other); }
        CRasterAdjParams& operator=(const CRasterAdjParams& other)
        {
            if (this != &other) CopyFrom(other);
            return *this;
        }
        // The adjustments of any raster map layer, the bindings cleared.
        void CopyFrom(const CRasterMapLayer& other)
        {
            other.Clone(this);
            Unbind();
        }
        void Unbind()
        {
            m_layer = nullptr;
            m_rasterLayer = nullptr;
            m_name = QStringLiteral("Layer");
        }
    };

    // One control point: a place on the source raster (column, minus row) and where it belongs.
    struct SPoint {
        QString Name;
        C2DPoint SourcePoint;
        C2DPoint TargetPoint;
        double error = -1;

        void SaveLoadXML(_tagXMLNode* node, bool save);
    };

    // One raster of a project. Source coordinates run x = column, y = minus row.
    struct SRaster {
        QString Name;
        QString SourceFilename;
        QString TargetFilename;
        int format = 0;
        int superSampling = 2;
        int transformInterpolation = 1;
        int pixelSize = 2;
        int transformType = 1;
        double PixelSizeUser = 0.6;
        int CurrentPointNumber = 0;
        int64_t memoryLimit1 = int64_t(1) << 28;
        int64_t memoryLimit2 = int64_t(1) << 28;
        bool SwapCoordinates = true;
        int croppingType = 0;
        C2DPoint MinPoint;
        C2DPoint MaxPoint;
        double affine[6] = {0, 0, 0, 0, 0, 0};
        bool fitValid = false;
        uint32_t BackgroundColor = 0xFFFFFFFFu;
        CRasterAdjParams RasterParameters;
        CGeoProjectionNamed Projection;
        std::vector<SPoint> Points;
        double maxError = -1;
        double inverse[6] = {0, 0, 0, 0, 0, 0};

        SRaster() = default;
        SRaster(const SRaster& other) = default;
        SRaster& operator=(const SRaster& other) = default;
        virtual ~SRaster() = default;

        virtual CGisError* InitTransformation();
        virtual bool TransformPoint(double x, double y, C2DPoint& out);
        virtual bool InverseTransformPoint(double x, double y, C2DPoint& out);

        // One "Raster" element; loading refits. withLimits adds the two memory limits as the
        // engine settings keep them ("MemoryLimit1"/"MemoryLimit2" of "TransformParameters").
        void SaveLoadXML(_tagXMLNode* node, bool save, bool withLimits = false);
        void CalcAffine();
        bool CalcInverse();
    };

    // The triangulated transform: every control point maps exactly, four far corners placed
    // by the affine fit cover the raster.
    struct SRasterTriangulation : SRaster {
        struct STriangle {
            int v[3] = {0, 0, 0};
            int openEdges = 0;
            C2DPoint p[3];
            C2DPoint e[3];
            double len[3] = {0, 0, 0};
            double maxX = 0, maxY = 0, minX = 0, minY = 0;
            int prev = -1, next = -1;
            C2DPoint incentre;
            int neighbour[3] = {-1, -1, -1};
            double affines[4][6] = {};
        };
        // One direction. MapPoint reorders the search list, so each thread maps with its own copy.
        struct STransForm {
            std::vector<STriangle> triangles;
            int first = -1;
            bool blending = false;

            bool MapPoint(double x, double y, C2DPoint& out);
            void PrepareSearch(bool blend);
        };

        STransForm forward;
        STransForm backward;
        bool forwardByTriangles = false;
        bool backwardByTriangles = false;

        SRasterTriangulation() = default;
        CGisError* InitTransformation() override;
        bool TransformPoint(double x, double y, C2DPoint& out) override;
        bool InverseTransformPoint(double x, double y, C2DPoint& out) override;

        // The source raster's size in pixels for step 5 of InitTransformation; tests and the
        // fuzz target replace it, by default the raster is opened through the engine's factory.
        using SourceSizeFn = std::function<CGisError*(const QString& path, uint32_t& width, uint32_t& height)>;
        static SourceSizeFn sm_sourceSize;
        static CGisError* OpenSourceSize(const QString& path, uint32_t& width, uint32_t& height);
    };

    struct SProject {
        QString Name;
        std::vector<SRaster> Rasters;

        bool SaveToFile(const QString& path) const;
        bool LoadFromFile(const QString& path);
    };

    explicit CRasterTransformer(CGisMain* gis);
    ~CRasterTransformer() override;

    // The main window, modal over the main window.
    void RunMainDialog(QWidget* mainWindow) override;
    // The referencing window on a raster (null: a new one) with a reference map (may be null):
    // IDOK with the edited raster in result, or IDCANCEL.
    static int RunRasterRefWindow(QWidget* parent, const SRaster* raster, CPlainMap* map, SRaster& result);
    CRasterTransformer(const CRasterTransformer&) = delete;
    CRasterTransformer& operator=(const CRasterTransformer&) = delete;

    // A new transform object of the raster's type (0 affine, 1 triangulated), owned by the
    // caller; null for any other type.
    static SRaster* CreateRasterForTransform(const SRaster& raster);

    // The engine's default raster of new project rasters (its settings' transformer record).
    static SRaster DefaultRaster(CGisMain* gis);
    // A new raster from a source file, as the Add command starts it: the default raster, the
    // format by extension, "<folder>/<base>_transformed.bmp" and "<base>", the source opened into
    // layer without world file or table, and with a georeference of its own the points "1", "2",
    // "3" on three corners. affine receives the raster's own georeference.
    static CGisError* StartRaster(CGisMain* gis, const QString& path, SRaster& raster, CRasterGeoLayer& layer,
                                  double affine[6]);

    // The reader of a source raster, by the path's extension, opened on a new raster layer that
    // is not in the engine's list (no georeferencing files are read).
    static CGisError* OpenSourceRaster(CGisMain* gis, const QString& path, std::unique_ptr<CRasterGeoLayer>& layer,
                                       CRasterBase** raster);

    // "TransformerProject.xml" in the application-data folder.
    static QString AutoProjectPath();
    // Writes the project to its automatic file; a failure is reported as an engine error.
    CGisError* SaveAutoProject();

    CGisMain* m_gis = nullptr;
    SProject m_project;

private:
    // The automatic file existed but did not parse: later automatic saves leave it alone.
    bool m_autoFileDamaged = false;
};
