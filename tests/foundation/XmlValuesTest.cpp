/*
 * Checks how typed values become XML text and come back, for child elements and attributes. A
 * table of round trips writes each value, compares the exact text, reads it from the same node and
 * then again after serialising and parsing. Further cases pin down reading of malformed, empty,
 * missing and out-of-range text, where the outcome depends on both the type and whether an element
 * or attribute is read. The last two cases switch the process locale and run the accessors on the
 * XNodeEx tree.
 */
#include "foundation/xml/XNodeEx.h"
#include "model/geometry/Point2D.h"
#include "foundation/xml/XmlNode.h"
#include "platform/text/TextUtil.h"

#include <clocale>
#include <functional>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The last eight bytes become 01, 11, 21 up to 71, so no two are alike and a swapped byte shows in
// the text.
GUID sampleGuid()
{
    GUID g;
    g.Data1 = 0x01234567;
    g.Data2 = 0x89AB;
    g.Data3 = 0xCDEF;
    for (int i = 0; i < 8; ++i) g.Data4[i] = uint8_t(0x10 * i + 1);
    return g;
}

// One value type: writes with the save flag on a fresh node, checks the text, reads back.
struct RoundTrip {
    const char* what;
    QString text;  // expected text of the element or attribute
    // Chooses whether the text is looked up among the attributes or the children.
    bool attr;
    std::function<bool(_tagXMLNode&, bool)> write;   // save=true
    std::function<bool(_tagXMLNode&)> readEquals;    // save=false into a fresh variable
};

// The value is captured by copy in a mutable lambda because one accessor both loads and saves and
// needs a variable it can write to.
template <class T>
RoundTrip child(const char* what, T value, const QString& text)
{
    return {what, text, false,
            [value](_tagXMLNode& n, bool) mutable { return n.LoadSaveChildValue(u"v", value, true); },
            [value](_tagXMLNode& n) {
                T got{};
                // memcmp demands the same bits, so a double that is merely close fails. A type
                // with padding bytes could not be compared this way.
                return n.LoadSaveChildValue(u"v", got, false) && std::memcmp(&got, &value, sizeof(T)) == 0;
            }};
}

// Kept apart from child because the text can differ: an int64_t is written in decimal as an
// element but in hexadecimal as an attribute.
template <class T>
RoundTrip attr(const char* what, T value, const QString& text)
{
    return {what, text, true,
            [value](_tagXMLNode& n, bool) mutable { return n.LoadSaveAttrValue(u"v", value, true); },
            [value](_tagXMLNode& n) {
                T got{};
                return n.LoadSaveAttrValue(u"v", got, false) && std::memcmp(&got, &value, sizeof(T)) == 0;
            }};
}

}  // namespace

