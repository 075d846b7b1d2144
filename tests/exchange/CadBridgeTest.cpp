// The CAD module and the TAB road on the real converter, against OGR reading the same files.
#include "ExchangeTestSupport.h"

#include "exchange/TeighaTarget.h"
#include "model/objects/VectorObject.h"
#include "model/primitives/TextLine.h"
#include "model/primitives/TextPrimitive.h"
#include "platform/file/File.h"

#include <cmath>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

const QString kPython = u"/usr/bin/python3"_s;
const QString kFixtures = QStringLiteral(VELTA_TEST_DATA "/mapinfo/");
const QString kTool = QStringLiteral(VELTA_BIN_DIR "/velta-convert");

struct SRun {
    int code = -1;
    QString out, err;
};

SRun RunProgram(const QString& program, const QStringList& args, const QString& arcStep = QString())
{
    QProcess p;
    if (!arcStep.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"OGR_ARC_STEPSIZE"_s, arcStep);
        p.setProcessEnvironment(env);
    }
    p.start(program, args);
    SRun r;
    if (!p.waitForFinished(300000)) return r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// One object as both sides measure it.
struct SMeasure {
    int kind = 0;  // engine primitive type: 2 polyline, 4 polygon, 8 text
    int parts = 0, points = 0;
    double area = 0, length = 0;
    QString layer, text;
};

int KindOfOgr(const QString& name, bool text)
{
    if (text) return 8;
    if (name.contains(u"Polygon"_s)) return 4;
    if (name.contains(u"Line"_s)) return 2;
    return 0;
}

// OGR's measures of a drawing with the arc step of the import.
std::vector<SMeasure> OgrMeasures(const QString& path, const QString& arcStep)
{
    const SRun r = RunProgram(kPython, {kFixtures + u"ogr_dump.py"_s, u"--measures"_s, path}, arcStep);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    std::vector<SMeasure> out;
    for (const QString& line : r.out.split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList c = line.split(u'\t');
        if (c.size() < 7) continue;
        SMeasure m;
        m.text = c[6];
        m.kind = KindOfOgr(c[0], !m.text.isEmpty());
        m.parts = m.kind == 8 ? 0 : c[1].toInt();
        m.points = m.kind == 8 ? 0 : c[2].toInt();
        m.area = c[3].toDouble();
        m.length = c[4].toDouble();
        m.layer = c[5];
        out.push_back(m);
    }
    return out;
}

// The engine's measures of a stored layer (velta-convert --dump with the columns Layer, Text).
std::vector<SMeasure> LayerMeasures(const QString& base)
{
    const SRun r = RunProgram(kTool, {u"--dump"_s, base});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    std::vector<SMeasure> out;
    const QStringList rows = r.out.split(u'\n', Qt::SkipEmptyParts);
    for (qsizetype i = 1; i < rows.size(); ++i) {
        const QStringList c = rows[i].split(u'\t');
        if (c.size() < 8) continue;
        SMeasure m;
        m.kind = c[1].toInt();
        m.parts = c[2].toInt();
        m.points = c[3].toInt();
        m.area = c[4].toDouble();
        m.length = c[5].toDouble();
        m.layer = c[6];
        m.text = c[7];
        out.push_back(m);
    }
    return out;
}

void ExpectSame(const std::vector<SMeasure>& got, const std::vector<SMeasure>& want, const char* what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].kind, want[i].kind) << what << " " << i;
        EXPECT_EQ(got[i].parts, want[i].parts) << what << " " << i;
        EXPECT_EQ(got[i].points, want[i].points) << what << " " << i;
        EXPECT_NEAR(got[i].area, want[i].area, 1e-4) << what << " " << i;
        EXPECT_NEAR(got[i].length, want[i].length, 1e-4) << what << " " << i;
        EXPECT_EQ(got[i].layer, want[i].layer) << what << " " << i;
        EXPECT_EQ(got[i].text, want[i].text) << what << " " << i;
    }
}

std::vector<SMeasure> OfLayer(const std::vector<SMeasure>& all, const QString& layer)
{
    std::vector<SMeasure> out;
    for (const SMeasure& m : all)
        if (m.layer == layer) out.push_back(m);
    return out;
}

class CadBridgeTest : public ExchangeTest {
protected:
    // The real module and converter; stand-in tests move them aside under this lock.
    ProgramTreeLock m_lock;
    QTemporaryDir m_dir;
    void SetUp() override
    {
        ExchangeTest::SetUp();
        ASSERT_TRUE(Hub()->TeighaExists()) << "cadbridge is not built";
        const SRun r = RunProgram(kPython, {kFixtures + u"make_fixtures.py"_s, m_dir.path()});
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
    }
    QString Fixture(const QString& name) const { return m_dir.filePath(name); }
};

