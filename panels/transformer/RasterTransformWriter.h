// Writes a project raster resampled through its transform as a 24-bit BMP with a world file
// (and a ".xref" when the raster has a target coordinate system).
#pragma once
#include "panels/transformer/RasterTransformer.h"

#include <QString>
#include <cstdint>
#include <functional>

class CBusyIndicator;
class CGisError;
class CGisMain;

class CRasterTransformWriter {
public:
    struct SResult {
        QString target;
        int64_t width = 0;
        int64_t height = 0;
    };
    struct SExtent {
        double minX = 0, minY = 0, maxX = 0, maxY = 0;
    };

    // Counts one output row of the caller's busy operation; false when the user cancelled.
    using StepFn = std::function<bool()>;
    // A cancel is error 6. The earlier target files stay on every failure.
    static CGisError* Write(CGisMain* gis, const CRasterTransformer::SRaster& raster, const StepFn& step,
                            SResult* result);
    // The step of a busy indicator's operation (null: none).
    static StepFn BusyStep(CBusyIndicator* busy);

    // The output pixel size of the raster's choice; error 3 unless positive and finite.
    static CGisError* PixelSize(const CRasterTransformer::SRaster& raster, double& size);
    // The target rectangle of the raster's cropping; transform is initialised, W x H the source.
    static SExtent Extent(CRasterTransformer::SRaster& transform, uint32_t width, uint32_t height);
    // Output pixels across a span: at least 1, rounded up.
    static int64_t PixelsAcross(double span, double size);
};
