// The GML import: files made by ogr2ogr, read back and compared with what OGR itself reads
// (python3 osgeo); known GLOBALIDs; reprojection compared with ogr2ogr -t_srs.
#include "ZoneplanTestSupport.h"

#include "geoops/Geos.h"
#include "model/objects/VectorObject.h"
#include "model/proj/GeoProjection.h"
#include "plugins/zoneplan/LayerTasks.h"
#include "plugins/zoneplan/StyleTable.h"

#include <geos_c.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// The layer names decide what is imported: a GML layer is matched to them, and one named OTHER
// finds no type.
const QString kSchema = uR"(<Layers>
<Layer name="ZONE" gType="4">
<Attribute name="GLOBALID" type="STRING" minOccurs="1" minLength="-1" maxLength="-1"/>
<Attribute name="CLASSID" type="STRING" minOccurs="1" minLength="-1" maxLength="-1"/>
<Attribute name="STATUS" type="INT" minOccurs="1" minLength="-1" maxLength="-1"/>
<Attribute name="AREA" type="DOUBLE" minOccurs="0" minLength="-1" maxLength="-1"/>
<Attribute name="NAME" type="STRING" minOccurs="0" minLength="-1" maxLength="-1"/>
</Layer>
<Layer name="ROAD" gType="2">
<Attribute name="GLOBALID" type="STRING" minOccurs="1" minLength="-1" maxLength="-1"/>
<Attribute name="STATUS" type="INT" minOccurs="1" minLength="-1" maxLength="-1"/>
</Layer>
</Layers>)"_s;

// What OGR reads of each feature of the GML layers: fields set, geometry kind and area.
const char* kReadBack = R"(
import json, sys
from osgeo import ogr
ds = ogr.Open(sys.argv[1])
out = []
for i in range(ds.GetLayerCount()):
    l = ds.GetLayer(i)
    for f in l:
        g = f.GetGeometryRef()
        fields = {}
        for j in range(f.GetFieldCount()):
            if f.IsFieldSetAndNotNull(j):
                fields[f.GetFieldDefnRef(j).GetName()] = f.GetFieldAsString(j)
        out.append({"layer": l.GetName(), "fields": fields,
                    "kind": ogr.GeometryTypeToName(g.GetGeometryType()) if g else "",
                    "area": g.GetArea() if g else 0, "length": g.Length() if g else 0})
print(json.dumps(out))
)";

// Runs CTPLayerTasks against real files in the fixture's folder, with its questions answered by
// callbacks instead of dialogs. A test makes a GML file, imports it through Import() or
// OnImport(), then checks the counts and the stored objects.
class GmlImportTest : public zptest::Fixture {
protected:
    void SetUp() override
    {
        zptest::Fixture::SetUp();
        // A failed ASSERT in the base SetUp returns only from there, so without this check the
        // lines below would run on a half-made fixture.
        if (HasFatalFailure()) return;
        LoadTypes(kSchema);
        tasks = std::make_unique<CTPLayerTasks>(gis.get(), &types, &styles);
        tasks->m_questions.browseForFolder = [this](QString& out, QString&) {
            out = folder + u"out/"_s;
            QDir().mkpath(out);
            return true;
        };
        // The answer for an existing layer is to open it, so that its stored rows are kept.
        tasks->m_questions.askLayerExists = [](const QString&) { return int(CTPLayerTasks::ID_OPEN); };
        tasks->m_questions.showError = [this](const QString& text) { shown << text; };
    }
    // A GML file made by ogr2ogr from a GeoJSON text (one layer, named as given).
    QString MakeGml(const QString& name, const QByteArray& geojson, const QStringList& options = {})
    {
        const QString source = folder + name + u".geojson"_s;
        const QString gml = folder + name + u".gml"_s;
        zptest::WriteFile(source, geojson);
        // A file left by an earlier call with the same name goes first, so a failed ogr2ogr cannot
        // pass off old data as new.
        QFile::remove(gml);
        int code = -1;
        zptest::Run(u"ogr2ogr"_s, QStringList{u"-f"_s, u"GML"_s, gml, source, u"-nln"_s, name} + options, &code);
        EXPECT_EQ(code, 0);
        return gml;
    }
    // Also expects an empty error text, so it suits only files that open; the missing file goes
    // through OnImport() instead.
    bool Import(const QString& path, const CGeoProjectionNamed* projection = nullptr)
    {
        QString error;
        const bool ok = tasks->ImportFile(path, projection, error);
        EXPECT_EQ(error, QString());
        return ok;
    }
    QString Counts()
    {
        QStringList out;
        // One group for each layer: GML layer, type, features read, objects added. "ZONE ZONE 4 2"
        // means four read and two added.
        for (const auto& c : tasks->GetImportCounts()) out << u"%1 %2 %3 %4"_s.arg(c.gmlLayer, c.type).arg(c.read).arg(c.added);
        return out.join(u"; "_s);
    }
    static double Area(CVectorObject* object)
    {
        CGeos geos;
        GEOSGeom_t* g = geos.FromVectorObject_v2(*object, CGeos::eSymDiff);
        // Stays -1 when the object cannot be converted, a value no real area has, so the
        // comparison fails.
        double area = -1;
        if (g) GEOSArea_r(geos, g, &area);
        geos.DestroyGeom(g);
        return area;
    }

