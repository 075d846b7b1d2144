// Builds ".pyimg" pyramid rasters from a map window, open in the engine or saved as a
// ".geoFrame" file.
#pragma once
#include <QString>

#include <functional>

class CGisError;
class CGisMain;
struct SWebLayerParams;

class CWebLayerBuilder {
public:
    // Reads the ".pyiparams" file and builds from it; error 100 when it cannot be read.
    static CGisError* sCreateWebLayer(const QString& paramsFile);
    CGisError* CreateWebLayer(const SWebLayerParams& params);
    // 1 ".bmp", 2 ".png", 3 ".tif"/".tiff", 4 ".jpg"/".jpeg", else 0 (any case).
    static int GetWebImageTypeByExtension(const QString& path);
    // Error 3 naming the first value the file format cannot hold, else null; nothing is built.
    static CGisError* CheckParams(const SWebLayerParams& params);
    // The build: the target is written through a temporary beside it and replaced only on
    // success, so a failure or a cancel leaves whatever was there before.
    CGisError* CreateWebLayerInternal(const SWebLayerParams& params);

    // Called once per tile; false cancels the build (tests). Unset: the engine's busy indicator.
    static std::function<bool()> sm_progress;
};
