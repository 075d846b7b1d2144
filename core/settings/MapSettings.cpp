/*
 * Copies the settings of a map window and carries them to and from XML, where they sit in named
 * groups such as Layout, General and Grid below one node. The export and the import walk the same
 * groups and must agree on the element names, while nested objects such as the projection and the
 * print settings handle their own child element. The base class does its share first, on the same
 * node. A setting added to the class needs a line in the assignment, in the export and in the
 * import.
 */
#include "core/settings/MapSettings.h"

#include "core/settings/SettingsXml.h"

using namespace Qt::StringLiterals;
using namespace settings_xml;

namespace {

// "%lg,%lg" over the element's text when it is present; fields that do not parse stay.
void readPoint(const _tagXMLNode* g, QStringView name, C2DPoint& p)
{
    // The array starts with the current coordinates because the scan may fill fewer than two
    // numbers. With a WorkArea of (0.19, 0.277), the text "0.21" gives (0.21, 0.277).
    const QString* t = ChildText(g, name);
    if (!t) return;
    double v[2] = {p.x, p.y};
    XmlScanDoubles(*t, v, 2);
    p.x = v[0];
    p.y = v[1];
}

// The point arrives by value, so ExportAsXML, which is const, can pass its members and nothing the
// call does to its argument reaches the settings.
void appendPoint(_tagXMLNode* g, QStringView name, C2DPoint p)
{
    g->LoadSaveChildValue(name, p, true);
}

}  // namespace

CMapSettings::CMapSettings() = default;
CMapSettings::~CMapSettings() = default;

// Lists its members by hand: one that is left out would still compile and silently keep the
// target's old value. Members of the base class are left to the base assignment below.
CMapSettings& CMapSettings::operator=(const CMapSettings& o)
{
    if (this == &o) return *this;
    CGisFrameSettings::operator=(o);
    MapProjection = o.MapProjection;
    BackgroundColor = o.BackgroundColor;
    SnapMode = o.SnapMode;
    MoveSeveralPointsAtOnce = o.MoveSeveralPointsAtOnce;
    ShowGrid = o.ShowGrid;
    SwapCoordinates = o.SwapCoordinates;
    ObjectPrintReserve = o.ObjectPrintReserve;
    MinimalDistanceBetweenPoints = o.MinimalDistanceBetweenPoints;
    MinimalObjectSize = o.MinimalObjectSize;
    MinimalTextHeight = o.MinimalTextHeight;
    DrawObjectsInUidOrder = o.DrawObjectsInUidOrder;
    NodeSize = o.NodeSize;
    SelectionMinimalObjectSize = o.SelectionMinimalObjectSize;
    MaximalDistanceToLine = o.MaximalDistanceToLine;
    MaximalDistanceToPoint = o.MaximalDistanceToPoint;
    ControlsDisplacement = o.ControlsDisplacement;
    ControlsSize = o.ControlsSize;
    AutoScrollEnabled = o.AutoScrollEnabled;
    AutoScrollZoneSize = o.AutoScrollZoneSize;
    AutoScrollMinimalSpeed = o.AutoScrollMinimalSpeed;
    AutoScrollMaximalSpeed = o.AutoScrollMaximalSpeed;
    KeyboardScrollSpeed = o.KeyboardScrollSpeed;
    DelayBeforeBeginMoving = o.DelayBeforeBeginMoving;
    EditNodeSize = o.EditNodeSize;
    SelectedNodeSize = o.SelectedNodeSize;
    AllowSpecifyingTextHeight = o.AllowSpecifyingTextHeight;
    AllowSpecifyingTextAngle = o.AllowSpecifyingTextAngle;
    SegmentsPerEllipse = o.SegmentsPerEllipse;
    DefaultObjectStyle = o.DefaultObjectStyle;
    DefaultTextObjectStyle = o.DefaultTextObjectStyle;
    GridZeroPoint = o.GridZeroPoint;
    GridMinimalStep = o.GridMinimalStep;
    GridColor = o.GridColor;
    GridColorStrong = o.GridColorStrong;
    GridFontFace = o.GridFontFace;
    GridFontSize = o.GridFontSize;
    Layout = o.Layout;
    ShowPageNumbers = o.ShowPageNumbers;
    WorkArea = o.WorkArea;
    LayoutBackgroundColor = o.LayoutBackgroundColor;
    MarginsColor = o.MarginsColor;
    PageBordersColor = o.PageBordersColor;
    PageNumbersColor = o.PageNumbersColor;
    PageNumbersSize = o.PageNumbersSize;
    DisplayCornerCoordinates = o.DisplayCornerCoordinates;
    UsePrinterPaperSize = o.UsePrinterPaperSize;
    // This runs the assignment of CPrintSettings, which takes over the printer name, device mode,
    // metrics and buffer size but leaves the target's page ranges as they are.
    PrintSettings = o.PrintSettings;
    return *this;
}

