// velta-convert's catalog listing against PROJ (its printed definitions run through cs2cs give
// the engine's coordinates), and the structure editor run from scripts.
#include "foundation/xml/XmlNode.h"
#include "model/proj/ProjectionCatalog.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

constexpr double kPi = 3.141592653589793;

struct SRun {
    int code = -1;
    QString out, err;
};

// Runs the tool and collects its exit code and both output streams. XDG_DATA_HOME points into the
// test's folder, so user data kept under that variable on the machine does not affect the result.
SRun Tool(const QStringList& args, const QString& xdg)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"XDG_DATA_HOME"_s, xdg);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VELTA_BIN_DIR "/velta-convert"), args);
    EXPECT_TRUE(p.waitForFinished(60000));
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

// cs2cs from WGS 84 degrees into the definition: "x y z".
QStringList Cs2cs(const QString& definition, double lon, double lat)
{
    QProcess p;
    // The definition is split at spaces because cs2cs expects each +key=value as its own argument.
    p.start(u"cs2cs"_s, QStringList{u"-f"_s, u"%.10f"_s, u"+proj=longlat"_s, u"+datum=WGS84"_s, u"+to"_s} +
                            definition.split(u' ', Qt::SkipEmptyParts));
    // 17 significant digits carry a double through text unchanged. Longitude comes first, as the
    // +proj=longlat source expects.
    p.write(QByteArray::number(lon, 'g', 17) + ' ' + QByteArray::number(lat, 'g', 17) + " 0\n");
    // cs2cs reads until its input ends; with the channel left open it would wait for more and the
    // call below would time out.
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(30000));
    return QString::fromUtf8(p.readAllStandardOutput()).split(QRegularExpression(u"\\s+"_s), Qt::SkipEmptyParts);
}

// Takes the meridian in degrees and stores radians. The false northing comes before the false
// easting, so (100, 8500000) means 100 north and 8500000 east.
CGeoProjectionNamed System(int kind, int ellipsoid, double meridianDeg, double fn, double fe, const QString& name)
{
    CGeoProjectionNamed p;
    p.m_type = kind;
    p.m_ellipsoid = ellipsoid;
    p.m_centralMeridian = meridianDeg * kPi / 180;
    p.m_falseNorthing = fn;
    p.m_falseEasting = fe;
    p.SetName(name);
    return p;
}

