/*
 * Builds shapefiles with ogr2ogr or by hand, imports them into vector layers and compares rows,
 * parts and point values; then goes the other way, building layers in code, exporting them and
 * reading the files back with ogrinfo or python. An import test runs Ogr2Shp, Import and Rows in
 * that order, because m_object is read from entries that Rows has loaded. An export test runs
 * NewLayer, Insert with shapes from Prim, then Export. Input, layer and output files share one
 * temporary folder through Path, so base names must differ within a test. Layers opened by earlier
 * steps of a test stay open in m_gis.
 */
#include "ExchangeTestSupport.h"
#include "exchange/shp/SHPExchange.h"
#include "layers/Value.h"
#include "model/objects/VectorObject.h"
#include "model/primitives/VectorPrimitive.h"

#include <QPointF>
#include <QRegularExpression>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

// The helpers report failures with EXPECT and go on, so a test must check the returned pointer
// with ASSERT before it uses a layer.
class ShpTest : public ExchangeTest {
protected:
    // A shapefile made by ogr2ogr from a CSV whose first column is WKT.
    QString Ogr2Shp(const QString& name, const QByteArray& csv, const QStringList& extra = {})
    {
        const QString source = m_files.Write(name + u".csv"_s, csv);
        const QString target = Path(name + u".shp"_s);
        QProcess p;
        // KEEP_GEOM_COLUMNS=NO keeps the WKT text out of the table, so attribute 0 is the column
        // after WKT. AUTODETECT_TYPE=YES turns digits into a numeric field instead of text.
        // Options in extra come last, such as a forced geometry type.
        p.start(u"ogr2ogr"_s, QStringList{u"-f"_s, u"ESRI Shapefile"_s, target, source, u"-oo"_s, u"GEOM_POSSIBLE_NAMES=WKT"_s,
                                          u"-oo"_s, u"KEEP_GEOM_COLUMNS=NO"_s, u"-oo"_s, u"AUTODETECT_TYPE=YES"_s}
                                  + extra);
        EXPECT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return target;
    }
    // Returns the first layer made, or null when the import made none. Without an error pointer a
    // reported error fails the test here; with one it is handed to the caller, which then has to
    // check it.
    CVectorGeoLayer* Import(const QString& shp, const QString& base, CGisError** error = nullptr)
    {
        SImportParams params;
        params.m_files = QStringList{shp};
        params.m_target = Path(base);
        params.m_overwritePolicy = 1;
        CGeoLayersArray out;
        CGisError* e = m_gis->LayersImport(&params, &out);
        if (error)
            *error = e;
        else
            EXPECT_EQ(e, nullptr) << (e ? e->m_text.toStdString() : "");
        return out.isEmpty() ? nullptr : dynamic_cast<CVectorGeoLayer*>(out.front());
    }
    // Collects the entries that hold geometry or attributes, then loads them once the walk is
    // over. Tests index the result by position, so they rely on the walk giving entries in import
    // order.
    static std::vector<CVectorObjIndex*> Rows(CVectorGeoLayer* layer)
    {
        std::vector<CVectorObjIndex*> rows;
        layer->ForEachEntry([&](CVectorObjIndex* e) {
            if (e->HasGeometryOrAttributes()) rows.push_back(e);
        });
        for (CVectorObjIndex* e : rows) EXPECT_EQ(layer->LoadObject(e, 3), nullptr);
        return rows;
    }
    // A new stored layer with the columns, opened.
    CVectorGeoLayer* NewLayer(const QString& base, const std::vector<CAttrField>& fields)
    {
        CAttrsDescription d;
        for (const CAttrField& f : fields) d.AddField(f);
        // Runs after the last AddField and before the description goes to CreateNewLayer.
        d.CountDispsAndSize();
        CVectorLayerStorageFile storage(Path(base));
        CGeoProjectionNamed projection;
        // A layer without columns is made with kind 1 and a null description, one with columns
        // with kind 3. The files are created first and then opened through m_gis, since Export
        // names the layer to m_gis by its uid.
        EXPECT_EQ(Loader()->CreateNewLayer(&storage, fields.empty() ? 1 : 3, &projection, fields.empty() ? nullptr : &d), nullptr);
        CVectorGeoLayer* layer = nullptr;
        EXPECT_EQ(m_gis->OpenVectorLayer(storage, &layer), nullptr);
        return layer;
    }
    // Derives z and value from the coordinates so that exported Z and M can be predicted: (3, 4)
    // gets z 7 and value 3. Lines and polygons record a size for each part, while points leave
    // m_partSizes empty.
    static CVectorPrimitive Prim(int type, std::vector<std::vector<std::pair<double, double>>> parts)
    {
        CVectorPrimitive p;
        p.m_type = type;
        for (auto& part : parts) {
            if (type != CVectorPrimitive::TYPE_POINT) p.m_partSizes.push_back(int32_t(part.size()));
            for (auto [x, y] : part) {
                CVectorPoint v;
                v.x = x, v.y = y, v.z = x + y, v.value = int64_t(x);
                p.m_points.push_back(v);
                if (type == CVectorPrimitive::TYPE_POINT) {
                    // A point is stored as a pair, the point itself and a direction point one unit
                    // along x. The second copy keeps the z and value of the first: (5, 6) gives
                    // (5, 6, 11, 5) and (6, 6, 11, 5).
                    v.x += 1;
                    p.m_points.push_back(v);
                }
            }
        }
        return p;
    }
    // Makes one object out of several primitives, which may be of different types. The cells
    // follow column order: cells[0] goes to column 0, and columns past the end of the list are not
    // set.
    CVectorObjIndex* Insert(CVectorGeoLayer* layer, std::vector<CVectorPrimitive> prims, const std::vector<CValue>& cells = {})
    {
        std::vector<CVectorPrimitive*> ptrs;
        // Takes addresses inside prims, so prims must not grow after this loop. The parameter is
        // held by value and outlives the calls that use the pointers.
        for (auto& p : prims) ptrs.push_back(&p);
        CValue g;
        EXPECT_EQ(g.Init(&ptrs, &layer->m_projection, nullptr), nullptr);
        CVectorObjIndex* e = nullptr;
        EXPECT_EQ(layer->InsertGeoObject(&g, !cells.empty(), nullptr, &e, -1), nullptr);
        for (size_t i = 0; i < cells.size(); ++i) {
            // Update takes a pointer to a value it may change, so it gets a copy and the caller's
            // cells can be used for the next object.
            CValue c = cells[i];
            EXPECT_EQ(layer->Update(e, int(i), &c, nullptr, nullptr), nullptr);
        }
        return e;
    }
    // Hands the error back instead of checking it, so each test asserts on the result itself.
    // Format 3 selects the shapefile export, and z turns on the Z and M output.
    CGisError* Export(CVectorGeoLayer* layer, const QString& target, int32_t policy = 1, bool z = false)
    {
        SExportParams params;
        params.m_layers = {layer->m_uid};
        params.m_format = 3;
        params.m_target = Path(target);
        params.m_overwritePolicy = policy;
        params.m_zAndTag = z;
        return m_gis->LayersExport(&params);
    }
    QStringList Files() const
    {
        QStringList names = QDir(m_files.m_dir.path()).entryList(QDir::Files, QDir::Name);
        // The lookahead drops names ending in .csv or in .geo plus more letters, which are the
        // test's sources and the layers' own files. What is left is the shapefile sets in name
        // order, so lists can be compared exactly.
        return names.filter(QRegularExpression(u"^(?!.*\\.(csv|geo\\w+)$)"_s));
    }
    static QString Python(const QString& code, const QStringList& args)
    {
        QProcess p;
        // With -c python sets sys.argv[0] to "-c", so the first entry of args is sys.argv[1] in
        // the scripts.
        p.start(u"python3"_s, QStringList{u"-c"_s, code} + args);
        EXPECT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
};

TEST_F(ShpTest, ImportsEveryShapeKindWithRowsInStep)
{
    // Null shapes in the middle keep the rows in step.
    const QString lines = Ogr2Shp(u"lines"_s, "WKT,name\n\"LINESTRING (0 0,1 1,2 0)\",a\n,skipped\n"
                                             "\"MULTILINESTRING ((0 0,1 0),(5 5,6 6,7 5))\",c\n");
    CVectorGeoLayer* layer = Import(lines, u"lines"_s);
    ASSERT_TRUE(layer);
    auto rows = Rows(layer);
    // Three records go in and two come out: the one with empty WKT is a null shape and gets no
    // object.
    ASSERT_EQ(rows.size(), 2u);
    const CVectorPrimitive& a = rows[0]->m_object->m_primitives.front();
    EXPECT_EQ(a.m_type, CVectorPrimitive::TYPE_POLYLINE);
    EXPECT_EQ(a.m_partSizes, (std::vector<int32_t>{3}));
    EXPECT_EQ(layer->AttrGetAsString(rows[0], 0), u"a"_s);
    EXPECT_EQ(rows[1]->m_object->m_primitives.front().m_partSizes, (std::vector<int32_t>{2, 3}));
    // The second object must carry "c". If the table were read by object count instead of record
    // number, it would get "skipped".
    EXPECT_EQ(layer->AttrGetAsString(rows[1], 0), u"c"_s);

    // Polygons: rings stored open, holes further parts.
    const QString polys = Ogr2Shp(u"polys"_s, "WKT,id\n\"POLYGON ((0 0,0 10,10 10,10 0,0 0),(2 2,4 2,4 4,2 4,2 2))\",1\n"
                                             "\"MULTIPOLYGON (((20 0,20 1,21 1,20 0)),((30 0,30 1,31 1,30 0)))\",2\n");
    layer = Import(polys, u"polys"_s);
    ASSERT_TRUE(layer);
    rows = Rows(layer);
    ASSERT_EQ(rows.size(), 2u);
    const CVectorPrimitive& p = rows[0]->m_object->m_primitives.front();
    EXPECT_EQ(p.m_type, CVectorPrimitive::TYPE_POLYGON);
    // Both WKT rings have five points and end on their first one. The closing point is dropped on
    // import, which leaves 4 and 4.
    EXPECT_EQ(p.m_partSizes, (std::vector<int32_t>{4, 4}));
    // The two polygons of a multipolygon become parts of one primitive, in the same way as a hole
    // does. Each ring of four WKT points is stored as 3.
    EXPECT_EQ(rows[1]->m_object->m_primitives.front().m_partSizes, (std::vector<int32_t>{3, 3}));
    EXPECT_EQ(layer->AttrGetAsInt(rows[1], 0), 2);
    // The whole-number id arrives as a double column; AttrGetAsInt above converts it on reading.
    EXPECT_EQ(layer->m_attrDescription.GetField(0).m_type, uint32_t(ATTRTYPE_DOUBLE));

    // Points and multipoints with their direction points; Z and M values.
    const QString zm = Ogr2Shp(u"zm"_s, "WKT,id\n\"POINT ZM (1 2 3 12.9)\",1\n\"POINT ZM (5 6 7 -12.9)\",2\n");
    const QString m = Ogr2Shp(u"m"_s, "WKT,id\n\"POINT M (1 2 -3.7)\",1\n");
    const QString multi = Ogr2Shp(u"multi"_s, "WKT,id\n\"MULTIPOINT Z ((1 2 3),(4 5 6))\",1\n");
    const QString lineZ = Ogr2Shp(u"linez"_s, "WKT,id\n\"LINESTRING Z (1 2 3,4 5 6)\",1\n");
    // Expected points of the first record. Points and multipoints show the pair of point and
    // direction point at x + 1; the line has no such extra points. A missing Z or M is expected as
    // 0.
    struct SCase {
        QString shp;
        std::vector<CVectorPoint> points;
    } cases[] = {
        {zm, {{1, 2, 3, 12}, {2, 2, 3, 12}}},
        {m, {{1, 2, 0, -3}, {2, 2, 0, -3}}},
        {multi, {{1, 2, 3, 0}, {2, 2, 3, 0}, {4, 5, 6, 0}, {5, 5, 6, 0}}},
        {lineZ, {{1, 2, 3, 0}, {4, 5, 6, 0}}},
    };
    int i = 0;
    for (const SCase& c : cases) {
        // The counter moves on while the layer name is built, so the first case imports as pt0 but
        // shows as 1 in failure messages.
        CVectorGeoLayer* l = Import(c.shp, u"pt"_s + QString::number(i++));
        ASSERT_TRUE(l);
        auto r = Rows(l);
        ASSERT_FALSE(r.empty());
        const auto& pts = r[0]->m_object->m_primitives.front().m_points;
        ASSERT_EQ(pts.size(), c.points.size()) << i;
        for (size_t k = 0; k < pts.size(); ++k) {
            // Exact comparison holds because the test coordinates are small whole numbers, which a
            // double stores without error.
            EXPECT_EQ(pts[k].x, c.points[k].x) << i << ' ' << k;
            EXPECT_EQ(pts[k].y, c.points[k].y) << i << ' ' << k;
            EXPECT_EQ(pts[k].z, c.points[k].z) << i << ' ' << k;
            EXPECT_EQ(pts[k].value, c.points[k].value) << i << ' ' << k;
        }
        if (c.shp == zm) EXPECT_EQ(r[1]->m_object->m_primitives.front().m_points[0].value, -12);
    }
}

TEST_F(ShpTest, UidBatchesTablesAndLayersNotMade)
{
    QByteArray csv = "WKT,id\n";
    for (int i = 0; i < 250; ++i) csv += "\"POINT (" + QByteArray::number(i) + " 0)\"," + QByteArray::number(i) + "\n";
    CVectorGeoLayer* layer = Import(Ogr2Shp(u"many"_s, csv), u"many"_s);
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->GetNonDeletedObjectCount(), 250);
    int64_t next = 0;
    ASSERT_EQ(Loader()->GetNewObjectUID(layer, &next, 1), nullptr);
    // 250 objects leave 300 as the next uid, so uids are reserved in blocks and the unused end of
    // the last block stays a gap. Blocks of 100 fit these numbers: three of them cover 250 and end
    // at 299.
    EXPECT_EQ(next, 300);

