// The workspace builder over tables written by ogr2ogr and imported through the real converter;
// a stand-in main window answers the engine's window requests as the program does.
#include "ExchangeTestSupport.h"

#include "core/frames/GisFrame.h"
#include "core/settings/GisSettings.h"
#include "core/settings/MapSettings.h"
#include "exchange/mapinfo/MapInfoProject.h"
#include "layers/RasterGeoLayer.h"
#include "mapview/MapLayer.h"
#include "mapview/PlainMap.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "model/primitives/LayoutFramePart.h"
#include "panels/AttrBrowser.h"
#include "platform/file/File.h"
#include "platform/text/CodePage.h"
#include "platform/text/Numbers.h"
#include "platform/ui/Window.h"

#include <QDir>
#include <QWidget>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Put before every workspace body by Import. The charset named here has to agree with the ANSI
// page in which the body is written, or the Cyrillic names would be misread.
const QByteArray kHeader = "!Workspace\r\n!Version 950\r\n!Charset WindowsCyrillic\r\n";

// Answers WM_USER+105 with engine frames; a map request listed in m_refuse gets none.
class CTestMainWindow : public plat::CWnd {
public:
    explicit CTestMainWindow(CGisMain* gis) : m_gis(gis) { Attach(&m_widget); }
    // The reply is a CGisFrame pointer packed into the LRESULT, or 0 for no window. With wParam 2,
    // lParam is the layer to browse; with wParam 1 its low 32 bits choose between a map, 1, and a
    // layout, 0x80000001.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message != WM_USER + 105) return 0;
        if (wParam == 2) {
            CGisFrame* table = m_gis->CreateAttrBrowser(reinterpret_cast<CVectorGeoLayer*>(lParam), u"Таблица"_s);
            if (table) m_made.push_back(table);
            return LRESULT(table);
        }
        // Only the low 32 bits are compared, so a sign-extended 0x80000001 still matches.
        const uint32_t kind = uint32_t(uint64_t(lParam));
        if (wParam != 1 || (kind != 1 && kind != 0x80000001u)) return 0;
        // The counter moves only for map requests, since the test of kind comes first. Layout
        // windows therefore do not shift the indexes in m_refuse, which count from zero.
        if (kind == 1 && m_refuse.contains(m_mapRequests++)) return 0;
        CMapSettings* settings = m_gis->CreateMapSettings();
        settings->Layout = kind != 1;
        CPlainMap* map = m_gis->CreatePlainMap(settings, kind == 1 ? u"Карта"_s : u"Отчет"_s);
        // The fixed width of 800 pixels is what the expected view scales rest on, such as 800 / 20
        // for a zoom of 20.
        map->SetTargetSize(800, 600, false);
        m_made.push_back(map);
        // Converted to CGisFrame* before it becomes an integer, because the receiver turns the
        // number back into that type and a base class need not start at the same address.
        return LRESULT(static_cast<CGisFrame*>(map));
    }
    // Every frame handed to the engine, in order of creation. The fixture deletes them in
    // TearDown.
    std::vector<CGisFrame*> m_made;
    QList<int> m_refuse;
    int m_mapRequests = 0;
    QWidget m_widget;

private:
    CGisMain* m_gis;
};

class MapInfoProjectBuilderTest : public ExchangeTest {
protected:
    ProgramTreeLock m_lock;  // the converter stays in place
    std::unique_ptr<CTestMainWindow> m_main;
    std::unique_ptr<CMapInfoProject> m_project;

