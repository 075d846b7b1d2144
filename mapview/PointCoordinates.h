// The coordinates of one vertex, shown and edited in the layer's or in the map's coordinate
// system (the choice is the user-interface setting CPointCoordinates/CoordinateSystem, shared by
// every map). In a layout the dialog works in millimetres: x × 1000, y × −1000; the caller
// undoes that scaling after OK.
#pragma once
#include "model/geometry/Point2D.h"
#include "model/proj/VectorTransformer.h"
#include "platform/ui/Dialog.h"

#include <cstdint>
#include <functional>

class CGeoProjectionNamed;

class CPointCoordinates : public plat::CDialog {
public:
    enum : int {
        IDD = 11393,
        IDC_LABEL_X = 11567,
        IDC_LABEL_Y = 11568,
        IDC_X = 11452,
        IDC_Y = 11453,
        IDC_Z = 11454,
        IDC_VALUE = 11455,
        IDC_LAYER_SYSTEM = 11477,
        IDC_MAP_SYSTEM = 11478,
    };

    // Either system may be null.
    CPointCoordinates(QWidget* parent, const CVectorPoint& point, CGeoProjectionNamed* layerSystem,
                      CGeoProjectionNamed* mapSystem, bool layout, bool swap);

    // IDOK or IDCANCEL. With an answer set (tests), that answer runs instead of the dialog.
    intptr_t DoModal() override;
    using Answer = std::function<intptr_t(CPointCoordinates& dialog)>;
    static void SetAnswer(Answer answer);

    bool OnInitDialog() override;
    void DoDataExchange(plat::CDataExchange* pDX) override;

    // Whether the layer-to-map conversion is used when the map's system is chosen.
    bool IsConversionAvailable() const { return m_conversionAvailable; }
    // The shared choice: 0 the layer's system, 1 the map's system.
    static int GetCoordinateSystem();
    static void SetCoordinateSystem(int system);

    // After OK: the point in the layer's system (millimetres in a layout).
    double m_x = 0;
    double m_y = 0;
    double m_z = 0;
    int64_t m_value = 0;

private:
    void OnSystemClicked(int system);

    CGeoProjectionNamed* m_layerSystem;
    CGeoProjectionNamed* m_mapSystem;
    bool m_layout;
    bool m_swap;
    CVectorTransformerAdvanced m_transformer;
    bool m_conversionAvailable = false;
    QString m_shown[3];  // x, y and z fields as last written
};
