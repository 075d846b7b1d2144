/*
 * Checks how CUISettings travels to and from an XML tree. The first test gives a table of keys to
 * CheckKeyTable, which exports a fresh object, sends changed values through XML text and back, and
 * then imports the tree again with one key missing at a time. The second test covers what a table
 * of single keys cannot express: a list with too few numbers, a nested projection, a whole group
 * left out, and copying. A group that is present but lacks a child can give another result than a
 * group that is absent.
 */
#include "SettingsTestUtil.h"
#include "core/settings/UISettings.h"

#include <memory>

using namespace Qt::StringLiterals;
using settings_test::SKey;

TEST(UISettingsTest, KeysDefaultsRoundTripAndReadModes)
{
    // Each row holds path, default, changed value and the result when only that key is missing.
    // The last column shows the read mode. Format goes 1, 3, 0: a missing key resets it to 0, not
    // to its default 1. DPI goes 96, 300, 300: a missing key leaves the value already held. Where
    // the changed value is itself False, as for SingleFile, both modes give False and the row
    // cannot tell them apart. Two keys with the same last name may differ: SegmentsPerEllipse
    // falls to 0 under Autocad and keeps 16 under Mapinfo.
    const std::vector<SKey> keys = {
        {u"ExportSettings/Format"_s, u"1"_s, u"3"_s, u"0"_s},
        {u"ExportSettings/Autocad:Version"_s, u"2007"_s, u"2013"_s, u"0"_s},
        {u"ExportSettings/Autocad:SingleFile"_s, u"True"_s, u"False"_s, u"False"_s},
        {u"ExportSettings/Autocad:ObjectAsBlock"_s, u"True"_s, u"False"_s, u"False"_s},
        {u"ExportSettings/Autocad:InsertAttributes"_s, u"True"_s, u"False"_s, u"False"_s},
        {u"ExportSettings/Autocad:Create3DPolyline"_s, u"False"_s, u"True"_s, u"False"_s},
        {u"ExportSettings/Mapinfo:UseDefinedBounds"_s, u"False"_s, u"True"_s, u"False"_s},
        {u"ExportSettings/Mapinfo:RecalcSizeOfCharFields"_s, u"False"_s, u"True"_s, u"False"_s},
        {u"ExportSettings/Mapinfo:Bounds"_s, u"0.000000 0.000000 0.000000 0.000000"_s,
         u"1.500000 -2.000000 3.000000 4.250000"_s, u"1.500000 -2.000000 3.000000 4.250000"_s},
        {u"ExportSettings/Mapinfo:Engine"_s, u"0"_s, u"1"_s, u"0"_s},
        {u"ExportSettings/EsriShape:ExportZandTag"_s, u"False"_s, u"True"_s, u"False"_s},
        {u"ImportSettings/Autocad/SegmentsPerEllipse"_s, u"64"_s, u"32"_s, u"0"_s},
        {u"ImportSettings/Shape/UseOriginalProj"_s, u"True"_s, u"False"_s, u"False"_s},
        {u"ImportSettings/Mapinfo/SegmentsPerEllipse"_s, u"64"_s, u"16"_s, u"16"_s},
        {u"ImportSettings/Mapinfo/PointSize"_s, u"20"_s, u"12.5"_s, u"12.5"_s},
        {u"ImportSettings/Mapinfo/UseVarWChar"_s, u"True"_s, u"False"_s, u"False"_s},
        {u"ImportSettings/Mapinfo/PointAsText"_s, u"True"_s, u"False"_s, u"False"_s},
        {u"ImportSettings/Mapinfo:Engine"_s, u"0"_s, u"1"_s, u"0"_s},
        {u"ImportSettings/Mapinfo/WorkspaceDestFolder"_s, u""_s, u"/data/ws"_s, u"/data/ws"_s},
        {u"ImportSettings/RosreestrTemplate"_s, u""_s, u"/t/template.xml"_s, u""_s},
        {u"DBFSettings/Native"_s, u"True"_s, u"False"_s, u"False"_s},
        {u"DBFSettings/ConnectionString"_s, u"ODBC;DSN=dBASE Files;DBQ="_s, u"DSN=x"_s, u"DSN=x"_s},
        {u"CChooseColorDialog/Mode"_s, u"0"_s, u"2"_s, u"2"_s},
        {u"CChooseColorDialog/LastCatalog"_s, u"-1"_s, u"4"_s, u"4"_s},
        {u"CExportLayoutDialog/DPI"_s, u"96"_s, u"300"_s, u"300"_s},
        {u"CExportLayoutDialog/FileName"_s, u"Отчет.bmp"_s, u"map.jpg"_s, u"map.jpg"_s},
        {u"CExportLayoutDialog/FileFormat"_s, u"0"_s, u"1"_s, u"1"_s},
        {u"CExportLayoutDialog/CompressionType"_s, u"0"_s, u"2"_s, u"2"_s},
        {u"CExportLayoutDialog/CompressionQuality"_s, u"95"_s, u"80"_s, u"80"_s},
        {u"CErrorPanelDialog/AutoShow"_s, u"True"_s, u"False"_s, u"False"_s},
        {u"CChooseLayerDialog/GroupByLocation"_s, u"False"_s, u"True"_s, u"True"_s},
        {u"CObjectAttrsList/FontSize"_s, u"13"_s, u"15"_s, u"15"_s},
        {u"CObjectAttrsList/ShowAdditionalInfo"_s, u"True"_s, u"False"_s, u"False"_s},
        {u"CObjectAttrsList/HexID"_s, u"False"_s, u"True"_s, u"True"_s},
        {u"CAttrBrowserEditString/Size"_s, u"0, 0"_s, u"640, 480"_s, u"640, 480"_s},
        {u"CAttrBrowserEditString/WordWrap"_s, u"False"_s, u"True"_s, u"True"_s},
        {u"CSQLDlg/Size"_s, u"0, 0"_s, u"800, 600"_s, u"800, 600"_s},
        {u"CSQLDlg/LastQuery"_s, u""_s, u"SELECT * FROM a"_s, u"SELECT * FROM a"_s},
        {u"CPointCoordinates/CoordinateSystem"_s, u"0"_s, u"2"_s, u"2"_s},
        {u"CObjOperationsCombineDialog/TargetLayer"_s, u"2"_s, u"1"_s, u"1"_s},
        {u"CObjOperationsCombineDialog/Projection"_s, u"1"_s, u"0"_s, u"0"_s},
        {u"CObjOperationsCombineDialog/KeepSourceObjects"_s, u"False"_s, u"True"_s, u"True"_s},
        {u"CObjOperationsCombineDialog/MergeObjects"_s, u"False"_s, u"True"_s, u"True"_s},
        {u"CLayersControlTree/BigIcons"_s, u"True"_s, u"False"_s, u"False"_s},
        {u"GeometryTest/CheckType"_s, u"0"_s, u"3"_s, u"3"_s},
        {u"GeometryTest/Source"_s, u"0"_s, u"1"_s, u"1"_s},
        {u"GeometryTest/Result"_s, u"0"_s, u"2"_s, u"2"_s},
        {u"GeometryTest/ReportIntersections"_s, u"1"_s, u"0"_s, u"0"_s},
        {u"GeometryTest/ErrorPointSize"_s, u"4"_s, u"6.5"_s, u"6.5"_s},
    };
    auto exportTo = [](const CUISettings& s, _tagXMLNode* n) { s.ExportAsXML(n); };
    auto importFrom = [](CUISettings& s, const _tagXMLNode* n) { s.ImportFromXML(n); };
    // The type is spelled out because it cannot be deduced from lambdas passed as std::function
    // parameters. The factory gives every pass its own object, so no value leaks from one key to
    // the next.
    settings_test::CheckKeyTable<CUISettings>(keys, exportTo, importFrom, [] { return std::make_unique<CUISettings>(); });
}

