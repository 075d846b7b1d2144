// The buffer command: the dialog's checks driven by control id, one buffer around several
// objects, one per object with an expression distance, a read-only source skipped, a layout map.
#include "common/UiDriver.h"
#include "ResourceEngineTest.h"
#include "core/settings/MapSettings.h"
#include "foundation/resource/ResourceModule.h"
#include "geoops/CreateBufferDialog.h"
#include "geoops/ObjectsOperations.h"
#include "layers/VectorQueryLayer.h"
#include "layers/sql/SQLEngine.h"
#include "mapview/PlainMap.h"
#include "model/index/VectorObjIndex.h"

#include <geos_c.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <algorithm>
#include <cmath>

namespace {

using Ring = std::vector<CVectorPoint>;

// Corners run counter-clockwise from the lower left, and the ring stays open.
Ring Rect(double x0, double y0, double x1, double y1)
{
    return {{x0, y0, 0, 0}, {x1, y0, 0, 0}, {x1, y1, 0, 0}, {x0, y1, 0, 0}};
}

// Adds up the signed areas of the contours and takes the absolute value once at the end, so a hole
// running against its shell is subtracted: 100 and -4 give 96. Taking it per contour would add
// holes instead.
double Area(const CVectorObject* o)
{
    double a = 0;
    for (const CVectorPrimitive& p : o->m_primitives) {
        int start = 0;
        for (int k = 0; k < p.GetPartCount(); ++k) {
            a += CVectorPrimitive::GetContourArea(&p.m_points[size_t(start)], p.GetPartSize(k));
            // Parts lie one after another in m_points, so the sum of the sizes so far is where the
            // next one begins.
            start += p.GetPartSize(k);
        }
    }
    return std::fabs(a);
}

// GEOS's buffer area of the union of the squares (quadrant segments = segments / 4).
double GeosArea(const std::vector<Ring>& squares, double distance, int segments)
{
    GEOSContextHandle_t h = GEOS_init_r();
    std::vector<GEOSGeometry*> parts;
    for (const Ring& r : squares) {
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, unsigned(r.size() + 1), 2);
        // GEOS wants closed rings: for four corners the fifth step has i % 4 = 0 and repeats the
        // first.
        for (size_t i = 0; i <= r.size(); ++i) GEOSCoordSeq_setXY_r(h, seq, unsigned(i), r[i % r.size()].x, r[i % r.size()].y);
        parts.push_back(GEOSGeom_createPolygon_r(h, GEOSGeom_createLinearRing_r(h, seq), nullptr, 0));
    }
    // The collection takes ownership of the polygons, which is why they are missing from the
    // destroy loop below. Overlapping squares do not form a valid multipolygon, so the union is
    // taken before buffering.
    GEOSGeometry* all = GEOSGeom_createCollection_r(h, GEOS_MULTIPOLYGON, parts.data(), unsigned(parts.size()));
    GEOSGeometry* u = GEOSUnaryUnion_r(h, all);
    // GEOS counts segments per quarter circle while the command counts them per full circle, so 64
    // becomes 16.
    GEOSGeometry* b = GEOSBuffer_r(h, u, distance, segments / 4);
    double a = 0;
    GEOSArea_r(h, b, &a);
    for (GEOSGeometry* g : {all, u, b}) GEOSGeom_destroy_r(h, g);
    GEOS_finish_r(h);
    return a;
}

class CreateBufferTest : public ResourceEngineTest {
protected:
    void SetUp() override
    {
        ResourceEngineTest::SetUp();
        if (HasFatalFailure()) return;
    }
    // The layer has one numeric field, d, which the expression distances read.
    CVectorGeoLayer* Layer(const char* name)
    {
        return AddLayer(m_xdg.filePath(QString::fromLatin1(name)), {CAttrField(ATTRTYPE_DOUBLE, 0, QStringLiteral("d"))});
    }
    // Adds a polygon and, if d is given, writes it as text into attribute 0. Without d the object
    // is created with a different last argument and no value is set.
    CVectorObject* Add(CVectorGeoLayer* layer, const Ring& ring, bool select, const char* d = nullptr)
    {
        CVectorObject* o = layer->CreateNewObject(m_nextUid++, nullptr, d ? 3 : 1);
        CVectorPrimitive p;
        p.m_type = CVectorPrimitive::TYPE_POLYGON;
        p.m_points = ring;
        p.m_partSizes = {int32_t(ring.size())};
        o->m_primitives.push_back(std::move(p));
        o->m_entry->CalcMinMax();
        if (d) EXPECT_TRUE(layer->AttrSetAsString(o->m_entry, 0, QString::fromLatin1(d), nullptr, nullptr));
        if (select) layer->SelectObject(o->m_entry, true, m_gis.get());
        return o;
    }
    // Returns the objects that have none of the bits of 0x20000840, sorted by uid. The tests index
    // into the result and expect newly made objects after the older ones.
    static std::vector<CVectorObject*> Live(CVectorGeoLayer* layer)
    {
        std::vector<CVectorObject*> out;
        layer->ForEachEntry([&](CVectorObjIndex* e) {
            if (e->m_object && !(e->m_flags & 0x20000840u)) out.push_back(e->m_object);
        });
        std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->m_uid < b->m_uid; });
        return out;
    }

    int64_t m_nextUid = 1;
};