TEST(ProjectionCatalogTest, ToolListsEntriesWithTheirProjDefinitions)
{
    QTemporaryDir dir;
    const SRun standard = Tool({u"--projections"_s}, dir.path());
    ASSERT_EQ(standard.code, 0) << standard.err.toStdString();
    const QStringList lines = standard.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 120);
    // The columns are number, category, name, kind, ellipsoid, meridian in degrees, false
    // northing, false easting and the PROJ definition. Numbers start at 1, so index 36 is entry
    // 37, and the ellipsoid prints as a character code: 87 is 'W' and 75 is 'K'.
    EXPECT_TRUE(lines[36].startsWith(u"37\tUniversal Transverse Mercator, WGS84\tUTM Zone 37\t4\t87\t39.0000000000\t0.0000\t500000.0000\t"_s))
        << lines[36].toStdString();
    EXPECT_TRUE(lines[60].startsWith(u"61\tGauss-Kruger, Pulkovo 1942\tGauss-Kruger Zone 1\t3\t75\t3.0000000000\t0.0000\t1500000.0000\t"_s));

    // A catalog of every kind, entries under the root first.
    _tagXMLNode root;
    root.m_name = u"UserProjections"_s;
    const CGeoProjectionNamed systems[] = {
        System(0, 0, 0, 0, 0, u"Нет"_s),
        System(2, 'K', 0, 0, 0, u"СК-42 географическая"_s),
        System(1, 'W', 0, 0, 0, u"Геоцентрическая"_s),
        System(5, 'W', 0, 0, 0, u"Меркатор"_s),
        System(3, 'K', 45, 100, 8500000, u"ГК 8"_s),
        System(4, 'W', -75, -10000000, 500000, u"Запад"_s),
    };
    // These six go in before the category, so they are listed as 1 to 6 with an empty category and
    // the entry inside the category is 7.
    for (const CGeoProjectionNamed& p : systems) p.ExportAsXML(root.AppendChild(u"Projection"_s));
    _tagXMLNode* category = root.AppendChild(u"ProjCategory"_s);
    category->AppendAttr(u"CategoryName"_s, u"Своё"_s);
    System(4, 'K', 39, 0, 500000, u"ТМ Красовского"_s).ExportAsXML(category->AppendChild(u"Projection"_s));
    const QString catalog = dir.path() + u"/mine.xml"_s;
    ASSERT_TRUE(CProjectionCatalog::WriteFile(catalog, root.GetXML(&optDefault)));
    const SRun listed = Tool({u"--projections"_s, catalog}, dir.path());
    ASSERT_EQ(listed.code, 0) << listed.err.toStdString();
    const QStringList rows = listed.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 7);
    EXPECT_EQ(rows[0], u"1\t\tНет\t0\t0\t0.0000000000\t0.0000\t0.0000\t"_s);
    EXPECT_TRUE(rows[6].startsWith(u"7\tСвоё\tТМ Красовского\t4\t75\t"_s));

    // Every definition agrees with the engine on points near its meridian.
    QString points;
    const double lon[] = {0, 37.6, 2.5, 30.2, 44.1, -76.3, 40.2};
    const double lat[] = {0, 55.75, 48.1, -33.9, 56.3, -12.05, 61.7};
    // Starts at 2 because entry 1 has an empty definition that cs2cs could not use. A line holds
    // the entry number, longitude and latitude, with enough digits for the tool and cs2cs to start
    // from equal values.
    for (int n = 2; n <= 7; ++n) points += u"%1 %2 %3\n"_s.arg(n).arg(lon[n - 1], 0, 'g', 17).arg(lat[n - 1], 0, 'g', 17);
    const QString pointsFile = dir.path() + u"/points.txt"_s;
    {
        // The inner block closes the file, and so flushes it, before the tool reads it.
        QFile f(pointsFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(points.toUtf8());
    }
    const SRun converted = Tool({u"--projections"_s, catalog, u"--points"_s, pointsFile}, dir.path());
    ASSERT_EQ(converted.code, 0) << converted.err.toStdString();
    const QStringList results = converted.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(results.size(), 6);
    for (const QString& result : results) {
        const QStringList v = result.split(u' ');
        ASSERT_EQ(v.size(), 4) << result.toStdString();
        const int n = v[0].toInt();
        // Takes the ninth column to the end of the line, which is the definition.
        const QString definition = rows[n - 1].section(u'\t', 8);
        const QStringList proj = Cs2cs(definition, lon[n - 1], lat[n - 1]);
        ASSERT_GE(proj.size(), 2) << definition.toStdString();
        const bool degrees = definition.contains(u"longlat"_s);
        // Geographic results are in degrees, where 1e-7 is about a centimetre of latitude. The
        // others are in metres: 5 cm is allowed for definitions on the Krassowsky ellipsoid and 2
        // mm for the rest. The height is not compared.
        const double tolerance = degrees ? 1e-7 : (definition.contains(u"krass"_s) ? 0.05 : 0.002);
        EXPECT_NEAR(v[1].toDouble(), proj[0].toDouble(), tolerance) << result.toStdString() << " / " << definition.toStdString();
        EXPECT_NEAR(v[2].toDouble(), proj[1].toDouble(), tolerance) << result.toStdString() << " / " << definition.toStdString();
    }
    // Catalogs that do not open or parse.
    const SRun missing = Tool({u"--projections"_s, dir.path() + u"/none.xml"_s}, dir.path());
    EXPECT_EQ(missing.code, 1);
    EXPECT_TRUE(missing.err.contains(u"can't open"_s));
    ASSERT_TRUE(CProjectionCatalog::WriteFile(dir.path() + u"/bad.xml"_s, u"no element"_s));
    EXPECT_EQ(Tool({u"--projections"_s, dir.path() + u"/bad.xml"_s}, dir.path()).code, 1);
}