    // Without a table: no columns.
    const QString bare = Ogr2Shp(u"bare"_s, "WKT,id\n\"POINT (1 1)\",1\n");
    // With the .dbf gone the geometry must still import, and the layer gets no columns at all.
    QFile::remove(Path(u"bare.dbf"_s));
    layer = Import(bare, u"bare"_s);
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->m_attrDescription.GetFieldsCount(), 0);

    // Only null shapes: no layer, success.
    const QString nulls = Ogr2Shp(u"nulls"_s, "WKT,id\n,1\n,2\n", {u"-nlt"_s, u"POINT"_s});
    // No error pointer is passed, so Import also checks that the call reported success.
    EXPECT_EQ(Import(nulls, u"nulls"_s), nullptr);
    EXPECT_FALSE(QFile::exists(Path(u"nulls.geoind"_s)));

    // A table that fails on its second row: the import fails and leaves no layer behind.
    const QString broken = Ogr2Shp(u"broken"_s, "WKT,id\n\"POINT (1 1)\",1\n\"POINT (2 2)\",2\n");
    QFile dbf(Path(u"broken.dbf"_s));
    ASSERT_TRUE(dbf.open(QIODevice::ReadWrite));
    QByteArray bytes = dbf.readAll();
    // A DBF header keeps its own length in bytes 8 and 9 and the record length in bytes 10 and 11,
    // low byte first. With one column the header takes 32 + 32 + 1 = 65 bytes.
    const int header = uint8_t(bytes[8]) | uint8_t(bytes[9]) << 8, record = uint8_t(bytes[10]) | uint8_t(bytes[11]) << 8;
    // Header plus one record is where the second record starts, and its first byte is the deletion
    // flag. A space or an asterisk belongs there, so 'x' breaks this row while the first stays
    // readable.
    bytes[header + record] = 'x';
    // readAll left the position at the end, so without the seek the changed bytes would be
    // appended instead of replacing the old ones.
    dbf.seek(0);
    dbf.write(bytes);
    dbf.close();
    CGisError* error = nullptr;
    EXPECT_EQ(Import(broken, u"broken"_s, &error), nullptr);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->m_text.contains(u"is corrupt"_s)) << error->m_text.toStdString();
    EXPECT_FALSE(QFile::exists(Path(u"broken.geoind"_s)));
    // The two layers are "many" and "bare"; the null-shape import and the failed one must not
    // leave an open layer in m_gis.
    EXPECT_EQ(m_gis->GetLayersCount(), 2);
}

