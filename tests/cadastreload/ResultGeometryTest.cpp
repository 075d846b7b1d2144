// Geometry and colour from the result list, and code texts from XSD dictionaries.
#include "InterpreterFixture.h"

#include <gtest/gtest.h>

using namespace cadastretest;
using File = CRosreestrFile;

namespace {

// Result list items: a number is a counter, {x, y} a point, {x, y, r} a circle.
struct Item {
    // Minus one marks an item that is not a counter, so counters in the rows have to be zero or
    // more.
    int counter = -1;
    // A negative r marks a plain point, which leaves radius 0 free for a circle.
    double x = 0, y = 0, r = -1;
    // Not explicit, so that a row can mix bare numbers with points in one braced list.
    Item(int n) : counter(n) {}
    Item(double px, double py) : x(px), y(py) {}
    Item(double px, double py, double pr) : x(px), y(py), r(pr) {}
};

// Appends without clearing, which lets a test put entries ahead of the list it wants read.
void fill(File::SVarList& list, const std::vector<Item>& items)
{
    for (const Item& it : items) {
        if (it.counter >= 0) {
            auto c = std::make_shared<File::SVarInt>();
            c->m_value = it.counter;
            list.m_items.push_back(c);
        } else {
            auto p = std::make_shared<File::SVarPoint>();
            p->m_x = it.x;
            p->m_y = it.y;
            p->m_circle = it.r >= 0;
            // The marker -1 stays inside the test; a plain point gets radius 0 in the result list.
            p->m_radius = it.r < 0 ? 0 : it.r;
            list.m_items.push_back(p);
        }
    }
}

using Pts = std::vector<SRosreestrObject::SPoint>;

// Takes the vectors by value and moves them in, so the rows can pass braced lists.
SRosreestrObject::SPrimitive prim(int32_t type, std::vector<int32_t> parts, Pts pts)
{
    SRosreestrObject::SPrimitive p;
    p.m_type = type;
    p.m_parts = std::move(parts);
    p.m_points = std::move(pts);
    return p;
}

// Compares order and exact coordinates. Equality of doubles is enough here, because the expected
// coordinates are either copied from the input or sums of small whole numbers.
bool samePrims(const std::vector<SRosreestrObject::SPrimitive>& a, const std::vector<SRosreestrObject::SPrimitive>& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // The point counts are compared first so that the inner loop can index both lists.
        if (a[i].m_type != b[i].m_type || a[i].m_parts != b[i].m_parts || a[i].m_points.size() != b[i].m_points.size())
            return false;
        for (size_t k = 0; k < a[i].m_points.size(); ++k)
            if (a[i].m_points[k].x != b[i].m_points[k].x || a[i].m_points[k].y != b[i].m_points[k].y) return false;
    }
    return true;
}

}  // namespace

