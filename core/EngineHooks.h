// What the engine core asks of dialogs and tool windows that other subsystems own (the layer
// chooser and the structure editor of the panels, the previous-versions dialog, the raster
// tools): each subsystem installs its factory; without one the engine's command ends quietly.
#pragma once
#include "platform/win/WinTypes.h"

#include <QList>
#include <QString>
#include <functional>

class CGeoLayer;
class CGeoLayersArray;
class CModifyAttrStructure;
class CPlainMap;
class CVectorGeoLayer;
class QWidget;

// Parameters of the layer chooser: the candidates (empty: the map's layers, else all open
// layers) and what it shows. The layer chooser dialog takes the same record.
struct SChooseLayerParams {
    QList<CGeoLayer*> m_candidates;
    CPlainMap* m_map = nullptr;
    bool m_preselectAll = true;
    bool m_multipleChoice = true;
    bool m_showVector = true;
    bool m_showRaster = true;
    bool m_showQuery = true;
    // Vector layers that a map marks as its working layer may be offered.
    bool m_further = true;
    bool m_showReadOnly = true;
    bool m_showWritable = true;
    QString m_filter;
    QString m_title;
    // With nothing or one layer to choose from, pick without asking.
    bool m_autoPick = true;
};

// Runs the chooser owned by owner; IDOK with the chosen layers in chosen, else IDCANCEL. It
// ends with IDCANCEL at once when there is nothing to choose.
using LayerChooser = std::function<int(QWidget* owner, const SChooseLayerParams& params, CGeoLayersArray& chosen)>;
// Runs the layer-structure editor over the structure; IDOK when it was edited.
using StructureEditor = std::function<int(QWidget* parent, CModifyAttrStructure* structure)>;

// The georeferencing window: modeless, made on first use and kept until shutdown.
class CRasterReferencingWindow {
public:
    virtual ~CRasterReferencingWindow() = default;
    // The control layer's UID, -1 while no georeferencing task is under way.
    virtual int64_t GetControlLayerUID() const = 0;
    // Asks for the raster and shows itself.
    virtual void StartTask() = 0;
};

// The raster transformer: made on first use, kept until shutdown.
class CRasterTransformerTool {
public:
    virtual ~CRasterTransformerTool() = default;
    // Its main dialog, modal, owned by the main window.
    virtual void RunMainDialog(QWidget* mainWindow) = 0;
};

struct SEngineToolWindows {
    // The previous-versions dialog of a layer, modal.
    std::function<void(QWidget* owner, CVectorGeoLayer* layer)> prevVersions;
    // The georeferencing window (template 10179) with that parent.
    std::function<CRasterReferencingWindow*(QWidget* parent)> createRasterReferencing;
    std::function<CRasterTransformerTool*()> createRasterTransformer;
    // The pyramid-layer parameter dialog with default parameters, modal.
    std::function<void(QWidget* mainWindow)> webLayerParams;
};