    // Declared before tasks, which is given its address: members are destroyed in reverse order,
    // so tasks goes first.
    CTPStyleTable styles;
    std::unique_ptr<CTPLayerTasks> tasks;
    QStringList shown;
};

// A rectangle with a hole, a pair of polygons and a triangle. Areas by hand: 100*50 less the
// hole's 50 is 4950; 900 and 100 give 1000; 30*30/2 is 450. The second feature's nulls and the
// third's zero test that unset and set values are told apart.
const QByteArray kZones = R"({"type": "FeatureCollection", "features": [
{"type": "Feature", "properties": {"GLOBALID": "a-1", "CLASSID": "701010100", "STATUS": 1, "AREA": 2.5, "NAME": "Квартал", "Extra": "x"},
 "geometry": {"type": "Polygon", "coordinates": [[[0, 0], [100, 0], [100, 50], [0, 50], [0, 0]], [[10, 10], [20, 10], [20, 20], [10, 10]]]}},
{"type": "Feature", "properties": {"GLOBALID": "a-2", "CLASSID": "701010200", "STATUS": null, "AREA": null, "NAME": null, "Extra": null},
 "geometry": {"type": "MultiPolygon", "coordinates": [[[[200, 0], [260, 0], [260, 30], [200, 0]]], [[[300, 0], [310, 0], [310, 10], [300, 10], [300, 0]]]]}},
{"type": "Feature", "properties": {"GLOBALID": "a-3", "CLASSID": "701010300", "STATUS": 2, "AREA": 0, "NAME": "", "Extra": "y"},
 "geometry": {"type": "Polygon", "coordinates": [[[0, 100], [30, 100], [30, 130], [0, 100]]]}}
]})";

