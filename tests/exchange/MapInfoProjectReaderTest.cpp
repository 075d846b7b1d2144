// The workspace reader: small workspaces read into the project's records (no engine).
#include "MifTestSupport.h"

#include "exchange/mapinfo/MapInfoProject.h"
#include "platform/text/CodePage.h"

#include <QDir>
#include <functional>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using Project = CMapInfoProject;

namespace {

// Has three CRLF lines that go in front of the bodies, so body text starts on the fourth line. The
// charset line names the Cyrillic page, which matches the bytes Ansi() is used to produce. The
// line numbers expected below count on these three lines, so adding or dropping one shifts them
// all.
const QByteArray kHeader = "!Workspace\r\n!Version 950\r\n!Charset WindowsCyrillic\r\n";

// One row of the table test. The rows are filled by position, so the order of the fields matters.
struct SReadCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    QByteArray body;  // after the three header lines, in the ANSI page
    // Compared with the whole error text. Being empty also means ReadText must return true, so one
    // field sets both expectations.
    QString error;    // expected error text, empty for success
    // Runs after failed reads too, so a case can check what was kept. The folder argument ends in
    // a slash, so a relative path can be appended directly.
    std::function<void(const Project&, const QString& folder)> check;
};

class MapInfoProjectReaderTest : public ::testing::TestWithParam<SReadCase> {
protected:
    // GoogleTest builds a new fixture for each parameter, so a case gets its own empty folder,
    // which is removed with the fixture. Files made for one case cannot affect how another
    // resolves its paths.
    QTemporaryDir m_dir;
};

// Needed where a body holds Cyrillic text, because a narrow literal would carry the source file's
// encoding instead of the ANSI page. Bodies in pure ASCII skip it, as their bytes are the same in
// both. The input must be zero-terminated, since fromUtf16 gets no length.
QByteArray Ansi(const char16_t* s) { return plat::ToAnsi(QString::fromUtf16(s)); }