TEST_F(CreateBufferTest, DialogChecks)
{
    CVectorGeoLayer* a = Layer("a");
    CVectorGeoLayer* target = Layer("t");
    const std::vector<CVectorGeoLayer*> destinations{a, target}, sources{a};
    struct SCase {
        const char* name;
        const char* distance;
        const char* segments;
        // This is the control id of the mode's button and also the value that Mode() must return
        // after acceptance.
        int mode;
        bool accepted;
        // Part of the expected message; null means that no message may appear. The blank distance
        // has null here although it is refused, so that refusal is silent.
        const char16_t* message;
    };
    const SCase cases[] = {
        {"two segments", "10", "2", 11096, false, u"больше 2"},
        {"three segments", "10", "3", 11096, true, nullptr},
        {"an expression for one buffer", "d * 2", "16", 11096, false, u"числом"},
        {"an expression per object", "d * 2", "16", 11097, true, nullptr},
        {"blank distance", "  ", "16", 11097, false, nullptr},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, as the number of messages is compared below.
        m_messages.clear();
        CCreateBufferDialog dialog(nullptr, target, destinations, sources);
        bool opened = false;
        uitest::OnModal([&](QWidget* w) {
            opened = true;
            EXPECT_TRUE(uitest::Ctl<QAbstractButton>(w, 11096)->isChecked());
            EXPECT_EQ(uitest::Ctl<QLineEdit>(w, 11099)->text(), QStringLiteral("16"));
            uitest::Ctl<QLineEdit>(w, 11095)->setText(QString::fromLatin1(c.distance));
            uitest::Ctl<QLineEdit>(w, 11099)->setText(QString::fromLatin1(c.segments));
            uitest::Ctl<QAbstractButton>(w, c.mode)->click();
            uitest::Ctl<QAbstractButton>(w, 1)->click();
            // An accepted dialog is already hidden at this point. A refused one has to be
            // cancelled, or DoModal would not return.
            if (w->isVisible()) uitest::Ctl<QAbstractButton>(w, 2)->click();  // refused: still open
        });
        const intptr_t answer = dialog.DoModal();
        EXPECT_TRUE(opened);
        EXPECT_EQ(answer == plat::IDOK, c.accepted);
        if (c.accepted) EXPECT_EQ(dialog.Mode(), c.mode);
        EXPECT_EQ(m_messages.size(), c.message ? 1 : 0);
        // A fragment is enough, so the rest of the wording may change. The emptiness test keeps a
        // missing message from causing an access out of range.
        if (c.message && !m_messages.isEmpty()) EXPECT_TRUE(m_messages[0].contains(QString::fromUtf16(c.message)));
    }
    // Without a target layer only the per-object mode into the object's own layer is offered.
    CCreateBufferDialog dialog(nullptr, nullptr, destinations, sources);
    uitest::OnModal([&](QWidget* w) {
        EXPECT_FALSE(uitest::Ctl<QWidget>(w, 11096)->isEnabled());
        EXPECT_FALSE(uitest::Ctl<QWidget>(w, 11097)->isEnabled());
        // The third mode is preselected as the other two need a target layer, which is null here.
        EXPECT_TRUE(uitest::Ctl<QAbstractButton>(w, 11098)->isChecked());
        uitest::Ctl<QAbstractButton>(w, 2)->click();
    });
    EXPECT_EQ(dialog.DoModal(), plat::IDCANCEL);
}

