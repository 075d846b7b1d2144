// The object commands of a map window, driven as a user drives them: objects selected by clicks,
// a buffer made through its dialog and taken back by Ctrl+Z, a two-part object disaggregated,
// and the geometry check run over two overlapping polygons.
#include "ProgramFixture.h"

#include "mapview/MapLayer.h"

#include <QComboBox>
#include <QRadioButton>
#include <algorithm>

using namespace e2e;
using namespace Qt::StringLiterals;

namespace {

class ObjectRoads : public ProgramTest {
protected:
    // The stored layer opened into a new map, with its objects selected by a click (Shift adds)
    // at each point.
    CPlainMap* openAndSelect(const QString& base, const std::vector<std::pair<double, double>>& clicks)
    {
        openWithDialog(base + u".geoind"_s);
        CPlainMap* map = activeMap();
        if (!map) return nullptr;
        QWidget* w = map->GetSafeHwnd();
        focus(w);
        for (size_t i = 0; i < clicks.size(); ++i) {
            const QPoint p = windowPoint(map, clicks[i].first, clicks[i].second);
            EXPECT_TRUE(w->rect().contains(p));
            QTest::mouseClick(w, Qt::LeftButton, i ? Qt::ShiftModifier : Qt::NoModifier, p);
            Spin(20);
        }
        return map;
    }
    CVectorGeoLayer* mapLayer(CPlainMap* map, int index)
    {
        auto* entry = dynamic_cast<CVectorMapLayer*>(map->GetLayer(index));
        return entry ? entry->m_vectorLayer : nullptr;
    }
    // The areas of a layer's live objects.
    static std::vector<double> areas(CVectorGeoLayer* layer)
    {
        std::vector<double> out;
        layer->ForEachEntry([&](CVectorObjIndex* e) {
            if (!e->HasGeometry()) return;
            if (!e->m_object) layer->LoadObject(e, CVectorObject::PART_MAP);
            out.push_back(e->m_object ? Area(e->m_object) : -1);
        });
        return out;
    }
    static void click(QWidget* d, int id)
    {
        auto* b = d->findChild<QAbstractButton*>(QString::number(id));
        ASSERT_TRUE(b) << id;
        b->click();
    }
};

}  // namespace

// Each selected square gets a buffer of 10 into its own layer: the square grown by 10 along its
// edges with rounded corners; one Ctrl+Z takes the buffer back.
TEST_F(ObjectRoads, BufferThroughItsDialogAddsTheGrownObjectAndOneUndoRemovesIt)
{
    ASSERT_TRUE(start());
    const QString base = folder() + u"/parcels"_s;
    WriteLayer(gis(), base, {{0, 0, 100, 0, 100, 100, 0, 100}, {300, 0, 400, 0, 400, 100, 300, 100}});
    CPlainMap* map = openAndSelect(base, {{50, 50}});
    ASSERT_TRUE(map);
    CVectorGeoLayer* layer = mapLayer(map, 0);
    ASSERT_TRUE(layer);
    layer->UpdateSelectedObjectsList();
    ASSERT_EQ(layer->m_selection.size(), 1u) << "the click selected the left square";
    EXPECT_TRUE(enabled(40079));

    bool asked = false;
    WhenModalNamed(u"40080"_s, [&](QWidget* d) {
        asked = true;
        auto* distance = d->findChild<QLineEdit*>(u"11095"_s);
        auto* segments = d->findChild<QLineEdit*>(u"11099"_s);
        ASSERT_TRUE(distance && segments);
        distance->setText(u"10"_s);
        segments->setText(u"16"_s);
        click(d, 11098);
        click(d, plat::IDOK);
        if (d->isVisible()) {
            ADD_FAILURE() << "the buffer dialog stayed open";
            static_cast<QDialog*>(d)->reject();
        }
    });
    for (UINT id : {40079u, 40132u, 40140u, 40306u})
        EXPECT_TRUE(menuOffers(id)) << id << ": the map's menu offers the object commands";
    command(40079);
    Spin(50);
    ASSERT_TRUE(asked);
    std::vector<double> made = areas(layer);
    ASSERT_EQ(made.size(), 3u) << "one buffer was added";
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made[0], 10000) << "the sources stay as they were";
    EXPECT_EQ(made[1], 10000);
    // 100 x 100, four 100 x 10 strips and the corners, which make a circle of 16 segments, r = 10.
    const double corners = 0.5 * 16 * 100 * std::sin(2 * M_PI / 16);
    EXPECT_NEAR(made[2], 10000 + 4000 + corners, 0.5);

    focus(map->GetSafeHwnd());
    QTest::keyClick(frame()->windowHandle(), Qt::Key_Z, Qt::ControlModifier);
    Spin(30);
    EXPECT_EQ(LiveObjects(layer), 2) << "one Ctrl+Z took the buffer back";
}