// The rows are built before main, so Ansi() runs during static initialisation. A new row is picked
// up by ValuesIn without further registration. The check lambdas must return void, because the
// ASSERT macros leave the function with a plain return.
const SReadCase kCases[] = {
    {"EveryStatementKind",
     Ansi(u"Dim counter As Integer\r\n"
          u"counter = 5\r\n"
          u"Open Table \"roads\" As Roads Interactive\r\n"
          u"Open Window Ruler\r\n"
          u"Map From Roads, Missing\r\n"
          u"  Position (0.05,0.05) Units \"in\" Width 6 Units \"in\" Height 3 Units \"in\" Max\r\n"
          u"Set Window FrontWindow() ScrollBars Off Autoscroll On\r\n"
          u"Set Map\r\n"
          u"  CoordSys Earth Projection 8, 1001, \"m\", 39, 0, 1, 500000, 0\r\n"
          u"  Center (5,6)\r\n"
          u"  Zoom 2 Units \"km\"\r\n"
          u"  Preserve Zoom Display Zoom\r\n"
          u"  Distance Units \"m\" Area Units \"sq m\" XY Units \"m\"\r\n"
          u"Set Map\r\n"
          u"  Layer 1\r\n"
          u"    Display Global\r\n"
          u"    Global Pen (2,2,255) Brush (2,65280,16777215) Symbol (35,0,12) Line (15,3,16711680) Font (\"Arial\",0,9,0)\r\n"
          u"    Selectable Off Zoom (0, 2000) Units \"m\" On\r\n"
          u"    Label Line Arrow Position Right Font (\"Arial\",0,9,0) Pen (1,2,0)\r\n"
          u"      With name\r\n"
          u"      Parallel On Auto On Overlap Off Duplicates On Offset 2 Max\r\n"
          u"      Visibility On\r\n"
          u"  Layer 2\r\n"
          u"    Display Off\r\n"
          u"  Layer 5\r\n"
          u"    Display Graphic\r\n"
          u"Browse Name \"Имя\", Left$(Name, 3) From Roads\r\n"
          u"  Position (1,1) Units \"in\" Row 1 Column 1 Min\r\n"
          u"Browse * From Roads\r\n"
          u"Set Digitizer (0,0) (1,1) Label \"a\" Units \"m\" Mode On\r\n"
          u"Run Application \"x.mbx\"\r\n"
          u"Select * From Roads\r\n"
          u"UnDim counter\r\n"),
     QString(),
     [](const Project& p, const QString& folder) {
         ASSERT_EQ(p.GetTables().size(), 1u);
         // No roads file is created on disk for this name, yet the table is still recorded, with
         // the workspace folder put in front of the name as written.
         EXPECT_EQ(p.GetTables()[0].m_path, folder + u"roads"_s);
         ASSERT_EQ(p.GetMaps().size(), 1u);
         const Project::SMap& m = *p.GetMaps()[0];
         // The text also sets up "Layer 5", which the map does not have. Its block must be read
         // through without an error and without adding a layer, so the count stays at the two
         // names after "Map From".
         ASSERT_EQ(m.m_layers.size(), 2u);
         EXPECT_EQ(m.m_layers[0].m_tableIndex, 0);
         EXPECT_EQ(m.m_layers[1].m_name, u"Missing"_s);
         EXPECT_EQ(m.m_layers[1].m_tableIndex, -1);  // no table has that alias
         // Sizes are stored in metres: 6 in * 0.0254 = 0.1524 m.
         EXPECT_NEAR(m.m_width, 6 * 0.0254, 1e-12);
         EXPECT_NEAR(m.m_height, 3 * 0.0254, 1e-12);
         EXPECT_DOUBLE_EQ(m.m_centerX, 5);
         EXPECT_DOUBLE_EQ(m.m_centerY, 6);
         // Zoom is converted to metres as well: 2 km gives 2000.
         EXPECT_DOUBLE_EQ(m.m_zoom, 2000);
         const Project::SMap::SMapLayer& l = m.m_layers[0];
         // Display Global is stored as 3, and Display Off on the second layer as 1 further down.
         // Layer numbers in the text start at 1, so "Layer 1" lands in m_layers[0].
         EXPECT_EQ(l.m_displayMode, 3);
         EXPECT_FALSE(l.m_selectable);
         EXPECT_TRUE(l.m_zoomRangeOn);
         EXPECT_DOUBLE_EQ(l.m_zoomMax, 2000);
         EXPECT_EQ(l.m_labelExpression, u"name"_s);
         EXPECT_TRUE(l.m_autoLabels);
         EXPECT_TRUE(l.m_labelVisibility);
         // "Line" fills the line words, "Pen" the outline, "Brush" the fill.
         EXPECT_EQ(l.m_globalStyle.m_lineType, 2u);
         EXPECT_EQ(l.m_globalStyle.m_lineValue, 2u);
         // 16711680 is 0xFF0000, and the reader adds a full alpha byte to get 0xFFFF0000. The
         // pen's 255 and the brush's 65280 become 0xFF0000FF and 0xFF00FF00 the same way.
         EXPECT_EQ(l.m_globalStyle.m_lineColor1, 0xFFFF0000u);
         // MapInfo writes widths above 10 as tenths of a point plus 10, so 15 is (15 - 10) / 10 =
         // 0.5 pt, or 25.4 * 5 / 720 = about 0.176 mm. This form is stored with a minus sign,
         // while the pen's plain width of 2 stays a positive 2.
         EXPECT_FLOAT_EQ(l.m_globalStyle.m_lineWidth, -25.4f * 5 / 720);
         EXPECT_EQ(l.m_globalStyle.m_polyLineColor1, 0xFF0000FFu);
         EXPECT_FLOAT_EQ(l.m_globalStyle.m_polyLineWidth, 2.0f);
         EXPECT_EQ(l.m_globalStyle.m_polyLineColor2, 0xFFFFFFFFu);
         EXPECT_EQ(l.m_globalStyle.m_fillType, 1u);
         EXPECT_EQ(l.m_globalStyle.m_fillForeground, 0xFF00FF00u);
         EXPECT_EQ(m.m_layers[1].m_displayMode, 1);
         ASSERT_EQ(p.GetBrowsers().size(), 2u);
         const auto& columns = p.GetBrowsers()[0]->m_columns;
         ASSERT_EQ(columns.size(), 2u);
         EXPECT_EQ(columns[0].m_expression, u"Name"_s);
         EXPECT_EQ(columns[0].m_title, u"Имя"_s);
         // The comma inside the parentheses must not start a new column. The expression comes back
         // without the space that followed that comma in the source text.
         EXPECT_EQ(columns[1].m_expression, u"Left$(Name,3)"_s);
         // A column with no quoted title after it takes its expression as the title.
         EXPECT_EQ(columns[1].m_title, columns[1].m_expression);
         EXPECT_EQ(p.GetBrowsers()[0]->m_tableAlias, u"Roads"_s);
         // "Browse *" is stored as an empty column list, so an empty list stands for the star and
         // not for a browser with nothing to show.
         EXPECT_TRUE(p.GetBrowsers()[1]->m_columns.empty());
     }},
    {"TablePathsResolvedThroughLetterCase",
     "Open Table \"Data\\roads.TAB\" As Roads\r\n"
     "Open Table \"%ABS%\\Other\\PARCELS.tab\"\r\n"
     "Open Table \"C:\\maps\\x.tab\"\r\n"
     "Open Table \"\\\\server\\share\\y.TAB\" As y\r\n",
     QString(),
     [](const Project& p, const QString& folder) {
         ASSERT_EQ(p.GetTables().size(), 4u);
         const auto& t = p.GetTables();
         // On disk: DATA/Roads.Tab and other/parcels.TAB.
         EXPECT_EQ(t[0].m_path, folder + u"DATA/Roads"_s);
         EXPECT_EQ(t[0].m_alias, u"Roads"_s);
         EXPECT_EQ(t[0].m_relativeFolder, u"DATA/"_s);
         EXPECT_TRUE(t[0].m_relative);
         EXPECT_EQ(t[1].m_path, folder + u"other/parcels"_s);
         // With no "As" clause the alias comes from the file name as written in the workspace, so
         // it keeps PARCELS although the path now says parcels.
         EXPECT_EQ(t[1].m_alias, u"PARCELS"_s);
         EXPECT_FALSE(t[1].m_relative);
         // Nothing on disk is expected to match the drive path or the network path below, so they
         // keep their own spelling. Just the slashes are turned and the extension is cut.
         EXPECT_EQ(t[2].m_path, u"C:/maps/x"_s);
         EXPECT_FALSE(t[2].m_relative);
         EXPECT_EQ(t[3].m_path, u"//server/share/y"_s);
         EXPECT_FALSE(t[3].m_relative);
     }},
    {"LayoutObjectsOutsideALayoutDropped",
     "Create Text \"before\" (1,1) (2,2) Font (\"Arial\",0,12,0)\r\n"
     "Layout Position (0,0) Units \"in\" Width 5 Units \"in\" Height 4 Units \"in\"\r\n"
     "Set CoordSys Layout Units \"cm\"\r\n"
     "Create Rect (1,1) (2,2) Pen (1,2,0) Brush (2,255,16777215)\r\n"
     "Create Frame (0,0) (4,2) Pen (1,2,0) Brush (1,0,16777215) Title \"a Map\" FillFrame On\r\n"
     "Set Layout Ruler Off Pagebreaks On Frame Contents Active Zoom To Fit Extents (8.5,11) Center (1,2)\r\n"
     "Set Layout Zoom 50 Extents To Fit\r\n"
     "Open Table \"t\"\r\n"
     "Map From t\r\n"
     "Create Text \"after map\" (1,1) (2,2)\r\n",
     QString(),
     [](const Project& p, const QString&) {
         ASSERT_EQ(p.GetLayouts().size(), 1u);
         const Project::SLayout& l = *p.GetLayouts()[0];
         // Four objects are created, but just the rectangle and the frame come while the layout is
         // current. The first text precedes any layout, and the last follows a newly opened map.
         // Both are dropped without an error.
         ASSERT_EQ(l.m_objects.size(), 2u);
         EXPECT_EQ(l.m_objects[0]->m_type, CMapinfoInterchangeFormat::CMifObject::TYPE_RECT);
         EXPECT_EQ(l.m_objects[1]->m_type, CMapinfoInterchangeFormat::CMifObject::TYPE_FRAME);
         // "Set CoordSys Layout Units" sets the factor from layout units to metres, so centimetres
         // give 0.01, whatever unit the window's own position used.
         EXPECT_DOUBLE_EQ(l.m_unitFactor, 0.01);
     }},
    {"ThematicAndLegend",
     Ansi(u"Open Table \"a\"\r\nOpen Table \"b\"\r\n"
          u"Map From a, b\r\n"
          u"Set Map\r\n  Layer 1 Display Graphic\r\n"
          u"shade 2 with code values \"x\" Brush (2,255,0)\r\n"
          u"  default Brush (1,0,0)\r\n"
          u"  \"y\" Brush (2,0,0)\r\n"
          u"Set Legend\r\n"
          u"  Layer Prev\r\n"
          u"  Ranges \"x\" display On\r\n"
          u"Create Cartographic Legend\r\n"
          u"  Position (3,3) Units \"in\" Width 2 Units \"in\" Height 1 Units \"in\"\r\n"
          u"  Window Title \"Легенда\" ScrollBars Off Portrait Style Size Small\r\n"
          u"  Default Frame Title \"# Legend\" Font (\"Arial\",0,10,0)\r\n"
          u"  Default Frame Border Pen (1,2,0)\r\n"
          u"  Frame From Layer 1\r\n"
          u"    Position (0.5,1) Units \"in\"\r\n"
          u"    Using column object label default\r\n"
          u"    Title \"Первый\" Font (\"Arial\",0,12,0)\r\n"
          u"    SubTitle \"под\" Font (\"Arial\",0,9,0)\r\n"
          u"    Border Pen (0,1,0)\r\n"
          u"    Style Font (\"Arial\",0,8,0) Norefresh\r\n"
          u"      Text \"a\" Line Pen (1,2,0)\r\n"
          u"      Text \"b\" Region Pen (1,2,0) Brush (2,255,16777215)\r\n"
          u"      Text \"c\" Symbol (35,0,12)\r\n"
          u"  Frame From Layer 2\r\n"
          u"    Position (0,0)\r\n"),
     QString(),
     [](const Project& p, const QString&) {
         ASSERT_EQ(p.GetMaps().size(), 1u);
         const auto& layers = p.GetMaps()[0]->m_layers;
         // "shade 2" adds a thematic layer in front of the layer it shades, so a, b becomes a,
         // thematic b, b. The new layer copies the name and table index of its source, which is
         // why m_layers[1] still refers to table 1.
         ASSERT_EQ(layers.size(), 3u);
         EXPECT_TRUE(layers[1].m_thematic);
         EXPECT_EQ(layers[1].m_name, u"b"_s);
         EXPECT_EQ(layers[1].m_tableIndex, 1);
         ASSERT_EQ(p.GetLegends().size(), 1u);
         const Project::SLegend& g = *p.GetLegends()[0];
         EXPECT_EQ(g.m_windowTitle, u"Легенда"_s);
         EXPECT_NEAR(g.m_width, 0.0508, 1e-12);
         // This 10 comes from the default frame title. The first frame's own title font of size 12
         // must not overwrite it.
         EXPECT_EQ(g.m_titleFont.m_size, 10);
         ASSERT_EQ(g.m_frames.size(), 2u);
         const Project::SLegend::SFrame& f = *g.m_frames[0];
         EXPECT_NEAR(f.m_x, 0.0127, 1e-12);
         EXPECT_NEAR(f.m_y, 0.0254, 1e-12);
         EXPECT_EQ(f.m_title, u"Первый"_s);
         EXPECT_EQ(f.m_subtitle, u"под"_s);
         EXPECT_EQ(f.m_styleFont.m_size, 8);
         ASSERT_EQ(f.m_styles.size(), 3u);
         EXPECT_TRUE(f.m_styles[0].m_linePen.m_present);
         EXPECT_TRUE(f.m_styles[1].m_regionPen.m_present && f.m_styles[1].m_regionBrush.m_present);
         EXPECT_TRUE(f.m_styles[2].m_symbol.m_present);
         EXPECT_EQ(f.m_styles[2].m_symbol.m_size, 12);
         // "Frame From Layer 2" is stored counting from 0. The frame gives no units, styles or
         // title, so those parts are optional.
         EXPECT_EQ(g.m_frames[1]->m_layerIndex, 1);
     }},
    {"UnknownWordKeepsWhatWasRead",
     "Open Table \"roads\"\r\nMap From roads\r\nBogus statement\r\nOpen Table \"never\"\r\n",
     u"Строка 5, CMapInfoProject::Import, неизвестный операнд Bogus\n"_s,
     [](const Project& p, const QString&) {
         // Reading stops at the unknown word: the table and map before it are kept, and the
         // "never" table after it is not opened. The word stands on the sixth line of the text but
         // is reported as 5, because lines are counted from 0.
         EXPECT_EQ(p.GetTables().size(), 1u);
         EXPECT_EQ(p.GetMaps().size(), 1u);
     }},
};