TEST(XmlValues, LoadSaveRoundTripsEveryType)
{
    const GUID g = sampleGuid();
    // Expected texts follow from the format. 0.1f widened to double is 0.100000001490116..., and
    // twelve significant digits leave 0.10000000149. 4000000000 lies above the int maximum, and -2
    // as 64-bit two's complement is 0xFFFFFFFFFFFFFFFE.
    const std::vector<RoundTrip> table = {
        child("int", -5, u"-5"_s),
        child("unsigned", 4000000000u, u"4000000000"_s),
        child("int64 element", int64_t(-1), u"-1"_s),
        child("double", 0.1, u"0.1"_s),
        child("double large", 1.5e300, u"1.5e+300"_s),
        child("float", 0.1f, u"0.10000000149"_s),
        child("bool", true, u"True"_s),
        child("bool false", false, u"False"_s),
        child("GUID", g, u"{01234567-89AB-CDEF-0111-213141516171}"_s),
        child("C2DPoint", C2DPoint{1.5, -2.25}, u"1.5,-2.25"_s),
        child("CVectorPoint", CVectorPoint{1, 2, 3.5, -7}, u"1,2,3.5,-7"_s),
        attr("int attr", 42, u"42"_s),
        attr("unsigned attr", 7u, u"7"_s),
        attr("int64 attr", int64_t(-2), u"0xFFFFFFFFFFFFFFFE"_s),
        attr("double attr", -0.5, u"-0.5"_s),
        attr("float attr", 2.5f, u"2.5"_s),
        attr("bool attr", true, u"True"_s),
        attr("C2DPoint attr", C2DPoint{10, 20}, u"10,20"_s),
        attr("CVectorPoint attr", CVectorPoint{0.5, 0.25, 0, 123456789012LL}, u"0.5,0.25,0,123456789012"_s),
    };
    for (const RoundTrip& rt : table) {
        SCOPED_TRACE(rt.what);
        // Each row uses the name "v", so a fresh node keeps an earlier value from being found
        // first.
        _tagXMLNode n;
        ASSERT_TRUE(rt.write(n, true));
        const QString* text = rt.attr ? n.GetAttrValue(u"v") : n.GetChildValue(u"v");
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(*text, rt.text);
        EXPECT_TRUE(rt.readEquals(n));
        // through the text form too
        _tagXMLNode back;
        // Both temporary byte arrays live until the end of the full expression, so the data
        // pointer stays valid during the load.
        ASSERT_TRUE(back.LoadUtf8(n.GetXMLUtf8().constData(), n.GetXMLUtf8().size()));
        EXPECT_TRUE(rt.readEquals(back));
    }

    EXPECT_EQ(XmlDoubleToString(1.0 / 3.0), u"0.333333333333");
    // Fifteen digits do not fit in twelve, so the number turns to exponent form and its last three
    // digits are lost.
    EXPECT_EQ(XmlDoubleToString(123456789012345.0), u"1.23456789012e+14");

    // strings, hex and the remaining writers
    _tagXMLNode n;
    // Contains characters that must be escaped in XML, so the later comparison covers escaping in
    // both element text and attributes.
    QString s = u"a<b & \"c\""_s;
    DWORD h = 255;
    n.LoadSaveChildValue(u"s", s, true);
    n.LoadSaveAttrValue(u"s", s, true);
    n.LoadSaveChildValueHex(u"h", h, true);
    n.LoadSaveAttrValueHex(u"h", h, true);
    n.AppendChildHex64(u"h64", -1);
    n.AppendChildPointI(u"pt", POINT{10, -20});
    n.AppendChildRectI(u"rc", RECT{1, 2, 3, 4});
    EXPECT_EQ(*n.GetChildValue(u"h"), u"0x000000FF");
    EXPECT_EQ(*n.GetAttrValue(u"h"), u"0x000000FF");
    EXPECT_EQ(*n.GetChildValue(u"h64"), u"0xFFFFFFFFFFFFFFFF");
    // The integer writers put a space after the comma, unlike the C2DPoint text above; the loader
    // must accept this form too.
    EXPECT_EQ(*n.GetChildValue(u"pt"), u"10, -20");
    EXPECT_EQ(*n.GetChildValue(u"rc"), u"1, 2, 3, 4");
    _tagXMLNode back;
    ASSERT_TRUE(back.LoadUtf8(n.GetXMLUtf8().constData(), n.GetXMLUtf8().size()));
    QString s2, s3;
    DWORD h2 = 0, h3 = 0;
    POINT pt;
    RECT rc;
    EXPECT_TRUE(back.LoadSaveChildValue(u"s", s2, false));
    EXPECT_TRUE(back.LoadSaveAttrValue(u"s", s3, false));
    EXPECT_TRUE(back.LoadSaveChildValueHex(u"h", h2, false));
    EXPECT_TRUE(back.LoadSaveAttrValueHex(u"h", h3, false));
    EXPECT_EQ(s2, s);
    EXPECT_EQ(s3, s);
    EXPECT_EQ(h2, 255u);
    EXPECT_EQ(h3, 255u);
    EXPECT_EQ(back.GetChildValueInt64(u"h64"), -1);
    EXPECT_TRUE(back.LoadChildValuePointI(u"pt", pt));
    EXPECT_EQ(pt, (POINT{10, -20}));
    EXPECT_TRUE(back.LoadChildValueRectI(u"rc", rc));
    // One number checks all four sides: 1 + 20 + 300 + 4000 = 4321. Swapping two sides would
    // change it.
    EXPECT_EQ(rc.left + rc.top * 10 + rc.right * 100 + rc.bottom * 1000, 4321);
}