// A square made the target (40074), a line across it selected and the divide command (40132) run:
// two halves; one Ctrl+Z makes the square whole again.
TEST_F(ObjectRoads, PolygonDividedByASelectedPolylineGivesTwoHalvesAndUndoJoinsThem)
{
    ASSERT_TRUE(start());
    const QString squares = folder() + u"/parcels"_s, lines = folder() + u"/cuts"_s;
    WriteLayer(gis(), squares, {{0, 0, 100, 0, 100, 100, 0, 100}});
    WriteLayerObjects(gis(), lines, {{{40, -50, 40, 150}}}, CVectorPrimitive::TYPE_POLYLINE);
    CPlainMap* map = openAndSelect(squares, {{20, 50}});
    ASSERT_TRUE(map);
    CVectorGeoLayer* layer = mapLayer(map, 0);
    ASSERT_TRUE(layer);
    layer->UpdateSelectedObjectsList();
    ASSERT_EQ(layer->m_selection.size(), 1u);
    command(40074);
    Spin(20);
    ASSERT_EQ(map->GetTargetLayers().size(), 1u) << "the square is the target";

    openWithDialog(lines + u".geoind"_s);
    ASSERT_EQ(activeMap(), map) << "the lines went into the same map";
    ASSERT_EQ(map->GetLayersCount(), 2);
    CVectorGeoLayer* knife = nullptr;
    for (int i = 0; i < map->GetLayersCount(); ++i)
        if (CVectorGeoLayer* l = mapLayer(map, i); l && l->m_name == u"cuts"_s) knife = l;
    ASSERT_TRUE(knife);
    QWidget* w = map->GetSafeHwnd();
    focus(w);
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, windowPoint(map, 40, 130));
    Spin(20);
    knife->UpdateSelectedObjectsList();
    ASSERT_EQ(knife->m_selection.size(), 1u) << "the click on the line selected it";
    ASSERT_TRUE(enabled(40132));

    command(40132);
    Spin(30);
    std::vector<double> halves = areas(layer);
    std::sort(halves.begin(), halves.end());
    ASSERT_EQ(halves.size(), 2u);
    EXPECT_NEAR(halves[0], 4000, 1e-6);
    EXPECT_NEAR(halves[1], 6000, 1e-6);
    EXPECT_EQ(LiveObjects(knife), 1) << "the line stays";

    focus(w);
    QTest::keyClick(frame()->windowHandle(), Qt::Key_Z, Qt::ControlModifier);
    Spin(30);
    halves = areas(layer);
    ASSERT_EQ(halves.size(), 1u) << "one Ctrl+Z joined the halves";
    EXPECT_NEAR(halves[0], 10000, 1e-6);
}