TEST_P(MapInfoProjectReaderTest, Reads)
{
    const SReadCase& c = GetParam();
    const QString folder = m_dir.path() + u'/';
    QDir(m_dir.path()).mkpath(u"DATA"_s);
    QDir(m_dir.path()).mkpath(u"other"_s);
    // Empty files are enough, since the cases check how names are matched and not what the tables
    // hold. The mixed case of the names is the point of the path test.
    for (const QString& f : {u"DATA/Roads.Tab"_s, u"other/parcels.TAB"_s}) {
        QFile file(folder + f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QByteArray body = c.body;
    // The temporary folder is known only at run time, so the case carries a placeholder. Slashes
    // are turned to backslashes to give the path the form a Windows workspace has. Bodies without
    // the placeholder stay unchanged.
    body.replace("%ABS%", QFile::encodeName(m_dir.path()).replace('/', '\\'));
    Project project(nullptr);
    const bool ok = project.ReadText(kHeader + body, m_dir.path());
    EXPECT_EQ(project.GetErrorText(), c.error);
    EXPECT_EQ(ok, c.error.isEmpty());
    // Called whatever ReadText returned. A failed ASSERT inside leaves only the lambda, so code
    // added after this call would still run.
    c.check(project, folder);
}

INSTANTIATE_TEST_SUITE_P(Workspaces, MapInfoProjectReaderTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each message of the reader's failure table, once.
TEST(MapInfoProjectReaderFailures, EachMessage)
{
    // Rows aimed at map or legend details start with "Map From a", because without a map the
    // reader stops earlier with its empty map list message. That map has one layer, so "shade 2"
    // and "Layer 2" are out of range here.
    const struct {
        QByteArray body;
        const char16_t* message;
    } rows[] = {
        {"Set Bogus\r\n", u"Ожидается \"Window\" или \"Map\" или \"legend\""},
        {"Create Cartographic Frame\r\n", u"CMapInfoProject::Import, ожидается \"Legend\""},
        {"Map roads\r\n", u"CMapInfoProject::Parse_Map, ожидается \"From\""},
        {"Set Map Center (1,1)\r\n", u"Parse_SetMap, список кат пуст"},
        {"Create Cartographic Legend Position (0,0)\r\n", u"CMapInfoProject::Parse_CreateCartographicLegend, список карт пуст"},
        {"Map From a\r\nSet Map shade 2 with x\r\n", u"CMapInfoProject::Parse_SetMap, некорректный индекс тематического слоя"},
        {"Map From a\r\nSet Map Distance Bogus\r\n", u"CMapInfoProject::Parse_SetMap, неизвестный операнд"},
        {"Map From a\r\nSet Map Area Type x\r\n", u"CMapInfoProject::Parse_SetMap, неизвестный операнд"},
        {"Map From a\r\nSet Map Move Points On\r\n", u"CMapInfoProject::Parse_SetMap, ожидается \"Nodes\""},
        {"Map From a\r\nSet Map Layer 1 Display Bogus\r\n",
         u"CMapInfoProject::Parse_MapLayer, неизвестный операнд после \"DISPLAY\""},
        {"Set Window Other\r\n", u"CMapInfoProject::Parse_SetWindow, ожидается \"FrontWindow\""},
        {"Dim Info\r\nSet Window Info\r\n", u"CMapInfoProject::Parse_SetWindow, ожидается \"FrontWindow\""},
        {"Set Window FrontWindow() Snap Bogus\r\n", u"CMapInfoProject::Parse_SetWindow, жидается \"Mode\" или \"Threshold\""},
        {"Set Layout Frame Bogus\r\n", u"CMapInfoProject::Parse_SetLayout, ожидается \"Contents\""},
        {"Set Layout Zoom Bogus\r\n", u"CMapInfoProject::Parse_SetLayout, ожидается \"To\""},
        {"Set Layout Extents To Bogus\r\n", u"CMapInfoProject::Parse_SetLayout, ожидается \"Fit\""},
        {"Map From a\r\nCreate Cartographic Legend Window Bogus\r\n",
         u"CMapInfoProject::Parse_CreateCartographicLegend, ожидается \"Title\""},
        {"Map From a\r\nCreate Cartographic Legend Default Bogus\r\n",
         u"CMapInfoProject::Parse_CreateCartographicLegend, ожидается \"Frame\""},
        {"Map From a\r\nCreate Cartographic Legend Frame Layer 1\r\n",
         u"CMapInfoProject::Parse_CreateCartographicLegend_Frame, ожидается \"From\""},
        {"Map From a\r\nCreate Cartographic Legend Frame From 1\r\n",
         u"CMapInfoProject::Parse_CreateCartographicLegend_Frame, ожидается \"Layer\""},
        {"Map From a\r\nCreate Cartographic Legend Frame From Layer 2\r\n",
         u"CMapInfoProject::Parse_CreateCartographicLegend_Frame, некорректный индекс слоя"},
    };
    for (const auto& row : rows) {
        Project project(nullptr);
        EXPECT_FALSE(project.ReadText(kHeader + row.body, u"/nowhere"_s)) << row.body.constData();
        // Each failing statement is on the last line of its body. With lines counted from 0, a
        // one-line body gives 3 + 1 - 1 = 3 and a two-line body gives 4.
        const int line = 3 + int(row.body.count('\n')) - 1;
        // The full text is compared, including the final line break, so a second message or a
        // changed wording in the reader fails the row.
        EXPECT_EQ(project.GetErrorText(), u"Строка %1, %2\n"_s.arg(line).arg(QString::fromUtf16(row.message)))
            << row.body.constData();
    }
    // The tokenizer's own message for an item of the wrong kind.
    Project project(nullptr);
    // The table name must be a quoted string, and a bare word is refused. Only the line prefix and
    // one phrase are checked, which leaves the rest of the tokenizer's wording free to change.
    EXPECT_FALSE(project.ReadText(kHeader + "Open Table roads\r\n", u"/nowhere"_s));
    EXPECT_TRUE(project.GetErrorText().startsWith(u"Строка 3, "_s)) << project.GetErrorText().toStdString();
    EXPECT_TRUE(project.GetErrorText().contains(u"Ожидается строка"_s));
}

TEST(MapInfoProjectReaderFailures, MissingFile)
{
    Project project(nullptr);
    EXPECT_FALSE(project.Read(u"/nowhere/none.wor"_s));
    // The file fails to open before any line is read, so the reported line stays 0.
    EXPECT_EQ(project.GetErrorText(), u"Строка 0, CMapInfoProject::Import, ошибка открытия файла\n"_s);
}

}  // namespace