// The list read from the start index holds the number of contours, then for each contour its
// number of points and the points. Two rings of four and three points are thus written 2, 4, four
// points, 3, three points.
TEST(RosreestrResult, RegionFromResultBuildsTheGeometry)
{
    const Item p1(0, 0), p2(10, 0), p3(10, 10), q1(20, 20), q2(30, 20);
    // Lies 0.02 away from p1, which is too far to count as closing the ring.
    const Item p1far(0.02, 0);
    // The polygon an object may already hold; whether it survives tells append, replacement and
    // dropped input apart.
    const SRosreestrObject::SPrimitive existing = prim(4, {3}, {{5, 5}, {6, 5}, {5, 5}});
    // The flag region asks for a polygon when true and a polyline when false. An expected colour
    // of 0 means the colour was not touched.
    struct Row {
        const char* what;
        std::vector<Item> list;
        bool region;
        bool append;
        bool hadPolygon;
        std::vector<SRosreestrObject::SPrimitive> expected;
        uint32_t colour;
    };
    // Type 4 is the result for closed rings, 2 for lines and 1 for circles. One open ring turns
    // the whole primitive into type 2, the closed ring included. A circle is stored as its centre
    // and a point one radius to the right, so centre 10, 20 with radius 5 gives 10, 20 and 15, 20.
    // Circles are taken out of their contour, whose part count shrinks from 3 to 2. A malformed
    // list removes the old primitives and sets no colour, whereas a lone point leaves the old ones
    // in place.
    const Row rows[] = {
        {"two closed rings", {2, 4, p1, p2, p3, p1, 3, q1, q2, q1}, true, false, false,
         {prim(4, {4, 3}, {{0, 0}, {10, 0}, {10, 10}, {0, 0}, {20, 20}, {30, 20}, {20, 20}})}, 0xFF808080},
        {"a gap of 0.02 makes a polyline", {2, 4, p1, p2, p3, p1far, 3, q1, q2, q1}, true, false, false,
         {prim(2, {4, 3}, {{0, 0}, {10, 0}, {10, 10}, {0.02, 0}, {20, 20}, {30, 20}, {20, 20}})}, 0xFF808080},
        {"polyline flag", {1, 2, p1, p2}, false, false, true, {prim(2, {2}, {{0, 0}, {10, 0}})}, 0xFF808080},
        {"a circle", {1, 1, Item(10, 20, 5)}, true, false, false, {prim(1, {}, {{10, 20}, {15, 20}})}, 0xFF808080},
        {"contour and circles: contour first", {2, 3, Item(1, 1, 2), p1, p2, 1, Item(3, 3, 1)}, true, false, false,
         {prim(2, {2}, {{0, 0}, {10, 0}}), prim(1, {}, {{1, 1}, {3, 1}, {3, 3}, {4, 3}})}, 0xFF808080},
        {"a single point is dropped, the colour still set", {1, 1, p1}, true, false, true, {existing}, 0xFF808080},
        {"the list ends early", {3, 2, p1, p2}, true, false, true, {}, 0},
        {"a counter where a point belongs", {1, 2, p1, 5}, true, false, true, {}, 0},
        {"a point where a counter belongs", {1, p1, p2}, true, false, true, {}, 0},
        {"a point at the start", {p1, 1, 1, p2}, true, false, true, {}, 0},
        {"append onto a polygon", {1, 3, p1, p2, p1}, true, true, true, {existing, prim(4, {3}, {{0, 0}, {10, 0}, {0, 0}})}, 0xFF808080},
        {"append onto nothing replaces", {1, 3, p1, p2, p1}, true, true, false, {prim(4, {3}, {{0, 0}, {10, 0}, {0, 0}})}, 0xFF808080},
        {"without append the old primitives go", {1, 3, p1, p2, p1}, true, false, true, {prim(4, {3}, {{0, 0}, {10, 0}, {0, 0}})}, 0xFF808080},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        File file;
        // Makes the start index 2 and not 0, so that indexing from the front of the list would
        // show.
        fill(file.ResultList(), {Item(7), Item(1, 1)});  // entries before the start stay
        fill(file.ResultList(), r.list);
        SRosreestrObject o;
        // Differs from the default colour, so a colour that was not set can be told from one that
        // was.
        o.m_color = 0;
        o.m_attributes = {QStringLiteral("kept")};
        if (r.hadPolygon) o.m_primitives.push_back(existing);
        file.RegionFromResult(o, 2, r.region, r.append, QStringLiteral("FF808080"));
        EXPECT_TRUE(samePrims(o.m_primitives, r.expected));
        EXPECT_EQ(o.m_color, r.colour);
        EXPECT_EQ(o.m_attributes, std::vector<QString>{QStringLiteral("kept")});
        // Everything from the start index on is consumed, also when the list turned out malformed.
        EXPECT_EQ(file.ResultList().m_items.size(), 2u);
    }
    // A start at or past the end changes nothing.
    File file;
    // Four entries and a start of 4, the first index past the end.
    fill(file.ResultList(), {Item(1), Item(2), p1, p2});
    SRosreestrObject o;
    o.m_primitives.push_back(existing);
    file.RegionFromResult(o, 4, true, false, QStringLiteral("00000000"));
    EXPECT_EQ(file.ResultList().m_items.size(), 4u);
    // Still the default, although the call passed a text of zeros.
    EXPECT_EQ(o.m_color, 0xFF808080u);
    EXPECT_EQ(o.m_primitives.size(), 1u);
}