    void SetUp() override
    {
        ExchangeTest::SetUp();
        m_gis->GetSettings()->m_defaultMapSettings.UsePrinterPaperSize = false;
        m_main = std::make_unique<CTestMainWindow>(m_gis.get());
        m_gis->SetMainWindow(&m_main->m_widget);
    }
    // The order matters. The project goes first, as its records point to the frames; then the
    // frames; then the engine lets go of the widget before the window that holds it is destroyed.
    // The engine itself is left to the base class.
    void TearDown() override
    {
        m_project.reset();
        for (CGisFrame* f : m_main->m_made) delete f;
        m_gis->SetMainWindow(nullptr);
        m_main.reset();
        ExchangeTest::TearDown();
    }
    // A MapInfo table at the path (folders made) from WKT rows with a name column.
    void Tab(const QString& path, const QStringList& wkt)
    {
        // Row i gets the name "n" + i and the length i, so the first row is n0 with 0. The WKT is
        // quoted because its commas would otherwise split the column.
        QByteArray csv = "WKT,name,len\n";
        for (int i = 0; i < wkt.size(); ++i) csv += "\"" + wkt[i].toLatin1() + "\",n" + QByteArray::number(i) + "," + QByteArray::number(i) + "\n";
        // The counter gives each source its own file name, so several tables can be made in one
        // test.
        const QString source = m_files.Write(u"src_%1.csv"_s.arg(m_sources++), csv);
        // The output folder is made first, as ogr2ogr is given a path that may lie in folders not
        // there yet.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QProcess p;
        // The options take the geometry from the WKT column, keep that column out of the table and
        // let len be detected as a number instead of text.
        p.start(u"ogr2ogr"_s, {u"-f"_s, u"MapInfo File"_s, path, source, u"-oo"_s, u"GEOM_POSSIBLE_NAMES=WKT"_s,
                               u"-oo"_s, u"KEEP_GEOM_COLUMNS=NO"_s, u"-oo"_s, u"AUTODETECT_TYPE=YES"_s});
        ASSERT_TRUE(p.waitForFinished(60000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    }
    // Each table holds two lines, which is where the object counts of 2 in the listing test come
    // from.
    void Tabs(const QStringList& names)
    {
        for (const QString& n : names) Tab(Path(n + u".tab"_s), {u"LINESTRING (0 0,10 10)"_s, u"LINESTRING (5 0,10 20)"_s});
    }
    // Imports the workspace text (UTF-8 here, written in the ANSI page).
    bool Import(const QString& body, SImportParams request = SImportParams())
    {
        const QString wor = m_files.Write(u"ws.wor"_s, kHeader + plat::ToAnsi(body));
        request.m_files = QStringList{wor};
        // Policy 0 is replaced by 2, with which a stored layer is opened again. A test that wants
        // layers overwritten passes 1, which is kept.
        if (request.m_overwritePolicy == 0) request.m_overwritePolicy = 2;
        // Every import gets a new project, so records taken from P() before the call are gone
        // after it. Layers opened by the earlier import can still be open in the engine.
        m_project = std::make_unique<CMapInfoProject>(m_gis.get());
        return m_project->Import(&request);
    }
    const CMapInfoProject& P() const { return *m_project; }
    // Gives null both for a record without a window and for a frame of another kind.
    static CPlainMap* Window(const CMapInfoProject::SMap* m) { return dynamic_cast<CPlainMap*>(m->m_frame); }
    QStringList Messages() const { return P().GetMessages().split(u'\n', Qt::SkipEmptyParts); }
    // Loads each entry that has content and collects its object, leaving out those for which
    // LoadObject returns non-zero. The pointers are the entries' own objects, so they must not
    // outlive the layer.
    static std::vector<CVectorObject*> Objects(CVectorGeoLayer* layer)
    {
        std::vector<CVectorObject*> out;
        layer->ForEachEntry([&](CVectorObjIndex* e) {
            if (e->HasGeometryOrAttributes() && !layer->LoadObject(e, 1) && e->m_object) out.push_back(e->m_object);
        });
        return out;
    }
    int m_sources = 0;
};

// Relative and absolute tables, with and without a target folder and the workspace option,
// and a stored layer opened again unless the policy overwrites.
TEST_F(MapInfoProjectBuilderTest, TablesBesideSourcesOrUnderTarget)
{
    const QString far = Path(u"far/away"_s);
    Tab(Path(u"Data/roads.tab"_s), {u"LINESTRING (0 0,1 1)"_s, u"LINESTRING (1 1,2 0)"_s});
    Tab(far + u"/parcels.TAB"_s, {u"POLYGON ((0 0,1 0,1 1,0 0))"_s});
    // A native table with no data files behind it has to fail and be reported. The seamless one
    // below is a kind the builder passes over, so it gives no message.
    m_files.Write(u"broken.tab"_s, "!table\n!version 300\n\nDefinition Table\n  Type NATIVE Charset \"WindowsCyrillic\"\n");
    m_files.Write(u"notes.tab"_s, "!table\n!version 300\n\nDefinition Table\n  Type SEAMLESS\n");
    // The workspace names its tables as Windows does, with backslashes. Together with
    // "data\Roads.TAB" for Data/roads.tab, this checks that separators and letter case are matched
    // to the real files.
    QString absolute = far;
    absolute.replace(u'/', u'\\');
    const QString body = u"Open Table \"data\\Roads.TAB\" As Roads\r\nOpen Table \"%1\\parcels.tab\"\r\n"
                         u"Open Table \"broken\"\r\nOpen Table \"notes\"\r\n"_s.arg(absolute);

    // Beside the sources.
    EXPECT_TRUE(Import(body)) << P().GetErrorText().toStdString();
    // Each Open Table statement keeps its record, failed or not, so the indexes below follow the
    // order of the statements.
    ASSERT_EQ(P().GetTables().size(), 4u);
    EXPECT_TRUE(plat::FileExists(Path(u"Data/roads.geoind"_s)));
    EXPECT_TRUE(plat::FileExists(far + u"/parcels.geoind"_s));
    EXPECT_EQ(Messages(), QStringList{u"Ошибка импорта \"%1\""_s.arg(Path(u"broken"_s))});
    EXPECT_EQ(P().GetTables()[2].m_layer, nullptr);
    EXPECT_FALSE(plat::FileExists(Path(u"broken.geoind"_s)));  // a failed table leaves no layer files
    EXPECT_EQ(P().GetTables()[3].m_layer, nullptr);            // another type: passed over
    EXPECT_EQ(P().GetCreatedLayers().size(), 2u);

    // Again: the stored layers are opened, not imported, unless the policy is 1.
    EXPECT_TRUE(Import(body));
    EXPECT_NE(P().GetTables()[0].m_layer, nullptr);
    EXPECT_TRUE(P().GetCreatedLayers().empty());
    // Closed first: an open layer at the target is the user's to settle.
    CGeoLayersArray open;
    for (int i = 0; i < m_gis->GetLayersCount(); ++i) open.append(m_gis->GetLayer(i));
    m_gis->DoCloseLayers(&open, false);
    SImportParams overwrite;
    overwrite.m_overwritePolicy = 1;
    // The number of created layers tells the two ways apart: 0 when stored layers were opened
    // again, 2 when roads and parcels were imported anew.
    EXPECT_TRUE(Import(body, overwrite));
    EXPECT_EQ(P().GetCreatedLayers().size(), 2u);

    // Under a target folder: the absolute table only with the option, under "Нелокальные_файлы".
    const QString target = Path(u"target"_s) + u'/';
    SImportParams under;
    under.m_workspaceDestFolder = target;
    EXPECT_TRUE(Import(body, under));
    EXPECT_TRUE(plat::FileExists(target + u"Data/roads.geoind"_s));
    // Without the option the absolute table is left out silently; the only message is still the
    // one about the broken table.
    EXPECT_EQ(P().GetTables()[1].m_layer, nullptr);
    EXPECT_EQ(Messages(), QStringList{u"Ошибка импорта \"%1\""_s.arg(Path(u"broken"_s))});
    under.m_workspaceOption = true;
    EXPECT_TRUE(Import(body, under));
    // far starts with a slash, so joining the strings puts the whole absolute path below the
    // folder for non-local files.
    const QString moved = target + u"Нелокальные_файлы"_s + far + u"/parcels"_s;
    ASSERT_NE(P().GetTables()[1].m_layer, nullptr);
    EXPECT_EQ(P().GetTables()[1].m_layer->GetStoragePath(), moved);
    EXPECT_TRUE(plat::FileExists(moved + u".geoind"_s));
}

TEST_F(MapInfoProjectBuilderTest, MapsNamesViewsAndLayers)
{
    Tabs({u"a"_s, u"b"_s, u"c"_s});
    m_files.Write(u"broken.tab"_s, "!table\n!version 300\n\nDefinition Table\n  Type NATIVE\n");
    // Counted from zero, so this refuses the window of the fifth map, "Map From c".
    m_main->m_refuse = {4};
    const bool ok = Import(
        u"Open Table \"a\"\r\nOpen Table \"b\"\r\nOpen Table \"c\"\r\nOpen Table \"broken\"\r\n"
        u"Map From a Position (0,0) Units \"in\" Width 6 Units \"in\" Height 3 Units \"in\"\r\n"
        u"Set Map CoordSys NonEarth Units \"m\" Center (5,5) Zoom 20 Units \"m\"\r\n"
        u"Map From a, b Width 6 Units \"in\" Height 3 Units \"in\"\r\n"
        u"Set Map Layer 1 Display Off Layer 2 Display Global Global Pen (1,2,255) Brush (2,65280)\r\n"
        u"Map From a, b, c\r\n"
        u"Map From a, zz, broken, b\r\n"
        u"Set Map Layer 1 Display Graphic\r\n"
        u"shade 4 with name values \"n0\" Pen (1,2,0)\r\n"
        u"Map From c\r\n"
        u"Map From b\r\n"_s);
    // A table that fails to import, a layer left out or a refused window does not make the import
    // fail as a whole; the first two are only reported in the messages.
    EXPECT_TRUE(ok) << P().GetErrorText().toStdString();
    const auto& maps = P().GetMaps();
    ASSERT_EQ(maps.size(), 6u);
    // The title is built from the table names: one or two are written out, and more than two are
    // cut to the first and the last with "..." between them. Names without a usable table count as
    // well, as the fourth map shows.
    EXPECT_EQ(maps[0]->m_name, u"a Map"_s);
    EXPECT_EQ(maps[1]->m_name, u"a,b Map"_s);
    EXPECT_EQ(maps[2]->m_name, u"a,...,c Map"_s);
    EXPECT_EQ(maps[3]->m_name, u"a,...,b Map"_s);
    // The view: (cx - z/2, cy + (h / w) z/2) at W / z pixels per unit.
    CPlainMap* first = Window(maps[0]);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetName(), u"a Map"_s);
    // With centre (5, 5), zoom 20 and a window of 6 by 3 inches, the left edge is 5 - 10 = -5 and
    // the top is 5 + 3 / 6 * 10 = 10.
    EXPECT_DOUBLE_EQ(first->GetViewXLeftTop(), -5);
    EXPECT_DOUBLE_EQ(first->GetViewYLeftTop(), 10);
    EXPECT_DOUBLE_EQ(first->GetViewScale(), 800.0 / 20);
    // The last listed is appended first; display Off hides, Global restyles all four parts.
    CPlainMap* second = Window(maps[1]);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(second->GetLayersCount(), 2);
    // Layer 1 of the workspace is table a, yet it sits at index 1 here and b at index 0, because
    // the list is appended from its end.
    auto* b = dynamic_cast<CVectorMapLayer*>(second->GetLayer(0));
    auto* a = dynamic_cast<CVectorMapLayer*>(second->GetLayer(1));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->m_layer, P().GetTables()[0].m_layer);
    EXPECT_FALSE(a->m_show);
    EXPECT_EQ(a->m_objectTypesToRestyle, 0u);
    EXPECT_TRUE(b->m_show);
    EXPECT_EQ(b->m_objectTypesToRestyle, 15u);
    // The workspace colours have no alpha, so it is added as FF: pen 255 becomes 0xFF0000FF and
    // brush 65280, which is 0xFF00, becomes 0xFF00FF00.
    EXPECT_EQ(b->m_objectRestyleStyle.m_polyLineColor1, 0xFF0000FFu);
    EXPECT_EQ(b->m_objectRestyleStyle.m_fillForeground, 0xFF00FF00u);
    // No zoom clause: the layers whole, a finite view.
    EXPECT_TRUE(std::isfinite(second->GetViewScale()) && second->GetViewScale() > 0);
    EXPECT_EQ(Window(maps[2])->GetLayersCount(), 3);
    // The thematic entry, the name without a table and the table without a layer.
    EXPECT_EQ(Window(maps[3])->GetLayersCount(), 2);
    // The messages run from the last entry to the first, with indexes counted from zero: "shade 4"
    // is index 3, then the table that failed, then zz at index 1. The double space in the last
    // text is part of what is expected.
    EXPECT_EQ(Messages(), (QStringList{u"Ошибка импорта \"%1\""_s.arg(Path(u"broken"_s)),
                                       u"a,...,b Map пропущен тематический слой с индексом 3"_s,
                                       u"a,...,b Map пропущен слой \"broken\""_s,
                                       u"a,...,b Map пропущен  слой с индексом 1"_s}));
    // The fifth request got no window: its record is passed over and nothing else changes.
    EXPECT_EQ(maps[4]->m_frame, nullptr);
    // The name is set only together with a window, so a refused map keeps an empty one.
    EXPECT_TRUE(maps[4]->m_name.isEmpty());
    ASSERT_NE(Window(maps[5]), nullptr);
    EXPECT_EQ(Window(maps[5])->GetName(), u"b Map"_s);
    // Six maps were requested and one was refused.
    EXPECT_EQ(m_main->m_made.size(), 5u);
}