// Imports into one layer and into one per drawing layer: the objects OGR reads with the same arc
// step, in their order, with their drawing layer and text.
TEST_F(CadBridgeTest, ImportMatchesOgr)
{
    // 64 segments per ellipse, the request's default: OGR steps 5.625 degrees.
    const QString step = u"5.625"_s;
    for (const char16_t* name : {u"plan.dxf", u"cyr.dxf"}) {
        const QString dxf = Fixture(QString::fromUtf16(name));
        const QString base = Path(u"one_"_s + QFileInfo(dxf).completeBaseName());
        const SRun r = RunProgram(kTool, {dxf, base});
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        const std::vector<SMeasure> want = OgrMeasures(dxf, step);
        ASSERT_FALSE(want.empty());
        ExpectSame(LayerMeasures(base), want, "one layer");
    }
    // The Cyrillic names came through the drawing's code page, the bulge and the arcs as OGR steps them.
    const std::vector<SMeasure> cyr = OgrMeasures(Fixture(u"cyr.dxf"_s), step);
    EXPECT_EQ(cyr.front().layer, u"Контур"_s);
    EXPECT_EQ(cyr.back().text, u"Колодец"_s);
    EXPECT_GT(cyr.front().points, 10);

    // One layer per drawing layer, named by the base and the drawing layer.
    const QString base = Path(u"per"_s);
    const SRun r = RunProgram(kTool, {u"--cad-layers"_s, Fixture(u"cyr.dxf"_s), base});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    for (const QString& layer : {u"Контур"_s, u"Колодцы"_s, u"Подписи"_s}) {
        ASSERT_TRUE(plat::FileExists(base + u'_' + layer + u".geoind"_s)) << layer.toStdString();
        ExpectSame(LayerMeasures(base + u'_' + layer), OfLayer(cyr, layer), "per layer");
    }
}

