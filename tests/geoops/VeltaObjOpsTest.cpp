// velta-objops over a stored layer made from MIF by velta-convert: the printed objects after
// divide (and its undo), a split, a simple conversion beside a read-only entry, wrong arguments.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Runs the built command line tools as separate processes and checks their exit status, error text
// and tab-separated output. RunTool gathers these into an SRun, while the fixture writes a MIF/MID
// pair into a temporary folder and converts it to the stored layer that the tests open with -l.
// The order of the source objects matters: 0 is a square, 1 a two-point line and 2 a three-point
// line, and selectors such as 1:0,2 refer to them by these numbers. Each run loads the layer anew,
// so an edit shows only in its own output unless --save is given.
struct SRun {
    int status = -1;
    QString out, err;
};

SRun RunTool(const QString& program, const QStringList& args)
{
    QProcess p;
    // The child inherits this process's environment, which the attributes test uses to redirect
    // the data folder. The offscreen platform lets Qt run without a display.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(program, args);
    SRun r;
    // A tool that does not start or runs past 60 seconds leaves the status at -1 with empty
    // output, so it matches neither the expected 0 nor 2.
    if (!p.waitForFinished(60000)) return r;
    // The exit code has no meaning after a crash, so a crash is reported as -2.
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// VELTA_BIN_DIR has to be a string literal from the build, because it is joined to the tool's name
// at compile time.
const QString kTool = QStringLiteral(VELTA_BIN_DIR "/velta-objops");

class VeltaObjOpsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp makes gtest skip the test body, so no test runs on a half-made
        // layer.
        ASSERT_TRUE(m_dir.isValid());
        QFile mif(m_dir.filePath(QStringLiteral("a.mif")));
        ASSERT_TRUE(mif.open(QIODevice::WriteOnly));
        // The square is given by four nodes and the tool prints it closed, with (0, 0) repeated.
        // The second object passes right through the square at x = 5, from y = -1 to 11, so it can
        // serve as a knife. The third has a middle node at (5, 20) for the split and the vertex
        // check.
        mif.write("Version 300\nCharset \"WindowsCyrillic\"\nDelimiter \",\"\nColumns 1\n  name Char(20)\nData\n\n"
                  "Region 1\n  4\n0 0\n10 0\n10 10\n0 10\n"
                  "Pline 2\n5 -1\n5 11\n"
                  "Pline 3\n0 20\n5 20\n10 20\n");
        // Closing writes the buffered text to disk before the converter, another process, reads
        // it.
        mif.close();
        QFile mid(m_dir.filePath(QStringLiteral("a.mid")));
        ASSERT_TRUE(mid.open(QIODevice::WriteOnly));
        // MID rows belong to the MIF objects by position, so the square is named A, the knife K
        // and the last line L.
        mid.write("\"A\"\n\"K\"\n\"L\"\n");
        mid.close();
        m_base = m_dir.filePath(QStringLiteral("a"));
        const SRun made = RunTool(QStringLiteral(VELTA_BIN_DIR "/velta-convert"), {mif.fileName(), m_base});
        ASSERT_EQ(made.status, 0) << made.err.toStdString();
    }
    // Dropping empty parts removes the one after the final line break, so the size equals the
    // number of printed lines.
    QStringList Lines(const SRun& r) const { return r.out.split(u'\n', Qt::SkipEmptyParts); }

    // Each test gets its own fixture and folder, so a layer changed with --save in one test does
    // not reach the other.
    QTemporaryDir m_dir;
    QString m_base;
};