TEST_F(GmlImportTest, ObjectsKindsAreasValuesAndOptionsAsOgrReadsThem)
{
    const QString gml = MakeGml(u"ZONE"_s, kZones, {u"-dsco"_s, u"FORMAT=GML3"_s});
    ASSERT_TRUE(Import(gml));
    EXPECT_EQ(Counts(), u"ZONE ZONE 3 3"_s);
    EXPECT_TRUE(shown.isEmpty());
    TP_Layer* zone = Type(u"ZONE"_s);
    CVectorGeoLayer* layer = zone->GetLayer();
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->GetStoragePath(), folder + u"out/ZONE"_s);

    const QJsonArray oracle = QJsonDocument::fromJson(zptest::Python(QString::fromLatin1(kReadBack), {gml}).toUtf8()).array();
    ASSERT_EQ(oracle.size(), 3);
    const std::vector<int64_t> uids = Uids(layer);
    ASSERT_EQ(uids.size(), 3u);
    // Relies on the objects' ids coming in the order of the features in the file.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const QJsonObject want = oracle[i].toObject();
        const QJsonObject fields = want[u"fields"_s].toObject();
        CVectorObjIndex* e = layer->GetObjectById(uids[size_t(i)]);
        // A null result is the success here; m_object is used only after the load.
        ASSERT_EQ(layer->LoadObject(e, 3), nullptr);
        EXPECT_EQ(e->m_object->GetObjectType(), CVectorPrimitive::TYPE_POLYGON);
        EXPECT_NEAR(Area(e->m_object), want[u"area"_s].toDouble(), 1e-6);
        // Rings count as parts: the first object has its outline and a hole, the multipolygon two
        // outlines, the triangle one.
        EXPECT_EQ(e->m_object->GetPartsCount(CVectorPrimitive::TYPE_POLYGON),
                  want[u"kind"_s].toString() == u"Multi Polygon"_s || i == 0 ? 2 : 1);
        uint64_t options = 0;
        for (size_t k = 0; k < zone->m_attributes.size(); ++k) {
            const QString name = zone->m_attributes[k]->m_name;
            const bool set = fields.contains(name);
            // Bit k is set when attribute k has a value in the file. With the five attributes in
            // schema order, the first feature has all set and gives 31; the second has only
            // GLOBALID and CLASSID and gives 3.
            if (set) options |= uint64_t(1) << k;
            const QString ours = layer->AttrGetAsString(e, name);
            // An unset number may read back as 0, so this alone cannot tell it from a stored zero;
            // the options check below does.
            if (!set) EXPECT_TRUE(ours.isEmpty() || ours == u"0"_s) << name.toStdString();
            else if (name == u"AREA"_s) EXPECT_DOUBLE_EQ(ours.toDouble(), fields[name].toString().toDouble());
            else EXPECT_EQ(ours, fields[name].toString()) << name.toStdString();
        }
        EXPECT_EQ(uint64_t(layer->AttrGetAsInt64(e, u"options"_s)), options);
    }
}

TEST_F(GmlImportTest, KnownGlobalIdsAreSkipped)
{
    const QString first = MakeGml(u"ZONE"_s, R"({"type": "FeatureCollection", "features": [
{"type": "Feature", "properties": {"GLOBALID": "abc-1", "STATUS": 1}, "geometry": {"type": "Polygon", "coordinates": [[[0, 0], [1, 0], [1, 1], [0, 0]]]}},
{"type": "Feature", "properties": {"GLOBALID": "late", "STATUS": 1}, "geometry": null},
{"type": "Feature", "properties": {"GLOBALID": "late", "STATUS": 2}, "geometry": {"type": "Polygon", "coordinates": [[[5, 0], [6, 0], [6, 1], [5, 0]]]}},
{"type": "Feature", "properties": {"GLOBALID": "Late", "STATUS": 3}, "geometry": {"type": "Polygon", "coordinates": [[[7, 0], [8, 0], [8, 1], [7, 0]]]}}
]})");
    ASSERT_TRUE(Import(first));
    // The feature without geometry is not remembered; the one after it is known to the last.
    EXPECT_EQ(Counts(), u"ZONE ZONE 4 2"_s);
    CVectorGeoLayer* layer = Type(u"ZONE"_s)->GetLayer();
    ASSERT_TRUE(layer);
    // The statuses show which features went in: 2 is the "late" with geometry, and the absent 3
    // shows that "Late" counts as the same id.
    QStringList statuses;
    for (int64_t uid : Uids(layer)) statuses << layer->AttrGetAsString(layer->GetObjectById(uid), u"STATUS"_s);
    EXPECT_EQ(statuses, (QStringList{u"1"_s, u"2"_s}));

    // The ids of the features with geometry are known by now, and the feature without one is read
    // but still not added.
    ASSERT_TRUE(Import(first));
    EXPECT_EQ(Counts(), u"ZONE ZONE 4 0"_s);

    // Layer name, attribute name and known id are all in another case here, yet must match; only
    // "new" is added, making three objects.
    const QString second = MakeGml(u"zone"_s, R"({"type": "FeatureCollection", "features": [
{"type": "Feature", "properties": {"globalid": "ABC-1"}, "geometry": {"type": "Polygon", "coordinates": [[[0, 0], [1, 0], [1, 1], [0, 0]]]}},
{"type": "Feature", "properties": {"globalid": "new"}, "geometry": {"type": "Polygon", "coordinates": [[[0, 0], [2, 0], [2, 2], [0, 0]]]}}
]})");
    ASSERT_TRUE(Import(second));
    EXPECT_EQ(Counts(), u"zone ZONE 2 1"_s);
    EXPECT_EQ(Uids(layer).size(), 3u);
    // A layer opened again reads its known ids from its rows.
    CGeoLayersArray set;
    set.append(layer);
    // Saved before it is closed, because the next import has to find the ids in stored rows and
    // not in memory. The layer pointer is not used after the close.
    ASSERT_TRUE(gis->SaveVectorLayers(&set));
    ASSERT_TRUE(gis->DoCloseLayer(layer, false));
    ASSERT_TRUE(Import(second));
    EXPECT_EQ(Counts(), u"zone ZONE 2 0"_s);
}

