// The cadastral preprocessor: what it accepts, what it writes, and that the worker's tree reads it.
#include "CadastreTestUtil.h"
#include "foundation/xml/XNodeEx.h"
#include "outside/cadastreprep/CadastrePrep.h"

#include <QBuffer>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

using namespace cadastretest;

namespace {

// Runs one conversion entirely in memory: the input is served from a read-only buffer, the result
// gathers in a second one, and the verdict of Convert is handed back unchanged. The tests below
// compare the output text, load it into the worker's tree, or check the refusal and its message.
// Output is copied out even after a failure, so a caller must look at the return value before
// trusting the bytes.
bool convert(const QByteArray& input, QByteArray* output, QString* error = nullptr)
{
    QBuffer in, out;
    in.setData(input);
    in.open(QIODevice::ReadOnly);
    out.open(QIODevice::WriteOnly);
    const bool ok = cadastreprep::Convert(in, out, error);
    *output = out.data();
    return ok;
}

// Views the bytes as 16-bit units in the host's byte order, which fits the little-endian output on
// a little-endian machine. Callers strip the byte-order mark first; an odd last byte would be
// dropped by the division.
QString asText(const QByteArray& utf16)
{
    return QString(reinterpret_cast<const QChar*>(utf16.constData()), utf16.size() / 2);
}

// Builds UTF-16 input with its mark in either byte order. Д is U+0414, so it becomes 14 04 in
// little-endian form and 04 14 in big-endian form. Characters beyond U+FFFF are already surrogate
// pairs in a QString and pass through as two units.
QByteArray utf16(const QString& s, bool bigEndian)
{
    QByteArray b = bigEndian ? QByteArray("\xFE\xFF", 2) : QByteArray("\xFF\xFE", 2);
    for (const QChar c : s) {
        const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
        b.append(bigEndian ? hi : lo);
        b.append(bigEndian ? lo : hi);
    }
    return b;
}

}  // namespace

TEST(CadastrePrep, WritesThePlainUtf16FormOfAcceptedDocuments)
{
    // Inputs that carry a declaration come out with this one whatever encoding they named; inputs
    // without one get none.
    const QString decl = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?>");
    struct Row {
        const char* what;
        QByteArray input;
        QString output;  // after the byte-order mark
    };
    // In the reference row &#1041; is 0x411, the letter Б. Inside CDATA the text &amp; is no
    // reference but five literal characters, so its ampersand is escaped again and gives
    // &amp;amp;.
    const Row rows[] = {
        {"UTF-8 without a declaration", QStringLiteral("<r>Дом</r>").toUtf8(), QStringLiteral("<r>Дом</r>")},
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><r k=\"ж\"/>").toUtf8(),
         decl + QStringLiteral("<r k=\"ж\"/>")},
        {"UTF-16LE", utf16(QStringLiteral("<r>Участок</r>"), false), QStringLiteral("<r>Участок</r>")},
        {"UTF-16BE", utf16(QStringLiteral("<r>Участок</r>"), true), QStringLiteral("<r>Участок</r>")},
        {"windows-1251 as declared", QByteArray("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<r a=\"\xCF\xF0\xE8\">\xC4\xEE\xEC</r>"),
         decl + QStringLiteral("<r a=\"При\">Дом</r>")},
        {"character references and CDATA", QByteArray("<r a=\"&#x41;&#1041;&lt;&quot;\">x&#10;&amp;<![CDATA[<b>&amp;]]></r>"),
         QStringLiteral("<r a=\"AБ&lt;&quot;\">x\n&amp;&lt;b&gt;&amp;amp;</r>")},
        {"DOCTYPE left out, its entities expanded",
         QByteArray("<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e \"EE\">]><r>&e;</r>"), decl + QStringLiteral("<r>EE</r>")},
        {"tags written anew, namespaces kept, comments and instructions left out",
         QByteArray("<?style x?><p:r\n  xmlns:p = 'urn:a'\ta='1' ><!-- c --><?pi data?><p:c   /><!-->--><?pi?></p:r  >"),
         QStringLiteral("<p:r xmlns:p=\"urn:a\" a=\"1\"><p:c/></p:r>")},
    };
    QTemporaryDir dir;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        QByteArray out;
        QString error;
        ASSERT_TRUE(convert(r.input, &out, &error)) << error.toStdString();
        ASSERT_GE(out.size(), 2);
        EXPECT_EQ(out.left(2), QByteArray("\xFF\xFE", 2));
        EXPECT_EQ(asText(out.mid(2)), r.output);
        const QString path = dir.filePath(QStringLiteral("out.xml"));
        // Comparing text is not enough: the same bytes must also load through the tree class, from
        // a file.
        writeBytes(path, out);
        std::unique_ptr<XNodeEx> tree(XNodeEx::LoadFromFile(path, 0));
        EXPECT_NE(tree, nullptr);
    }
}

