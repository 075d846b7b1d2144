// Georeferencing of rasters and the MapInfo "CoordSys" clauses of the engine's coordinate systems.
#pragma once
#include <QString>
#include <functional>
#include <vector>

class CGeoProjection;
class CGeoProjectionNamed;
class CGisError;
class CRasterBase;
class CRasterGeoLayer;
class CTextFile;
class CVectorGeoLayer;
struct SExportParams;

class COpenGeoreferencingFile {
public:
    struct SGeoReferencingPoint {
        double column = 0;
        double row = 0;
        double x = 0;
        double y = 0;
    };

    // Creates the layer's reader for the path's extension, opens it and georeferences it from the
    // ".xref", the file's own tags, a world file or a MapInfo table, in that order. The reader
    // stays in the layer also on failure.
    static CGisError* OpenRasterFile(const QString& path, CRasterGeoLayer* layer, bool georeferenceRequired);
    // A MapInfo raster table: the raster's file name, its coordinate system and affine.
    static CGisError* OpenTabFile_Ver2(const QString& path, QString& rasterFileName, CGeoProjectionNamed& projection,
                                       double affine[6]);
    // The same over an open tokenizer (path names the table in the texts and gives its folder).
    static CGisError* ReadTabFile(CTextFile& file, const QString& path, QString& rasterFileName,
                                  CGeoProjectionNamed& projection, double affine[6]);
    // The affine fitted to the control points (column, row upward, x, y) by least squares.
    static CGisError* least_squares_method_flat(double affine[6], const std::vector<SGeoReferencingPoint>& points);

    // The "CoordSys" clause of a coordinate system; bounds are appended for projected and
    // non-earth systems when a layer is given (the request's bounds when it defines them).
    static CGisError* MI_ConvertProjectionToString(QString& text, const CGeoProjection* projection,
                                                   CVectorGeoLayer* layer, const SExportParams* params);
    // The coordinate system of a "CoordSys" clause and the factor of its units.
    static CGisError* MI_ConvertStringProjection(const QString& text, CGeoProjection* projection, double* unitFactor);

    // The 16-bit colour window asked for at a first opening (no ".xref"): the dialog's result
    // (1 OK). Unset, the question is answered Cancel.
    static std::function<int(CRasterBase*)> sm_rescaleColorDialog;

    // A sibling of path named name in the same folder, found ignoring case; empty when none.
    static QString FindSiblingFile(const QString& folder, const QString& name);
};