TEST_F(ShpTest, ForgedRecordsAreSkippedWithTheirRows)
{
    const QByteArray csv = "WKT,id\n\"LINESTRING (0 0,1 1)\",1\n\"LINESTRING (2 2,3 3)\",2\n\"LINESTRING (4 4,5 5)\",3\n"
                           "\"LINESTRING (6 6,7 7)\",4\n\"LINESTRING (8 8,9 9)\",5\n";
    const QString shp = Ogr2Shp(u"forged"_s, csv);
    QFile shx(Path(u"forged.shx"_s)), main(shp);
    ASSERT_TRUE(shx.open(QIODevice::ReadWrite) && main.open(QIODevice::ReadWrite));
    QByteArray index = shx.readAll(), content = main.readAll();
    // Reads the big-endian integers of the index. The counts inside a record are little-endian,
    // and put copies the host's byte order, so the test expects a little-endian machine.
    auto be = [](const QByteArray& b, int at) {
        return int(uint8_t(b[at]) << 24 | uint8_t(b[at + 1]) << 16 | uint8_t(b[at + 2]) << 8 | uint8_t(b[at + 3]));
    };
    auto put = [](QByteArray& b, int at, int32_t v) { std::memcpy(b.data() + at, &v, 4); };
    // Record 2: its index entry points past the file. Record 3: a part start beyond the points.
    // Record 4: more points than the content holds. The last record is cut off the file.
    index[100 + 8] = 0x7F;
    // The index has a 100-byte header and then 8 bytes per record, an offset and a length, both
    // counted in 16-bit words. Doubling gives bytes, and 8 more skips the record header. A
    // two-point line takes 8 + 80 bytes, so record 3 starts at 276 and its content at 284.
    const int third = 2 * be(index, 100 + 16) + 8, fourth = 2 * be(index, 100 + 24) + 8;
    // Byte 36 of the content is the number of parts. Claiming 2 makes the reader take point bytes
    // for the second part start, and the record would need 44 + 8 + 32 = 84 bytes where it has 80.
    put(content, third + 36, 2);
    // Byte 40 is the number of points: 1000 of them would need 44 + 4 + 16000 bytes.
    put(content, fourth + 40, 1000);
    const int fifth = 2 * be(index, 100 + 32) + 8;
    // Twenty bytes of content stay, which ends inside the bounding box. The index still lists the
    // record at its full length.
    content.truncate(fifth + 20);
    shx.seek(0), shx.write(index), shx.close();
    // The content is now shorter than the file, so the file is emptied first; otherwise the old
    // tail would remain and record 5 would still be whole. The index keeps its size and is simply
    // overwritten.
    main.resize(0), main.seek(0), main.write(content), main.close();
    CVectorGeoLayer* layer = Import(shp, u"forged"_s);
    ASSERT_TRUE(layer);
    auto rows = Rows(layer);
    // Four damaged records are passed over without failing the import, and the remaining object
    // has the id of record 1.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(layer->AttrGetAsInt(rows[0], 0), 1);

    // Records after a damaged one still get their own rows.
    const QString again = Ogr2Shp(u"again"_s, csv);
    QFile shx2(Path(u"again.shx"_s));
    ASSERT_TRUE(shx2.open(QIODevice::ReadWrite));
    QByteArray index2 = shx2.readAll();
    index2[100 + 8] = 0x7F;
    shx2.seek(0), shx2.write(index2), shx2.close();
    layer = Import(again, u"again"_s);
    ASSERT_TRUE(layer);
    rows = Rows(layer);
    ASSERT_EQ(rows.size(), 4u);
    // Record 2 is gone, so the second object is record 3. Both its id of 3 and its first x of 4
    // must come from that record.
    EXPECT_EQ(layer->AttrGetAsInt(rows[1], 0), 3);
    EXPECT_EQ(rows[1]->m_object->m_primitives.front().m_points[0].x, 4);
}

