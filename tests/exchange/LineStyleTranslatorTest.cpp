// The line-style language translator: words, error texts, repeat rules, source slicing and the
// catalog import.
#include "exchange/GisDataExchange.h"
#include "foundation/error/GisError.h"
#include "platform/text/TextUtil.h"
#include "render/styles/StyleCatalog.h"
#include "render/styles/StyleCatalogElement.h"

#include <QProcess>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QFile>
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Pairs the error text with the finished styles. Both can be filled at once: in the table below, a
// Repeat without RepeatPoint in style "B" still returns the completed style "A".
struct SResult {
    QString error;
    std::vector<std::unique_ptr<CStyleCatalogElementLine>> styles;
};

// The importer hands back raw pointers that the caller must delete, so each one is moved into a
// unique_ptr here. This is done without looking at the error first, since styles finished before a
// failure are returned too.
SResult Translate(const QString& text)
{
    std::vector<CStyleCatalogElementLine*> raw;
    SResult r;
    r.error = CGisDataExchange::ImportLineStylesFromString(text, &raw);
    for (auto* e : raw) r.styles.emplace_back(e);
    return r;
}

// Reads the program bytes as 32-bit words, with memcpy so that the alignment of the byte array
// does not matter. A tail shorter than four bytes would be dropped unnoticed, which is why the
// first test also checks the byte size. Float operands show up as their bit patterns.
std::vector<uint32_t> Words(const CStyleCatalogElementLine& e)
{
    std::vector<uint32_t> w(size_t(e.m_program.size()) / 4);
    std::memcpy(w.data(), e.m_program.constData(), w.size() * 4);
    return w;
}

// Wraps commands in a valid style named A, so that a case fails or passes on the body alone. The
// body brings its own semicolons.
QString Inside(const QString& body)
{
    return u"Begin (0.4, \"A\"); "_s + body + u" End;"_s;
}

}  // namespace

TEST(LineStyleTranslator, WorkedExampleGivesNineteenWords)
{
    const SResult r = Translate(u"Begin (0.4, \"Sample\");\nLineColor (1);\nDrawLine;\nSkip (5);\nRepeatPoint;\n"
                                u"MoveTo ((3.5, -2));\nLineTo ((0, 0), (3.5, 2));\nSkip (20);\nRepeat;\nEnd;"_s);
    ASSERT_EQ(r.error, QString());
    ASSERT_EQ(r.styles.size(), 1u);
    // How the words come about: Skip (5) is 0x14 and then 5.0f, 0x40A00000. RepeatPoint is 0x101
    // followed by the skip total of its loop, 20.0f, in which the earlier Skip (5) has no part.
    // LineTo carries its point count in the second byte, so two points give 0x20C and four
    // coordinates. A zero word ends the program.
    const std::vector<uint32_t> expected = {0x4,        0x1,        0x13,       0x14,       0x40A00000, 0x101, 0x41A00000,
                                            0xB,        0x40600000, 0xC0000000, 0x20C,      0,          0,     0x40600000,
                                            0x40000000, 0x14,       0x41A00000, 0x2,        0};
    EXPECT_EQ(Words(*r.styles[0]), expected);
    EXPECT_EQ(r.styles[0]->m_program.size(), 76);
    EXPECT_EQ(r.styles[0]->m_name, u"Sample"_s);
    // The width passes through single precision, so it equals 0.4f widened to double, about
    // 0.400000006, and not the double 0.4.
    EXPECT_EQ(r.styles[0]->m_minWidth, double(0.4f));
}

