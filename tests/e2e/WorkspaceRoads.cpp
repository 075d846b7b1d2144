// The MapInfo workspace road of the assembled program: a ".wor" imported through the engine's
// workspace import, its tables converted by the real converter, its maps, browser, legend and
// layout opening as windows of the main window.
#include "ProgramFixture.h"

#include "app/ChildFrame.h"
#include "exchange/ExchangeParams.h"
#include "exchange/mapinfo/MapInfoProject.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/MapLayer.h"
#include "mapview/PlainMap.h"
#include "panels/AttrBrowser.h"
#include "platform/text/CodePage.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProcess>

using namespace e2e;
using namespace Qt::StringLiterals;

namespace {

// Fixture for tests that import a MapInfo workspace into the running program. It makes its source
// tables on the spot with ogr2ogr, which must be on the path, and reads window titles back from
// the main window's children. A fatal assertion inside table() ends only that helper, so the
// calling test carries on.
class WorkspaceRoads : public ProgramTest {
protected:
    // A MapInfo table written by ogr2ogr from WKT rows.
    void table(const QString& path, const QByteArray& wkt)
    {
        const QString csv = folder() + u"/src.csv"_s;
        QFile f(csv);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The geometry is quoted because WKT has commas of its own: unquoted, "LINESTRING (0 0,10
        // 10)" would split into two CSV columns.
        f.write("WKT,name\n\"" + wkt + "\",first\n");
        f.close();
        // The table may go into a subfolder that does not exist yet, such as ws/Data.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QProcess p;
        // The open options turn the WKT column into the geometry and drop it from the attributes,
        // leaving "name" as the table's only field.
        p.start(u"ogr2ogr"_s, {u"-f"_s, u"MapInfo File"_s, path, csv, u"-oo"_s, u"GEOM_POSSIBLE_NAMES=WKT"_s,
                               u"-oo"_s, u"KEEP_GEOM_COLUMNS=NO"_s});
        ASSERT_TRUE(p.waitForFinished(60000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    }
    QStringList windowTitles() const
    {
        QStringList names;
        // Children without a GIS frame have no title to give and are skipped.
        for (CMapChildFrame* c : frame()->GetChildren())
            if (c->GetGisFrame()) names << c->GetGisFrame()->GetName();
        return names;
    }
};

}  // namespace

TEST_F(WorkspaceRoads, WorkspaceImportedIntoLayersAndWindows)
{
    ASSERT_TRUE(start());
    // The workspace refers to this table as DATA\Roads.TAB, so on a case-sensitive file system the
    // import has to match the letter case as well as turn the backslash.
    table(folder() + u"/ws/Data/roads.tab"_s, "LINESTRING (0 0,10 10)");
    table(folder() + u"/ws/parcels.tab"_s, "POLYGON ((0 0,10 0,10 10,0 0))");
    const QString wor = folder() + u"/ws/city.wor"_s;
    QFile f(wor);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The bytes must agree with the !Charset line, or the Cyrillic aliases and titles would be
    // misread.
    f.write(plat::ToAnsi(u"!Workspace\r\n!Version 950\r\n!Charset WindowsCyrillic\r\n"
                         u"Open Table \"DATA\\Roads.TAB\" As Дороги Interactive\r\n"
                         u"Open Table \"parcels\" As Участки\r\n"
                         u"Map From Дороги, Участки Position (0.1,0.1) Units \"in\" Width 6 Units \"in\" Height 3 Units \"in\"\r\n"
                         u"Set Window FrontWindow() ScrollBars Off Autoscroll On\r\n"
                         u"Set Map CoordSys NonEarth Units \"m\" Center (5,5) Zoom 20 Units \"m\"\r\n"
                         u"  Layer 1 Display Global Global Line (2,2,255)\r\n"
                         u"  Layer 2 Display Graphic\r\n"
                         u"Browse * From Участки\r\n"
                         u"Create Cartographic Legend Width 2 Units \"in\" Window Title \"Легенда города\"\r\n"
                         u"  Frame From Layer 1 Title \"Дороги\" Font (\"Arial\",0,10,0)\r\n"
                         u"    Style Font (\"Arial\",0,8,0) Text \"улица\" Line Pen (2,2,255)\r\n"
                         u"Layout\r\nSet CoordSys Layout Units \"in\"\r\n"
                         u"Create Frame (0,0) (4,2) Title \"Дороги,Участки Карта\"\r\n"_s));
    f.close();
    // Counted after start-up and before the import, so windows that are already open do not affect
    // the later comparison.
    const int before = int(frame()->GetChildren().size());

    SImportParams request;
    request.m_files = QStringList{wor};
    request.m_overwritePolicy = 2;
    CMapInfoProject project(gis());
    ASSERT_TRUE(project.Import(&request)) << project.GetErrorText().toStdString();
    Spin(100);
    EXPECT_TRUE(project.GetMessages().isEmpty()) << project.GetMessages().toStdString();

    // The tables became stored layers beside their sources.
    ASSERT_EQ(project.GetTables().size(), 2u);
    // Each layer lands next to its own table: roads in ws/Data, parcels in ws beside the
    // workspace.
    EXPECT_TRUE(QFile::exists(folder() + u"/ws/Data/roads.geoind"_s));
    EXPECT_TRUE(QFile::exists(folder() + u"/ws/parcels.geoind"_s));
    // A map, a browser, a legend and a layout: four new windows of the main window.
    EXPECT_EQ(int(frame()->GetChildren().size()), before + 4);
    const QStringList titles = windowTitles();
    EXPECT_TRUE(titles.contains(u"Дороги,Участки Map"_s)) << titles.join(u", "_s).toStdString();
    EXPECT_TRUE(titles.contains(u"Легенда города"_s)) << titles.join(u", "_s).toStdString();
    auto* map = dynamic_cast<CPlainMap*>(project.GetMaps()[0]->m_frame);
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->GetLayersCount(), 2);
    EXPECT_EQ(map->GetLayer(0)->m_layer, project.GetTables()[1].m_layer);  // the last listed first
    // With two layers in reversed order, the workspace's Layer 1 (roads) sits at index 1 and its
    // Layer 2 at index 0.
    auto* roads = dynamic_cast<CVectorMapLayer*>(map->GetLayer(1));
    ASSERT_NE(roads, nullptr);
    EXPECT_EQ(roads->m_objectTypesToRestyle, 15u);
    // The pen colour 255 is pure blue in MapInfo's RGB number; it stays in the low byte, and the
    // top byte is FF.
    EXPECT_EQ(roads->m_objectRestyleStyle.m_lineColor1, 0xFF0000FFu);
    // Half the 20 m zoom width left of the centre: 5 - 20 / 2 = -5.
    EXPECT_DOUBLE_EQ(map->GetViewXLeftTop(), -5);
    EXPECT_GT(map->GetViewScale(), 0);
    auto* browser = dynamic_cast<CAttrBrowser*>(project.GetBrowsers()[0]->m_frame);
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->GetLayer(), project.GetTables()[1].m_layer);
    ASSERT_NE(project.GetLegends()[0]->m_frame, nullptr);
    ASSERT_NE(project.GetLayouts()[0]->m_frame, nullptr);
    // The map window is one the user can work in: it is listed and activates.
    CMapChildFrame* mapChild = nullptr;
    for (CMapChildFrame* c : frame()->GetChildren())
        if (c->GetGisFrame() == map) mapChild = c;
    ASSERT_NE(mapChild, nullptr);
    // If the cast gave null, no window would be activated and the last check would fail.
    frame()->GetMdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(mapChild));
    Spin(50);
    EXPECT_EQ(activeMap(), map);
}