TEST_F(MapInfoProjectBuilderTest, BrowsersFromTheListOrAll)
{
    Tabs({u"a"_s});
    EXPECT_TRUE(Import(u"Open Table \"a\"\r\nBrowse len \"Длина\", name, missing From A\r\nBrowse * From a\r\n"
                       u"Browse * From nothing\r\n"_s));
    ASSERT_EQ(P().GetBrowsers().size(), 3u);
    // Turns the columns into "header:expression" texts so that order, titles and fields are
    // compared at once. A browser without a window gives an empty list.
    auto titles = [](const CMapInfoProject::SBrowse* b) {
        QStringList t;
        auto* table = dynamic_cast<CAttrBrowser*>(b->m_frame);
        if (table)
            for (const auto& f : table->GetSettings()->m_fields) t << f->header + u':' + f->expression;
        return t;
    };
    // A column without a title takes its field name as header, and a name that is not a field of
    // the table is dropped.
    EXPECT_EQ(titles(P().GetBrowsers()[0]), (QStringList{u"Длина:len"_s, u"name:name"_s}));
    // The asterisk stands for all fields in table order, followed by the geometry column _obj.
    EXPECT_EQ(titles(P().GetBrowsers()[1]), (QStringList{u"name:name"_s, u"len:len"_s, u"_obj:_obj"_s}));
    // The table was never opened, so the record stays but has no window.
    EXPECT_EQ(P().GetBrowsers()[2]->m_frame, nullptr);
    auto* table = dynamic_cast<CAttrBrowser*>(P().GetBrowsers()[0]->m_frame);
    for (const auto& f : table->GetSettings()->m_fields) EXPECT_GT(f->width, 0);
}