// Does nothing on a null node. The order of the groups does not matter to ImportFromXML, which
// looks each one up by name.
void CMapSettings::ExportAsXML(_tagXMLNode* node) const
{
    if (!node) return;
    CGisFrameSettings::ExportAsXML(node);

    // g is reused for one group after another, so an append belongs between the line that creates
    // its group and the next assignment to g. Moved further down, it would land in another group,
    // where ImportFromXML does not look for it.
    _tagXMLNode* g = node->AppendChild(u"Layout"_s);
    g->AppendAttrBool(u"layout", Layout);
    g->AppendChildBool(u"ShowPageNumbers", ShowPageNumbers);
    appendPoint(g, u"WorkArea", WorkArea);
    g->AppendChildHex(u"BackgroundColor", LayoutBackgroundColor);
    g->AppendChildHex(u"MarginsColor", MarginsColor);
    g->AppendChildHex(u"PageBordersColor", PageBordersColor);
    g->AppendChildHex(u"PageNumbersColor", PageNumbersColor);
    g->AppendChildFloat(u"PageNumbersSize", PageNumbersSize);
    g->AppendChildBool(u"DisplayCornerCoordinates", DisplayCornerCoordinates);
    g->AppendChildBool(u"UsePrinterPaperSize", UsePrinterPaperSize);
    PrintSettings.ExportAsXML(g->AppendChild(u"PrintSettings"_s));

    g = node->AppendChild(u"General"_s);
    MapProjection.ExportAsXML(g->AppendChild(u"MapProjection"_s));
    g->AppendChildHex(u"BackgroundColor", BackgroundColor);
    g->AppendChildInt(u"SnapMode", SnapMode);
    g->AppendChildBool(u"MoveSeveralPointsAtOnce", MoveSeveralPointsAtOnce);
    g->AppendChildBool(u"ShowGrid", ShowGrid);
    g->AppendChildInt(u"NodeSize", NodeSize);
    g->AppendChildBool(u"SwapCoordinates", SwapCoordinates);

    g = node->AppendChild(u"VectorRendering"_s);
    g->AppendChildInt(u"ObjectPrintReserve", ObjectPrintReserve);
    g->AppendChildFloat(u"MinimalDistanceBetweenPoints", MinimalDistanceBetweenPoints);
    g->AppendChildFloat(u"MinimalObjectSize", MinimalObjectSize);
    g->AppendChildFloat(u"MinimalTextHeight", MinimalTextHeight);
    g->AppendChildBool(u"DrawObjectsInUidOrder", DrawObjectsInUidOrder);

    g = node->AppendChild(u"Selection"_s);
    // Element names repeat between groups: MinimalObjectSize is also in VectorRendering, NodeSize
    // is in both General and Edit, and BackgroundColor in both Layout and General. Only the
    // enclosing group tells them apart, so these values cannot be moved to a common level.
    g->AppendChildFloat(u"MinimalObjectSize", SelectionMinimalObjectSize);
    g->AppendChildFloat(u"MaximalDistanceToLine", MaximalDistanceToLine);
    g->AppendChildFloat(u"MaximalDistanceToPoint", MaximalDistanceToPoint);
    g->AppendChildInt(u"ControlsDisplacement", ControlsDisplacement);
    g->AppendChildInt(u"ControlsSize", ControlsSize);

    g = node->AppendChild(u"AutomaticScroll"_s);
    g->AppendChildBool(u"Enabled", AutoScrollEnabled);
    g->AppendChildInt(u"ZoneSize", AutoScrollZoneSize);
    g->AppendChildDouble(u"MinimalSpeed", AutoScrollMinimalSpeed);
    g->AppendChildDouble(u"MaximalSpeed", AutoScrollMaximalSpeed);
    g->AppendChildInt(u"KeyboardScrollSpeed", KeyboardScrollSpeed);

    g = node->AppendChild(u"Edit"_s);
    g->AppendChildUInt(u"DelayBeforeBeginMoving", DelayBeforeBeginMoving);
    g->AppendChildInt(u"NodeSize", EditNodeSize);
    g->AppendChildInt(u"SelectedNodeSize", SelectedNodeSize);

    g = node->AppendChild(u"CreatingNewObject"_s);
    g->AppendChildBool(u"AllowSpecifyingTextHeight", AllowSpecifyingTextHeight);
    g->AppendChildBool(u"AllowSpecifyingTextAngle", AllowSpecifyingTextAngle);
    g->AppendChildInt(u"SegmentsPerEllipse", SegmentsPerEllipse);
    DefaultObjectStyle.ExportAsXML(g->AppendChild(u"DefaultObjectStyle"_s));
    DefaultTextObjectStyle.ExportStyleAsXML(g->AppendChild(u"DefaultTextObjectStyle"_s));

    g = node->AppendChild(u"Grid"_s);
    appendPoint(g, u"ZeroPoint", GridZeroPoint);
    g->AppendChildDouble(u"MinimalStep", GridMinimalStep);
    g->AppendChildHex(u"Color", GridColor);
    g->AppendChildHex(u"ColorStrong", GridColorStrong);
    g->AppendChild(u"FontFace"_s, GridFontFace);
    g->AppendChildDouble(u"FontSize", GridFontSize);
}

