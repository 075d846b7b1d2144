// The geometry check dialog (template 10195): the kind of check, the objects (the selection or
// chosen layers), the result layer (a new temporary one or a chosen one) and the marker size;
// OK runs the check and writes a marker object at every fault found.
#pragma once
#include "layers/GeoLayer.h"
#include "model/geometry/Point2D.h"
#include "platform/ui/Dialog.h"

#include <QString>
#include <vector>

class CGisError;
class CPlainMap;
class CVectorGeoLayer;
class CVectorObject;

class CObjOperationsCheckGeometryDlg : public plat::CDialog {
public:
    enum : UINT { kTemplate = 10195 };

    explicit CObjOperationsCheckGeometryDlg(CPlainMap* map, QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void DoDataExchange(plat::CDataExchange* pDX) override;
    void OnOK() override;

    // The OK checks; false (with the message shown) keeps the dialog open.
    bool Validate();
    // The check itself over the values, once they passed Validate: markers into the result
    // layer, the choices remembered.
    CGisError* RunCheck();
    // The vertex check of one object: too short edges and spikes, appended to the fault points.
    void CheckVertices(double sine, const CVectorObject* object);

    // The thresholds of every instance, for the life of the process.
    static double& DistanceThreshold();
    static double& AngleThreshold();

    int m_checkType = 0;  // 0-3 overlay checks 8, 16, 32, 64; 4 the vertex check
    int m_source = 0;     // 0 the selected objects, 1 the chosen layers
    int m_result = 0;     // 0 a new temporary layer, 1 the chosen result layer
    int m_reportIntersections = 1;
    double m_pointSize = 4.0;
    CGeoLayersArray m_layers;
    CVectorGeoLayer* m_resultLayer = nullptr;
    int m_selectedCount = 0;
    std::vector<C2DPoint> m_faults;
    int m_markers = 0;  // markers written by the last run

private:
    void Refresh();
    void ChooseLayers(bool multiple);

    CPlainMap* m_map;
    QString m_sourceFormats;
    QString m_resultFormat;
};