TEST_F(GmlImportTest, LayersNoTypeNamesAndFilesThatDoNotOpen)
{
    // No type is called OTHER: the import still succeeds, counts nothing, binds no layer (-1) and
    // writes nothing to out/.
    const QString gml = MakeGml(u"OTHER"_s, R"({"type": "FeatureCollection", "features": [
{"type": "Feature", "properties": {"GLOBALID": "1"}, "geometry": {"type": "LineString", "coordinates": [[0, 0], [1, 1]]}}]})");
    ASSERT_TRUE(Import(gml));
    EXPECT_EQ(Counts(), QString());
    EXPECT_EQ(Type(u"ZONE"_s)->GetBoundLayerUID(), -1);
    EXPECT_TRUE(QDir(folder + u"out"_s).isEmpty());

    // The command: a file that does not open is shown; a cancelled chooser imports as it is.
    int chooser = 0;
    QString file = folder + u"missing.gml"_s;
    // Captures file by reference, so the later assignment changes what the second OnImport()
    // opens.
    tasks->m_questions.askGmlFile = [&](QString& path) {
        path = file;
        return true;
    };
    // Counts the calls and answers as if cancelled, so no projection is chosen.
    tasks->m_questions.chooseProjection = [&](CGeoProjectionNamed&) {
        ++chooser;
        return false;
    };
    tasks->OnImport();
    EXPECT_EQ(shown, QStringList{u"Не удалось открыть файл "_s + file});
    // The file is opened before the projection is asked for, so a missing one does not get as far
    // as the chooser.
    EXPECT_EQ(chooser, 0);
    shown.clear();
    file = MakeGml(u"ROAD"_s, R"({"type": "FeatureCollection", "features": [
{"type": "Feature", "properties": {"GLOBALID": "1", "STATUS": 2}, "geometry": {"type": "LineString", "coordinates": [[0, 0], [3, 4]]}}]})");
    tasks->OnImport();
    EXPECT_TRUE(shown.isEmpty()) << shown.join(u' ').toStdString();
    EXPECT_EQ(chooser, 1);
    CVectorGeoLayer* road = Type(u"ROAD"_s)->GetLayer();
    ASSERT_TRUE(road);
    CVectorObjIndex* e = road->GetObjectById(Uids(road).at(0));
    ASSERT_EQ(road->LoadObject(e, 3), nullptr);
    // Cancelling leaves the coordinates alone: the end point (3, 4) comes back unchanged.
    EXPECT_EQ(e->m_object->m_primitives[0].m_points.back().x, 3);
    EXPECT_EQ(e->m_object->m_primitives[0].m_points.back().y, 4);
}