TEST(UISettingsTest, GroupsBoundsAndProjection)
{
    CUISettings s;
    _tagXMLNode n;
    // Both groups are present but incomplete: no Format, no template, and two of the four bounds.
    ASSERT_NE(n.Load(u"<U><ExportSettings><Mapinfo Bounds=\"7 8\"/></ExportSettings>"
                     u"<ImportSettings><Shape><Projection><Name>UTM</Name><CoordinateSystem>4</CoordinateSystem>"
                     u"</Projection></Shape></ImportSettings></U>"_s),
              nullptr);
    // Planted before the import to tell a kept value from an overwritten one: the 5 has to
    // survive, the template path has to go.
    s.MapinfoExportBounds[2] = 5;
    s.RosreestrTemplate = u"/x.xml"_s;
    s.ImportFromXML(&n);
    // A new object starts with 1, so 0 here proves that the import wrote to it.
    EXPECT_EQ(s.ExportFormat, 0) << "ExportSettings without Format";
    EXPECT_DOUBLE_EQ(s.MapinfoExportBounds[0], 7);
    EXPECT_DOUBLE_EQ(s.MapinfoExportBounds[1], 8);
    EXPECT_DOUBLE_EQ(s.MapinfoExportBounds[2], 5) << "two numbers leave the other bounds";
    EXPECT_EQ(s.RosreestrTemplate, QString()) << "ImportSettings without a template empties it";
    EXPECT_EQ(s.ShapeImportProjection.GetName(), u"UTM"_s);
    // The number in the nested CoordinateSystem element ends up in m_type.
    EXPECT_EQ(s.ShapeImportProjection.m_type, 4);

    CUISettings t;
    _tagXMLNode empty;
    // A root with no groups at all. Above, an ExportSettings without Format gave 0; here the group
    // itself is absent and the default 1 stays.
    ASSERT_NE(empty.Load(u"<U/>"_s), nullptr);
    t.ImportFromXML(&empty);
    EXPECT_EQ(t.ExportFormat, 1) << "no ExportSettings: the format stays";
    // This member has no row in the key table, so only this check covers it, and only for the copy
    // constructor.
    t.RecentDateFormats = u"YYYY|DD"_s;
    CUISettings copy(t);
    EXPECT_EQ(copy.RecentDateFormats, u"YYYY|DD"_s);
}
