// Georeferencing of rasters and the MapInfo "CoordSys" clauses of the engine's coordinate systems.
#pragma once
#include <QString>

class CGeoProjection;
class CGisError;
class CVectorGeoLayer;
struct SExportParams;

class COpenGeoreferencingFile {
public:
    // The "CoordSys" clause of a coordinate system; bounds are appended for projected and
    // non-earth systems when a layer is given (the request's bounds when it defines them).
    static CGisError* MI_ConvertProjectionToString(QString& text, const CGeoProjection* projection,
                                                   CVectorGeoLayer* layer, const SExportParams* params);
};
