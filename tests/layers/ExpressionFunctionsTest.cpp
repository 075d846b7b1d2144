// The built-in functions: numbers, texts, file names (against a python model of the Windows
// splitter), formatting, time, the failing function, and the calls that are not wired yet.
#include "ExpressionTestSupport.h"

#include "layers/expr/FileNameSplit.h"
#include "platform/time/Time.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QProcess>
#include <cmath>
#include <cstdlib>

using namespace Qt::StringLiterals;
using expr_test::Eval;

namespace {

// Evaluates texts that call the built-in functions and checks the status and the value that come
// back. Plain cases are table rows that RunTable passes through Eval; where the answer depends on
// the machine, a test sets or reads the environment, the clock or a python process at run time and
// compares with that. The file-name test holds two routes against the same model answers:
// SplitFileName called directly, and the expression functions called with the path as a quoted
// literal. The count test gives its rows to the expression object, as the text cannot carry them.
struct Case {
    QString text;
    int status;
    QString value;
};

void RunTable(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        const expr_test::SResult r = Eval(c.text);
        EXPECT_EQ(r.status, c.status) << c.text.toStdString();
        // A row that expects a failure carries an empty value which is not compared, so "round(5,
        // 0)" with status 1 says nothing about the value left behind.
        if (c.status == 0)
            EXPECT_EQ(r.Text(), c.value) << c.text.toStdString();
    }
}

// Lookup ignores case (GETLOCALTIME gives 29) and yields the position in sm_functions, or -1 for
// an unknown name. An entry inserted in the middle of the table shifts the positions after it and
// breaks these expectations.
TEST(ExpressionFunctionsTest, TableNamesAndKinds)
{
    EXPECT_EQ(CExpressionTerm::FindFunction(u"ln"), 0);
    EXPECT_EQ(CExpressionTerm::FindFunction(u"round"), 3);
    EXPECT_EQ(CExpressionTerm::FindFunction(u"strlen"), 12);
    EXPECT_EQ(CExpressionTerm::FindFunction(u"SetVar"), 27);
    EXPECT_EQ(CExpressionTerm::FindFunction(u"GETLOCALTIME"), 29);
    EXPECT_EQ(CExpressionTerm::FindFunction(u"count"), 32);
    EXPECT_EQ(CExpressionTerm::FindFunction(u"CreateObjBuffer"), 41);
    EXPECT_EQ(CExpressionTerm::FindFunction(u"nosuch"), -1);
    int aggregates = 0;
    for (const auto& f : CExpressionTerm::sm_functions)
        aggregates += f.kind == CExpressionTerm::FUNC_AGGREGATE;
    EXPECT_EQ(aggregates, 5);
    // 27 and 29 are the positions found above for SetVar and GETLOCALTIME, which ties the two
    // kinds to those names.
    EXPECT_EQ(CExpressionTerm::sm_functions[27].kind, CExpressionTerm::FUNC_FAILING);
    EXPECT_EQ(CExpressionTerm::sm_functions[29].kind, CExpressionTerm::FUNC_NO_ARGUMENT);
}

TEST(ExpressionFunctionsTest, NumericFunctions)
{
    // The second argument of round is a step, not a number of digits: 1234 with step 100 gives
    // 1200. Halves go to the even multiple: 7.25 / 0.5 is 14.5, which becomes 14, and 14 * 0.5 is
    // 7. The multiple is an integer that saturates at 2147483647, with 0 for NaN. maximum("12", 3)
    // gives 12 because the text counts as a number; as texts, "3" would be the greater.
    RunTable({
        {u"sqrt(16)"_s, 0, u"4"_s},
        {u"ln(1)"_s, 0, u"0"_s},
        {u"lg(1000)"_s, 0, u"3"_s},
        {u"abs(-3)"_s, 0, u"3"_s},
        {u"exp(0)"_s, 0, u"1"_s},
        {u"sin(0) + cos(0) + tan(0)"_s, 0, u"1"_s},
        {u"asin(1) * 2 - acos(0 - 1)"_s, 0, u"0"_s},
        {u"atan(1) * 4"_s, 0, u"3.14159265359"_s},
        {u"round(2.5, 1)"_s, 0, u"2"_s},
        {u"round(3.5, 1)"_s, 0, u"4"_s},
        {u"round(-2.5, 1)"_s, 0, u"-2"_s},
        {u"round(1234, 100)"_s, 0, u"1200"_s},
        {u"round(7.25, 0.5)"_s, 0, u"7"_s},
        {u"round(99999999999999999999, 1)"_s, 0, u"2147483647"_s},
        {u"round(0/0, 1)"_s, 0, u"0"_s},
        {u"round()"_s, 1, u""_s},
        {u"round(5, 0)"_s, 1, u""_s},
        {u"round(5)"_s, 7, u""_s},
        {u"maximum(3, 7, 5)"_s, 0, u"7"_s},
        {u"minimum(3, 1, 2)"_s, 0, u"1"_s},
        {u"maximum(\"12\", 3)"_s, 0, u"12"_s},
        {u"maximum()"_s, 1, u""_s},
        {u"minimum 4"_s, 1, u""_s},  // an argument that is no group has no elements
        {u"sqrt"_s, 7, u""_s},       // a function standing last
        {u"1 + sqrt"_s, 7, u""_s},
    });
    // Checked on the double itself: NaN equals nothing, not even itself, so a comparison of values
    // could not confirm it.
    EXPECT_TRUE(std::isnan(Eval(u"sqrt(0 - 1)"_s).value.GetAsDouble()));
    EXPECT_TRUE(std::isinf(Eval(u"ln(0)"_s).value.GetAsDouble()));
}