TEST_F(CreateBufferTest, OneBufferAroundOverlappingPolygons)
{
    CVectorGeoLayer* a = Layer("a");
    CVectorGeoLayer* target = Layer("t");
    // The squares share 50 by 50, so their union covers 17500.
    const Ring r1 = Rect(0, 0, 100, 100), r2 = Rect(50, 50, 150, 150);
    Add(a, r1, true, "1");
    Add(a, r2, true, "2");
    const std::vector<CVectorGeoLayer*> destinations{a, target}, sources{a};
    CCreateBufferDialog dialog(nullptr, target, destinations, sources);
    // SetValues fills in what the controls would supply, so the command runs without a window.
    dialog.SetValues(QStringLiteral("10"), 64, CCreateBufferDialog::kAllIntoTarget);
    ASSERT_EQ(dialog.CreateBuffer_Level0(), nullptr);
    const std::vector<CVectorObject*> made = Live(target);
    ASSERT_EQ(made.size(), 1u);
    ASSERT_EQ(made[0]->m_primitives.size(), 1u);
    // The buffer of the union is about 23770. Two separate buffers would add up to about 28630,
    // far outside the margin of 1 percent, so a missing union shows up.
    EXPECT_NEAR(Area(made[0]), GeosArea({r1, r2}, 10, 64), 0.01 * GeosArea({r1, r2}, 10, 64));
    EXPECT_TRUE(made[0]->m_entry->m_flags & VOI_SELECTED);
    EXPECT_TRUE(made[0]->m_attributes);  // an empty attribute row
    // The selection moves from the sources to the new object.
    EXPECT_FALSE(a->GetObjectById(1)->m_flags & VOI_SELECTED);
    // Creating the buffer is one undo step, after which the target is empty again.
    ASSERT_TRUE(Undo()->DoUndo(m_gis.get(), false));
    EXPECT_TRUE(Live(target).empty());
}

TEST_F(CreateBufferTest, OneBufferPerObjectByExpression)
{
    CVectorGeoLayer* a = Layer("a");
    CVectorGeoLayer* target = Layer("t");
    CVectorGeoLayer* locked = Layer("locked");
    Add(a, Rect(0, 0, 10, 10), true, "1");
    Add(a, Rect(100, 0, 110, 10), true, "3");
    // The third object added, so its uid is 3, which the second half of the test uses to select
    // it.
    Add(locked, Rect(0, 100, 10, 110), true, "1");
    // The locked layer appears among the sources and not among the destinations; that alone makes
    // it read-only for the command.
    const std::vector<CVectorGeoLayer*> destinations{a, target}, sources{a, locked};
    CCreateBufferDialog into(nullptr, target, destinations, sources);
    // The expression is evaluated for each object: d of 1, 3 and 1 gives distances 2, 6 and 2.
    into.SetValues(QStringLiteral("d * 2"), 64, CCreateBufferDialog::kEachIntoTarget);
    ASSERT_EQ(into.CreateBuffer_Level0(), nullptr);
    std::vector<CVectorObject*> made = Live(target);
    ASSERT_EQ(made.size(), 3u);  // the read-only layer is a source: into the target too
    std::vector<double> areas;
    for (CVectorObject* o : made) areas.push_back(Area(o));
    // Sorting by size makes the check independent of the order of creation. Distance 2 gives about
    // 193 and distance 6 about 453, so the largest area belongs to the object with d = 3.
    std::sort(areas.begin(), areas.end());
    EXPECT_NEAR(areas[0], GeosArea({Rect(0, 0, 10, 10)}, 2, 64), 0.5);
    EXPECT_NEAR(areas[2], GeosArea({Rect(0, 0, 10, 10)}, 6, 64), 0.5);
    for (CVectorObject* o : made) EXPECT_TRUE(o->m_entry->m_flags & VOI_SELECTED);

    // Into each object's own layer: a layer that is no destination is skipped.
    for (int64_t uid : {1, 2}) a->SelectObject(a->GetObjectById(uid), true, m_gis.get());
    // Selected again so that the second command starts from the same three objects as the first.
    locked->SelectObject(locked->GetObjectById(3), true, m_gis.get());
    CCreateBufferDialog own(nullptr, target, destinations, sources);
    own.SetValues(QStringLiteral("5"), 16, CCreateBufferDialog::kEachIntoOwnLayer);
    ASSERT_EQ(own.CreateBuffer_Level0(), nullptr);
    // Two sources and two buffers. The last by uid was made from the object with d = 3, and its
    // copied value is read below.
    EXPECT_EQ(Live(a).size(), 4u);
    EXPECT_EQ(Live(locked).size(), 1u);
    // The new objects carry their source's attributes.
    EXPECT_EQ(a->AttrGetAsString(Live(a)[3]->m_entry, 0), QStringLiteral("3"));
}

