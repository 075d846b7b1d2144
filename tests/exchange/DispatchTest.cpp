/*
 * Runs layer import and export through LayersImport and LayersExport on files written by each
 * test, then compares the returned error, the last recorded error, the messages shown and the
 * files left on disk. Two kinds of outcome are told apart: a file that is reported and skipped,
 * where the call still returns null, and a failure that is returned. Tests that start an external
 * program first put a shell script at the converter's path, then make the call, then read back the
 * arguments the script recorded. The lock on the program tree has to be held for as long as
 * anything in that tree is moved or replaced.
 */
#include "ExchangeTestSupport.h"

#include "platform/file/File.h"

#include <QDir>
#include <QElapsedTimer>

using namespace Qt::StringLiterals;

namespace {

// Type NATIVE is what sends the import to the external converter. The header alone is enough,
// because the scripts used here never read the table.
const QByteArray kTabNative = "!table\n!version 300\n!charset WindowsCyrillic\n\nDefinition Table\n  Type NATIVE Charset \"WindowsCyrillic\"\n";

// A fake converter in the program tree's place of mapinfoconv (the real one moved aside and
// put back with the test): it records its arguments and then copies a MIF into its target,
// fails or hangs.
class ConverterTest : public ExchangeTest {
protected:
    // Both the place the real converter is moved away from and the place the script is written to.
    QString m_program;
    // Tests of other processes put their own stand-ins into the same program tree.
    ProgramTreeLock m_lock;
    // A pointer, so that TearDown can choose the moment the real converter returns.
    std::unique_ptr<ProgramAside> m_real;
    // The real converter has to be out of the way before Converter() writes to the same path,
    // otherwise it would be overwritten. The folder is created for a tree that does not have it
    // yet.
    void SetUp() override
    {
        ExchangeTest::SetUp();
        m_program = CGisMain::GetOSGeo4WPath() + u"mapinfoconv"_s;
        m_real = std::make_unique<ProgramAside>(m_program);
        ASSERT_FALSE(plat::FileExists(m_program)) << "the converter could not be moved aside";
        QDir().mkpath(CGisMain::GetOSGeo4WPath());
    }
    // The script goes first: the real converter returns to the very same path.
    void TearDown() override
    {
        plat::DeleteFile(m_program);
        m_real.reset();
        ExchangeTest::TearDown();
    }
    // Installs a script that saves its first two arguments and then runs body. Saving comes first,
    // so Args() has them even if body fails or never ends. printf repeats its format for each
    // argument, which gives one argument per line, and the single > replaces what an earlier run
    // left. A later call replaces the script itself.
    void Converter(const QByteArray& body)
    {
        QFile f(m_program);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("#!/bin/sh\nprintf '%s\\n' \"$1\" \"$2\" > \"" + QFile::encodeName(Path(u"args.txt"_s)) + "\"\n" + body);
        f.close();
        // A newly written file has no execute permission, and without it the script could not be
        // started as a program.
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // Arguments of the latest run, or an empty list if no script has run yet. The last newline
    // would add an empty piece, which SkipEmptyParts drops, so two arguments give a size of 2. An
    // argument that is itself empty would be dropped too.
    QStringList Args()
    {
        QFile f(Path(u"args.txt"_s));
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
};

TEST_F(ExchangeTest, ImportIntoFolderByExtension)
{
    SImportParams params;
    // The unsupported file stands between two good ones, which shows that the import goes on after
    // it. The upper-case extension must be recognised as well.
    params.m_files = QStringList{m_files.Write(u"a.mif"_s, MifHeader() + "Point 1 1\n"), m_files.Write(u"c.dat"_s, "x"),
                                 m_files.Write(u"b.MIF"_s, MifHeader() + "Point 2 2\nPoint 3 3\n")};
    const QString folder = Path(u"layers"_s);
    QDir().mkpath(folder);
    params.m_target = folder;  // no trailing slash
    CGeoLayersArray out;
    // A skipped file does not turn the result into an error. The output holds just the imported
    // layers, so b is at index 1 although it was third in the list.
    ASSERT_EQ(m_gis->LayersImport(&params, &out), nullptr);
    ASSERT_EQ(out.size(), 2);
    EXPECT_EQ(out[0]->GetStoragePath(), folder + u"/a"_s);
    EXPECT_EQ(out[1]->GetStoragePath(), folder + u"/b"_s);
    // The unknown extension was reported and skipped.
    EXPECT_EQ(QDir(folder).entryList({u"*.geoind"_s}), (QStringList{u"a.geoind"_s, u"b.geoind"_s}));

    // Even when the unknown file is the single one, the call returns null and the reason is found
    // in the last recorded error.
    SImportParams unknown;
    unknown.m_files = QStringList{Path(u"c.dat"_s)};
    unknown.m_target = Path(u"c"_s);
    ASSERT_EQ(m_gis->LayersImport(&unknown, nullptr), nullptr);
    EXPECT_EQ(CGisError::GetGisError()->m_text, u"CGisMain::LayersImport, unknown file extension: \".dat\""_s);

    // A format code without a road here: the error box, the file skipped.
    SImportParams other;
    other.m_files = QStringList{Path(u"a.mif"_s)};
    // This a.mif was imported by its extension above, so the refusal comes from the explicit
    // format code.
    other.m_format = 9;
    other.m_target = Path(u"z"_s);
    ASSERT_EQ(m_gis->LayersImport(&other, nullptr), nullptr);
    EXPECT_EQ(m_messages.value(0), u"В этой функции формат \".mif\" пока не поддерживается\nВоспользуйтесь меню Слои->Импорт"_s);

    // Drawings need the CAD module.
    ProgramTreeLock lock;
    // Moved aside so that the result does not depend on whether the module is installed. It is
    // declared after the lock and therefore destroyed before it, so the module is back in place
    // while the lock is still held.
    ProgramAside module(CGisDataExchange::TeighaModulePath());
    SImportParams cad;
    // No d.dxf was written; the answer about the module is expected without it.
    cad.m_files = QStringList{Path(u"d.dxf"_s)};
    cad.m_target = Path(u"d"_s);
    CGisError* e = m_gis->LayersImport(&cad, nullptr);
    // Unlike the unknown extension, a lacking module is returned as an error.
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_text, u"CGisMain::LayersImport, не установлен модуль для импорта файлов AutoCad"_s);
}

TEST_F(ExchangeTest, TabHeadersThatImportNothing)
{
    struct Case {
        QByteArray header;
        bool ends;  // the error is the import's result
        const char16_t* text;
    } cases[] = {
        {"Definition Table\n  Type RASTER\n", false, u"CGisMain::LayersImport, it is a raster \"%1\""},
        {"Definition Table\n  Type\n", false, u"CGisMain::LayersImport, incorrect file type, \"%1\""},
        {"Definition Table\n  Type NATIVE\nbegin_metadata\n\n", true, u"CGisMain::LayersImport, incorrect file \"%1\""},
        {"Type LINKED\nbegin_metadata\n\"\\DATALINK\\ToolKit\" = \"ORAINET\"\n\"\\DATALINK\\Query\" = \"select * from x\"\n", true,
         u"CGisMain::LayersImport, not all parameters defined for \"%1\""},
    };
    int i = 0;
    for (const Case& c : cases) {
        // Each case has its own file, t0.tab to t3.tab, so an error text left by the previous case
        // cannot match. The target can be shared because no case creates a layer.
        const QString tab = m_files.Write(QStringLiteral("t%1.tab").arg(i++), c.header);
        SImportParams params;
        params.m_files = QStringList{tab};
        params.m_target = Path(u"t"_s);
        CGeoLayersArray out;
        CGisError* e = m_gis->LayersImport(&params, &out);
        EXPECT_EQ(e != nullptr, c.ends) << tab.toStdString();
        // Read from the last recorded error, since the returned pointer is null for the cases that
        // are skipped.
        EXPECT_TRUE(CGisError::GetGisError()->m_text.contains(QString::fromUtf16(c.text).arg(tab))) << CGisError::GetGisError()->m_text.toStdString();
        EXPECT_TRUE(out.isEmpty());
        EXPECT_FALSE(plat::FileExists(Path(u"t.geoind"_s)));
    }
    // The linked table then needed the database module, which this build lacks.
    EXPECT_TRUE(m_messages.join(u'\n').contains(QString::fromUtf16(CGisMain::kNoOracleText))) << m_messages.join(u'\n').toStdString();
}

TEST_F(ConverterTest, NativeTabThroughTheConverter)
{
    const QString tab = m_files.Write(u"parcels.tab"_s, kTabNative);
    const QString mif = m_files.Write(u"made.mif"_s, MifHeader() + "Point 1 1\nPoint 2 2\n");
    m_files.Write(u"made.mid"_s, "5\n6\n");
    // The script plays a successful conversion by copying a prepared pair. ${2%.mif} cuts the
    // suffix, so a target x.mif gets its attributes in x.mid beside it.
    Converter("cp \"" + QFile::encodeName(mif) + "\" \"$2\"\ncp \"" + QFile::encodeName(Path(u"made.mid"_s)) +
              "\" \"${2%.mif}.mid\"\nexit 0\n");
    SImportParams params;
    params.m_files = QStringList{tab};
    params.m_target = Path(u"parcels"_s);
    CGeoLayersArray out;
    ASSERT_EQ(m_gis->LayersImport(&params, &out), nullptr);
    ASSERT_EQ(out.size(), 1);
    const QStringList args = Args();
    ASSERT_EQ(args.size(), 2);
    EXPECT_EQ(args[0], tab);
    EXPECT_TRUE(args[1].contains(u"importTAB"_s) && args[1].endsWith(u".mif"_s)) << args[1].toStdString();
    // The temporary pair is gone, the layer has both objects and their values.
    EXPECT_FALSE(plat::FileExists(args[1]));
    // Dropping the last three characters leaves the dot, so "x.mif" becomes "x." and then "x.mid".
    EXPECT_FALSE(plat::FileExists(args[1].left(args[1].size() - 3) + u"mid"_s));
    // Dump is given a path and not the layer object, so the layer is saved first.
    Save(dynamic_cast<CVectorGeoLayer*>(out[0]));
    const QStringList rows = Dump(Path(u"parcels"_s)).split(u'\n', Qt::SkipEmptyParts);
    // Two objects and one leading row. The first object is therefore rows[1], and its last column
    // is 5, the first line of the MID.
    ASSERT_EQ(rows.size(), 3);
    EXPECT_TRUE(rows[1].endsWith(u"\t5"_s));

    // A failing converter: its exit code ends the import, its output stays for a look.
    Converter("echo broken > \"$2\"\nexit 3\n");
    params.m_target = Path(u"failed"_s);
    CGisError* e = m_gis->LayersImport(&params, nullptr);
    ASSERT_NE(e, nullptr);
    // The script's exit status 3 is not passed on as the error code, which is 100.
    EXPECT_EQ(e->m_code, 100);
    EXPECT_EQ(e->m_text, u"CGisMain::LayersImport, auxiliary process completed incorrectly, file "_s + tab);
    // The script was replaced and run again, so Args() now describes the failed run. value()
    // yields an empty string if the argument is absent, where operator[] would be out of range.
    EXPECT_TRUE(plat::FileExists(Args().value(1)));
    // The import leaves this file behind on failure, so the test removes it.
    plat::DeleteFile(Args().value(1));
    EXPECT_FALSE(plat::FileExists(Path(u"failed.geoind"_s)));

    // tab2tab is not shipped: the process cannot be made.
    params.m_tabEngine = 1;
    e = m_gis->LayersImport(&params, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->m_text.startsWith(u"CGisMain::LayersImport, can't create auxiliary process \""_s));
    params.m_tabEngine = 2;
    EXPECT_EQ(m_gis->LayersImport(&params, nullptr)->m_text, u"CGisMain::LayersImport, unknown engine"_s);
}

TEST_F(ConverterTest, TabExportThroughTheConverter)
{
    CVectorGeoLayer* layer = ImportMif(MifHeader() + "Point 1 1\n", nullptr, Path(u"t"_s));
    ASSERT_TRUE(layer);
    // The converter gets the temporary MIF and the final name; it checks the MIF is whole.
    Converter("grep -q '^Data' \"$1\" && echo tab > \"$2\"\n");
    SExportParams params;
    params.m_layers = {layer->m_uid};
    params.m_format = 2;
    params.m_target = Path(u"t.tab"_s);
    ASSERT_EQ(m_gis->LayersExport(&params), nullptr);
    QStringList args = Args();
    ASSERT_EQ(args.size(), 2);
    EXPECT_TRUE(args[0].contains(u"exportTAB"_s) && args[0].endsWith(u".mif"_s));
    EXPECT_EQ(args[1], Path(u"t.tab"_s));
    EXPECT_TRUE(plat::FileExists(Path(u"t.tab"_s)));
    EXPECT_FALSE(plat::FileExists(args[0]));

    // A failure keeps the temporary pair.
    Converter("exit 255\n");
    // t.tab exists from the first export. Policy 1 overwrites it without a question, so the run
    // reaches the converter.
    params.m_overwritePolicy = 1;
    CGisError* e = m_gis->LayersExport(&params);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_text, u"CGisMain::LayersExport, auxiliary process completed incorrectly, file "_s + Path(u"t.tab"_s));
    // Read again, as the second export may use another temporary name.
    args = Args();
    EXPECT_TRUE(plat::FileExists(args.value(0)));
    plat::DeleteFile(args.value(0));
    plat::DeleteFile(args.value(0).left(args.value(0).size() - 3) + u"mid"_s);
}

TEST_F(ConverterTest, HangingConverterIsAskedAboutAndEnded)
{
    const QString tab = m_files.Write(u"slow.tab"_s, kTabNative);
    // exec puts sleep in the place of the shell, so ending the process ends the sleep and leaves
    // no child running.
    Converter("exec sleep 60\n");
    // The answer to the coming question: No, do not wait any longer.
    m_answers = {plat::IDNO};
    SImportParams params;
    params.m_files = QStringList{tab};
    params.m_target = Path(u"slow"_s);
    QElapsedTimer clock;
    clock.start();
    CGisError* e = m_gis->LayersImport(&params, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_code, 2);
    EXPECT_EQ(e->m_text, u"CGisMain::LayersImport, auxiliary process terminated"_s);
    // 21 waits of half a second before the question.
    EXPECT_GE(clock.elapsed(), 10000);
    EXPECT_LT(clock.elapsed(), 30000);
    EXPECT_EQ(m_messages, QStringList{u"Вспомогательный процесс не отвечает долгое время. Продолжить ожидание?"_s});
}

TEST_F(ExchangeTest, ExportLayersIntoFolder)
{
    CVectorGeoLayer* a = ImportMif(MifHeader() + "Point 1 1\n", nullptr, Path(u"a"_s));
    CVectorGeoLayer* b = ImportMif(MifHeader() + "Point 2 2\n", nullptr, Path(u"b"_s));
    ASSERT_TRUE(a && b);
    // A slash cannot be part of a file name and would point into a subfolder b. The export is
    // expected to write b_c instead.
    b->m_name = u"b/c"_s;
    const QString folder = Path(u"out"_s);
    QDir().mkpath(folder);
    SExportParams params;
    params.m_layers = {a->m_uid, b->m_uid};
    params.m_target = folder;
    ASSERT_EQ(m_gis->LayersExport(&params), nullptr);
    // entryList sorts by name by default, so the order can be compared directly. Each layer gives
    // a MIF and a MID.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), (QStringList{u"a.mid"_s, u"a.mif"_s, u"b_c.mid"_s, u"b_c.mif"_s}));
    EXPECT_TRUE(OgrInfo(folder + u"/b_c.mif"_s).contains(u"POINT (2 2)"_s) ||
                OgrInfo(folder + u"/b_c.mif"_s).contains(u"Feature Count: 1"_s));

    // A UID that names no layer ends the export; the layer before it stays exported.
    const QString second = Path(u"out2"_s);
    QDir().mkpath(second);
    // The valid layer comes first, so its file must already be written when the second UID fails.
    params.m_layers = {a->m_uid, 987654321};
    params.m_target = second;
    CGisError* e = m_gis->LayersExport(&params);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_text, u"CGisMain::LayersExport, некорректный тип слоя"_s);
    EXPECT_TRUE(plat::FileExists(second + u"/a.mif"_s));

    // Format 7 is refused outright, while 4 is refused because the CAD module is moved aside
    // below.
    struct {
        int format;
        const char16_t* text;
    } refused[] = {
        {7, u"CGisMain::LayersExport, формат не поддерживается"},
        {4, u"CGisMain::LayersExport, не установлен модуль для экпорта файлов AutoCad"},
    };
    ProgramTreeLock lock;
    ProgramAside module(CGisDataExchange::TeighaModulePath());
    for (const auto& r : refused) {
        SExportParams p;
        p.m_layers = {a->m_uid};
        p.m_format = r.format;
        p.m_target = Path(u"r"_s);
        e = m_gis->LayersExport(&p);
        ASSERT_NE(e, nullptr) << r.format;
        EXPECT_EQ(e->m_text, QString::fromUtf16(r.text));
    }
}
}  // namespace