// A drawing layer's name cannot lead the new layer out of the target's folder.
TEST_F(CadBridgeTest, DrawingLayerNamesStayInTheFolder)
{
    QDir().mkpath(Path(u"in"_s));
    const QString dxf = Path(u"escape.dxf"_s);
    QFile f(dxf);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("0\nSECTION\n2\nENTITIES\n0\nLINE\n8\n../../up\n10\n0\n20\n0\n11\n1\n21\n1\n0\nENDSEC\n0\nEOF\n");
    f.close();
    const SRun r = RunProgram(kTool, {u"--cad-layers"_s, dxf, Path(u"in/plan"_s)});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(QDir(Path(u"in"_s)).entryList({u"*.geoind"_s}), QStringList{u"plan_.._.._up.geoind"_s});
    EXPECT_EQ(QDir(m_files.m_dir.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{u"in"_s});
    EXPECT_EQ(LayerMeasures(Path(u"in/plan_.._.._up"_s)).front().layer, u"../../up"_s);
}

// A stored layer written as a drawing: OGR reads back the objects, their measures and texts,
// under the layer's name.
TEST_F(CadBridgeTest, ExportReadsBackThroughOgr)
{
    const QString layer = Path(u"Кадастр"_s);
    ASSERT_EQ(RunProgram(kTool, {Fixture(u"plan.dxf"_s), layer}).code, 0);
    const QString out = Path(u"plan_out.dxf"_s);
    const SRun r = RunProgram(kTool, {layer, out});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    std::vector<SMeasure> want = OgrMeasures(Fixture(u"plan.dxf"_s), QString());
    for (SMeasure& m : want) m.layer = u"Кадастр"_s;
    ExpectSame(OgrMeasures(out, QString()), want, "export");
    // Polygons went out as hatches, the text as MTEXT.
    const QByteArray text = [&] {
        QFile f(out);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    EXPECT_EQ(text.count("\nHATCH\n"), 2);
    EXPECT_EQ(text.count("\nMTEXT\n"), 1);
    EXPECT_FALSE(plat::FileExists(out + u".tmp"_s));
}

// Texts come in at their insertion point with their height and angle, hanging from the top
// (MTEXT) or standing on the base line (TEXT), and go out as OGR reads them in.
TEST_F(CadBridgeTest, TextsKeepPlaceHeightAndAngle)
{
    struct Case {
        const char16_t* drawing;
        const char16_t* text;
        double x, y, height, angle;
        uint32_t vertical;
    } cases[] = {
        {u"plan.dxf", u"North gate", 3, 4, 2.5, 30, 0},
        {u"cyr.dxf", u"Колодец", 1, 2, 3, 45, TEXT_FLAG_BOTTOM},
    };
    for (const Case& c : cases) {
        SImportParams params;
        params.m_files = QStringList{Fixture(QString::fromUtf16(c.drawing))};
        params.m_target = Path(QFileInfo(params.m_files[0]).completeBaseName());
        ASSERT_EQ(m_gis->LayersImport(&params, nullptr), nullptr);
        CVectorGeoLayer* layer = nullptr;
        for (int i = 0; i < m_gis->GetLayersCount(); ++i)
            if (m_gis->GetLayer(i)->GetStoragePath() == params.m_target) layer = dynamic_cast<CVectorGeoLayer*>(m_gis->GetLayer(i));
        ASSERT_TRUE(layer);
        const CTextPrimitive* text = nullptr;
        layer->ForEachEntry([&](CVectorObjIndex* e) {
            if (text || layer->LoadObject(e, CVectorObject::PART_MAP) || !e->m_object) return;
            for (const CVectorPrimitive& p : e->m_object->m_primitives)
                if (p.m_type == CVectorPrimitive::TYPE_TEXT) text = p.m_textPart.get();
        });
        ASSERT_TRUE(text) << QString::fromUtf16(c.drawing).toStdString();
        ASSERT_EQ(text->m_lines.GetSize(), 1);
        EXPECT_EQ(text->m_lines[0]->m_text, QString::fromUtf16(c.text));
        EXPECT_NEAR(text->m_anchor.x, c.x, 1e-9);
        EXPECT_NEAR(text->m_anchor.y, c.y, 1e-9);
        const double dx = text->m_direction.x - text->m_anchor.x, dy = text->m_direction.y - text->m_anchor.y;
        EXPECT_NEAR(std::hypot(dx, dy), c.height, 1e-9);
        EXPECT_NEAR(std::atan2(dy, dx) * 180 / M_PI, c.angle, 1e-9);
        EXPECT_EQ(text->m_textFlags & (TEXT_FLAG_BOTTOM | TEXT_FLAG_VCENTER), c.vertical);
        // Out again: the label as it came in.
        SExportParams ex;
        ex.m_layers = {layer->m_uid};
        ex.m_format = 4;
        ex.m_target = params.m_target + u"_out.dxf"_s;
        ASSERT_EQ(m_gis->LayersExport(&ex), nullptr);
        const QString info = OgrInfo(ex.m_target);
        EXPECT_TRUE(info.contains(QStringLiteral("t:\"%1\",a:%2,s:%3g,p:%4")
                                      .arg(QString::fromUtf16(c.text))
                                      .arg(c.angle)
                                      .arg(c.height)
                                      .arg(c.vertical ? 1 : 7)))
            << info.toStdString();
    }
}

// The check tool's TAB roads: a table in and out, and a view it refuses with the engine's text.
TEST_F(CadBridgeTest, CheckToolTakesTables)
{
    const QString layer = Path(u"tab_layer"_s);
    SRun r = RunProgram(kTool, {Fixture(u"parcels.tab"_s), layer});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    r = RunProgram(kTool, {layer, Path(u"tab_out.tab"_s)});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QString info = OgrInfo(Path(u"tab_out.tab"_s));
    EXPECT_TRUE(info.contains(u"Feature Count: 5"_s)) << info.toStdString();
    EXPECT_TRUE(info.contains(u"name (String) = Двор с прудом"_s));
    r = RunProgram(kTool, {Fixture(u"view.tab"_s), Path(u"view_layer"_s)});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(u"CGisMain::LayersImport, incorrect file type, \""_s + Fixture(u"view.tab"_s)))
        << r.err.toStdString();
}

TEST_F(CadBridgeTest, DwgIsRefused)
{
    const QString dwg = Fixture(u"plan.dwg"_s);
    QFile::copy(Fixture(u"plan.dxf"_s), dwg);
    const SRun r = RunProgram(kTool, {dwg, Path(u"d"_s)});
    EXPECT_NE(r.code, 0);
    EXPECT_TRUE(r.err.contains(u"Формат DWG не поддерживается этой сборкой"_s)) << r.err.toStdString();

    CVectorGeoLayer* layer = ImportMif(MifHeader() + "Pline 2\n0 0\n3 4\n", nullptr, Path(u"l"_s));
    ASSERT_TRUE(layer);
    SExportParams params;
    params.m_layers = {layer->m_uid};
    params.m_format = 5;
    params.m_target = Path(u"l.dwg"_s);
    CGisError* e = m_gis->LayersExport(&params);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->m_text.contains(u"Формат DWG не поддерживается этой сборкой"_s)) << e->m_text.toStdString();
    EXPECT_FALSE(plat::FileExists(Path(u"l.dwg"_s)));
    // DXF through the same dispatch.
    params.m_format = 4;
    params.m_target = Path(u"l.dxf"_s);
    ASSERT_EQ(m_gis->LayersExport(&params), nullptr);
    const std::vector<SMeasure> back = OgrMeasures(Path(u"l.dxf"_s), QString());
    ASSERT_EQ(back.size(), 1u);
    EXPECT_NEAR(back[0].length, 5, 1e-9);
}