TEST(XmlValues, ReadingRules)
{
    _tagXMLNode n;
    struct IntCase {
        const char16_t* text;
        int value;
    };
    // A leading 0 means octal, so "010" is 8, and 0x means hexadecimal. Parsing stops at the first
    // foreign character, values out of range are held at the int limits, and text without digits
    // gives 0.
    for (const IntCase& c : {IntCase{u"010", 8}, {u"0x1F", 31}, {u"12abc", 12}, {u"", 0}, {u"  -3", -3},
                             {u"99999999999", 2147483647}, {u"-99999999999", int(-2147483648LL)}, {u"abc", 0}}) {
        SCOPED_TRACE(QString::fromUtf16(c.text).toStdString());
        // Empties the node so that the "v" appended next is the only one.
        n.Close();
        n.AppendChild(u"v"_s, QString::fromUtf16(c.text));
        // 77 is none of the expected results, so a load that left the variable alone would be
        // noticed.
        int v = 77;
        EXPECT_TRUE(n.LoadChildValueInt(u"v", v));
        EXPECT_EQ(v, c.value);
    }
    n.Close();
    int v = 77;
    EXPECT_FALSE(n.LoadChildValueInt(u"v", v));
    EXPECT_EQ(v, 77);
    EXPECT_EQ(n.GetChildValueInt(u"v", 7), 7);
    n.AppendChild(u"v"_s);
    // An existing but empty child yields the caller's default here, whereas LoadChildValueInt set
    // 0 for the same empty text.
    EXPECT_EQ(n.GetChildValueInt(u"v", 7), 7);

    // an empty attribute leaves int variables alone; an empty element sets 0
    n.AppendAttr(u"a"_s, QString());
    v = 77;
    EXPECT_TRUE(n.LoadAttrValueInt(u"a", v));
    EXPECT_EQ(v, 77);
    int64_t w = 5;
    EXPECT_TRUE(n.LoadAttrValueInt64(u"a", w));
    EXPECT_EQ(w, 5);
    double d = 3;
    // Doubles differ from the integers above: an empty attribute overwrites the variable with 0.
    EXPECT_TRUE(n.LoadAttrValueDouble(u"a", d));
    EXPECT_EQ(d, 0.0);

    // unsigned and 64-bit
    EXPECT_EQ(XmlParseUInt(u"-5"), 4294967291u);
    EXPECT_EQ(XmlParseUInt(u"99999999999"), 4294967295u);
    EXPECT_EQ(XmlParseInt64(u"0xFFFFFFFFFFFFFFFF", 9), -1);
    // A real zero must not be mistaken for a failed parse; the default 9 is returned only for the
    // texts without a number.
    EXPECT_EQ(XmlParseInt64(u"0", 9), 0);
    EXPECT_EQ(XmlParseInt64(u"", 9), 9);
    EXPECT_EQ(XmlParseInt64(u"zz", 9), 9);
    EXPECT_EQ(XmlParseInt64(u"-12", 9), -12);
    n.AppendAttr(u"z"_s, u"0"_s);
    w = 5;
    EXPECT_TRUE(n.LoadAttrValueInt64(u"z", w));
    EXPECT_EQ(w, 0);

    // doubles: "." only, "1,5" reads 1
    EXPECT_EQ(XmlParseDouble(u"1,5"), 1.0);
    EXPECT_EQ(XmlParseDouble(u" -2.5e3x"), -2500.0);
    EXPECT_EQ(XmlParseDouble(u"x1"), 0.0);

    // bool
    for (const char16_t* t : {u"True", u"TRUE", u"true"}) EXPECT_TRUE(XmlParseBool(t));
    for (const char16_t* t : {u"1", u"yes", u""}) EXPECT_FALSE(XmlParseBool(t));
    bool b = true;
    // A missing boolean attribute counts as false and reports success, while a missing child
    // reports failure and leaves the variable unchanged.
    EXPECT_TRUE(n.LoadSaveAttrValue(u"missing", b, false));
    EXPECT_FALSE(b);
    b = true;
    EXPECT_FALSE(n.LoadSaveChildValue(u"missing", b, false));
    EXPECT_TRUE(b);

    // points
    POINT p{1, 1};
    n.AppendChild(u"p1"_s, u"10,20"_s);
    n.AppendChild(u"p2"_s, u"10"_s);
    n.AppendChild(u"p3"_s, QString());
    EXPECT_TRUE(n.LoadChildValuePointI(u"p1", p));
    EXPECT_EQ(p, (POINT{10, 20}));
    // An integer point needs both numbers. On failure p keeps 10,20 from the previous load, which
    // is checked after the next line.
    EXPECT_FALSE(n.LoadChildValuePointI(u"p2", p));
    EXPECT_FALSE(n.LoadChildValuePointI(u"p3", p));
    EXPECT_EQ(p, (POINT{10, 20}));
    C2DPoint c{7, 8};
    n.AppendChild(u"c"_s, u"1.5"_s);
    // A C2DPoint accepts a partial text: "1.5" replaces x, y keeps its 8, and the load still
    // succeeds.
    EXPECT_TRUE(n.LoadSaveChildValue(u"c", c, false));
    EXPECT_EQ(c.x, 1.5);
    EXPECT_EQ(c.y, 8);
    CVectorPoint q{1, 2, 3, 4};
    // The space before the second comma ends the reading, so x and y become 5 and 6 while z and
    // value keep 3 and 4.
    n.AppendChild(u"q"_s, u"5,6 ,7,8"_s);
    EXPECT_TRUE(n.LoadSaveChildValue(u"q", q, false));
    EXPECT_EQ(q.x, 5);
    EXPECT_EQ(q.y, 6);
    EXPECT_EQ(q.z, 3);
    EXPECT_EQ(q.value, 4);
    EXPECT_FALSE(n.LoadSaveChildValue(u"none", q, false));

    // GUID: not a GUID reads all zero and true
    GUID g = sampleGuid();
    n.AppendChild(u"g"_s, u"not a guid"_s);
    EXPECT_TRUE(n.LoadSaveChildValue(u"g", g, false));
    EXPECT_TRUE(plat::IsNullGuid(g));

    // LoadSaveChildNode and LoadSaveValue
    _tagXMLNode* grp = n.LoadSaveChildNode(u"Group", true);
    EXPECT_EQ(n.LoadSaveChildNode(u"Group", false), grp);
    EXPECT_EQ(n.LoadSaveChildNode(u"Nope", false), nullptr);
    QString val = u"x"_s;
    grp->LoadSaveValue(val, true);
    QString got;
    grp->LoadSaveValue(got, false);
    EXPECT_EQ(got, u"x");
}