TEST_F(MapInfoProjectBuilderTest, LegendOfTwoFramesOfThreeRows)
{
    Tabs({u"a"_s, u"b"_s});
    // Between them the six rows cover a line, a region, a symbol, an empty text and a row with
    // both a line and a region. The two frames stand at x = 1 and 3 inches, which the sorting of
    // texts below depends on.
    EXPECT_TRUE(Import(
        u"Open Table \"a\"\r\nOpen Table \"b\"\r\nMap From a, b\r\n"
        u"Create Cartographic Legend Position (3,3) Units \"in\" Width 2 Units \"in\" Height 2 Units \"in\"\r\n"
        u"  Window Title \"Легенда карты\"\r\n"
        u"  Frame From Layer 1 Position (1,2) Units \"in\"\r\n"
        u"    Title \"Дороги\\nи улицы\" Font (\"Arial\",0,10,0) SubTitle \"под\" Font (\"Arial\",0,9,0)\r\n"
        u"    Style Font (\"Arial\",0,8,0) Norefresh\r\n"
        u"      Text \"a\" Line Pen (1,2,255)\r\n"
        u"      Text \"b\" Region Pen (1,2,0) Brush (2,255,16777215)\r\n"
        u"      Text \"c\" Symbol (35,0,12)\r\n"
        u"  Frame From Layer 2 Position (3,2) Units \"in\"\r\n"
        u"    Style Font (\"Arial\",0,8,0)\r\n"
        u"      Text \"\" Line Pen (1,2,0)\r\n"
        u"      Text \"x\" Region Brush (2,255)\r\n"
        u"      Text \"y\" Line Pen (1,2,0) Region Pen (1,2,0) Brush (2,255,16777215)\r\n"_s))
        << P().GetErrorText().toStdString();
    ASSERT_EQ(P().GetLegends().size(), 1u);
    auto* window = dynamic_cast<CPlainMap*>(P().GetLegends()[0]->m_frame);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->GetName(), u"Легенда карты"_s);
    EXPECT_DOUBLE_EQ(window->GetTargetScale(), 0.001);
    ASSERT_EQ(window->GetLayersCount(), 1);
    auto* layer = dynamic_cast<CVectorGeoLayer*>(window->GetLayer(0)->m_layer);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->m_name, u"Легенда_1"_s);
    QStringList texts;
    int lines = 0, regions = 0, symbols = 0;
    const CVectorObject* lineSample = nullptr;
    for (CVectorObject* o : Objects(layer)) {
        ASSERT_EQ(o->m_primitives.size(), 1u);
        const CVectorPrimitive& p = o->m_primitives[0];
        // Keeps the first polyline met, taken to be the sample of row "a"; its blue pen is checked
        // further down.
        if (p.m_type == CVectorPrimitive::TYPE_POLYLINE && !lineSample) lineSample = o;
        lines += p.m_type == CVectorPrimitive::TYPE_POLYLINE;
        regions += p.m_type == CVectorPrimitive::TYPE_POLYGON;
        if (p.m_type == CVectorPrimitive::TYPE_TEXT) {
            // Row texts stand at the frame's x; symbol samples left of it.
            const double ax = p.m_textPart->m_anchor.x;
            // A symbol sample is a text primitive as well, so only the anchor tells it from a
            // caption. Captions start at x = 1 or 3 inches, 0.0254 or 0.0762 m, and whatever
            // stands elsewhere is counted as a symbol.
            if (std::fabs(ax - 0.0254) > 1e-9 && std::fabs(ax - 3 * 0.0254) > 1e-9) {
                ++symbols;
                continue;
            }
            QStringList l;
            // The lines of one text are joined with a bar, so the "\n" in the title of the first
            // frame shows as two lines of one object.
            for (int i = 0; i < p.m_textPart->m_lines.GetSize(); ++i) l << p.m_textPart->m_lines[i]->m_text;
            texts << l.join(u'|');
        }
    }
    // Titles, subtitle and the rows with text (the empty one is not inserted), samples per row.
    texts.sort();
    // Sorted before the comparison, so the order of the objects in the layer does not matter.
    // Seven texts remain: five captions, one title and one subtitle.
    EXPECT_EQ(texts, (QStringList{u"a"_s, u"b"_s, u"c"_s, u"x"_s, u"y"_s, u"Дороги|и улицы"_s, u"под"_s}));
    // Lines come from row "a", the row with the empty text and row "y"; regions from "b", "x" and
    // "y". The row without a caption thus still draws its sample.
    EXPECT_EQ(lines, 3);
    EXPECT_EQ(regions, 3);
    EXPECT_EQ(symbols, 1);
    // The first row's line: at x - 2h +- 1.5h, below the title (two lines) and the subtitle.
    const double in = 0.0254, h = 8 / 72.0 * in, x = 1 * in, y = 2 * in;
    // Two title lines of 10 points and one subtitle line of 9 make 29 points, 29 / 72 inch or
    // about 0.01023 m, by which the rows start below the frame position.
    const double d = 2 * 10 / 72.0 * in + 9 / 72.0 * in;
    // The sample is raised above the start of the row by a tenth of the text height. Its ends
    // follow from the centre x - 2h: minus 1.5h gives x - 3.5h, and plus 1.5h gives x - 0.5h.
    const double yc = (y - d) + (h / 5) / 2;
    ASSERT_NE(lineSample, nullptr);
    ASSERT_EQ(lineSample->m_primitives[0].m_points.size(), 2u);
    EXPECT_NEAR(lineSample->m_primitives[0].m_points[0].x, x - 3.5 * h, 1e-12);
    EXPECT_NEAR(lineSample->m_primitives[0].m_points[1].x, x - 0.5 * h, 1e-12);
    EXPECT_NEAR(lineSample->m_primitives[0].m_points[0].y, yc, 1e-12);
    EXPECT_EQ(lineSample->m_style.m_lineColor1, 0xFF0000FFu);
    EXPECT_DOUBLE_EQ(window->GetViewScale(), 5000);
}