TEST(CadastrePrep, RejectsWhatItCannotRead)
{
    // Rows with embedded zero bytes pass their length explicitly, because a plain literal would
    // end at the first zero. The last row has two entities that refer to each other, so expansion
    // has to be refused rather than followed.
    const QByteArray rows[] = {
        QByteArray(),
        "not xml at all",
        "<a><b></a>",
        "<a>",
        "<a>&undeclared;</a>",
        "<a x='1' x='2'/>",
        "<a/><b/>",
        "<?xml version=\"1.0\" encoding=\"koi8-r\"?><a/>",
        "<a>\xFF\xFE\xFD</a>",
        QByteArray("<\0a\0/\0>\0", 8),  // UTF-16 without a byte-order mark
        QByteArray("<KPT x\3\0\0\0=\"urn:x\"/>", 21),  // control characters in a name
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><r>&x;</r>",  // nothing is fetched
        "<!DOCTYPE r [<!ENTITY a \"&b;\"><!ENTITY b \"&a;\">]><r>&a;</r>",
    };
    for (const QByteArray& input : rows) {
        SCOPED_TRACE(input.toStdString());
        QByteArray out;
        QString error;
        EXPECT_FALSE(convert(input, &out, &error));
        // A refusal must come with a message, not just a false result.
        EXPECT_FALSE(error.isEmpty());
    }
}

// At roughly 79 bytes a parcel the input exceeds 1.5 MB, and the growing digit count shifts where
// multi-byte letters and references fall, so split reads can cut them at different places.
TEST(CadastrePrep, StreamsLargeDocumentsAcrossReadBoundaries)
{
    QByteArray doc("<?xml version=\"1.0\" encoding=\"utf-8\"?><Parcels>");
    const int count = 20000;
    for (int i = 0; i < count; ++i)
        doc += QStringLiteral("<Parcel n=\"%1\">Земельный участок №%1 &#x1F600;</Parcel>").arg(i).toUtf8();
    doc += "</Parcels>";
    QByteArray out;
    ASSERT_TRUE(convert(doc, &out));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.xml"));
    writeBytes(path, out);
    std::unique_ptr<XNodeEx> tree(XNodeEx::LoadFromFile(path, 0));
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(tree->GetChildCount(), count);
    // The four escaped bytes are the UTF-8 form of U+1F600, written as a reference in the input;
    // it must arrive as one character after the number.
    EXPECT_EQ(tree->GetChild(count - 1)->m_value, QString::fromUtf8("Земельный участок №19999 \xF0\x9F\x98\x80"));
    // Numbering starts at 0, so index and attribute agree only if no earlier parcel was lost or
    // doubled.
    EXPECT_EQ(*tree->GetChild(12345)->GetAttrValue(u"n"), QStringLiteral("12345"));
}

TEST(CadastrePrep, ProgramExitCodes)
{
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("good.xml")), bad = dir.filePath(QStringLiteral("bad.xml"));
    const QString out = dir.filePath(QStringLiteral("out.xml"));
    writeBytes(good, "<r/>");
    writeBytes(bad, "<r>");
    struct Row {
        QStringList args;
        int exitCode;
    };
    // The arguments are a number, the input and the output, in that order. The last row leaves out
    // the number and must fail although both paths are usable.
    const Row rows[] = {
        {{QStringLiteral("10485760"), good, out}, 0},
        {{QStringLiteral("10485760"), bad, out}, 1},
        {{QStringLiteral("10485760"), dir.filePath(QStringLiteral("missing.xml")), out}, 1},
        {{good, out}, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.args.join(u' ').toStdString());
        QProcess p;
        p.start(QStringLiteral(VELTA_BIN_DIR "/cadastreprep"), r.args);
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), r.exitCode);
        // Standard error must be empty exactly when the exit code is 0, so a silent failure and a
        // noisy success both fail the test.
        EXPECT_EQ(p.readAllStandardError().isEmpty(), r.exitCode == 0);
    }
}