// Replaces the previous content, so a test can reuse one script path. ASSERT_TRUE leaves just this
// helper when opening fails; the calling test goes on.
void Write(const QString& path, const QString& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
}

TEST(StructureEditorTest, ToolRunsTheEditorFromScripts)
{
    QTemporaryDir dir;
    const QString base = dir.path() + u"/plots"_s;
    const QString script = dir.path() + u"/new.txt"_s;
    // Three lines are meant to be refused: a name that differs from another only in case (10150),
    // an empty name (-) and type 5 with length 0 (10165). The editor goes on after a refusal, so
    // the later "type 0 5 12" takes effect.
    Write(script, u"add\nadd\nname 0 Код\nname 1 код\nname 1 \nname 1 Площадь\ntype 1 2\ntype 0 5 0\n"
                  u"type 0 5 12\ndesc 0 Кадастровый номер\nreadonly 0 1\ncs UTM Zone 37\nok\n"_s);
    const SRun created = Tool({u"--new-layer"_s, base, script}, dir.path());
    ASSERT_EQ(created.code, 0) << created.err.toStdString();
    // Type choices count from 0 and print one higher, so 5 shows as 6 and 2 as 3. The length 12
    // prints as 24, the read-only switch as 2, and -1 marks a field with no earlier column.
    EXPECT_EQ(created.out, u"refused 10150\nrefused -\nrefused 10165\nno warning\n"
                           u"field\tКод\t6\t24\t2\t-1\tКадастровый номер\n"
                           u"field\tПлощадь\t3\t0\t0\t-1\t\n"_s);
    EXPECT_TRUE(QFile::exists(base + u".geoind"_s));
    EXPECT_TRUE(QFile::exists(base + u".geomap"_s));

    // A change with a lossy type change and a removed column: the warning, then the new fields.
    Write(script, u"select 0\nadd\nname 0 Новое\ntype 2 0\nselect 1\ndelete\nok\n"_s);
    const SRun changed = Tool({u"--structure"_s, base, script}, dir.path());
    ASSERT_EQ(changed.code, 0) << changed.err.toStdString();
    // The -1 and 1 near the line ends tell where a field's data comes from: Новое has no source,
    // and Площадь was column 1 before the change.
    EXPECT_EQ(changed.out, u"warning 3 4\nfield\tНовое\t1\t0\t0\t-1\t\nfield\tПлощадь\t1\t0\t0\t1\t\n"_s);
    const SRun dump = Tool({u"--dump"_s, base}, dir.path());
    EXPECT_TRUE(dump.out.startsWith(u"#uid\tkinds\tparts\tpoints\tarea\tlength\tНовое:1\tПлощадь:1\n"_s)) << dump.out.toStdString();

    // Bad scripts change nothing.
    for (const QString& bad : {u"frobnicate\nok\n"_s, u"name 7 X\nok\n"_s, u"add\n"_s, u"cs Nowhere\nok\n"_s}) {
        // The cases are an unknown command, a field index that does not exist, a script that ends
        // without ok, and an unknown coordinate system. Each must exit with 2 and create no layer.
        Write(script, bad);
        const SRun r = Tool({u"--new-layer"_s, dir.path() + u"/other"_s, script}, dir.path());
        EXPECT_EQ(r.code, 2) << bad.toStdString();
        EXPECT_FALSE(QFile::exists(dir.path() + u"/other.geoind"_s)) << bad.toStdString();
    }
    // An engine error: the layer cannot be made there.
    Write(script, u"add\nok\n"_s);
    // The script itself is valid, so the exit code is 1 for the engine's failure and not the 2 of
    // a bad script.
    EXPECT_EQ(Tool({u"--new-layer"_s, dir.path() + u"/no/such/folder/x"_s, script}, dir.path()).code, 1);
}

}  // namespace