TEST(ExpressionFunctionsTest, TextFunctions)
{
    // Positions count from 0 and from the start of the text, even with an offset: StrFind from 3
    // in "abcabc" passes the c at 2 and gives 5. StrRFind gives 4 for "bz", the last b, so the z
    // plays no part. StrReplace goes on behind what it replaced: "aaa" becomes "b" plus the
    // remaining "a". A start of -1 in StrSubStr counts as 0. FormatNumber turns 2.5 into 3, where
    // round with step 1 gives 2.
    RunTable({
        {u"StrLen(\"abc\")"_s, 0, u"3"_s},
        {u"StrLen(12.5)"_s, 0, u"4"_s},
        {u"StrLower(\"AbC ДЕЖ\")"_s, 0, u"abc деж"_s},
        {u"StrUpper(\"abc деж\")"_s, 0, u"ABC ДЕЖ"_s},
        {u"StrFind(\"abcabc\", \"c\")"_s, 0, u"2"_s},
        {u"StrFind(\"abcabc\", \"c\", 3)"_s, 0, u"5"_s},
        {u"StrFind(\"abcabc\", \"C\")"_s, 0, u"-1"_s},
        {u"StrFind(\"abc\", \"c\", -1)"_s, 0, u"-1"_s},
        {u"StrFind(\"abc\", \"c\", 4)"_s, 0, u"-1"_s},
        {u"StrFind(\"abc\")"_s, 1, u""_s},
        {u"StrFind(\"a\", \"b\", 1, 2)"_s, 1, u""_s},
        {u"StrRFind(\"abcabc\", \"bz\")"_s, 0, u"4"_s},
        {u"StrRFind(\"abcabc\", \"z\")"_s, 0, u"-1"_s},
        {u"StrRFind(\"abc\", \"\")"_s, 1, u""_s},
        {u"StrSubStr(\"abcdef\", 2)"_s, 0, u"cdef"_s},
        {u"StrSubStr(\"abcdef\", 2, 10)"_s, 0, u"cdef"_s},
        {u"StrSubStr(\"abcdef\", -1, 2)"_s, 0, u"ab"_s},
        {u"StrSubStr(\"abcdef\", 1, -1)"_s, 0, u""_s},
        {u"StrSubStr(\"abcdef\", 9)"_s, 0, u""_s},
        {u"StrSubStr(\"abcdef\")"_s, 1, u""_s},
        {u"StrReplace(\"aaa\", \"aa\", \"b\")"_s, 0, u"ba"_s},
        {u"StrReplace(\"abc\", \"\", \"x\")"_s, 0, u"abc"_s},
        {u"StrReplace(\"a.b.c\", \".\", \"--\")"_s, 0, u"a--b--c"_s},
        {u"StrReplace(\"a\", \"b\")"_s, 1, u""_s},
        {u"FormatNumber(2.5, 0)"_s, 0, u"3"_s},
        {u"FormatNumber(1.50, -1)"_s, 0, u"1.5"_s},
        {u"FormatNumber(1234567.891, 2, \",\")"_s, 0, u"1,234,567.89"_s},
        {u"FormatNumber(1234567, 0, \"\")"_s, 0, u"1234567"_s},
        {u"FormatNumber(1234567, 1)"_s, 0, u"1234567.0"_s},
        {u"FormatNumber(5)"_s, 1, u""_s},
        {u"SetVar(1)"_s, 1, u""_s},
        {u"SetVar"_s, 7, u""_s},
    });
}