// Reads group by group, and a group that is absent leaves its members untouched, so a partial
// document can be laid over existing settings. Inside a group the lines go through different
// helpers (Zero, Keep, Def), which are not interchangeable.
void CMapSettings::ImportFromXML(const _tagXMLNode* node)
{
    if (!node) return;
    CGisFrameSettings::ImportFromXML(node);

    if (const _tagXMLNode* g = node->GetChild(u"Layout")) {
        ZeroAttr(g, u"layout", Layout);
        Keep(g, u"ShowPageNumbers", ShowPageNumbers);
        readPoint(g, u"WorkArea", WorkArea);
        Zero(g, u"BackgroundColor", LayoutBackgroundColor);
        Zero(g, u"MarginsColor", MarginsColor);
        Zero(g, u"PageBordersColor", PageBordersColor);
        Keep(g, u"PageNumbersColor", PageNumbersColor);
        Keep(g, u"PageNumbersSize", PageNumbersSize);
        Keep(g, u"DisplayCornerCoordinates", DisplayCornerCoordinates);
        Keep(g, u"UsePrinterPaperSize", UsePrinterPaperSize);
        // CPrintSettings returns at once when this child is absent. When it is present, the import
        // asks the system for its printers, and a stored printer that is not installed gives way
        // to the default one if there is one, so the same XML can load differently on another
        // machine.
        PrintSettings.ImportFromXML(g->GetChild(u"PrintSettings"));
    }
    if (const _tagXMLNode* g = node->GetChild(u"General")) {
        if (const _tagXMLNode* p = g->GetChild(u"MapProjection")) MapProjection.ImportFromXML(p);
        Zero(g, u"BackgroundColor", BackgroundColor);
        // Snap is an on/off form of the snap setting that the export does not write. A true value
        // sets SnapMode to 1, and a false or absent one changes nothing.
        const QString* snap = g->GetChildValue(u"Snap");
        if (snap && XmlParseBool(*snap)) SnapMode = 1;
        // SnapMode has to come after Snap, so that in a node holding both the numeric mode has the
        // last word. With Snap true and SnapMode 2 the result is 2, while the reverse order would
        // end in 1.
        Keep(g, u"SnapMode", SnapMode);
        Zero(g, u"MoveSeveralPointsAtOnce", MoveSeveralPointsAtOnce);
        Zero(g, u"ShowGrid", ShowGrid);
        Keep(g, u"NodeSize", NodeSize);
        Keep(g, u"SwapCoordinates", SwapCoordinates);
    }
    if (const _tagXMLNode* g = node->GetChild(u"VectorRendering")) {
        Def(g, u"ObjectPrintReserve", ObjectPrintReserve, 30);
        Zero(g, u"MinimalDistanceBetweenPoints", MinimalDistanceBetweenPoints);
        Zero(g, u"MinimalObjectSize", MinimalObjectSize);
        Zero(g, u"MinimalTextHeight", MinimalTextHeight);
        Zero(g, u"DrawObjectsInUidOrder", DrawObjectsInUidOrder);
        Def(g, u"ObjectCheckReserve", ObjectCheckReserve, ObjectCheckReserve);
    }
    if (const _tagXMLNode* g = node->GetChild(u"Selection")) {
        Zero(g, u"MinimalObjectSize", SelectionMinimalObjectSize);
        Zero(g, u"MaximalDistanceToLine", MaximalDistanceToLine);
        Zero(g, u"MaximalDistanceToPoint", MaximalDistanceToPoint);
        // The last argument of Def is separate from the initialiser in the class: 0 is passed on
        // both lines, although a new object starts with a displacement of 5 and a size of 8.
        // ObjectPrintReserve uses 30 in both places.
        Def(g, u"ControlsDisplacement", ControlsDisplacement, 0);
        Def(g, u"ControlsSize", ControlsSize, 0);
    }
    if (const _tagXMLNode* g = node->GetChild(u"AutomaticScroll")) {
        Zero(g, u"Enabled", AutoScrollEnabled);
        Def(g, u"ZoneSize", AutoScrollZoneSize, 0);
        Zero(g, u"MinimalSpeed", AutoScrollMinimalSpeed);
        Zero(g, u"MaximalSpeed", AutoScrollMaximalSpeed);
        Keep(g, u"KeyboardScrollSpeed", KeyboardScrollSpeed);
    }
    if (const _tagXMLNode* g = node->GetChild(u"Edit")) {
        Zero(g, u"DelayBeforeBeginMoving", DelayBeforeBeginMoving);
        Def(g, u"NodeSize", EditNodeSize, 0);
        Def(g, u"SelectedNodeSize", SelectedNodeSize, 0);
    }
    if (const _tagXMLNode* g = node->GetChild(u"CreatingNewObject")) {
        Zero(g, u"AllowSpecifyingTextHeight", AllowSpecifyingTextHeight);
        Zero(g, u"AllowSpecifyingTextAngle", AllowSpecifyingTextAngle);
        Def(g, u"SegmentsPerEllipse", SegmentsPerEllipse, 0);
        DefaultObjectStyle.ImportFromXML(g->GetChild(u"DefaultObjectStyle"));
        DefaultTextObjectStyle.ImportStyleFromXML(g->GetChild(u"DefaultTextObjectStyle"));
    }
    if (const _tagXMLNode* g = node->GetChild(u"Grid")) {
        // The grid origin goes through readPoint, so an absent element leaves it where it was.
        readPoint(g, u"ZeroPoint", GridZeroPoint);
        Zero(g, u"MinimalStep", GridMinimalStep);
        Zero(g, u"Color", GridColor);
        Zero(g, u"ColorStrong", GridColorStrong);
        Zero(g, u"FontFace", GridFontFace);
        Zero(g, u"FontSize", GridFontSize);
    }
}