TEST_F(VeltaObjOpsTest, DivideSplitSimpleAndArguments)
{
    const SRun list = RunTool(kTool, {QStringLiteral("-l"), m_base, QStringLiteral("list")});
    ASSERT_EQ(list.status, 0) << list.err.toStdString();
    ASSERT_EQ(Lines(list).size(), 3);
    // The fields are entry, object index, selection flag and geometry, separated by tabs.
    EXPECT_EQ(Lines(list)[0], QStringLiteral("1\t0\t0\tGEOMETRYCOLLECTION (POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0)))"));

    // Divide: the square in two, the new half selected like the old one, the knife not.
    const QStringList divide = {QStringLiteral("-l"), m_base, QStringLiteral("--target-set"), QStringLiteral("1:0"),
                                QStringLiteral("--select"), QStringLiteral("1:1"), QStringLiteral("divide")};
    const SRun cut = RunTool(kTool, divide);
    ASSERT_EQ(cut.status, 0) << cut.err.toStdString();
    const QStringList lines = Lines(cut);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("1\t0\t1\tGEOMETRYCOLLECTION (POLYGON")));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("1\t1\t0\t")));
    // The new half is appended as the last object, so the indices of the existing objects stay as
    // they were.
    EXPECT_TRUE(lines[3].contains(QStringLiteral("\t1\tGEOMETRYCOLLECTION (POLYGON")));
    // With --undo the layer is as before.
    const SRun undone = RunTool(kTool, divide + QStringList{QStringLiteral("--undo")});
    ASSERT_EQ(undone.status, 0);
    ASSERT_EQ(Lines(undone).size(), 3);
    // Compares from the fourth field on, which is the geometry alone; the selection flag may
    // differ between the runs.
    EXPECT_EQ(Lines(undone)[0].section(u'\t', 3), Lines(list)[0].section(u'\t', 3));

    // Split the three-point line at its middle node (point 1 of the object).
    const SRun split = RunTool(kTool, {QStringLiteral("-l"), m_base, QStringLiteral("split"), QStringLiteral("1:2:1")});
    ASSERT_EQ(split.status, 0) << split.err.toStdString();
    ASSERT_EQ(Lines(split).size(), 4);
    // Both halves contain the split node (5, 20). The first keeps index 2 and the second is
    // appended as index 3.
    EXPECT_EQ(Lines(split)[2].section(u'\t', 3), QStringLiteral("GEOMETRYCOLLECTION (MULTILINESTRING ((0 20, 5 20)))"));
    EXPECT_EQ(Lines(split)[3].section(u'\t', 3), QStringLiteral("GEOMETRYCOLLECTION (MULTILINESTRING ((5 20, 10 20)))"));

    // A read-only entry is no destination: the conversion changes only the editable one.
    const SRun simple = RunTool(kTool, {QStringLiteral("-l"), m_base, QStringLiteral("--ro"), QStringLiteral("--select"),
                                    QStringLiteral("1:0"), QStringLiteral("simple"), QStringLiteral("2")});
    ASSERT_EQ(simple.status, 0);
    // The same conversion without --ro, run further down with --save, does turn the square into a
    // line, so the polygon seen here shows that the entry was left alone. The exit status is still
    // 0.
    EXPECT_TRUE(Lines(simple)[0].contains(QStringLiteral("POLYGON")));

    // A buffer of each object into its own layer; two segments are refused as the dialog does.
    const SRun buffer = RunTool(kTool, {QStringLiteral("-l"), m_base, QStringLiteral("--select"), QStringLiteral("1:0"),
                                        QStringLiteral("buffer"), QStringLiteral("own"), QStringLiteral("1")});
    ASSERT_EQ(buffer.status, 0) << buffer.err.toStdString();
    ASSERT_EQ(Lines(buffer).size(), 4);
    EXPECT_TRUE(Lines(buffer)[3].contains(QStringLiteral("\t1\tGEOMETRYCOLLECTION (POLYGON ((")));
    // The extra last argument is the segment count. A refusal gives exit status 2 and a line
    // starting with "message: " on the error stream.
    const SRun refused = RunTool(kTool, {QStringLiteral("-l"), m_base, QStringLiteral("--select"), QStringLiteral("1:0"),
                                         QStringLiteral("buffer"), QStringLiteral("own"), QStringLiteral("1"), QStringLiteral("2")});
    EXPECT_EQ(refused.status, 2);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("message: ")));

    // The vertex check with edges under 6 units too short: one marker in a new temporary entry.
    const SRun check = RunTool(kTool, {QStringLiteral("-l"), m_base, QStringLiteral("check"), QStringLiteral("4"),
                                       QStringLiteral("--layers"), QStringLiteral("1"), QStringLiteral("--distance"),
                                       QStringLiteral("6")});
    ASSERT_EQ(check.status, 0) << check.err.toStdString();
    ASSERT_EQ(Lines(check).size(), 4);
    EXPECT_TRUE(Lines(check)[3].startsWith(QStringLiteral("2\t")));
    EXPECT_TRUE(Lines(check)[3].endsWith(QStringLiteral("GEOMETRYCOLLECTION (MULTIPOINT ((5 20)))")));
    // Nothing selected and no layers: the dialog's refusal.
    const SRun noLayers = RunTool(kTool, {QStringLiteral("-l"), m_base, QStringLiteral("check"), QStringLiteral("4")});
    EXPECT_EQ(noLayers.status, 2);
    EXPECT_TRUE(noLayers.err.contains(QStringLiteral("message: Не выбраны слои для проверки!")));

    // One buffer around the selection into the target layer; then a conversion saved for good.
    const SRun one = RunTool(kTool, {QStringLiteral("-l"), m_base, QStringLiteral("--target-layer"), QStringLiteral("1"),
                                     QStringLiteral("--select"), QStringLiteral("1:0,2"), QStringLiteral("buffer"),
                                     QStringLiteral("one"), QStringLiteral("1")});
    ASSERT_EQ(one.status, 0) << one.err.toStdString();
    ASSERT_EQ(Lines(one).size(), 4);
    EXPECT_TRUE(Lines(one)[3].contains(QStringLiteral("\t1\tGEOMETRYCOLLECTION (POLYGON")));
    // Has to stay after the runs that expect the square to be a polygon, because this one changes
    // the stored layer for good.
    const SRun saved = RunTool(kTool, {QStringLiteral("-l"), m_base, QStringLiteral("--select"), QStringLiteral("1:0"),
                                       QStringLiteral("simple"), QStringLiteral("2"), QStringLiteral("--save")});
    ASSERT_EQ(saved.status, 0) << saved.err.toStdString();
    // A new process reads the layer back, so this checks what was stored and not what the saving
    // run printed.
    const SRun after = RunTool(kTool, {QStringLiteral("-l"), m_base, QStringLiteral("list")});
    ASSERT_EQ(Lines(after).size(), 3);
    // The converted object replaces the square at index 0, and its line repeats (0, 0) at the end
    // to stay closed.
    EXPECT_TRUE(Lines(after)[0].endsWith(QStringLiteral("GEOMETRYCOLLECTION (MULTILINESTRING ((0 0, 10 0, 10 10, 0 10, 0 0)))")));

    // The cases are a missing layer, an unknown conversion type, a selection in an entry that does
    // not exist and an unknown command. All must end with status 2.
    for (const QStringList& bad : {QStringList{QStringLiteral("list")},
                                   QStringList{QStringLiteral("-l"), m_base, QStringLiteral("simple"), QStringLiteral("9")},
                                   QStringList{QStringLiteral("-l"), m_base, QStringLiteral("--select"), QStringLiteral("7:1"),
                                               QStringLiteral("list")},
                                   QStringList{QStringLiteral("-l"), m_base, QStringLiteral("jump")}})
        EXPECT_EQ(RunTool(kTool, bad).status, 2) << bad.join(u' ').toStdString();
}