// A table with an F field and rings written open and closed, made byte by byte: the import
// holds what ogrinfo reads of them.
TEST_F(ShpTest, FloatFieldsAndOpenRingsAsOgrReadsThem)
{
    // Writes a square left open, the same square closed, and a ring whose last point (20, 0.5) is
    // near its first but not equal to it. Offsets count 16-bit words, so off starts at 50 for the
    // 100-byte header and grows by 4 for each record header plus the content. A table record is 1
    // + 12 + 5 = 18 bytes, and the AREA values include the exponent form 1e3.
    const QString script =
        u"import struct,sys\n"
        "base=sys.argv[1];sq=[(0,0),(0,10),(10,10),(10,0)]\n"
        "def poly(p):\n"
        "  xs=[a for a,b in p];ys=[b for a,b in p]\n"
        "  c=struct.pack('<i4d2ii',5,min(xs),min(ys),max(xs),max(ys),1,len(p),0)\n"
        "  for x,y in p: c+=struct.pack('<2d',x,y)\n"
        "  return c\n"
        "recs=[poly(sq),poly(sq+[sq[0]]),poly([(20,0),(20,5),(25,5),(25,0),(20,0.5)])]\n"
        "body=b'';idx=b'';off=50\n"
        "for i,c in enumerate(recs):\n"
        "  body+=struct.pack('>2i',i+1,len(c)//2)+c;idx+=struct.pack('>2i',off,len(c)//2);off+=4+len(c)//2\n"
        "hdr=lambda n:struct.pack('>7i',9994,0,0,0,0,0,n)+struct.pack('<2i8d',1000,5,0,0,25,10,0,0,0,0)\n"
        "open(base+'.shp','wb').write(hdr((100+len(body))//2)+body)\n"
        "open(base+'.shx','wb').write(hdr((100+len(idx))//2)+idx)\n"
        "fields=[(b'AREA',b'F',12,4),(b'N',b'N',5,0)]\n"
        "d=struct.pack('<4BIHH20x',3,126,1,1,len(recs),33+32*len(fields),18)\n"
        "for n,t,w,k in fields: d+=n.ljust(11,b'\\0')+t+b'\\0'*4+bytes([w,k])+b'\\0'*14\n"
        "d+=b'\\r'\n"
        "for a,n in [(b'123.4567',b'1'),(b'-0.5',b'2'),(b'1e3',b'3')]: d+=b' '+a.rjust(12)+n.rjust(5)\n"
        "open(base+'.dbf','wb').write(d+b'\\x1a')\n"_s;
    const QString base = Path(u"rings"_s);
    Python(script, {base});
    const QString info = OgrInfo(base + u".shp"_s);
    // ogrinfo's values and rings, each ring without a closing point equal to its first.
    QList<double> areas;
    QList<QList<QPointF>> rings;
    static const QRegularExpression area(u"AREA \\(Real\\) = (\\S+)"_s), ring(u"POLYGON \\(\\(([^)]*)\\)\\)"_s);
    for (auto m = area.globalMatch(info); m.hasNext();) areas << m.next().captured(1).toDouble();
    for (auto m = ring.globalMatch(info); m.hasNext();) {
        QList<QPointF> points;
        for (const QString& xy : m.next().captured(1).split(u','))
            points << QPointF(xy.section(u' ', 0, 0).toDouble(), xy.section(u' ', 1, 1).toDouble());
        // The layer stores rings open, so a closing point is taken off before comparing. QPointF
        // equality is approximate, but a gap of 0.5 is far outside it and the third ring keeps its
        // five points.
        if (points.size() > 1 && points.front() == points.back()) points.removeLast();
        rings << points;
    }
    // Both counts are asserted before the loop below indexes the lists, so unexpected ogrinfo text
    // stops the test here and shows the output.
    ASSERT_EQ(areas.size(), 3) << info.toStdString();
    ASSERT_EQ(rings.size(), 3) << info.toStdString();
    CVectorGeoLayer* layer = Import(base + u".shp"_s, u"rings_layer"_s);
    ASSERT_TRUE(layer);
    ASSERT_EQ(layer->m_attrDescription.GetFieldsCount(), 2);
    EXPECT_EQ(layer->m_attrDescription.GetField(0).m_type, uint32_t(ATTRTYPE_DOUBLE));
    const auto rows = Rows(layer);
    ASSERT_EQ(rows.size(), 3u);
    for (size_t r = 0; r < rows.size(); ++r) {
        CValue v;
        bool isNull = true;
        ASSERT_EQ(layer->GetAttrValue(rows[r], 0, isNull, &v), nullptr);
        // Exact equality works because both sides turn the same decimal text into the nearest
        // double.
        EXPECT_EQ(v.GetAsDouble(), areas[qsizetype(r)]) << r;
        const CVectorPrimitive& p = rows[r]->m_object->m_primitives.front();
        QList<QPointF> ours;
        for (const CVectorPoint& pt : p.m_points) ours << QPointF(pt.x, pt.y);
        EXPECT_EQ(ours, rings[qsizetype(r)]) << r;
    }
    // The open square keeps its four corners and its whole area.
    EXPECT_EQ(rows[0]->m_object->m_primitives.front().m_partSizes, (std::vector<int32_t>{4}));
}

