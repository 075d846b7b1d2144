// Settings of one map window (and, inside the engine settings, the defaults for new maps).
#pragma once
#include "core/settings/GisFrameSettings.h"
#include "core/settings/PrintSettings.h"
#include "model/geometry/Point2D.h"
#include "model/primitives/TextPrimitive.h"
#include "model/primitives/VectorObjectStyle.h"
#include "model/proj/GeoProjection.h"

#include <QString>
#include <cstdint>

// Holds what one map window can be configured with, as plain public members with their starting
// values, on top of what the frame settings base provides. The comments between the members name
// the XML group each run is stored in, which is how the export and import arrange them. Objects
// cannot be copy-constructed, and assignment covers the members one by one, so a new member has to
// be added there and in both XML methods.
class CMapSettings : public CGisFrameSettings {
public:
    // General
    CGeoProjectionNamed MapProjection;
    uint32_t BackgroundColor = 0xFFFFFFFF;
    int SnapMode = 0;
    bool MoveSeveralPointsAtOnce = false;
    bool ShowGrid = false;
    bool SwapCoordinates = false;
    // VectorRendering
    int ObjectPrintReserve = 30;
    float MinimalDistanceBetweenPoints = 1.0f;
    float MinimalObjectSize = 1.0f;
    float MinimalTextHeight = 4.0f;
    bool DrawObjectsInUidOrder = false;
    // General
    int NodeSize = 2;
    // Selection
    float SelectionMinimalObjectSize = 2.0f;
    float MaximalDistanceToLine = 4.0f;
    float MaximalDistanceToPoint = 7.0f;
    int ControlsDisplacement = 5;
    int ControlsSize = 8;
    // AutomaticScroll
    bool AutoScrollEnabled = true;
    int AutoScrollZoneSize = 50;
    double AutoScrollMinimalSpeed = 100.0;
    double AutoScrollMaximalSpeed = 1500.0;
    int KeyboardScrollSpeed = 32;
    // Edit
    unsigned DelayBeforeBeginMoving = 300;  // ms
    int EditNodeSize = 6;
    int SelectedNodeSize = 8;
    // CreatingNewObject
    bool AllowSpecifyingTextHeight = false;
    bool AllowSpecifyingTextAngle = false;
    int SegmentsPerEllipse = 128;
    CVectorObjectStyle DefaultObjectStyle;
    CTextPrimitive DefaultTextObjectStyle;  // only its style is stored
    // Grid
    C2DPoint GridZeroPoint{0, 0};
    double GridMinimalStep = 30.0;
    // The two grid colours differ only in the top byte, 0x20 here and 0x80 in the strong one; the
    // lower 24 bits are equal.
    uint32_t GridColor = 0x20808080;
    uint32_t GridColorStrong = 0x80808080;
    QString GridFontFace = QStringLiteral("Arial");
    double GridFontSize = 14.0;
    // Layout
    bool Layout = false;
    bool ShowPageNumbers = true;
    // That is 190 by 277 mm, an A4 sheet of 210 by 297 mm less 10 mm on each side.
    C2DPoint WorkArea{0.19, 0.277};  // metres of paper
    uint32_t LayoutBackgroundColor = 0xFF567DB0;
    uint32_t MarginsColor = 0xFF606060;
    uint32_t PageBordersColor = 0xFFFF8080;
    uint32_t PageNumbersColor = 0xC0FF0000;
    float PageNumbersSize = 0.2f;
    bool DisplayCornerCoordinates = false;
    bool UsePrinterPaperSize = true;
    CPrintSettings PrintSettings;

    CMapSettings();
    CMapSettings(const CMapSettings&) = delete;  // copies: construct, then assign
    CMapSettings& operator=(const CMapSettings& other);
    ~CMapSettings() override;

    // Both XML methods accept a null node and then change nothing.
    void ExportAsXML(_tagXMLNode* node) const;
    void ImportFromXML(const _tagXMLNode* node);
};