TEST(ExpressionFunctionsTest, GetEnvReadsTheProcessEnvironment)
{
    // The variable belongs to the whole process, so it is removed again below; that also sets up
    // the second half, where the same text meets an unset name.
    qputenv("VELTA_EXPR_TEST_VAR", "значение 1");
    EXPECT_EQ(Eval(u"GetEnv(\"VELTA_EXPR_TEST_VAR\")"_s).Text(), u"значение 1"_s);
    qunsetenv("VELTA_EXPR_TEST_VAR");
    // An unset name is no failure: the status is 0 and the value has type 1 with an empty text,
    // the same as for a $ variable that was never set.
    const expr_test::SResult unset = Eval(u"GetEnv(\"VELTA_EXPR_TEST_VAR\")"_s);
    EXPECT_EQ(unset.status, 0);
    EXPECT_EQ(unset.value.GetType(), 1);
    EXPECT_EQ(unset.Text(), u""_s);
}

// Paths through the six file-name functions, compared with the python model.
TEST(ExpressionFunctionsTest, FileNameFunctionsMatchThePythonModel)
{
    // The long entries lie around 256 characters: directories of 257 and 256, counting both
    // backslashes, names of 255 and 256, and an extension of 255 with its dot. What is expected of
    // them comes from the model, not from this list.
    const QStringList paths = {
        u"C:\\dir\\name.tar.gz"_s, u"C:name"_s, u"\\\\server\\share\\f.txt"_s, u"dir/sub/file"_s,
        u"/abs/path.d/file"_s, u".hidden"_s, u"a.b\\"_s, u"C:"_s, u"X:\\.."_s, u""_s, u"1:"_s, u"ab:c.d"_s,
        u"Диск:\\папка\\файл.ТХТ"_s, u"c:/mixed\\slashes/n.e"_s, u"name."_s,
        u"C:\\"_s + QString(255, u'd') + u"\\n.e"_s, u"C:\\"_s + QString(254, u'd') + u"\\n.e"_s,
        QString(255, u'n') + u".e"_s, QString(256, u'n'), u"n"_s + QString(255, u'e'),
        u"n."_s + QString(254, u'e'), u"a"_s + QChar(0) + u"b.c"_s,
    };
    QByteArray input;
    // Gives the script one JSON string per line. A JSON document needs an array around the string,
    // so the path C:name is written as ["C:name"] and the brackets are cut off again. The escaping
    // keeps the zero character and the backslashes intact on their line.
    for (const QString& p : paths)
        input += QJsonDocument(QJsonArray{p}).toJson(QJsonDocument::Compact).mid(1).chopped(1) + '\n';
    QProcess python;
    python.start(u"/usr/bin/python3"_s, {QStringLiteral(VELTA_TEST_DATA) + u"/expr/splitpath.py"_s});
    ASSERT_TRUE(python.waitForStarted());
    python.write(input);
    // Signals the end of the input; a script that reads up to there would otherwise wait until
    // waitForFinished gives up.
    python.closeWriteChannel();
    ASSERT_TRUE(python.waitForFinished());
    // Without trimmed() the final newline would add an empty line, and the count would no longer
    // match the paths, which are paired with the lines by index.
    const QList<QByteArray> lines = python.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(lines.size(), paths.size());
    const char16_t* functions[] = {u"GetFileDrive", u"GetFileDir", u"GetFileName", u"GetFileExt",
                                   u"GetFileDriveDir", u"GetFileNameExt"};
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const QJsonArray expected = QJsonDocument::fromJson(lines[i]).array();
        ASSERT_EQ(expected.size(), 4);
        const QString e[4] = {expected[0].toString(), expected[1].toString(), expected[2].toString(),
                              expected[3].toString()};
        // Same order as the functions array: four single parts, then drive with directory and name
        // with extension.
        const QString want[6] = {e[0], e[1], e[2], e[3], e[0] + e[1], e[2] + e[3]};
        // The path as an expression string literal.
        QString literal = paths[i];
        // Backslashes must be doubled before the quotes are escaped; in the other order the
        // backslash set before a quote would be doubled too, and the literal would end early.
        literal.replace(u"\\"_s, u"\\\\"_s).replace(u"\""_s, u"\\\""_s);
        SFileNameParts parts;
        SplitFileName(paths[i], parts);
        // Covers the path with a zero character as well, which the expression route below leaves
        // out.
        EXPECT_EQ(parts.drive + u'|' + parts.dir + u'|' + parts.name + u'|' + parts.ext,
                  e[0] + u'|' + e[1] + u'|' + e[2] + u'|' + e[3])
            << i;
        if (paths[i].contains(QChar(0)))
            continue;  // an expression text ends at its zero character
        for (int f = 0; f < 6; ++f) {
            const QString text = QString::fromUtf16(functions[f]) + u"(\""_s + literal + u"\")"_s;
            const expr_test::SResult r = Eval(text);
            EXPECT_EQ(r.status, 0) << text.toStdString();
            EXPECT_EQ(r.Text(), want[f]) << text.toStdString();
        }
    }
    EXPECT_EQ(Eval(u"GetFileExt(\"C:\\\\dir\\\\name.tar.gz\")"_s).Text(), u".gz"_s);
    EXPECT_EQ(Eval(u"GetFileDriveDir(\"C:\\\\dir\\\\name.tar.gz\")"_s).Text(), u"C:\\dir\\"_s);
}

