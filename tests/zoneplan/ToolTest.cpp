// velta-zoneplan run as a program: the catalogue listing, value checks and the import with its
// exit codes.
#include "ZoneplanTestSupport.h"

using namespace Qt::StringLiterals;

namespace {

// The build passes the folder in as a string literal, which is joined with the program name at
// compile time.
const QString kTool = QStringLiteral(VELTA_BIN_DIR "/velta-zoneplan");

class ToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        data = dir.path() + u"/data/"_s;
        // The description of ROAD holds a tab, a backslash and a line break on purpose: the
        // listing uses the first and the last as separators and has to escape them.
        zptest::WriteFile(data + u"XSD/velta.xml"_s, uR"(<Layers>
<Layer name="ROAD" descr="Дороги	и\проезды
местные" gType="2">
<Attribute name="GLOBALID" descr="" type="STRING" minOccurs="1" minLength="-1" maxLength="-1"/>
<Attribute name="STATUS" descr="Статус" type="INT" minOccurs="1" minLength="-1" maxLength="-1"><ValidValue v="1" d="Есть"/><ValidValue v="2" d="План"/></Attribute>
<Attribute name="NUM" type="STRING" minOccurs="0" minLength="-1" maxLength="8" pattern="[0-9]+"/>
</Layer></Layers>)"_s.toUtf8());
        // This file is UTF-16, unlike the schema. NUM occurs twice, and the second entry adds a
        // condition without taking away the view name of the first.
        zptest::WriteFile(data + u"names.xml"_s, zptest::Utf16Le(uR"(<Layers><Layer name="ROAD" viewName="Дороги">
<Attr name="NUM" viewName="Номер" enable="STATUS=1,2"/><Attr name="NUM" enable="GLOBALID=x"/></Layer></Layers>)"_s));
    }
    // Runs the tool to its end and returns its standard output. The exit code goes to code, which
    // must not be null; errors may be null when a test has no use for it.
    QString Run(const QStringList& args, int* code, QString* errors = nullptr)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the tool start without a display, and the data home inside
        // the temporary folder keeps the user's own files out of the run.
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        env.insert(u"XDG_DATA_HOME"_s, dir.path() + u"/xdg"_s);
        p.setProcessEnvironment(env);
        p.start(kTool, args);
        // False after two minutes, and also when the program could not be started.
        EXPECT_TRUE(p.waitForFinished(120000));
        *code = p.exitCode();
        if (errors) *errors = QString::fromUtf8(p.readAllStandardError());
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    QTemporaryDir dir;
    QString data;
};

TEST_F(ToolTest, TypesAndValues)
{
    int code = -1;
    // A layer line starts with the name, an attribute line with a tab. GLOBALID and STATUS have no
    // view name and repeat their own, and the two conditions of NUM are joined with a semicolon.
    EXPECT_EQ(Run({u"--types"_s, u"--data"_s, data}, &code),
              u"ROAD\tДороги\t2\tДороги\\tи\\\\проезды\\nместные\n"
              u"\tGLOBALID\tGLOBALID\t\t1\t1\t-1\t-1\t\t\t\n"
              u"\tSTATUS\tSTATUS\tСтатус\t2\t1\t-1\t-1\t\t1=Есть|2=План\t\n"
              u"\tNUM\tНомер\t\t1\t0\t-1\t8\t[0-9]+\t\tSTATUS=1,2;GLOBALID=x\n"_s);
    EXPECT_EQ(code, 0);
    struct SCase {
        QStringList args;
        QString out;
        int code;
    };
    // A value that breaks a rule is still a completed check: the reason is printed and the exit
    // code is 0. An unknown layer or attribute gives 1, and a wrong set of arguments, such as two
    // commands at once, gives 2.
    const SCase cases[] = {
        {{u"--validate"_s, u"ROAD"_s, u"NUM"_s, u"12"_s}, u"\n"_s, 0},
        {{u"--validate"_s, u"ROAD"_s, u"NUM"_s, u"12a"_s}, u"не соответствует регулярному выражению\n"_s, 0},
        {{u"--validate"_s, u"ROAD"_s, u"STATUS"_s, u"3"_s}, u"значение не соответствует справочнику\n"_s, 0},
        {{u"--validate"_s, u"ROAD"_s, u"NONE"_s, u"1"_s}, QString(), 1},
        {{u"--validate"_s, u"RAIL"_s, u"NUM"_s, u"1"_s}, QString(), 1},
        {{u"--validate"_s, u"ROAD"_s}, QString(), 2},
        {{u"--types"_s, u"--validate"_s, u"ROAD"_s, u"NUM"_s, u"1"_s}, QString(), 2},
    };
    for (const SCase& c : cases) {
        EXPECT_EQ(Run(c.args + QStringList{u"--data"_s, data}, &code), c.out) << c.args.join(u' ').toStdString();
        EXPECT_EQ(code, c.code) << c.args.join(u' ').toStdString();
    }
}

