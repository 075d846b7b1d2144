// The object commands of a map: combine the selected objects into one, erase the selected polygons
// out of the map's target set or everything outside them. Each command records one undo step.
#pragma once
#include "model/geometry/Point2D.h"

#include <cstdint>
#include <vector>

class CGeoProjection;
class CGisError;
class CGisMain;
class CPlainMap;
class CVectorGeoLayer;
class CVectorObjIndex;
class CVectorRenderer;

// The remembered choices of the combine dialog ("CObjOperationsCombineDialog" in the UI settings).
struct SObjOperationsChoices {
    int m_targetLayer = 2;  // 1 the target layer, 2 the source layer
    int m_projection = 1;   // 1 the target layer's, 2 the source layer's, 3 the map's
    bool m_keepSourceObjects = false;
    bool m_mergeObjects = false;
};

// One entry of a map's target set: a layer's objects marked by the set-target command.
struct SObjOperationsTarget {
    int64_t m_layerUid = -1;
    int64_t m_uidLimit = 0;  // one more than the largest object UID of the entry
    std::vector<CVectorObjIndex*> m_entries;
};

// What the map hands a command.
struct SObjOperationsInput {
    CGisMain* m_gis = nullptr;
    std::vector<CVectorGeoLayer*> m_sources;       // layers with selected objects, in map order
    std::vector<CVectorGeoLayer*> m_destinations;  // layers not read-only in the map, in map order
    CVectorGeoLayer* m_target = nullptr;           // the map's target layer (vector or query) or null
    const CGeoProjection* m_mapSystem = nullptr;
    std::vector<SObjOperationsTarget>* m_targetSet = nullptr;
    CVectorRenderer* m_renderer = nullptr;
};

// What the program's composition root installs for the object commands: a map's renderer for
// the texts its commands change (CValue::sm_mapRenderer) and the renderer's text rectangles for
// buffers around texts (CGeoOperations::sm_calcTextRectangle).
void InstallObjectOperationHooks();

class CObjectsOperations {
public:
    enum EOperation : int { eCombine = 1, eEraseOverlay = 2, eEraseOutside = 4 };

    // The box of the layers' (selected) objects in the given system; false when none has one.
    static bool GetLayersExtent(const std::vector<CVectorGeoLayer*>& layers, C2DPoint& min, C2DPoint& max,
                                bool selectedOnly, const CGeoProjection* system);

    // The selected objects of all sources become one new object of the destination layer.
    // incomplete (may be null) tells that the overlay counted geometry errors.
    static CGisError* CombineObjects(const SObjOperationsInput& input, const SObjOperationsChoices& choices,
                                     CVectorGeoLayer* destination, const CGeoProjection* working, bool* incomplete);
    // The selected polygons cut the target set's objects (code 2) or cut away what lies outside
    // them (code 4).
    static CGisError* EraseObjects(const SObjOperationsInput& input, const SObjOperationsChoices& choices, int code,
                                   bool* incomplete);

    // The polylines of the sources' selected objects divide the target set's objects (each entry
    // up to its UID limit): an object keeps the first piece, the others become new objects of
    // its layer with copies of its attributes, all selected; the knives are deselected.
    static CGisError* DivideThePolyline(const SObjOperationsInput& input);
    // The selected objects of the sources that are also destinations broken into primitives
    // (mode 1), parts with their holes (2) or single rings (3).
    static CGisError* Disaggregate(const SObjOperationsInput& input, int mode);
    // The selected objects of the destinations: 1 polylines to polygons, 2 polygons to polylines,
    // 3 points reversed, 4 polygons orthogonalized.
    static CGisError* SimpleOperation(const SObjOperationsInput& input, int code);

    // The user is told that the overlay result may be incomplete.
    static void ShowIncompleteResult(CGisMain* gis);

    // The map's shown vector and thematic layers: those with selected objects (sources) and those
    // not read-only in the map (destinations), each data layer once in map order; the target
    // layer when it is a vector or query layer; the map's system and target set.
    static void CreateListOfLayersForObjectOperations(CPlainMap* map, SObjOperationsInput& input,
                                                      std::vector<SObjOperationsTarget>& targetSet);
    // What the map's combine (1), erase overlay (2) and erase outside (4) rows open: the dialog
    // over the map's lists. After an erase ended with OK the map's target set is emptied. True
    // when the dialog ended with OK.
    static bool OpenCombineDialog(CPlainMap* map, int code);
    // The buffer dialog over the lists and, after OK, its work; the layers' pending reads end.
    static CGisError* CreateBuffer(CPlainMap* map, CVectorGeoLayer* target, const std::vector<CVectorGeoLayer*>& destinations,
                                   const std::vector<CVectorGeoLayer*>& sources);
    static CGisError* CreateBufferOnMap(CPlainMap* map);
    // The map's divide row: the target set divided by the selected polylines, then emptied and
    // the map redrawn whatever happened.
    static CGisError* DivideOnMap(CPlainMap* map);
    // The map's disaggregate row: the dialog, the work with its mode, an error shown as
    // "%s\n%s" (the code's description, the text) over the main window.
    static CGisError* DisaggregateOnMap(CPlainMap* map);
    // The map's simple conversion rows over its destination layers.
    static CGisError* SimpleOperationOnMap(CPlainMap* map, int code);
    // The polyline open for vertex editing cut at its selected inner nodes: the object keeps
    // its other primitives and the first piece, every other piece becomes a new object.
    static void SplitPolylineAtNode(CPlainMap* map);
    // Whether a polyline part of the object open for vertex editing has a selected inner node.
    static bool CanSplitPolylineAtNode(CPlainMap* map);
};