TEST_F(MapInfoProjectBuilderTest, LayoutFramesLinkedToMapAndLegend)
{
    Tabs({u"a"_s});
    // Frames find their windows by title. "a Карта" has to match the map that the builder calls "a
    // Map", and "Легенда карты" the legend with that window title. "Legend a Map" contains the
    // name of a map but must stay unlinked.
    EXPECT_TRUE(Import(
        u"Open Table \"a\"\r\nMap From a Width 6 Units \"in\" Height 3 Units \"in\"\r\n"
        u"Set Map Center (5,5) Zoom 20 Units \"m\"\r\n"
        u"Create Cartographic Legend Width 2 Units \"in\" Height 2 Units \"in\" Window Title \"Легенда карты\"\r\n"
        u"  Frame From Layer 1 Position (0,0) Style Text \"a\" Line Pen (1,2,0)\r\n"
        u"Layout\r\nSet CoordSys Layout Units \"in\"\r\n"
        u"Create Frame (0,0) (4,2) Pen (1,2,0) Brush (2,16777215,16777215) Title \"a Карта\"\r\n"
        u"Create Frame (0,2) (2,4) Pen (1,2,0) Brush (2,16777215,16777215) Title \"Легенда карты\"\r\n"
        u"Create Frame (2,2) (3,3) Title \"Legend a Map\"\r\n"
        u"Create Text \"Заголовок\" (1,1) (3,1.5) Font (\"Arial\",0,12,0) Angle 10\r\n"_s))
        << P().GetErrorText().toStdString();
    ASSERT_EQ(P().GetLayouts().size(), 1u);
    auto* window = dynamic_cast<CPlainMap*>(P().GetLayouts()[0]->m_frame);
    ASSERT_TRUE(window && window->GetLayersCount() > 0);
    auto* page = dynamic_cast<CVectorGeoLayer*>(window->GetLayer(0)->m_layer);
    ASSERT_NE(page, nullptr);
    // Keyed by uid because the page objects are numbered from 0 in the order of the Create
    // statements: the two linked frames, the unlinked one and the text.
    std::map<int64_t, CVectorObject*> byUid;
    page->ForEachEntry([&](CVectorObjIndex* e) {
        if (e->HasGeometryOrAttributes() && !page->LoadObject(e, 1)) byUid[e->m_uid] = e->m_object;
    });
    // All four are required before use, as indexing the map with a missing uid would insert a null
    // pointer that is then followed.
    ASSERT_TRUE(byUid.count(0) && byUid.count(1) && byUid.count(2) && byUid.count(3));
    const double in = 0.0254;
    // Reads the link data stored in the first primitive of the object. Callers check that the
    // frame primitive is not null first.
    auto part = [&](int64_t uid) { return SLayoutFramePart::From(byUid[uid]->m_primitives[0].GetFramePrimitive()); };
    ASSERT_NE(byUid[0]->m_primitives[0].GetFramePrimitive(), nullptr);
    EXPECT_EQ(part(0).m_guid, P().GetMaps()[0]->m_frame->GetGuid());
    // The ratio is paper width over ground width: 4 inches are 0.1016 m and the map shows 20 m, so
    // it is 0.00508. A legend is already in paper size, hence the ratio 1 for its 2 inch window in
    // a 2 inch frame.
    EXPECT_NEAR(part(0).m_ratio, 4 * in / 20, 1e-15);
    ASSERT_NE(byUid[1]->m_primitives[0].GetFramePrimitive(), nullptr);
    EXPECT_EQ(part(1).m_guid, P().GetLegends()[0]->m_frame->GetGuid());
    EXPECT_NEAR(part(1).m_ratio, 1, 1e-12);
    // A legend title is never a map's name.
    EXPECT_EQ(byUid[2]->m_primitives[0].GetFramePrimitive(), nullptr);
    // Page coordinates: (u x, -u y).
    const CVectorPrimitive& rect = byUid[0]->m_primitives[0];
    ASSERT_EQ(rect.m_points.size(), 4u);
    // Point 2 is the corner opposite the origin. The layout counts y downwards and the page
    // upwards, so (4, 2) inches lands at (0.1016, -0.0508) m.
    EXPECT_NEAR(rect.m_points[2].x, 4 * in, 1e-12);
    EXPECT_NEAR(rect.m_points[2].y, -2 * in, 1e-12);
    const CVectorPrimitive& text = byUid[3]->m_primitives[0];
    ASSERT_EQ(text.m_type, CVectorPrimitive::TYPE_TEXT);
    EXPECT_TRUE(text.m_textPart->m_textFlags & 0x80);
    EXPECT_LT(text.m_textPart->m_anchor.y, 0);
}