TEST_F(VeltaObjOpsTest, PropertiesSummaryAndEditsAndTheAttributesPanelTyping)
{
    const QString s = QStringLiteral("--select");
    // The square and the three-point polyline scaled 2, 2 about their common centre (5, 10).
    const SRun scaled = RunTool(kTool, {QStringLiteral("-l"), m_base, s, QStringLiteral("1:0,2"), QStringLiteral("properties"),
                                        QStringLiteral("--scale"), QStringLiteral("2,2")});
    ASSERT_EQ(scaled.status, 0) << scaled.err.toStdString();
    QStringList lines = Lines(scaled);
    ASSERT_EQ(lines.size(), 4);
    // The summary describes the selection before scaling: 4 + 3 = 7 points, and a length of 40
    // around the square plus 10 along the line. Being printed first, it moves object n to line n +
    // 1.
    EXPECT_EQ(lines[0], QStringLiteral("summary objects 2 primitives 2 parts 2 points 7 kinds Polyline,Polygon box 0 0 10 20 "
                                       "area 100 length 50"));
    // Each coordinate goes to centre + 2 * (value - centre): x = 0 becomes 5 - 10 = -5 and y = 0
    // becomes 10 - 20 = -10.
    EXPECT_EQ(lines[1], QStringLiteral("1\t0\t1\tGEOMETRYCOLLECTION (POLYGON ((-5 -10, 15 -10, 15 10, -5 10, -5 -10)))"));
    EXPECT_EQ(lines[3], QStringLiteral("1\t2\t1\tGEOMETRYCOLLECTION (MULTILINESTRING ((-5 30, 5 30, 15 30)))"));
    // Rotate then move; with --undo all is as before; read-only entries keep their objects.
    const SRun turned = RunTool(kTool, {QStringLiteral("-l"), m_base, s, QStringLiteral("1:1"), QStringLiteral("properties"),
                                        QStringLiteral("--rotate"), QStringLiteral("90"), QStringLiteral("--move"),
                                        QStringLiteral("10,0")});
    ASSERT_EQ(turned.status, 0) << turned.err.toStdString();
    // (5, -1) turns counter-clockwise about (5, 5) to (11, 5), then moves to (21, 5).
    EXPECT_TRUE(Lines(turned)[2].startsWith(QStringLiteral("1\t1\t1\tGEOMETRYCOLLECTION (MULTILINESTRING ((21 5, 9 5")))
        << Lines(turned)[2].toStdString();
    // The first pass moves the line in an editable entry and undoes it; the second has no --undo
    // but opens the entry with --ro. Both must print the original line, still selected.
    for (const QStringList& extra : {QStringList{QStringLiteral("--undo")}, QStringList{}}) {
        QStringList args = {QStringLiteral("-l"), m_base};
        if (extra.isEmpty()) args << QStringLiteral("--ro");
        args << s << QStringLiteral("1:1") << QStringLiteral("properties") << QStringLiteral("--move") << QStringLiteral("1,1")
             << extra;
        const SRun kept = RunTool(kTool, args);
        ASSERT_EQ(kept.status, 0) << kept.err.toStdString();
        EXPECT_EQ(Lines(kept)[2], QStringLiteral("1\t1\t1\tGEOMETRYCOLLECTION (MULTILINESTRING ((5 -1, 5 11)))"));
    }

    // The panel: a digit typed into the name replaces it, the rows print before the objects.
    // The tool reads the panel's settings from a data folder of its own.
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("data"))));
    const SRun typed = RunTool(kTool, {QStringLiteral("-l"), m_base, s, QStringLiteral("1:0"), QStringLiteral("attrs"),
                                       QStringLiteral("--type"), QStringLiteral("12"), QStringLiteral("Б2")});
    // Restored before the ASSERT on the status, so that a failure there cannot leave the changed
    // folder in place for later tests.
    if (oldData.isNull()) qunsetenv("XDG_DATA_HOME");
    else qputenv("XDG_DATA_HOME", oldData);
    ASSERT_EQ(typed.status, 0) << typed.err.toStdString();
    lines = Lines(typed);
    // Rows 0 to 13 and the first object line make 15, the highest index read below being 14.
    ASSERT_GE(lines.size(), 15);
    EXPECT_EQ(lines[0], QStringLiteral("row\t0\t-1\tСлой:\ta"));
    EXPECT_EQ(lines[1], QStringLiteral("row\t1\t-1\tID объекта:\t0"));
    // The 12 after --type is the number of this row.
    EXPECT_EQ(lines[12], QStringLiteral("row\t12\t0\t  name\tБ2"));
    EXPECT_EQ(lines[13], QStringLiteral("row\t13\t-2\t==========\t"));
    EXPECT_TRUE(lines[14].startsWith(QStringLiteral("1\t0\t1\t")));
}

}  // namespace