TEST_F(ToolTest, ImportOpensExistingLayersAndReportsAStop)
{
    const QString geojson = dir.path() + u"/road.geojson"_s, gml = dir.path() + u"/road.gml"_s;
    // The second line ends at latitude 95. It imports as long as the coordinates stay as they are,
    // and stops the import when they have to be projected.
    zptest::WriteFile(geojson, R"({"type": "FeatureCollection", "features": [
{"type": "Feature", "properties": {"GLOBALID": "g1", "STATUS": 1, "NUM": "7"}, "geometry": {"type": "LineString", "coordinates": [[37.6, 55.7], [37.7, 55.8]]}},
{"type": "Feature", "properties": {"GLOBALID": "g2", "STATUS": 2}, "geometry": {"type": "LineString", "coordinates": [[37.6, 55.7], [37.7, 95.0]]}},
{"type": "Feature", "properties": {"GLOBALID": "g3", "STATUS": 2}, "geometry": {"type": "LineString", "coordinates": [[37.6, 55.7], [37.8, 55.8]]}}
]})");
    int code = -1;
    // The layer in the GML is named ROAD so that the tool can match it to the type of that name.
    zptest::Run(u"ogr2ogr"_s, {u"-f"_s, u"GML"_s, gml, geojson, u"-nln"_s, u"ROAD"_s, u"-a_srs"_s, u"EPSG:4326"_s}, &code);
    ASSERT_EQ(code, 0);
    const QString out = dir.path() + u"/out"_s;
    QDir().mkpath(out);
    // The last column is the number of objects imported by this run: 3 here and 0 when the layer
    // is opened again below.
    EXPECT_EQ(Run({u"--folder"_s, out, u"--import"_s, gml, u"--data"_s, data}, &code), u"ROAD\tROAD\t3\t3\n"_s);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(QFile::exists(out + u"/ROAD.geoind"_s));
    // The layer is there: opened, nothing added again.
    EXPECT_EQ(Run({u"--data"_s, data, u"--import"_s, gml, u"--folder"_s, out}, &code), u"ROAD\tROAD\t3\t0\n"_s);
    EXPECT_EQ(code, 0);

    // Into Web Mercator a latitude past the pole does not go: the import stops at the second object.
    const QString merc = dir.path() + u"/merc"_s;
    QDir().mkpath(merc);
    QString errors;
    // One object went in before the stop, so the line is still printed, while the exit code 1 and
    // the error text report the failure.
    EXPECT_EQ(Run({u"--data"_s, data, u"--epsg"_s, u"3857"_s, u"--import"_s, gml, u"--folder"_s, merc}, &code, &errors),
              u"ROAD\tROAD\t2\t1\n"_s);
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(errors.contains(u"Импорт слоя ROAD остановлен на объекте 2, импортировано объектов: 1"_s))
        << errors.toStdString();
    // What came before the stop was saved.
    EXPECT_TRUE(QFile::exists(merc + u"/ROAD.geoind"_s));
    EXPECT_EQ(Run({u"--data"_s, data, u"--epsg"_s, u"3857"_s, u"--import"_s, gml, u"--folder"_s, merc}, &code),
              u"ROAD\tROAD\t2\t0\n"_s);

    // With a file that does not open there is no layer line at all, just the error text and exit
    // code 1.
    EXPECT_EQ(Run({u"--data"_s, data, u"--import"_s, dir.path() + u"/none.gml"_s, u"--folder"_s, out}, &code, &errors),
              QString());
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(errors.contains(u"Не удалось открыть файл "_s)) << errors.toStdString();
    // An import without a target folder counts as wrong usage, hence 2 and not 1.
    EXPECT_EQ(Run({u"--data"_s, data, u"--import"_s, gml}, &code), QString());
    EXPECT_EQ(code, 2);
}

}  // namespace