// Reads eight hex digits from the left. Missing digits count as zero, so FF becomes FF000000, and
// digits after the eighth are ignored. A character that is not a hex digit counts as zero but
// keeps its place: G1Z2 gives 0, 1, 0, 2 and then four zeros.
TEST(RosreestrResult, ColourTexts)
{
    const std::pair<const char*, uint32_t> rows[] = {
        {"FF808080", 0xFF808080}, {"FF", 0xFF000000}, {"12345678", 0x12345678}, {"ff00aa11", 0xFF00AA11},
        {"80FF00FF99", 0x80FF00FF}, {"G1Z2", 0x01020000}, {"", 0}, {"-9", 0x09000000},
    };
    for (const auto& [text, colour] : rows) {
        SCOPED_TRACE(text);
        File file;
        // A counter of zero contours gives a list without geometry. It cannot be left out, because
        // a start at the end of the list would skip the colour too.
        fill(file.ResultList(), {Item(0)});
        SRosreestrObject o;
        file.RegionFromResult(o, 0, true, false, QString::fromLatin1(text));
        EXPECT_EQ(o.m_color, colour);
    }
}

// Looks codes up in small schema files that differ in prefix, folder and completeness, then counts
// the file reads.
TEST(RosreestrResult, DictionariesFromXsdEnumerations)
{
    InterpreterRun run;
    QDir(run.folder()).mkpath(QStringLiteral("dict/sub"));
    auto write = [&](const QString& name, const QByteArray& text) { writeBytes(run.folder() + name, text); };
    // Only the first restriction of the first simple type supplies codes, so second and other stay
    // unknown. Entries with an empty code, without an annotation or without documentation give
    // empty text, and of two entries with the same code the later one wins.
    write(QStringLiteral("xs.xsd"),
          "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
          "<xs:simpleType name=\"dCategories\"><xs:restriction base=\"xs:string\">"
          "<xs:enumeration value=\"003001000000\"><xs:annotation><xs:documentation>Земли сельскохозяйственного назначения"
          "</xs:documentation></xs:annotation></xs:enumeration>"
          "<xs:enumeration value=\"noannotation\"/>"
          "<xs:enumeration value=\"\"><xs:annotation><xs:documentation>empty code</xs:documentation></xs:annotation></xs:enumeration>"
          "<xs:enumeration value=\"nodoc\"><xs:annotation/></xs:enumeration>"
          "<xs:enumeration value=\"dup\"><xs:annotation><xs:documentation>first</xs:documentation></xs:annotation></xs:enumeration>"
          "<xs:enumeration value=\"dup\"><xs:annotation><xs:documentation>later</xs:documentation></xs:annotation></xs:enumeration>"
          "</xs:restriction><xs:restriction><xs:enumeration value=\"second\"><xs:annotation><xs:documentation>r2"
          "</xs:documentation></xs:annotation></xs:enumeration></xs:restriction></xs:simpleType>"
          "<xs:simpleType><xs:restriction><xs:enumeration value=\"other\"><xs:annotation><xs:documentation>t2"
          "</xs:documentation></xs:annotation></xs:enumeration></xs:restriction></xs:simpleType></xs:schema>");
    // Another prefix here and none in the next file: elements are recognised by their names
    // without the prefix.
    write(QStringLiteral("dict/sub/xsd.xsd"),
          "<xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><xsd:simpleType><xsd:restriction>"
          "<xsd:enumeration value=\"1\"><xsd:annotation><xsd:documentation>один</xsd:documentation></xsd:annotation>"
          "</xsd:enumeration></xsd:restriction></xsd:simpleType></xsd:schema>");
    write(QStringLiteral("plain.xsd"),
          "<schema xmlns=\"http://www.w3.org/2001/XMLSchema\"><simpleType><restriction><enumeration value=\"A\"><annotation>"
          "<documentation>буква</documentation></annotation></enumeration></restriction></simpleType></schema>");
    write(QStringLiteral("broken.xsd"), "<schema><simpleType>");
    // Has to come before the lookups, since reading the template is what gives the interpreter a
    // path in the folder where the dictionaries lie.
    ASSERT_TRUE(run.run(makeTemplate({}, QString()), QStringLiteral("<Doc/>")));
    File& f = run.file();
    struct Row {
        const char* dict;
        const char* code;
        QString text;
    };
    // An unknown code, an unreadable file and a missing file look the same to the caller: empty
    // text. The name with backslashes has to find the file in the nested folder.
    const Row rows[] = {
        {"xs.xsd", "003001000000", QStringLiteral("Земли сельскохозяйственного назначения")},
        {"xs.xsd", "noannotation", QString()},
        {"xs.xsd", "", QString()},
        {"xs.xsd", "nodoc", QString()},
        {"xs.xsd", "dup", QStringLiteral("later")},
        {"xs.xsd", "second", QString()},
        {"xs.xsd", "other", QString()},
        {"xs.xsd", "unknown", QString()},
        {"dict\\sub\\xsd.xsd", "1", QStringLiteral("один")},
        {"plain.xsd", "A", QStringLiteral("буква")},
        {"broken.xsd", "A", QString()},
        {"missing.xsd", "A", QString()},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.dict) + " " + r.code);
        EXPECT_EQ(f.LoadDictionary(QString::fromLatin1(r.dict), QString::fromLatin1(r.code)), r.text);
    }
    // Each file was read once, the missing and the broken one included.
    EXPECT_EQ(f.DictionaryReads(), 5);
    // The file exists from now on, but the earlier failure is remembered. The unchanged count
    // proves it, as this schema has no codes and would give empty text anyway.
    write(QStringLiteral("missing.xsd"), "<schema/>");
    EXPECT_EQ(f.LoadDictionary(QStringLiteral("missing.xsd"), QStringLiteral("A")), QString());
    EXPECT_EQ(f.DictionaryReads(), 5);
}