TEST(LineStyleTranslator, EdgeCaseTable)
{
    struct SCase {
        QString text;
        QString error;  // expected error text; empty: success
        int styles;
        // An empty list means that the program is not compared, which differs from an empty
        // program: that one is the single word 0.
        std::vector<uint32_t> words;  // program of the first style when given
    };
    const float two = 2;
    // LineWidth@ stores its operand as a float, so the expected word is the bit pattern of 2.0f,
    // 0x40000000. The @ itself sets the top bit of the command word.
    uint32_t twoBits;
    std::memcpy(&twoBits, &two, 4);
    // Small integer operands share the command word, shifted left by 8: LineStartCap (2) gives
    // 0x215 and LineJoin (0x7FFFFF) gives 0x7FFFFF09. LineJoin (0x1000000) is shifted wholly out
    // of the 32 bits and leaves 0x9. A style that has no End when the text runs out gives neither
    // an error nor a style.
    const std::vector<SCase> cases = {
        {u""_s, {}, 0, {}},
        {u"  # only a comment\n\t# and another"_s, {}, 0, {}},
        {u"Begin (0.4, \"A\"); LineColor (1)"_s, {}, 0, {}},
        {u"Begin 0.4, \"A\" trailing words; End;"_s, {}, 1, {0}},
        {u"Begin (0.4, \"A\") trailing words;"_s, u"')' is missing: Begin (0.4, \"A\") trailing words"_s, 0, {}},
        {Inside(u"DrawLine now;"_s), u"End of command expected: DrawLine now"_s, 0, {}},
        {Inside(u"MoveTo (3.5, -2);"_s), u"'(' expected: MoveTo (3.5, -2)"_s, 0, {}},
        {Inside(u"LineWidth@ (2);"_s), {}, 1, {0x80000006u, twoBits, 0}},
        {Inside(u"LineColor@ (1);"_s), u"Pixels are not allowed in this command (LineColor): LineColor@ (1)"_s, 0, {}},
        {Inside(u"DashPattern;"_s), {}, 1, {0x8, 0}},
        {Inside(u"LineStartCap (2);"_s), {}, 1, {0x215, 0}},
        {Inside(u"RepeatPoint; Skip (0); Repeat;"_s), {}, 1, {0x101, 0, 0x14, 0, 0x2, 0}},
        {Inside(u"RepeatPoint; Repeat;"_s),
         u"Endless loop: there is no Skip command or repeat interval is zero or less: Repeat"_s, 0, {}},
        {Inside(u"RepeatPoint; Skip (-1); Skip (0); Repeat;"_s),
         u"Endless loop: there is no Skip command or repeat interval is zero or less: Repeat"_s, 0, {}},
        {Inside(u"RepeatPoint; Skip@ (-3); PositionToCP; Skip (-1); Repeat;"_s),
         u"Negative total skip interval, it will hang: Repeat"_s, 0, {}},
        {u"Begin (1, \"A\"); RepeatPoint; Skip (1); End; Begin (1, \"B\"); Repeat; End;"_s,
         u"Repeat without RepeatPoint: Repeat"_s, 1, {}},
        {Inside(u"Begin;"_s), {}, 1, {0x100, 0}},
        {Inside(u"LineJoin (0x1000000);"_s), {}, 1, {0x9, 0}},
        {Inside(u"LineJoin (0x7FFFFF);"_s), {}, 1, {0x7FFFFF09u, 0}},
        {u"Foo (1);"_s, u"Unknown command (Foo): Foo (1)"_s, 0, {}},
        {u"DrawLine;"_s, u"Begin expected: DrawLine"_s, 0, {}},
        {u"Begin (0.4);"_s, u"string parameter expected: Begin (0.4)"_s, 0, {}},
        {u"Begin (0.4, \"A);"_s, u"closing quote expected: Begin (0.4, \"A)"_s, 0, {}},
        {Inside(u"LineColor (x);"_s), u"DWORD parameter expected: LineColor (x)"_s, 0, {}},
        {Inside(u"Skip (zz);"_s), u"float parameter expected: Skip (zz)"_s, 0, {}},
        {Inside(u"MoveTo ();"_s), u"point parameter expected: MoveTo ()"_s, 0, {}},
        {Inside(u"MoveTo ((1, 2);"_s), u"')' expected: MoveTo ((1, 2)"_s, 0, {}},
        {Inside(u"MoveTo ((1, 2)) x;"_s), u"')' is missing: MoveTo ((1, 2)) x"_s, 0, {}},
        {Inside(u"LineTo ((1, 2 3));"_s), u"')' expected: LineTo ((1, 2 3))"_s, 0, {}},
        // Numbers that are not finite in single precision are refused.
        {Inside(u"Skip (nan);"_s), u"float parameter expected: Skip (nan)"_s, 0, {}},
        {Inside(u"Skip (inf);"_s), u"float parameter expected: Skip (inf)"_s, 0, {}},
        {Inside(u"Skip (1e39);"_s), u"float parameter expected: Skip (1e39)"_s, 0, {}},
        // Integers: 32-bit wcstoul with base 0.
        {Inside(u"LineColor (0x1FFFFFFFF);"_s), {}, 1, {0x4, 0xFFFFFFFFu, 0}},
        {Inside(u"LineColor (-0x1FFFFFFFF);"_s), {}, 1, {0x4, 0xFFFFFFFFu, 0}},
        {Inside(u"LineColor (-1);"_s), {}, 1, {0x4, 0xFFFFFFFFu, 0}},
        {Inside(u"LineColor (010);"_s), {}, 1, {0x4, 8, 0}},
        {Inside(u"DrawLine;;\r\n;"_s), {}, 1, {0x13, 0}},
    };
    for (const SCase& c : cases) {
        // Prints the source text with a failure, as the rows of the table have no names.
        SCOPED_TRACE(c.text.toStdString());
        const SResult r = Translate(c.text);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(int(r.styles.size()), c.styles);
        // The count check above does not stop the loop, so the first style is read only if there
        // is one.
        if (!c.words.empty() && !r.styles.empty()) EXPECT_EQ(Words(*r.styles[0]), c.words);
    }
}