TEST(XmlValues, NumbersIgnoreTheProcessLocale)
{
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // The string returned by setlocale may be overwritten by the next call, so it is copied before
    // the locale is switched.
    const std::string saved = old ? old : "C";
    // The locale goes by different spellings and may not be installed. It matters because its
    // decimal separator is a comma, so locale-dependent formatting would give "2,5".
    if (!std::setlocale(LC_NUMERIC, "ru_RU.UTF-8") && !std::setlocale(LC_NUMERIC, "ru_RU.utf8"))
        GTEST_SKIP() << "no Russian locale";
    _tagXMLNode n;
    n.AppendChildDouble(u"d", 2.5);
    n.AppendAttrFloat(u"f", 0.75f);
    EXPECT_EQ(*n.GetChildValue(u"d"), u"2.5");
    EXPECT_EQ(*n.GetAttrValue(u"f"), u"0.75");
    EXPECT_EQ(n.GetChildValueDouble(u"d"), 2.5);
    // The locale belongs to the whole process, so later tests would inherit it. The checks above
    // do not return early, which lets control reach this line.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(XmlValues, NamespaceTreeHasTheSameAccessors)
{
    XNodeEx n;
    CVectorPoint p{1, 2, 3, -9};
    int64_t w = -2;
    n.LoadSaveChildValue(u"p", p, true);
    n.LoadSaveAttrValue(u"w", w, true);
    n.AppendChildHex(u"h", 16);
    EXPECT_EQ(*n.GetChildValue(u"p"), u"1,2,3,-9");
    EXPECT_EQ(*n.GetAttrValue(u"w"), u"0xFFFFFFFFFFFFFFFE");
    CVectorPoint back;
    int64_t w2 = 0;
    EXPECT_TRUE(n.LoadSaveChildValue(u"p", back, false));
    EXPECT_TRUE(n.LoadSaveAttrValue(u"w", w2, false));
    EXPECT_EQ(back.value, -9);
    EXPECT_EQ(w2, -2);
    EXPECT_EQ(n.GetChildValueUInt(u"h"), 16u);
}
