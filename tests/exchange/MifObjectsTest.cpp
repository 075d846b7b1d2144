/*
 * Runs short MIF texts through CMapinfoInterchangeFormat and checks the objects, their conversion
 * and the error messages. SReadFile writes the body behind a generated header into a temporary
 * directory, opens it with StartReadFile and calls ReadMifObject until it returns null or throws.
 * Tests of geometry then pass the objects to ConvertToVectorObject and look at the primitives,
 * while the error table looks only at the caught text. MID rows travel with the objects as raw
 * bytes and are split and decoded afterwards through the same format, which therefore has to stay
 * alive.
 */
#include "MifTestSupport.h"
#include "exchange/ExchangeParams.h"
#include "model/objects/VectorObject.h"

#include <cmath>
#include <memory>

using namespace Qt::StringLiterals;
using CMif = CMapinfoInterchangeFormat;

namespace {
// Members are destroyed in reverse order: the objects go first, then the format that read them,
// and last the temporary directory with the files.
struct SReadFile {
    CMifFiles files;
    CMif format{4096, 4096};
    std::vector<std::unique_ptr<CMif::CMifObject>> objects;
    QString error;

    // A null mid writes no MID file at all, while an empty but non-null one would create an empty
    // file. Empty columns mean the default header with one Integer column.
    SReadFile(const QByteArray& body, const QByteArray& mid = QByteArray(), const QByteArray& columns = QByteArray())
    {
        const QString path = files.Write(u"o.mif"_s, columns.isEmpty() ? MifHeader() + body : MifHeader(columns) + body);
        // The name differs from o.mif in case, so on a case-sensitive file system the reader has
        // to find the MID file regardless of letter case.
        if (!mid.isNull()) files.Write(u"O.MID"_s, mid);
        error = format.StartReadFile(path);
        // gtest's fatal assertions cannot be used in a constructor, so a failed opening is
        // reported here and reading still goes on.
        EXPECT_EQ(error, QString());
        // ReadMifObject hands over ownership of a raw pointer and signals the end with null.
        // Syntax errors arrive as a thrown QString; objects read before the throw stay in the
        // list.
        try {
            while (CMif::CMifObject* o = format.ReadMifObject(true, false)) objects.emplace_back(o);
        } catch (const QString& message) {
            error = message;
        }
    }
};

struct SObjectCase {
    const char* name;
    QByteArray body;
    // One entry per resulting primitive, in order; an empty list demands that the object converts
    // to nothing.
    std::vector<int> types;        // primitive types
    // Point counts of the parts; an empty list skips the check, it does not demand zero parts.
    std::vector<int> partSizes;    // of the first primitive
};

TEST(MifObjects, ConvertedShapes)
{
    // A ring whose last point repeats the first loses that point (5 become 4), but a difference in
    // y alone keeps all 5. Arc counts fit steps of 5.625 degrees, 64 to a circle: 90 degrees give
    // 16 steps and 17 points, 350 to 10 is a sweep of 20 degrees with 3 whole steps and 4 points,
    // and equal angles mean a full turn with 65. The ellipse is a closed ring, so it has 64
    // without a repeated end.
    const SObjectCase cases[] = {
        {"pline", "Pline 3\n0 0\n1 1\n2 0\n", {2}, {3}},
        {"pline multiple", "Pline Multiple 2\n 2\n0 0\n1 1\n 3\n5 5\n6 6\n7 5\n Pen (1,2,0)\n Smooth\n", {2}, {2, 3}},
        {"ring closed", "Region 1\n 5\n0 0\n0 1\n1 1\n1 0\n0 0\n", {4}, {4}},
        {"ring open in y", "Region 1\n 5\n0 0\n0 1\n1 1\n1 0\n0 0.5\n", {4}, {5}},
        {"region center", "Region 2\n 3\n0 0\n9 0\n0 9\n 3\n1 1\n2 1\n1 2\n Pen (1,2,0) Brush (2,255) Center 1 1\n",
         {4}, {3, 3}},
        {"arc quarter", "Arc -1 -1 1 1\n0 90\n", {2}, {17}},
        {"arc across zero", "Arc -1 -1 1 1\n350 10\n", {2}, {4}},
        {"arc full", "Arc -1 -1 1 1\n45 45\n", {2}, {65}},
        {"ellipse", "Ellipse 0 0 4 2\n", {4}, {64}},
        {"rect", "Rect 0 0 4 2\n", {4}, {4}},
        {"roundrect", "RoundRect 0 0 4 2 0.5\n", {4}, {4}},
        {"line", "Line 0 0 3 4\n Pen (2,2,255)\n", {2}, {2}},
        {"point as text", "Point 1 2\n", {8}, {}},
        {"multipoint", "Multipoint 3\n0 0\n1 1\n2 2\n Symbol (35,0,12)\n", {8, 8, 8}, {}},
        {"collection", "Collection 3\nMultipoint 2\n0 0\n1 1\nPline 2\n0 0\n1 1\nRegion 1\n 3\n0 0\n1 0\n0 1\n",
         {8, 8, 2, 4}, {}},
        {"none", "None\n", {}, {}},
        {"frame", "Frame Pen (1,2,0) (0, 0) (10, 10) Title \"t\" FillFrame On\n", {0}, {}},
        {"into", "Point Into Window 3 1 2\n", {8}, {}},
    };
    CFakeRenderer renderer;
    SImportParams params;
    for (const SObjectCase& c : cases) {
        SReadFile f(c.body);
        ASSERT_EQ(f.error, QString()) << c.name;
        // A collection counts as one object however many primitives it yields, and None is also an
        // object, with no primitives.
        ASSERT_EQ(f.objects.size(), 1u) << c.name;
        CVectorObject object;
        // The conversion returns an error pointer, null on success.
        ASSERT_EQ(f.objects[0]->ConvertToVectorObject(&object, &renderer, &params), nullptr) << c.name;
        std::vector<int> types;
        for (const auto& p : object.m_primitives) types.push_back(p.m_type);
        EXPECT_EQ(types, c.types) << c.name;
        if (!c.partSizes.empty()) {
            std::vector<int> sizes(object.m_primitives[0].m_partSizes.begin(), object.m_primitives[0].m_partSizes.end());
            EXPECT_EQ(sizes, c.partSizes) << c.name;
        }
    }
}

// The arc's box is centred on the origin with half axes 2 and 1, so angle 0 is the point (2, 0)
// and angle 90 is (0, 1).
TEST(MifObjects, ArcAndEllipsePointsLieOnTheBox)
{
    SReadFile f("Arc -2 -1 2 1\n0 90\nArc -2 -1 2 1\n30 30\nRoundRect 0 0 4 2 1\nRect 0 0 4 2\n");
    ASSERT_EQ(f.objects.size(), 4u);
    SImportParams params;
    CVectorObject quarter, full, round, rect;
    // These shapes hold no text to measure, so the renderer may be null.
    f.objects[0]->ConvertToVectorObject(&quarter, nullptr, &params);
    f.objects[1]->ConvertToVectorObject(&full, nullptr, &params);
    f.objects[2]->ConvertToVectorObject(&round, nullptr, &params);
    f.objects[3]->ConvertToVectorObject(&rect, nullptr, &params);
    const auto& q = quarter.m_primitives[0].m_points;
    EXPECT_NEAR(q.front().x, 2, 1e-12);
    // The tolerance is needed because the cosine of 90 degrees computed in doubles is a tiny
    // number, not exactly zero.
    EXPECT_NEAR(q.back().x, 0, 1e-12);
    EXPECT_NEAR(q.back().y, 1, 1e-12);
    const auto& r = full.m_primitives[0].m_points;
    EXPECT_NEAR(r.front().x, r.back().x, 1e-12);
    EXPECT_NEAR(r.front().y, r.back().y, 1e-12);
    // The corner radius of a RoundRect is dropped: the result equals the plain rectangle of the
    // same box.
    EXPECT_TRUE(round.m_primitives[0] == rect.m_primitives[0]);
    // Pins the direction of the corners: starting at (0, 0), the second is (0, 2) and the fourth
    // (4, 0).
    EXPECT_EQ(rect.m_primitives[0].m_points[1].y, 2);
    EXPECT_EQ(rect.m_primitives[0].m_points[3].x, 4);
}

TEST(MifObjects, TextsAreLaidOutAndJustified)
{
    // The text height comes from the box, not from the font size 9: a box 10 high with two lines
    // gives 5 per line. The fake renderer makes "BBBB" 4 * 0.5 = 2 heights wide, which is 10
    // units, so centring moves the anchor by 5 and right alignment by 10.
    struct {
        const char* justify;
        double anchorX;  // with two lines "A", "BBBB": widest 2 heights of 5
        uint32_t flags;
    } cases[] = {{"", 0, 0}, {"Justify Left", 0, 0}, {"Justify Center", 5, 0x10}, {"Justify Right", 10, 0x20}};
    for (const auto& c : cases) {
        SReadFile f("Text\n \"A\\nBBBB\"\n 0 0 20 10\n Font (\"Arial\",1,9,255)\n " + QByteArray(c.justify) + "\n");
        ASSERT_EQ(f.error, QString());
        ASSERT_EQ(f.objects.size(), 1u);
        CFakeRenderer renderer;
        CVectorObject object;
        ASSERT_EQ(f.objects[0]->ConvertToVectorObject(&object, &renderer, nullptr), nullptr);
        const CTextPrimitive* t = object.m_primitives[0].m_textPart.get();
        ASSERT_EQ(t->m_lines.GetSize(), 2);
        EXPECT_EQ(t->m_lines[1]->m_text, u"BBBB"_s);
        EXPECT_DOUBLE_EQ(t->m_anchor.x, c.anchorX) << c.justify;
        EXPECT_DOUBLE_EQ(t->m_anchor.y, 10);
        EXPECT_DOUBLE_EQ(t->m_direction.x - t->m_anchor.x, 5);  // line height
        EXPECT_EQ(t->m_textFlags & 0x30, c.flags);
        EXPECT_EQ(t->m_textFlags & 0xF, 1u);
        // The MIF colour 255 is plain RGB; the conversion adds an opaque alpha byte.
        EXPECT_EQ(t->m_fillColor, 0xFF0000FFu);
        // Centre and right alignment cost a second layout call, left alignment does with one.
        EXPECT_EQ(renderer.m_calls, c.flags ? 2 : 1);
    }
    // Joined strings, a rotation and a label line.
    SReadFile f("Text \"x\"+\"\"\"y\" -10 0 10 10 Angle 90 Spacing 1.5 Label Line Arrow 5 5 Pen (1,2,0)\n");
    ASSERT_EQ(f.error, QString());
    // The cast holds because the body contains nothing but a Text object.
    auto* text = static_cast<CMif::CText*>(f.objects[0].get());
    // The two literals are joined by the plus sign, and the doubled quote inside the second
    // becomes a single one.
    EXPECT_EQ(text->m_text, "x\"y");
    EXPECT_EQ(text->m_labelLineType, 2);
    EXPECT_EQ(text->m_spacing, 1.5);
    CVectorObject object;
    text->ConvertToVectorObject(&object, nullptr, nullptr);
    const CTextPrimitive* t = object.m_primitives[0].m_textPart.get();
    // One line in a box 10 high gives a direction of length 10. Turned by 90 degrees it points up
    // from the anchor (-10, 10) and ends at (-10, 20).
    EXPECT_NEAR(t->m_direction.x, -10, 1e-12);
    EXPECT_NEAR(t->m_direction.y, 20, 1e-12);
    EXPECT_EQ(t->m_lineSpacing, 1.5f);
}

TEST(MifObjects, PointsAsSymbols)
{
    SReadFile f("Point 10 10\n Symbol (65, 255, 12, \"Wingdings\", 0, 90)\n");
    ASSERT_EQ(f.objects.size(), 1u);
    SImportParams params;
    params.m_mifPointAsText = false;
    CVectorObject object;
    f.objects[0]->ConvertToVectorObject(&object, nullptr, &params);
    const CVectorPrimitive& p = object.m_primitives[0];
    ASSERT_EQ(p.m_type, CVectorPrimitive::TYPE_POINT);
    // The first point is the position, the second gives the direction: with angle 90 it lies
    // straight above, at the same x.
    ASSERT_EQ(p.GetPointCount(), 2);
    EXPECT_NEAR(p.m_points[1].x, 10, 1e-12);
    EXPECT_NEAR(p.m_points[1].y, 30, 1e-12);
    EXPECT_EQ(object.m_style.m_pointForeground, 0xFF0000FFu);
    // As text the face and the character stay.
    CVectorObject text;
    CFakeRenderer renderer;
    // Converting the same object again, now with null parameters, gives a text: the first
    // conversion leaves the read object usable.
    f.objects[0]->ConvertToVectorObject(&text, &renderer, nullptr);
    const CTextPrimitive* t = text.m_primitives[0].m_textPart.get();
    EXPECT_EQ(t->m_fontFace, u"Wingdings"_s);
    EXPECT_EQ(t->m_lines[0]->m_text, QString(QChar(65)));
    EXPECT_EQ(t->m_textFlags, 0x50u);
}

TEST(MifObjects, SyntaxErrors)
{
    struct {
        const char* body;
        // Compared letter for letter, so a changed wording in the reader has to be changed here
        // too.
        const char16_t* message;  // after the path and line
    } cases[] = {
        {"Collection 2\nRegion 1\n 3\n0 0\n1 0\n0 1\nRegion 1\n 3\n0 0\n1 0\n0 1\n", u"регион в коллекции уже определен"},
        {"Collection 2\nPline 2\n0 0\n1 1\nPline 2\n0 0\n1 1\n", u"полилиния в коллекции уже определена"},
        {"Collection 2\nMultipoint 1\n0 0\nMultipoint 1\n0 0\n", u"мультипойт в коллекции уже определен"},
        {"Collection 1\nCollection 1\nPline 2\n0 0\n1 1\n", u"коллекция в коллекции"},
        {"Collection 1\n\n\n", u"Ожидается объект"},
        {"Pline Many 2\n", u"Ожидается \"MULTIPLE\""},
        {"Pline \"x\"\n", u"Ошибка"},
        {"Region 1\n 100000000\n0 0\n", u"некорректное количество"},
        {"Region -1\n", u"некорректное количество"},
        {"Pline 3\n0 0\n1 1\n", u"Ожидается число"},
        {"Circle 0 0 1\n", u"не поддерживаемый объект"},
        {"Text \"a\" 0 0 1 1 Justify Middle\n", u"не распознан тип выравнивания"},
        {"Text \"a\" 0 0 1 1 Label Lime Simple\n", u"ожидается \"Line\""},
        {"Text \"a\" 0 0 1 1 Label Line Curly\n", u"Ожидлается \"Simple\" или \"Arrow\""},
        {"Point 0 0 Brush (2, 1, Pen\n", u"ошибка определения кисти"},
        {"Point 0 0 Symbol (Pen)\n", u"Ошибка определения стиля символа"},
        {"Point 0 0 Symbol (1, 2, 3, 4)\n", u"Ошибка определения стиля символа"},
        {"Text \"a\" 0 0 1 1 Font (1, 2)\n", u"Ошибка определения стиля шрифта"},
    };
    for (const auto& c : cases) {
        // StartReadFile is expected to succeed even for these bodies, so the messages come from
        // ReadMifObject. The huge Region count is refused as a count, whereas a Pline with too few
        // points fails later, at the missing number.
        SReadFile f(c.body);
        // Only the end is compared, since the message begins with the quoted path of a temporary
        // file.
        EXPECT_TRUE(f.error.endsWith(QStringView(c.message))) << c.body << " -> " << f.error.toStdString();
        EXPECT_TRUE(f.error.startsWith(u'"')) << c.body;
    }
}

TEST(MifObjects, MidRowsAndMultiLineValues)
{
    SReadFile f("Point 0 0\nPoint 1 1\nPoint 2 2\nNone\n",
                "1,\"first\"\r\n2,\"two\r\nlines, \"\"quoted\"\"\"\r\n3,\"x\"\r\n",
                "Columns 2\n  a Integer\n  b Char(40)\n");
    ASSERT_EQ(f.objects.size(), 4u);
    // The second value spans two lines of the file. Inside quotes the line break and the comma
    // belong to the value, CR LF is reduced to LF and doubled quotes become single.
    const QList<QByteArray> second = f.format.SplitMidRow(f.objects[1]->m_midRow);
    ASSERT_EQ(second.size(), 2);
    EXPECT_EQ(second[0], "2");
    EXPECT_EQ(second[1], "two\nlines, \"quoted\"");
    EXPECT_EQ(f.format.SplitMidRow(f.objects[2]->m_midRow)[1], "x");
    // Past the end of the MID file objects get empty rows.
    EXPECT_TRUE(f.objects[3]->m_hasRow);
    // QByteArray treats null and empty as equal, so this does not tell them apart.
    EXPECT_EQ(f.objects[3]->m_midRow, QByteArray());
}

TEST(MifObjects, CharsetDecidesTheTextCodePage)
{
    struct {
        const char* charset;
        QByteArray bytes;
        QString text;
    } cases[] = {
        {"UTF-8", "\xD0\x94\xD0\xB0", u"Да"_s},
        {"WindowsLatin1", "\xE9", u"é"_s},
        {"WindowsCyrillic", "\xC4\xE0", u"Да"_s},
    };
    for (const auto& c : cases) {
        CMifFiles files;
        // The header is spelled out because MifHeader fixes the charset to WindowsCyrillic.
        const QString path = files.Write(u"t.mif"_s, "Version 300\nCharset \"" + QByteArray(c.charset) +
                                                         "\"\nColumns 1\n a Char(5)\nData\nText \"" + c.bytes +
                                                         "\" 0 0 1 1\n");
        files.Write(u"t.mid"_s, "\"" + c.bytes + "\"\n");
        CMif format(4096, 4096);
        ASSERT_EQ(format.StartReadFile(path), QString());
        std::unique_ptr<CMif::CMifObject> o(format.ReadMifObject(true, false));
        ASSERT_TRUE(o);
        // The same bytes stand in the MID row and in the Text object; both routes have to decode
        // them by the declared charset.
        EXPECT_EQ(format.DecodeText(format.SplitMidRow(o->m_midRow)[0]), c.text) << c.charset;
        CVectorObject object;
        o->ConvertToVectorObject(&object, nullptr, nullptr);
        EXPECT_EQ(object.m_primitives[0].m_textPart->m_lines[0]->m_text, c.text) << c.charset;
    }
}
}  // namespace