// The slices meet without a gap: the first stops at the semicolon of its End, and the second
// starts with the line break and comment that follow. Text after the last End belongs to no style,
// and the CRLF line ends are kept.
TEST(LineStyleTranslator, SourceOfTwoStylesIsSlicedAfterTheFirstEnd)
{
    const QString first = u"Begin (1, \"A\");\r\nDrawLine;\r\nEnd;"_s;
    const QString second = u"\n# the second style\nBegin (2, \"B\"); DrawLine;\nEnd;"_s;
    const SResult r = Translate(first + second + u"\n# trailing"_s);
    ASSERT_EQ(r.error, QString());
    ASSERT_EQ(r.styles.size(), 2u);
    EXPECT_EQ(r.styles[0]->m_source, first);
    EXPECT_EQ(r.styles[1]->m_source, second);
    EXPECT_EQ(r.styles[1]->m_name, u"B"_s);
    EXPECT_EQ(r.styles[1]->m_minWidth, 2.0);
    EXPECT_FALSE(plat::IsNullGuid(r.styles[0]->m_guid));
}

// In this form a null pointer means success and an object carries code and text, the text prefixed
// with the name of the method. The catalog method reports in the same way.
TEST(LineStyleTranslator, GisErrorFormAndCatalogImport)
{
    std::vector<CStyleCatalogElementLine*> raw;
    CGisError* e = CGisDataExchange::ImportLineStylesFromStringGisError(u"Foo;"_s, &raw);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_code, 3);
    EXPECT_EQ(e->m_text, u"CGisDataExchange::ImportLineStylesFromStringGisError, Unknown command (Foo): Foo"_s);
    EXPECT_EQ(CGisDataExchange::ImportLineStylesFromStringGisError(u"Begin (1, \"A\"); End;"_s, &raw), nullptr);
    // One style in total: the failed call before added nothing to the same vector. The caller owns
    // the result, hence the delete.
    ASSERT_EQ(raw.size(), 1u);
    delete raw[0];

    CStyleCatalog catalog;
    catalog.m_name = u"Каталог"_s;
    ASSERT_EQ(catalog.ImportLineStylesFromString(u"Begin (1, \"A\"); End; Begin (1, \"B\"); End;"_s, false), nullptr);
    ASSERT_EQ(catalog.GetLineCount(), 2);
    // The catalog stamps its own name and GUID on each style that it takes in.
    EXPECT_EQ(catalog.GetLineStyle(0)->m_catalogName, u"Каталог"_s);
    EXPECT_TRUE(std::memcmp(&catalog.GetLineStyle(1)->m_catalogGuid, &catalog.m_guid, sizeof(GUID)) == 0);
    EXPECT_TRUE(catalog.m_modified);
    // An error leaves the catalog as it was, also with replace and styles completed before it.
    catalog.m_modified = false;
    CGisError* bad = catalog.ImportLineStylesFromString(u"Begin (1, \"C\"); End; Foo;"_s, true);
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(bad->m_code, 3);
    EXPECT_EQ(catalog.GetLineCount(), 2);
    EXPECT_EQ(catalog.GetLineStyle(0)->m_name, u"A"_s);
    EXPECT_FALSE(catalog.m_modified);
    // Replace deletes the old line styles first.
    ASSERT_EQ(catalog.ImportLineStylesFromString(u"Begin (1, \"C\"); End;"_s, true), nullptr);
    ASSERT_EQ(catalog.GetLineCount(), 1);
    EXPECT_EQ(catalog.GetLineStyle(0)->m_name, u"C"_s);
}