// An object of two squares becomes two objects, one square each, with "На примитивы".
TEST_F(ObjectRoads, DisaggregateSplitsATwoPartObjectIntoItsPrimitives)
{
    ASSERT_TRUE(start());
    const QString base = folder() + u"/parts"_s;
    WriteLayerObjects(gis(), base, {{{0, 0, 100, 0, 100, 100, 0, 100}, {200, 0, 260, 0, 260, 60, 200, 60}}});
    CPlainMap* map = openAndSelect(base, {{50, 50}});
    ASSERT_TRUE(map);
    CVectorGeoLayer* layer = mapLayer(map, 0);
    ASSERT_TRUE(layer);
    ASSERT_EQ(areas(layer), (std::vector<double>{10000 + 3600}));

    bool asked = false;
    WhenModalNamed(u"10156"_s, [&](QWidget* d) {
        asked = true;
        auto* primitives = d->findChild<QRadioButton*>(u"11138"_s);
        ASSERT_TRUE(primitives);
        EXPECT_TRUE(primitives->isChecked()) << "primitives is the first choice";
        click(d, plat::IDOK);
    });
    command(40140);
    Spin(50);
    ASSERT_TRUE(asked);
    std::vector<double> split = areas(layer);
    std::sort(split.begin(), split.end());
    EXPECT_EQ(split, (std::vector<double>{3600, 10000}));

    focus(map->GetSafeHwnd());
    QTest::keyClick(frame()->windowHandle(), Qt::Key_Z, Qt::ControlModifier);
    Spin(30);
    EXPECT_EQ(areas(layer), (std::vector<double>{10000 + 3600})) << "one Ctrl+Z joined them again";
}

// "Наложения" over the two selected squares, which share the strip 50..100: a new layer
// "Результаты проверки геометрии" in the map with markers inside that strip.
TEST_F(ObjectRoads, GeometryCheckOfTwoOverlappingPolygonsMarksTheOverlapInANewLayer)
{
    ASSERT_TRUE(start());
    const QString base = folder() + u"/parcels"_s;
    WriteLayer(gis(), base, {{0, 0, 100, 0, 100, 100, 0, 100}, {50, 0, 150, 0, 150, 100, 50, 100}});
    CPlainMap* map = openAndSelect(base, {{20, 50}, {130, 50}});
    ASSERT_TRUE(map);
    CVectorGeoLayer* layer = mapLayer(map, 0);
    ASSERT_TRUE(layer);
    layer->UpdateSelectedObjectsList();
    ASSERT_EQ(layer->m_selection.size(), 2u) << "the Shift click added the second square";

    bool asked = false;
    WhenModalNamed(u"10195"_s, [&](QWidget* d) {
        asked = true;
        auto* kind = d->findChild<QComboBox*>(u"11534"_s);
        ASSERT_TRUE(kind);
        const int overlaps = kind->findText(u"Наложения"_s);
        ASSERT_GE(overlaps, 0);
        kind->setCurrentIndex(overlaps);
        click(d, 11528);
        click(d, 11530);
        click(d, plat::IDOK);
        if (d->isVisible()) {
            ADD_FAILURE() << "the check dialog stayed open";
            static_cast<QDialog*>(d)->reject();
        }
    });
    command(40306);
    Spin(50);
    ASSERT_TRUE(asked);
    ASSERT_EQ(map->GetLayersCount(), 2) << "the result layer joined the map";
    CVectorGeoLayer* result = nullptr;
    for (int i = 0; i < map->GetLayersCount(); ++i)
        if (CVectorGeoLayer* l = mapLayer(map, i); l && l->m_name == u"Результаты проверки геометрии"_s) result = l;
    ASSERT_TRUE(result);
    int markers = 0;
    result->ForEachEntry([&](CVectorObjIndex* e) {
        if (!e->HasGeometry()) return;
        ++markers;
        EXPECT_GE(e->m_xmin, 50 - 20);
        EXPECT_LE(e->m_xmax, 100 + 20) << "a marker outside the overlap";
    });
    EXPECT_GE(markers, 1);
    EXPECT_EQ(LiveObjects(layer), 2) << "the checked objects stay";
}