TEST_F(CreateBufferTest, LayoutMapDistancesAreInThousandths)
{
    CVectorGeoLayer* a = Layer("a");
    Add(a, Rect(0, 0, 10, 10), true, "1");
    auto* settings = new CMapSettings;
    settings->Layout = true;
    CPlainMap map(m_gis.get(), settings, QStringLiteral("Лист"));
    const std::vector<CVectorGeoLayer*> destinations{a}, sources{a};
    CCreateBufferDialog dialog(&map, nullptr, destinations, sources);
    // In a layout 500 means 0.5 map units, so the square of 10 grows to about 120.8. Taken
    // unscaled, the distance would give an area of some 800000.
    dialog.SetValues(QStringLiteral("500"), 64, CCreateBufferDialog::kEachIntoOwnLayer);
    ASSERT_EQ(dialog.CreateBuffer_Level0(), nullptr);
    ASSERT_EQ(Live(a).size(), 2u);
    // Index 1 is the buffer, as the source has the lower uid.
    EXPECT_NEAR(Area(Live(a)[1]), GeosArea({Rect(0, 0, 10, 10)}, 0.5, 64), 0.01);
}

TEST_F(CreateBufferTest, QueryLayerSourceIntoTheTarget)
{
    CVectorGeoLayer* a = Layer("a");
    CVectorGeoLayer* target = Layer("t");
    // Not selected here: the selection is made in the query layer, which is the one source given
    // to the dialog.
    Add(a, Rect(0, 0, 10, 10), false, "2");
    Add(a, Rect(100, 0, 110, 10), false, "4");
    CSQLEngine sql;
    sql.SetParams(nullptr, true);
    ASSERT_EQ(sql.Execute(QStringLiteral("SELECT * FROM a")), nullptr);
    CVectorQueryLayer* query = nullptr;
    // The query result is found among the layers of m_gis: AsQuery gives null for other kinds, and
    // the loop ends at the first hit.
    for (int i = 0; i < m_gis->GetLayersCount() && !query; ++i) query = CVectorQueryLayer::AsQuery(m_gis->GetLayer(i));
    ASSERT_NE(query, nullptr);
    query->SelectAll(m_gis.get());
    // Brings the list of selected objects up to date after SelectAll, before the dialog uses the
    // layer as its source.
    query->UpdateSelectedObjectsList();
    const std::vector<CVectorGeoLayer*> destinations{target}, sources{query};
    CCreateBufferDialog each(nullptr, target, destinations, sources);
    each.SetValues(QStringLiteral("d"), 64, CCreateBufferDialog::kEachIntoTarget);
    ASSERT_EQ(each.CreateBuffer_Level0(), nullptr);
    std::vector<CVectorObject*> made = Live(target);
    ASSERT_EQ(made.size(), 2u);
    std::vector<double> areas;
    for (CVectorObject* o : made) areas.push_back(Area(o));
    std::sort(areas.begin(), areas.end());
    // The field d is read through the query layer: distances 2 and 4 give areas of about 193 and
    // 310.
    EXPECT_NEAR(areas[0], GeosArea({Rect(0, 0, 10, 10)}, 2, 64), 0.5);
    EXPECT_NEAR(areas[1], GeosArea({Rect(0, 0, 10, 10)}, 4, 64), 0.5);
    EXPECT_TRUE(made[0]->m_attributes);  // an empty attribute row

    // The next command needs a selection in the query layer again.
    query->SelectAll(m_gis.get());
    CCreateBufferDialog one(nullptr, target, destinations, sources);
    one.SetValues(QStringLiteral("1"), 64, CCreateBufferDialog::kAllIntoTarget);
    ASSERT_EQ(one.CreateBuffer_Level0(), nullptr);
    made = Live(target);
    ASSERT_EQ(made.size(), 3u);
    // The squares are 90 apart, so buffers of 1 do not meet. The single new object holds both, and
    // Area adds them up to about 286. It is the third by uid, after the two made above.
    EXPECT_NEAR(Area(made[2]), 2 * GeosArea({Rect(0, 0, 10, 10)}, 1, 64), 0.5);
}

}  // namespace