TEST(ExpressionFunctionsTest, TimeFunctions)
{
    const QString year = QString::number(QDate::currentDate().year());
    const expr_test::SResult now = Eval(u"GetLocalTime()"_s);
    ASSERT_EQ(now.status, 0);
    EXPECT_EQ(now.value.GetType(), 5);
    FILETIME local{};
    plat::SystemTimeToFileTime(plat::GetLocalTime(), local);
    // A FILETIME counts steps of 100 ns, hence 1e7 to the second. The difference is taken in
    // 64-bit integers, as present-day values exceed the 53 bits that a double holds exactly.
    const double seconds = double(int64_t(local.value()) - now.value.GetInt64()) / 1e7;
    EXPECT_LT(std::fabs(seconds), 5.0);
    EXPECT_EQ(Eval(u"GetLocalTime(1, 2)"_s).value.GetType(), 5);  // the element after it goes, whatever it is
    EXPECT_EQ(Eval(u"GetLocalTime"_s).status, 7);
    EXPECT_EQ(Eval(u"FormatTime(\"YYYY\")"_s).Text(), year);
    EXPECT_EQ(Eval(u"FormatTime(\"YYYY\", GetLocalTime())"_s).Text(), year);
    // A second argument that is no date still gives status 0, with an empty text; a call without
    // arguments gives status 1.
    const expr_test::SResult notADate = Eval(u"FormatTime(\"YYYY\", 5)"_s);
    EXPECT_EQ(notADate.status, 0);
    EXPECT_EQ(notADate.Text(), u""_s);
    EXPECT_EQ(Eval(u"FormatTime(\"YYYY\", GetLocalTime(), 1)"_s).Text(), u""_s);
    EXPECT_EQ(Eval(u"FormatTime()"_s).status, 1);
}

TEST(ExpressionFunctionsTest, CountAndObjectFunctionsWithoutObjects)
{
    CLayerExpression expression(nullptr);
    expression.FinalizeAddSource();
    int rows[5] = {0, 1, 2, 3, 4};
    // 0 and 4 are the first and the last index into rows, both included, which makes the count 5.
    expression.SetParamForAggregateFunctions(nullptr, rows, 0, 4);
    CLayerExpressionParseData* raw = nullptr;
    // SetVar(1) fails with status 1 when it is evaluated, so the status 0 below shows that count
    // left its argument alone.
    ASSERT_EQ(expression.GetParseData(u"count(SetVar(1))"_s, &raw, nullptr), 0);
    std::unique_ptr<CLayerExpressionParseData> data(raw);
    CValue v;
    EXPECT_EQ(expression.EvaluateParseData(data.get(), &v), 0);  // the argument is never read
    EXPECT_EQ(v.GetAsDouble(), 5.0);

    RunTable({
        {u"GetObjType(1)"_s, 0, u"0"_s},
        {u"GetObjTypeStr(1)"_s, 0, u"None"_s},
        {u"GetObjType(1, 2)"_s, 1, u""_s},
        {u"GetObjArea(1)"_s, 1, u""_s},  // not wired yet
        {u"GetObjLen(1)"_s, 1, u""_s},
        {u"CreateObjBuffer(1, 2, 3)"_s, 1, u""_s},
        {u"CreateObjBuffer(1, 2)"_s, 1, u""_s},
    });
}

}  // namespace