// The module folder's maintenance: a file the module loads without is moved aside.
TEST_F(CadBridgeTest, DeleteUnusedLibsMovesAsideWhatIsNotNeeded)
{
    const QString folder = QFileInfo(CGisDataExchange::TeighaModulePath()).absolutePath();
    const QString junk = folder + u"/junk.bin"_s;
    {
        QFile f(junk);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    Hub()->DeleteUnusedLibs();
    EXPECT_FALSE(plat::FileExists(junk));
    EXPECT_TRUE(plat::FileExists(junk + u".unused"_s));
    EXPECT_TRUE(plat::FileExists(CGisDataExchange::TeighaModulePath()));
    EXPECT_FALSE(plat::FileExists(CGisDataExchange::TeighaModulePath() + u".unused"_s));
    plat::DeleteFile(junk + u".unused"_s);
}

// The TAB road on the real converter: a table written by ogr2ogr imported through
// LayersImport, and a layer exported as TAB with defined bounds.
TEST_F(CadBridgeTest, TabRoadEndToEnd)
{
    const QString tab = Path(u"road.tab"_s);
    QProcess ogr;
    ogr.start(u"ogr2ogr"_s, {u"-f"_s, u"MapInfo File"_s, tab, Fixture(u"parcels.tab"_s)});
    ASSERT_TRUE(ogr.waitForFinished(60000));
    ASSERT_EQ(ogr.exitCode(), 0);
    SImportParams params;
    params.m_files = QStringList{tab};
    params.m_target = Path(u"road"_s);
    CGeoLayersArray out;
    CGisError* e = m_gis->LayersImport(&params, &out);
    ASSERT_EQ(e, nullptr) << e->m_text.toStdString();
    ASSERT_EQ(out.size(), 1);
    auto* layer = dynamic_cast<CVectorGeoLayer*>(out[0]);
    Save(layer);
    // Against ogrinfo: one object per feature, its name, its area or length.
    const std::vector<SMeasure> want = OgrMeasures(tab, QString());
    const SRun dump = RunProgram(kTool, {u"--dump"_s, Path(u"road"_s)});
    const QStringList rows = dump.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), qsizetype(want.size()) + 1) << dump.out.toStdString();
    const QString info = OgrInfo(tab);
    for (size_t i = 0; i < want.size(); ++i) {
        const QStringList c = rows[qsizetype(i) + 1].split(u'\t');
        ASSERT_GE(c.size(), 7);
        EXPECT_NEAR(c[4].toDouble(), want[i].area, 1e-3) << i;
        EXPECT_NEAR(c[5].toDouble(), want[i].length, 1e-3) << i;
        EXPECT_TRUE(info.contains(u"name (String) = "_s + c[6])) << c[6].toStdString();
    }

    // Export with defined bounds: the converter puts the MIF's Bounds into the TAB's grid.
    SExportParams ex;
    ex.m_layers = {layer->m_uid};
    ex.m_format = 2;
    ex.m_target = Path(u"back.tab"_s);
    ex.m_useDefinedBounds = true;
    const double bounds[4] = {400000, 6000000, 700000, 6200000};
    std::copy(bounds, bounds + 4, ex.m_bounds);
    e = m_gis->LayersExport(&ex);
    ASSERT_EQ(e, nullptr) << e->m_text.toStdString();
    QFile map(Path(u"back.map"_s));
    ASSERT_TRUE(map.open(QIODevice::ReadOnly));
    const QByteArray header = map.read(0x190);
    ASSERT_EQ(header.size(), 0x190);
    double v[4];
    std::memcpy(v, header.constData() + 0x170, sizeof v);
    EXPECT_NEAR((-1e9 - v[2]) / v[0], bounds[0], 1e-3);
    EXPECT_NEAR((1e9 - v[2]) / v[0], bounds[2], 1e-3);
    EXPECT_NEAR((-1e9 - v[3]) / v[1], bounds[1], 1e-3);
    EXPECT_NEAR((1e9 - v[3]) / v[1], bounds[3], 1e-3);
    EXPECT_EQ(OgrMeasures(Path(u"back.tab"_s), QString()).size(), want.size());

    // A view is refused by the import: its header has no table type.
    SImportParams view;
    view.m_files = QStringList{Fixture(u"view.tab"_s)};
    view.m_target = Path(u"view"_s);
    ASSERT_EQ(m_gis->LayersImport(&view, nullptr), nullptr);
    EXPECT_TRUE(CGisError::GetGisError()->m_text.startsWith(u"CGisMain::LayersImport, incorrect file type"_s));
    EXPECT_FALSE(plat::FileExists(Path(u"view.geoind"_s)));
}

}  // namespace