TEST_F(GmlImportTest, Gml32InWgs84IsReprojectedAsOgr2ogrDoes)
{
    const QByteArray lines = R"({"type": "FeatureCollection", "features": [
{"type": "Feature", "properties": {"GLOBALID": "r-1", "STATUS": 1}, "geometry": {"type": "LineString", "coordinates": [[37.6, 55.7], [37.65, 55.75], [37.7, 55.72]]}},
{"type": "Feature", "properties": {"GLOBALID": "r-2", "STATUS": 2}, "geometry": {"type": "LineString", "coordinates": [[39.0, 52.1], [38.5, 53.0]]}}
]})";
    const QString gml = MakeGml(u"ROAD"_s, lines, {u"-dsco"_s, u"FORMAT=GML3.2"_s, u"-a_srs"_s, u"EPSG:4326"_s});
    QFile text(gml);
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    const QByteArray body = text.readAll();
    // The file is in the authority's order: latitude first.
    ASSERT_TRUE(body.contains("urn:ogc:def:crs:EPSG::4326")) << body.left(400).toStdString();
    // The GeoJSON had 37.6, 55.7, so this proves that the axes are swapped in the file and that
    // the import has to swap them back.
    ASSERT_TRUE(body.contains("55.7 37.6")) << body.toStdString();

    CGeoProjectionNamed utm;
    // UTM zone 37 north, with its central meridian at 39 degrees. The point 39.0, 52.1 lies on it
    // and so gets x = 500000; swapped axes would land far away.
    ASSERT_TRUE(utm.InitFromEPSG(32637));
    ASSERT_TRUE(Import(gml, &utm));
    EXPECT_EQ(Counts(), u"ROAD ROAD 2 2"_s);
    CVectorGeoLayer* road = Type(u"ROAD"_s)->GetLayer();
    ASSERT_TRUE(road);
    EXPECT_EQ(road->m_projection.m_type, CGeoProjection::eTransverseMercator);

    const QString reference = folder + u"utm.geojson"_s;
    int code = -1;
    // Six decimals keep the rounding of the reference well below the 1e-3 tolerance used below.
    zptest::Run(u"ogr2ogr"_s, {u"-f"_s, u"GeoJSON"_s, u"-t_srs"_s, u"EPSG:32637"_s, u"-lco"_s, u"COORDINATE_PRECISION=6"_s,
                               reference, gml},
                &code);
    ASSERT_EQ(code, 0);
    QFile ref(reference);
    ASSERT_TRUE(ref.open(QIODevice::ReadOnly));
    const QJsonArray features = QJsonDocument::fromJson(ref.readAll()).object()[u"features"_s].toArray();
    ASSERT_EQ(features.size(), 2);
    const std::vector<int64_t> uids = Uids(road);
    ASSERT_EQ(uids.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const QJsonArray want = features[i].toObject()[u"geometry"_s].toObject()[u"coordinates"_s].toArray();
        CVectorObjIndex* e = road->GetObjectById(uids[size_t(i)]);
        ASSERT_EQ(road->LoadObject(e, 3), nullptr);
        const auto& points = e->m_object->m_primitives.at(0).m_points;
        ASSERT_EQ(points.size(), size_t(want.size()));
        for (int k = 0; k < want.size(); ++k) {
            EXPECT_NEAR(points[size_t(k)].x, want[k].toArray()[0].toDouble(), 1e-3) << i << " " << k;
            EXPECT_NEAR(points[size_t(k)].y, want[k].toArray()[1].toDouble(), 1e-3) << i << " " << k;
        }
    }
}

}  // namespace