TEST(LineStyleTranslator, ConsoleToolPrintsJsonAndExitCodes)
{
    const QString exe = QStringLiteral(VELTA_BIN_DIR "/velta-linestyle");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Writes the text to the same file on each call, runs the tool on it and parses its standard
    // output. The checks inside are EXPECT, because a fatal ASSERT cannot be used in a function
    // that returns a value.
    auto run = [&](const QByteArray& text, int& code) {
        const QString path = dir.filePath(u"style.txt"_s);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        // Closing flushes the buffered text; the tool would otherwise start on an empty or partial
        // file.
        f.close();
        QProcess p;
        p.start(exe, {path});
        EXPECT_TRUE(p.waitForFinished(20000));
        code = p.exitCode();
        return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    };
    int code = -1;
    QJsonObject o = run("Begin (0.5, \"Линия\"); LineColor (0xFF0000FF); End;", code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(o.value(u"error"_s).toString(), QString());
    const QJsonArray styles = o.value(u"styles"_s).toArray();
    ASSERT_EQ(styles.size(), 1);
    const QJsonObject s = styles[0].toObject();
    EXPECT_EQ(s.value(u"name"_s).toString(), u"Линия"_s);
    EXPECT_DOUBLE_EQ(s.value(u"minimalWidth"_s).toDouble(), 0.5);
    const QJsonArray program = s.value(u"program"_s).toArray();
    ASSERT_EQ(program.size(), 3);
    // Compared as a double because 0xFF0000FF, 4278190335, does not fit a signed 32-bit int, while
    // a double holds it exactly.
    EXPECT_EQ(program[1].toDouble(), double(0xFF0000FFu));
    EXPECT_EQ(s.value(u"source"_s).toString(), u"Begin (0.5, \"Линия\"); LineColor (0xFF0000FF); End;"_s);
    o = run("Begin (1, \"A\"); End; Nope;", code);
    // Exit code 1 means a translation error, and the JSON still lists the styles completed before
    // it. Code 2, below, is for an input file that is not there.
    EXPECT_EQ(code, 1);
    EXPECT_EQ(o.value(u"error"_s).toString(), u"Unknown command (Nope): Nope"_s);
    EXPECT_EQ(o.value(u"styles"_s).toArray().size(), 1);
    QProcess p;
    p.start(exe, {dir.filePath(u"missing.txt"_s)});
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 2);
}