// Raster tables: opened where they lie or copied under the target; a raster named otherwise
// gets its ".xref" (absolute tables only); raster map entries wait for their maker.
TEST_F(MapInfoProjectBuilderTest, RasterTables)
{
    // GDAL writes two rasters of 40 by 30 pixels. Setting the dataset to None closes it, which is
    // what puts the file on disk.
    QProcess p;
    p.start(u"/usr/bin/python3"_s,
            {u"-c"_s, u"from osgeo import gdal\nfor n in ['photo.tif','other.tif']:\n"
                      u"  d=gdal.GetDriverByName('GTiff').Create('%1/'+n,40,30,1)\n  d=None\n"_s.arg(m_files.m_dir.path())});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    // Builds a raster table with its four corners as control points. 40 pixels span 80 units and
    // 30 rows span 60, so a pixel is 2 by 2 units, with y falling as the row number grows.
    auto table = [](const QByteArray& file) {
        return "!table\n!version 300\n!charset WindowsCyrillic\n\nDefinition Table\n  File \"" + file +
               "\"\n  Type \"RASTER\"\n  (1000,2000) (0,0) Label \"a\",\n  (1080,2000) (40,0) Label \"b\",\n"
               "  (1000,1940) (0,30) Label \"c\",\n  (1080,1940) (40,30) Label \"d\"\n"
               "  CoordSys NonEarth Units \"m\" Bounds (0, 0) (100000, 100000)\n  Units \"m\"\n";
    };
    m_files.Write(u"photo.tab"_s, table("photo.tif"));
    // The table is called named but points to other.tif. Opened once by relative and once by
    // absolute path, it shows the two different outcomes below.
    m_files.Write(u"named.tab"_s, table("other.tif"));
    const QString named = Path(u"named"_s).replace(u'/', u'\\');
    const QString body = u"Open Table \"photo\"\r\nOpen Table \"named\" As rel\r\nOpen Table \"%1.tab\" As abs\r\n"
                         u"Map From photo\r\n"_s.arg(named);
    // The hook is static and so shared by all tests in the process; it is cleared here so that the
    // map below has no way to make a raster entry.
    CPlainMap::sm_createRasterEntry = nullptr;
    EXPECT_TRUE(Import(body)) << P().GetErrorText().toStdString();
    auto* photo = dynamic_cast<CRasterGeoLayer*>(P().GetTables()[0].m_layer);
    ASSERT_NE(photo, nullptr);
    EXPECT_EQ(photo->GetSourceFileName(), Path(u"photo.tif"_s));
    EXPECT_EQ(P().GetTables()[1].m_layer, nullptr);  // relative, naming another raster
    ASSERT_NE(P().GetTables()[2].m_layer, nullptr);
    // The suffix is added to the full raster name, extension included, and does not replace
    // ".tif".
    EXPECT_TRUE(plat::FileExists(Path(u"other.tif.xref"_s)));
    EXPECT_FALSE(plat::FileExists(Path(u"other.xref"_s)));
    EXPECT_EQ(Window(P().GetMaps()[0])->GetLayersCount(), 0);  // no raster entry maker
    // Neither the relative table left without a layer nor the raster missing from the map is
    // reported.
    EXPECT_TRUE(P().GetMessages().isEmpty()) << P().GetMessages().toStdString();

    // Under a target: the raster and its table copied, and opened there.
    SImportParams under;
    under.m_workspaceDestFolder = Path(u"t"_s) + u'/';
    EXPECT_TRUE(Import(u"Open Table \"photo\"\r\n"_s, under));
    EXPECT_TRUE(plat::FileExists(Path(u"t/photo.tif"_s)));
    EXPECT_TRUE(plat::FileExists(Path(u"t/photo.tab"_s)));
    auto* copy = dynamic_cast<CRasterGeoLayer*>(P().GetTables()[0].m_layer);
    ASSERT_NE(copy, nullptr);
    // The layer has to read the copied raster, so that the target folder no longer depends on the
    // source.
    EXPECT_EQ(copy->GetSourceFileName(), Path(u"t/photo.tif"_s));
}