TEST_F(ShpTest, ExportWritesSetsThatGdalReads)
{
    // The last two names share their first ten characters, the longest name a DBF field can hold,
    // so the export has to make them distinct.
    CVectorGeoLayer* layer = NewLayer(u"src"_s, {CAttrField(ATTRTYPE_STRING, 0, u"name"_s), CAttrField(ATTRTYPE_DOUBLE, 0, u"area"_s),
                                                 CAttrField(ATTRTYPE_INT64, 0, u"big"_s), CAttrField(ATTRTYPE_INT, 0, u"verylongname1"_s),
                                                 CAttrField(ATTRTYPE_INT, 0, u"verylongname2"_s)});
    ASSERT_TRUE(layer);
    std::vector<CValue> cells(5);
    cells[0].Init(u"Участок с длинным именем"_s);
    cells[1].Init(12345678.25);
    cells[2].Init(int64_t(123456789012345));
    cells[3].Init(int64_t(7));
    cells[4].Init(int64_t(-8));
    // Rings given the wrong way round: outer counter-clockwise, hole clockwise.
    const auto square = Prim(CVectorPrimitive::TYPE_POLYGON, {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{2, 2}, {2, 4}, {4, 4}, {4, 2}}});
    const auto other = Prim(CVectorPrimitive::TYPE_POLYGON, {{{20, 0}, {20, 5}, {25, 5}}});
    const auto pts = Prim(CVectorPrimitive::TYPE_POINT, {{{1, 1}, {2, 2}, {3, 3}}});
    // One object with two polygons and one points primitive. The polygons become two records in
    // the polygon set, each with the object's attributes, and the points become one record in the
    // points set.
    Insert(layer, {square, other, pts}, cells);
    cells[0].Init(u"b"_s);
    // Not-a-number stands for an empty cell here; the export must write it so that ogrinfo shows
    // (null).
    cells[1].Init(std::nan(""));
    Insert(layer, {Prim(CVectorPrimitive::TYPE_POLYLINE, {{{0, 0}, {5, 5}}, {{6, 6}, {7, 7}}})}, cells);
    ASSERT_EQ(Export(layer, u"parcels.shp"_s), nullptr);
    // One set per geometry kind, named by a suffix on the target. The list is exact, so an
    // additional file such as a .prj would fail the test.
    EXPECT_EQ(Files(), (QStringList{u"parcels_points.dbf"_s, u"parcels_points.shp"_s, u"parcels_points.shx"_s,
                                    u"parcels_polygons.dbf"_s, u"parcels_polygons.shp"_s, u"parcels_polygons.shx"_s,
                                    u"parcels_polylines.dbf"_s, u"parcels_polylines.shp"_s, u"parcels_polylines.shx"_s}));

    const QString polygons = OgrInfo(Path(u"parcels_polygons.shp"_s));
    EXPECT_EQ(polygons.count(u"OGRFeature("_s), 2) << polygons.toStdString();
    // The outer ring was given as (0 0, 10 0, 10 10, 0 10) and comes out reversed, still starting
    // at 0 0 and closed again. The hole is turned the other way.
    EXPECT_TRUE(polygons.contains(u"POLYGON ((0 0,0 10,10 10,10 0,0 0),(2 2,4 2,4 4,2 4,2 2))"_s)) << polygons.toStdString();
    EXPECT_TRUE(polygons.contains(u"POLYGON ((20 0,20 5,25 5,20 0))"_s)) << polygons.toStdString();
    EXPECT_TRUE(polygons.contains(u"name (String) = Участок с длинным именем"_s)) << polygons.toStdString();
    EXPECT_TRUE(polygons.contains(u"area (Real) = 12345678.250"_s)) << polygons.toStdString();
    // The field is 21 characters wide, and ogrinfo may report it under either type; the digits
    // have to be the same in both cases.
    EXPECT_TRUE(polygons.contains(u"big (Real) = 123456789012345"_s) || polygons.contains(u"big (Integer64) = 123456789012345"_s))
        << polygons.toStdString();
    // The first name is cut to ten characters. The second would be the same, so it is cut to eight
    // and gets "_1".
    EXPECT_TRUE(polygons.contains(u"verylongna (Integer64) = 7"_s) && polygons.contains(u"verylong_1 (Integer64) = -8"_s))
        << polygons.toStdString();
    const QString points = OgrInfo(Path(u"parcels_points.shp"_s));
    EXPECT_TRUE(points.contains(u"MULTIPOINT ((1 1),(2 2),(3 3))"_s)) << points.toStdString();
    const QString polylines = OgrInfo(Path(u"parcels_polylines.shp"_s));
    EXPECT_TRUE(polylines.contains(u"MULTILINESTRING ((0 0,5 5),(6 6,7 7))"_s)) << polylines.toStdString();
    EXPECT_TRUE(polylines.contains(u"area (Real) = (null)"_s)) << polylines.toStdString();

    // Headers, record types and ring orientation read with python's struct: outer rings
    // clockwise (negative signed area), holes counter-clockwise.
    const QString script =
        u"import struct,sys\n"
        "d=open(sys.argv[1],'rb').read();x=open(sys.argv[1][:-3]+'shx','rb').read()\n"
        "code,=struct.unpack('>i',d[:4]);ln,=struct.unpack('>i',d[24:28]);xl,=struct.unpack('>i',x[24:28])\n"
        "ver,typ=struct.unpack('<ii',d[28:36]);b=struct.unpack('<8d',d[36:100])\n"
        "out=[code,ln*2==len(d),xl*2==len(x),ver,typ,b]\n"
        "o=100\n"
        "while o<len(d):\n"
        "  n,cl=struct.unpack('>ii',d[o:o+8]);c=d[o+8:o+8+cl*2];t,=struct.unpack('<i',c[:4])\n"
        "  if t==5:\n"
        "    np_,npt=struct.unpack('<ii',c[36:44]);st=list(struct.unpack('<%di'%np_,c[44:44+4*np_]))+[npt]\n"
        "    p=struct.unpack('<%dd'%(2*npt),c[44+4*np_:44+4*np_+16*npt])\n"
        "    for k in range(np_):\n"
        "      a=sum(p[2*i]*p[2*i+3]-p[2*i+2]*p[2*i+1] for i in range(st[k],st[k+1]-1))\n"
        "      out.append('cw' if a<0 else 'ccw')\n"
        "  o+=8+cl*2\n"
        "print(out)"_s;
    // The eight numbers are the x and y box, then the z range and the m range. Prim sets z to x +
    // y and value to x, so the corner (25, 5) gives the maxima 30 and 25.
    EXPECT_EQ(Python(script, {Path(u"parcels_polygons.shp"_s)}),
              u"[9994, True, True, 1000, 5, (0.0, 0.0, 25.0, 10.0, 0.0, 30.0, 0.0, 25.0), 'cw', 'ccw', 'cw']"_s);
    // With Z off the header still holds the z and m ranges.
    EXPECT_EQ(Python(script, {Path(u"parcels_points.shp"_s)}),
              u"[9994, True, True, 1000, 8, (1.0, 1.0, 3.0, 3.0, 2.0, 6.0, 1.0, 3.0)]"_s);
    // The double field widened to hold its widest number.
    EXPECT_EQ(Python(u"import sys;d=open(sys.argv[1],'rb').read();print(d[32+32+11],d[32+32+16],d[32+32+17],d[32+64+16],d[32+96+16])"_s,
                     {Path(u"parcels_polygons.dbf"_s)}),
              u"78 12 3 21 12"_s);
}

