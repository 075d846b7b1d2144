// The TAB/MIF converter run as the engine runs it, against OGR reading source and output.
#include "ExchangeTestSupport.h"

#include "platform/file/File.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

const QString kPython = u"/usr/bin/python3"_s;
const QString kFixtures = QStringLiteral(VELTA_TEST_DATA "/mapinfo/");

struct SRun {
    int code = -1;
    QString out, err;
};

SRun RunProgram(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    SRun r;
    if (!p.waitForFinished(300000)) return r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

QString OgrDump(const QString& path)
{
    const SRun r = RunProgram(kPython, {kFixtures + u"ogr_dump.py"_s, path});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    return r.out;
}

QByteArray FileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The grid box of a TAB from its ".map" header: x = (±1e9 - displacement) / scale.
bool MapBounds(const QString& tab, double box[4])
{
    const QByteArray map = FileBytes(tab.left(tab.size() - 3) + u"map"_s);
    if (map.size() < 0x190) return false;
    double v[4];
    std::memcpy(v, map.constData() + 0x170, sizeof v);  // x scale, y scale, x and y displacement
    if (v[0] == 0 || v[1] == 0) return false;
    box[0] = (-1e9 - v[2]) / v[0], box[2] = (1e9 - v[2]) / v[0];
    box[1] = (-1e9 - v[3]) / v[1], box[3] = (1e9 - v[3]) / v[1];
    return true;
}

QStringList FolderFiles(const QString& folder) { return QDir(folder).entryList(QDir::Files, QDir::Name); }

class MapInfoConvTest : public ::testing::Test {
protected:
    // The converter of the program tree; other tests move it aside under this lock.
    ProgramTreeLock m_lock;
    QTemporaryDir m_dir;
    QString m_program = QStringLiteral(VELTA_BIN_DIR "/OSGeo4W/bin/mapinfoconv");
    void SetUp() override
    {
        ASSERT_TRUE(plat::FileExists(m_program)) << "mapinfoconv is not built";
        const SRun r = RunProgram(kPython, {kFixtures + u"make_fixtures.py"_s, m_dir.path()});
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
    }
    QString Path(const QString& name) const { return m_dir.filePath(name); }
    SRun Convert(const QString& from, const QString& to) { return RunProgram(m_program, {from, to}); }
};

// Tables, views, seamless tables and MIFs to both formats: OGR reads the same fields, system, values, styles
// and shapes from the output as from the source.
TEST_F(MapInfoConvTest, OutputReadsAsTheSource)
{
    struct Case {
        const char16_t* source;
        const char16_t* target;
    } cases[] = {
        {u"parcels.tab", u"parcels_out.mif"}, {u"parcels.tab", u"PARCELS_OUT.TAB"}, {u"view.tab", u"view_out.mif"},
        {u"view.tab", u"view_out.tab"},       {u"seamless.tab", u"seamless_out.mif"},
        {u"seamless.tab", u"seamless_out.tab"}, {u"parcels_out.mif", u"from_mif.tab"},
    };
    for (const Case& c : cases) {
        const QString source = Path(QString::fromUtf16(c.source)), target = Path(QString::fromUtf16(c.target));
        const SRun r = Convert(source, target);
        ASSERT_EQ(r.code, 0) << source.toStdString() << " " << r.out.toStdString();
        const QString expected = OgrDump(source);
        EXPECT_TRUE(expected.contains(u"feature:"_s));
        EXPECT_EQ(OgrDump(target), expected) << target.toStdString();
    }
    // The charset lines of both formats.
    EXPECT_TRUE(FileBytes(Path(u"parcels_out.mif"_s)).contains("Charset \"WindowsCyrillic\""));
    EXPECT_TRUE(FileBytes(Path(u"from_mif.tab"_s)).contains("!charset WindowsCyrillic"));
    EXPECT_TRUE(FileBytes(Path(u"parcels_out.mid"_s)).contains("\xD3\xF7\xE0\xF1\xF2\xEE\xEA"));  // "Участок" in 1251
    // The indexed field of the native table keeps its index in a TAB, a MIF source has none.
    EXPECT_TRUE(FileBytes(Path(u"PARCELS_OUT.TAB"_s)).contains("num Integer Index 1"));
    EXPECT_TRUE(plat::FileExists(Path(u"PARCELS_OUT.ind"_s)) || plat::FileExists(Path(u"PARCELS_OUT.IND"_s)));
    EXPECT_FALSE(FileBytes(Path(u"from_mif.tab"_s)).contains("Index"));
    // No temporary file is left.
    for (const QString& f : FolderFiles(m_dir.path())) EXPECT_FALSE(f.contains(u".~mic"_s)) << f.toStdString();
}

// The grid: a MIF's Bounds box is taken as it is; otherwise the data extent moved out by half
// a millionth of its larger side.
TEST_F(MapInfoConvTest, BoundsOfTheTarget)
{
    const QString mif = Path(u"boxed.mif"_s);
    QFile f(mif);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("Version 300\nCharset \"WindowsCyrillic\"\nDelimiter \",\"\n"
            "CoordSys NonEarth Units \"m\" Bounds (-1000, -2000) (3000, 4000)\nColumns 1\n  n Integer\nData\n\n"
            "Point 10 20\nPline 2\n0 0\n100 50\n");
    f.close();
    QFile mid(Path(u"boxed.mid"_s));
    ASSERT_TRUE(mid.open(QIODevice::WriteOnly));
    mid.write("1\n2\n");
    mid.close();
    ASSERT_EQ(Convert(mif, Path(u"boxed.tab"_s)).code, 0);
    double box[4];
    ASSERT_TRUE(MapBounds(Path(u"boxed.tab"_s), box));
    const double expected[4] = {-1000, -2000, 3000, 4000};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(box[i], expected[i], 1e-6) << i;

    // The extent of the table's data: x 500000..500600, y 6100000..6100300 plus the label.
    ASSERT_EQ(Convert(Path(u"parcels.tab"_s), Path(u"grid.tab"_s)).code, 0);
    ASSERT_TRUE(MapBounds(Path(u"grid.tab"_s), box));
    const double side = std::max(box[2] - box[0], box[3] - box[1]) / (1 + 1e-6);
    EXPECT_NEAR(box[0], 500000 - side * 0.5e-6, 1e-6);
    EXPECT_NEAR(box[2], 500600 + side * 0.5e-6, 1e-6);
    EXPECT_NEAR(box[1], 6100000 - side * 0.5e-6, 1e-6);
    // The MIF written from it carries the same box.
    ASSERT_EQ(Convert(Path(u"grid.tab"_s), Path(u"grid.mif"_s)).code, 0);
    EXPECT_TRUE(FileBytes(Path(u"grid.mif"_s)).contains(" Bounds ("));
}

TEST_F(MapInfoConvTest, UsageTargetsAndFailures)
{
    const QString source = Path(u"parcels.tab"_s);
    struct Case {
        QStringList args;
        const char* out;
    } cases[] = {
        {{}, "mapinfoconv tab-file mif-file\n"},
        {{source}, "mapinfoconv tab-file mif-file\n"},
        {{source, Path(u"a.mif"_s), Path(u"b.mif"_s)}, "mapinfoconv tab-file mif-file\n"},
        {{source, Path(u"x.mi"_s)}, nullptr},
        {{source, Path(u"noext"_s)}, nullptr},
        {{Path(u"missing.tab"_s), Path(u"m.tab"_s)}, nullptr},
    };
    const QStringList before = FolderFiles(m_dir.path());
    for (const Case& c : cases) {
        const SRun r = RunProgram(m_program, c.args);
        EXPECT_EQ(r.code, 255) << c.args.join(u' ').toStdString();
        if (c.out) EXPECT_EQ(r.out, QString::fromLatin1(c.out));
    }
    // Nothing was made, no folder either.
    EXPECT_EQ(FolderFiles(m_dir.path()), before);
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
}

// A source whose ".map" ends half way: the failure is reported and the target written before
// stays as it was.
TEST_F(MapInfoConvTest, FailedConversionLeavesTheTargetWhole)
{
    const QString target = Path(u"kept.mif"_s);
    ASSERT_EQ(Convert(Path(u"parcels.tab"_s), target).code, 0);
    const QByteArray mif = FileBytes(target), mid = FileBytes(Path(u"kept.mid"_s));
    QFile map(Path(u"parcels.map"_s));
    ASSERT_TRUE(map.resize(1024 + 16));
    const SRun r = Convert(Path(u"parcels.tab"_s), target);
    EXPECT_EQ(r.code, 255);
    EXPECT_TRUE(r.out.startsWith(u"Failed to read feature "_s)) << r.out.toStdString();
    EXPECT_EQ(FileBytes(target), mif);
    EXPECT_EQ(FileBytes(Path(u"kept.mid"_s)), mid);
    for (const QString& f : FolderFiles(m_dir.path())) EXPECT_FALSE(f.contains(u".~mic"_s)) << f.toStdString();
}

}  // namespace