TEST_F(MapInfoProjectBuilderTest, ReadingErrorStillBuildsWhatWasRead)
{
    Tabs({u"a"_s});
    // The unknown word stops the reading and makes the import return false, but the table and the
    // map read before it are still built.
    EXPECT_FALSE(Import(u"Open Table \"a\"\r\nMap From a\r\nBogus\r\n"_s));
    // Counting the three header lines, Bogus stands on the sixth line of the file; the expected
    // text gives 5, its index from zero.
    EXPECT_EQ(P().GetErrorText(), u"Строка 5, CMapInfoProject::Import, неизвестный операнд Bogus\n"_s);
    EXPECT_NE(P().GetTables()[0].m_layer, nullptr);
    ASSERT_EQ(P().GetMaps().size(), 1u);
    EXPECT_EQ(Window(P().GetMaps()[0])->GetLayersCount(), 1);
}

TEST_F(MapInfoProjectBuilderTest, CreateDirectoryMakesEveryLevel)
{
    CMapInfoProject project(m_gis.get());
    EXPECT_TRUE(project.CreateDirectoryW(Path(u"x/y/z/"_s)));
    EXPECT_TRUE(QFileInfo(Path(u"x/y/z"_s)).isDir());
    EXPECT_TRUE(project.CreateDirectoryW(Path(u"x/y/z/"_s)));  // existing levels pass
    // A level whose parent is missing: below a dangling link.
    ASSERT_TRUE(QFile::link(Path(u"nowhere/at/all"_s), Path(u"x/dangling"_s)));
    const QString below = Path(u"x/dangling/sub/"_s);
    // The link exists by name but leads nowhere, so no folder can be made below it. The message
    // quotes the whole path that was asked for, not the level that failed.
    EXPECT_FALSE(project.CreateDirectoryW(below));
    EXPECT_EQ(project.GetMessages(), u"Ошибка создания директории \"%1\"\n"_s.arg(below));
}

}  // namespace