TEST_F(ShpTest, ExportEdgeCases)
{
    // No attribute fields: the one field "uid" with the object UIDs; a target without the
    // extension keeps its whole name.
    CVectorGeoLayer* bare = NewLayer(u"bare"_s, {});
    ASSERT_TRUE(bare);
    CVectorObjIndex* e = Insert(bare, {Prim(CVectorPrimitive::TYPE_POINT, {{{1, 2}}})});
    ASSERT_EQ(Export(bare, u"out.x"_s), nullptr);
    const QString info = OgrInfo(Path(u"out.x_points.shp"_s));
    // The line break after the number makes the whole uid match; without it, uid 1 would also be
    // found in 10.
    EXPECT_TRUE(info.contains(u"uid: Real (21.0)"_s) && info.contains(u"uid (Real) = "_s + QString::number(e->m_uid) + u'\n'))
        << info.toStdString();

    // With Z: types 18, 13 and 15 with z and m values.
    CVectorGeoLayer* z = NewLayer(u"z"_s, {});
    // Prim gives (3, 4) the z 7 and the value 3, hence "3 4 7 3" below. The single point is still
    // written as a multipoint.
    Insert(z, {Prim(CVectorPrimitive::TYPE_POLYLINE, {{{1, 2}, {3, 4}}}), Prim(CVectorPrimitive::TYPE_POINT, {{{5, 6}}})});
    ASSERT_EQ(Export(z, u"z.shp"_s, 1, true), nullptr);
    const QString zl = OgrInfo(Path(u"z_polylines.shp"_s));
    EXPECT_TRUE(zl.contains(u"LINESTRING ZM (1 2 3 1,3 4 7 3)"_s)) << zl.toStdString();
    EXPECT_TRUE(OgrInfo(Path(u"z_points.shp"_s)).contains(u"MULTIPOINT ZM ((5 6 11 5))"_s));

    // Multipatch: the polygon's cleaned contours, outer rings and holes typed.
    CVectorGeoLayer* patch = NewLayer(u"patch"_s, {});
    Insert(patch, {Prim(CVectorPrimitive::TYPE_POLYGON, {{{0, 0}, {0, 10}, {10, 10}, {10, 0}}, {{2, 2}, {4, 2}, {4, 4}, {2, 4}}})});
    CSHPExchange::SExportParams multipatch;
    multipatch.m_multipatch = true;
    // The multipatch switch is set in the exchange's own parameters, so this case calls Layer2SHP
    // directly instead of going through Export.
    CSHPExchange exchange(m_gis.get());
    ASSERT_EQ(exchange.Layer2SHP(patch, Path(u"patch.shp"_s), &multipatch), nullptr);
    // Checks file type and record type 31, 2 parts, 10 points (two rings of four, each closed) and
    // the part types 2 for an outer ring and 3 for an inner one. The content length must be 76 + 8
    // * 2 + 32 * 10 = 412 bytes, which covers points, part starts, part types and both the z and m
    // blocks.
    EXPECT_EQ(Python(u"import struct,sys;d=open(sys.argv[1],'rb').read();c=d[108:];"
                     u"t,=struct.unpack('<i',c[:4]);np_,npt=struct.unpack('<ii',c[36:44]);"
                     u"print(struct.unpack('<i',d[32:36])[0],t,np_,npt,struct.unpack('<%di'%np_,c[44+4*np_:44+8*np_]),"
                     u"struct.unpack('>i',d[104:108])[0]*2==76+8*np_+32*npt)"_s,
                     {Path(u"patch_polygons.shp"_s)}),
              u"31 31 2 10 (2, 3) True"_s);
    const QString pi = OgrInfo(Path(u"patch_polygons.shp"_s));
    EXPECT_EQ(pi.count(u"OGRFeature("_s), 1) << pi.toStdString();

    // A refused points set is passed over; the other sets are still written.
    m_files.Write(u"r_points.shp"_s, "keep");
    CVectorGeoLayer* r = NewLayer(u"r"_s, {});
    Insert(r, {Prim(CVectorPrimitive::TYPE_POINT, {{{1, 1}}}), Prim(CVectorPrimitive::TYPE_POLYGON, {{{0, 0}, {0, 1}, {1, 1}}})});
    ASSERT_EQ(Export(r, u"r.shp"_s, CGisDataExchange::POLICY_SKIP), nullptr);
    QFile kept(Path(u"r_points.shp"_s));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("keep"));
    EXPECT_FALSE(QFile::exists(Path(u"r_points.dbf"_s)));
    EXPECT_TRUE(OgrInfo(Path(u"r_polygons.shp"_s)).contains(u"POLYGON ((0 0,0 1,1 1,0 0))"_s));

    // An empty layer writes no files.
    const QStringList before = Files();
    CVectorGeoLayer* empty = NewLayer(u"empty"_s, {CAttrField(ATTRTYPE_STRING, 0, u"s"_s)});
    ASSERT_EQ(Export(empty, u"empty.shp"_s), nullptr);
    // NewLayer did create files for the layer, but Files filters out their .geo extensions, so the
    // lists can be equal.
    EXPECT_EQ(Files(), before);

    // The round trip through velta-convert: OUT.shp gives OUT_polygons.
    const QString parcels = m_files.Write(u"p.csv"_s, "WKT,id\n\"POLYGON ((0 0,0 1,1 1,1 0,0 0))\",5\n");
    QProcess ogr;
    // Type detection is off here, so the id column reaches the tool as text.
    ogr.start(u"ogr2ogr"_s, {u"-f"_s, u"ESRI Shapefile"_s, Path(u"p.shp"_s), parcels, u"-oo"_s, u"GEOM_POSSIBLE_NAMES=WKT"_s,
                             u"-oo"_s, u"KEEP_GEOM_COLUMNS=NO"_s});
    ASSERT_TRUE(ogr.waitForFinished(60000));
    QProcess in, out;
    in.start(QStringLiteral(VELTA_BIN_DIR "/velta-convert"), {Path(u"p.shp"_s), Path(u"player"_s)});
    ASSERT_TRUE(in.waitForFinished(60000));
    EXPECT_EQ(in.exitCode(), 0) << in.readAllStandardError().toStdString();
    // The values follow the dump's columns: kinds 4, parts 1, points 4, area 1, length 0, then the
    // id 5. Four points means that the closing one was dropped.
    EXPECT_TRUE(Dump(Path(u"player"_s)).contains(u"\t4\t1\t4\t1\t0\t5"_s)) << Dump(Path(u"player"_s)).toStdString();
    // The same tool now exports, as the target ends in .shp and the source is a stored layer.
    out.start(QStringLiteral(VELTA_BIN_DIR "/velta-convert"), {Path(u"player"_s), Path(u"OUT.shp"_s)});
    ASSERT_TRUE(out.waitForFinished(60000));
    EXPECT_EQ(out.exitCode(), 0) << out.readAllStandardError().toStdString();
    EXPECT_TRUE(OgrInfo(Path(u"OUT_polygons.shp"_s)).contains(u"POLYGON ((0 0,0 1,1 1,1 0,0 0))"_s));
}

}  // namespace