// Covers the same lookup when it is reached through template commands with dictName, from an
// attribute and from a child element.
TEST(RosreestrResult, ValueCommandsTranslateThroughTheDictionaryReadOnce)
{
    InterpreterRun run;
    writeBytes(run.folder() + QStringLiteral("d.xsd"),
               "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:simpleType><xs:restriction>"
               "<xs:enumeration value=\"01\"><xs:annotation><xs:documentation>Жилой</xs:documentation></xs:annotation>"
               "</xs:enumeration></xs:restriction></xs:simpleType></xs:schema>");
    // The code is translated before beforeSt is put in front: 01 becomes the dictionary text and
    // then gets its bracket. The other order would look up a code that is not in the dictionary.
    const QString body =
        QStringLiteral("<_CW1001_ type=\"ValueFromAttr\" name=\"a\" value=\"k\" dictName=\"d.xsd\" beforeSt=\"[\"/>"
                       "<_CW1001_ type=\"ValueFromChild\" name=\"b\" value=\"K\" dictName=\"d.xsd\"/>"
                       "<_CW1001_ type=\"ValueFromChild\" name=\"c\" value=\"K\" dictName=\"none.xsd\"/>");
    ASSERT_TRUE(run.run(makeTemplate({}, body), QStringLiteral("<Doc k=\"01\"><K>01</K></Doc>")));
    EXPECT_EQ(run.var(QStringLiteral("a")), QStringLiteral("[Жилой"));
    EXPECT_EQ(run.var(QStringLiteral("b")), QStringLiteral("Жилой"));
    // Without a dictionary the result is empty and not the raw code 01.
    EXPECT_EQ(run.var(QStringLiteral("c")), QString());
    // One read of d.xsd serves two commands, and the attempt on none.xsd counts as the second.
    EXPECT_EQ(run.file().DictionaryReads(), 2);
}