namespace {

// velta-convert --wor: the listing of what the import built, and the new layers saved.
TEST_F(MapInfoProjectBuilderTest, CheckToolListing)
{
    Tabs({u"a"_s});
    // Table "gone" has no file at all, so it stays in the listing without a layer and is skipped
    // in the map. The layout mixes a linked map, a text, a linked legend and a title that matches
    // nothing.
    const QString wor = m_files.Write(
        u"tool.wor"_s,
        kHeader + plat::ToAnsi(u"Open Table \"a\" As Дороги\r\nOpen Table \"gone\"\r\n"
                               u"Map From Дороги, gone Width 8 Units \"in\" Height 4 Units \"in\"\r\n"
                               u"Set Map Center (5,5) Zoom 20 Units \"m\" Layer 1 Display Global Global Pen (1,2,0)\r\n"
                               u"Browse name \"Имя\\tшаг\" From Дороги\r\n"
                               u"Create Cartographic Legend Width 2 Units \"in\" Window Title \"Легенда\"\r\n"
                               u"  Frame From Layer 1 Style Text \"a\" Line Pen (1,2,0)\r\n"
                               u"Layout\r\nSet CoordSys Layout Units \"in\"\r\n"
                               u"Create Frame (0,0) (4,2) Title \"Дороги,gone Карта\"\r\n"
                               u"Create Text \"t\" (1,1) (2,2)\r\n"
                               u"Create Frame (0,2) (2,4) Title \"Легенда\"\r\n"
                               u"Create Frame (2,2) (3,3) Title \"нет\"\r\n"_s));
    const QString target = Path(u"out"_s);
    QProcess p;
    p.start(QStringLiteral(VELTA_BIN_DIR "/velta-convert"), {u"--wor"_s, wor, u"--target"_s, target});
    ASSERT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QString base = target + u"/a"_s;
    // Fields are separated by tabs, so a backslash inside a title is doubled in the output. The
    // view is -5, 5 + 4 / 8 * 10 = 10 and 800 / 20 = 40. The layout has four objects but no lframe
    // row 1, because object 1 is the text; the frame with an unknown title is listed with a dash
    // and ratio 0.
    const QStringList want = {
        u"result\tok"_s,
        u"message\tДороги,gone Map пропущен слой \"gone\""_s,
        u"table\tДороги\t"_s + base + u"\t2"_s,
        u"table\tgone\t-\t0"_s,
        u"map\tДороги,gone Map\t-5\t10\t40\t800"_s,
        u"mlayer\t0\t"_s + base + u"\t1\t15"_s,
        u"browser\tДороги\tИмя\\\\tшаг"_s,
        u"legend\tЛегенда\t2"_s,
        u"layout\t4"_s,
        u"lframe\t0\tДороги,gone Map\t"_s + plat::DoubleToText(4 * 0.0254 / 20),
        u"lframe\t2\tЛегенда\t1"_s,
        u"lframe\t3\t-\t0"_s,
    };
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts), want);
    int code = -1;
    // Reads the layer back from disk, which shows that the tool saved it before it ended and did
    // not only list it.
    const QStringList rows = Dump(base, &code).split(u'\n', Qt::SkipEmptyParts);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(rows.size(), 3);  // the header and two saved objects
}

}  // namespace
