/*
 * Checks text measurement with tolerances tight enough to pin the formulas down: line widths
 * relative to the text height, the box around one or more lines, and its placement by alignment
 * flags and rotation. Most tests build a text with MakeText, run CalcTextPrimitive on it and read
 * the box and line widths it stores back into the text. Changing a text afterwards therefore needs
 * another call before its box is valid. Map boxes have y growing upwards, while the screen
 * rectangle test has it growing downwards. Several expected numbers rest on the metrics of the
 * installed fonts.
 */
#include "foundation/error/GisError.h"
#include "model/geometry/PlaneGeometry.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "model/primitives/TextPrimitive.h"
#include "model/primitives/VectorPrimitive.h"
#include "render/VectorRendererGDIPlus.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// The offset (dx, dy) sets both the height, its length, and the direction of the base line: (10,
// 0) is a level text 10 units high. The result is not laid out yet.
CTextPrimitive MakeText(std::initializer_list<QString> lines, double x, double y, double dx, double dy,
                        uint32_t flags = 0)
{
    CTextPrimitive t;
    t.m_anchor = CVectorPoint{x, y, 0, 0};
    t.m_direction = CVectorPoint{x + dx, y + dy, 0, 0};
    t.m_textFlags = flags;
    for (const QString& s : lines) t.AddTextLine(s);
    return t;
}

// Liberation Sans (Arial's metrics): ascent 1854, descent 434, line gap 67 per 2048 units.
constexpr double c_arialLineFactor = (1854.0 + 434.0 + 67.0) / (1854.0 + 434.0);

}  // namespace

// Separates an error from a text that has nothing to lay out: a null pointer returns an error
// object, while the three cases succeed and collapse the box onto the anchor.
TEST(TextLayout, NotLaidOut)
{
    CVectorRendererGDIPlus r;
    CGisError* err = r.CalcTextPrimitive(nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->m_code, 3);
    EXPECT_EQ(err->m_text, u"CVectorRendererGDIPlus::CalcTextPrimitive, text == 0"_s);

    struct {
        CTextPrimitive text;
        const char* what;
    } cases[] = {
        {MakeText({u"abc"_s}, 5, 6, 0, 0), "direction point on the anchor"},
        {MakeText({}, 5, 6, 10, 0), "no lines"},
        {MakeText({u"abc"_s}, 5, 6, 10, 0, 0x100), "flag 0x100"},
    };
    for (auto& c : cases) {
        // Starts the box with values no case can produce, so untouched fields can't pass for a
        // result.
        c.text.m_x1 = c.text.m_x2 = -1;
        ASSERT_EQ(r.CalcTextPrimitive(&c.text), nullptr);
        EXPECT_EQ(c.text.m_x1, 5) << c.what;
        EXPECT_EQ(c.text.m_x2, 5) << c.what;
        EXPECT_EQ(c.text.m_y1, 6) << c.what;
        EXPECT_EQ(c.text.m_y2, 6) << c.what;
        // One case has no lines, so there is no width to look at.
        if (c.text.m_lines.GetSize()) EXPECT_EQ(c.text.m_lines[0]->m_width, 0) << c.what;
    }
}

TEST(TextLayout, OneAndTwoLineBoxes)
{
    CVectorRendererGDIPlus r;
    CTextPrimitive one = MakeText({u"Hello"_s}, 100, 200, 10, 0);
    ASSERT_EQ(r.CalcTextPrimitive(&one), nullptr);
    // The stored width is a multiple of the text height, so the box is 10 * w wide for a height of
    // 10.
    const double w = one.m_lines[0]->m_width;
    EXPECT_GT(w, 1.5);
    EXPECT_LT(w, 3.5);
    EXPECT_DOUBLE_EQ(one.m_x1, 100);
    EXPECT_DOUBLE_EQ(one.m_y2, 200);  // flags 0: top-left corner at the anchor
    // With y growing upwards, a block hanging from its top-left corner at 200 reaches down to 190.
    EXPECT_DOUBLE_EQ(one.m_y1, 190);
    EXPECT_NEAR(one.m_x2, 100 + 10 * w, 1e-9);

    // The relative width does not depend on the height; two lines add a line step.
    CTextPrimitive two = MakeText({u"Hello"_s, u"HelloHello"_s}, 0, 0, 40, 0);
    ASSERT_EQ(r.CalcTextPrimitive(&two), nullptr);
    EXPECT_NEAR(two.m_lines[0]->m_width, w, 1e-9);
    EXPECT_NEAR(two.m_lines[1]->m_width, 2 * w, 1e-6);
    // The box is as wide as the widest line, here the second with twice the width.
    EXPECT_NEAR(two.m_x2 - two.m_x1, 40 * 2 * w, 1e-6);
    // One line height plus one line step: 40 * 2355 / 2288 is about 41.17, and with 40 more the
    // block is 81.17 high.
    EXPECT_NEAR(two.m_y2 - two.m_y1, 40 * c_arialLineFactor + 40, 0.05);
    // Spacing multiplies the step but not the line's own height: 82.34 + 40 = 122.34. The new
    // value takes effect only with the next layout.
    two.m_lineSpacing = 2;
    r.CalcTextPrimitive(&two);
    EXPECT_NEAR(two.m_y2 - two.m_y1, 2 * 40 * c_arialLineFactor + 40, 0.1);

    // Upper-case flag measures capitals.
    CTextPrimitive lower = MakeText({u"abc"_s}, 0, 0, 1, 0, 0x200);
    CTextPrimitive upper = MakeText({u"ABC"_s}, 0, 0, 1, 0);
    r.CalcTextPrimitive(&lower);
    r.CalcTextPrimitive(&upper);
    EXPECT_DOUBLE_EQ(lower.m_lines[0]->m_width, upper.m_lines[0]->m_width);
    // An empty line still has the minimal width.
    CTextPrimitive empty = MakeText({u""_s}, 0, 0, 10, 0);
    r.CalcTextPrimitive(&empty);
    // The minimum is a hundredth of the text height: 0.1 for a height of 10.
    EXPECT_NEAR(empty.m_x2 - empty.m_x1, 0.1, 1e-12);
}

// Lays out the same two lines under different flags and checks that only the position changes,
// never the size.
TEST(TextLayout, AlignmentTable)
{
    CVectorRendererGDIPlus r;
    CTextPrimitive ref = MakeText({u"Wide line"_s, u"x"_s}, 0, 0, 10, 0);
    r.CalcTextPrimitive(&ref);
    const double w = ref.m_x2 - ref.m_x1, h = ref.m_y2 - ref.m_y1;
    struct {
        // Bits 0x10 and 0x20 choose the horizontal place, 0x40 and 0x80 the vertical one. With
        // both bits of a pair set the text is centred: 0x30 acts like 0x10 and 0xC0 like 0x40.
        uint32_t flags;
        double fx, fy;  // where the anchor sits: 0 left/bottom ... 1 right/top
    } const cases[] = {
        {0x00, 0, 1}, {0x10, 0.5, 1}, {0x20, 1, 1}, {0x30, 0.5, 1}, {0x40, 0, 0.5},
        {0x50, 0.5, 0.5}, {0x80, 0, 0}, {0xA0, 1, 0}, {0xC0, 0, 0.5}, {0x60, 1, 0.5},
    };
    for (const auto& c : cases) {
        CTextPrimitive t = MakeText({u"Wide line"_s, u"x"_s}, 50, 60, 10, 0, c.flags);
        r.CalcTextPrimitive(&t);
        EXPECT_NEAR(t.m_x1 + c.fx * w, 50, 1e-6) << std::hex << c.flags;
        // The fraction counts from the bottom. For 0x00 it is 1, so the top edge meets the anchor
        // at 60; for 0xA0 it is 0 and the block stands on it.
        EXPECT_NEAR(t.m_y1 + c.fy * h, 60, 1e-6) << std::hex << c.flags;
        EXPECT_NEAR(t.m_x2 - t.m_x1, w, 1e-6);
        EXPECT_NEAR(t.m_y2 - t.m_y1, h, 1e-6);
    }
}

// The stored box stays parallel to the axes, so a turned text gets the box around its rotated
// corners.
TEST(TextLayout, RotatedBox)
{
    CVectorRendererGDIPlus r;
    CTextPrimitive flat = MakeText({u"Rotate me"_s, u"ok"_s}, 0, 0, 10, 0);
    CTextPrimitive up = MakeText({u"Rotate me"_s, u"ok"_s}, 0, 0, 0, 10);
    r.CalcTextPrimitive(&flat);
    r.CalcTextPrimitive(&up);
    // A quarter turn swaps the box's width and height.
    EXPECT_NEAR(up.m_x2 - up.m_x1, flat.m_y2 - flat.m_y1, 1e-9);
    EXPECT_NEAR(up.m_y2 - up.m_y1, flat.m_x2 - flat.m_x1, 1e-9);
    // Turned about the anchor: the block lies to the right of the base line (now x <= 0).
    EXPECT_NEAR(up.m_x2, flat.m_y2 - flat.m_y1, 1e-9);
    EXPECT_NEAR(up.m_y1, 0, 1e-9);
    // At 45 degrees the box holds the anchor and all four rotated corners.
    CTextPrimitive diag = MakeText({u"Rotate me"_s}, 0, 0, 5, 5);
    r.CalcTextPrimitive(&diag);
    // The offset (5, 5) makes the text sqrt(50), about 7.07, high.
    const double len = std::sqrt(50.0), w = diag.m_lines[0]->m_width * len;
    // The corner farthest right lies w along the base line and len below it. At 45 degrees both
    // distances add to x, while the lowest corner is len below the anchor with no share of w.
    EXPECT_NEAR(diag.m_x2, (w + len) * std::cos(c_gisPi / 4), 1e-9);
    EXPECT_NEAR(diag.m_y1, -len * std::sin(c_gisPi / 4), 1e-9);
}

TEST(TextLayout, FontFaces)
{
    CVectorRendererGDIPlus r;
    auto widthOf = [&](const QString& face, uint32_t flags = 0) {
        // The text has 14 characters, the count the fixed-pitch check below multiplies by. Widths
        // are relative to the height, so faces compare directly.
        CTextPrimitive t = MakeText({u"Velta Map 2026"_s}, 0, 0, 1, 0, flags);
        t.m_fontFace = face;
        r.CalcTextPrimitive(&t);
        return t.m_lines[0]->m_width;
    };
    const double arial = widthOf(u"Arial"_s);
    EXPECT_DOUBLE_EQ(widthOf(u"No Such Font Face"_s), arial);  // falls back to Arial
    // Face names are matched without regard to case.
    EXPECT_DOUBLE_EQ(widthOf(u"arial"_s), arial);
    EXPECT_NE(widthOf(u"Courier New"_s), arial);
    EXPECT_NE(widthOf(u"Calibri"_s), arial);
    EXPECT_NE(widthOf(u"Times New Roman"_s), arial);
    EXPECT_GT(widthOf(u"Arial"_s, 0x1), arial);  // bold is wider
    // Liberation Mono: every character advances 1229/2048 em; the cell is 1705+615 units.
    EXPECT_NEAR(widthOf(u"Courier New"_s), 14 * 1229.0 / (1705 + 615), 0.01);
    EXPECT_GT(widthOf(u"Wingdings"_s), 0);
}

TEST(TextLayout, SubAndSuperscriptBoxes)
{
    CVectorRendererGDIPlus r;
    // The caret starts a superscript and the underscore a subscript, which splits the text into
    // "x", "2" and "i".
    const auto chunks = CTextPrimitive::SplitSubSupScripts(u"x^2_i"_s);
    ASSERT_EQ(chunks.size(), 3);
    std::vector<CVectorPrimitive> prims(3);
    // Fills one primitive per chunk, so the array must be at least as long as the chunk list.
    ASSERT_EQ(CTextPrimitive::LayOutSubSupScripts(chunks, prims.data(), CVectorPoint{0, 0, 0, 0}, 12, nullptr, &r),
              nullptr);
    const CTextPrimitive& base = *prims[0].m_textPart;
    const CTextPrimitive& sup = *prims[1].m_textPart;
    const CTextPrimitive& sub = *prims[2].m_textPart;
    EXPECT_DOUBLE_EQ(base.m_y2, 0);
    EXPECT_DOUBLE_EQ(base.m_y1, -12);
    EXPECT_DOUBLE_EQ(sup.m_y2, 2);     // raised by h/6
    EXPECT_DOUBLE_EQ(sup.m_y1, -6);    // 2h/3 high
    EXPECT_DOUBLE_EQ(sub.m_y2, -6);    // lowered by h/2
    EXPECT_DOUBLE_EQ(sub.m_y1, -14);
    EXPECT_LT(base.m_x2, sup.m_x2);
    EXPECT_LT(sup.m_x1, base.m_x2);  // the gaps pull each chunk left over the previous one
    // Each chunk starts 2h / 10.5 left of the previous one's right edge, about 2.29 for h = 12.
    EXPECT_NEAR(sub.m_x1, sup.m_x2 - 2 * 12 / 10.5, 1e-9);
}

// Works in pixels with y growing downwards. The height is given separately instead of being taken
// from the direction point.
TEST(TextLayout, ScreenRectangle)
{
    CTextLayout layout;
    CTextPrimitive t = MakeText({u"Hello"_s, u"World!"_s}, 0, 0, 1, 0);
    CVectorRendererGDIPlus r;
    r.CalcTextPrimitive(&t);
    const double w = std::max(t.m_lines[0]->m_width, t.m_lines[1]->m_width);

    CTextLayout::SScreenText s;
    s.m_anchor = {100, 100};
    s.m_direction = {120, 100};
    s.m_height = 20;
    s.m_fontFace = t.m_fontFace;
    C2DPoint c[4];
    ASSERT_TRUE(layout.CalcTextRectangle(&t, s, c));
    // Two lines of 20 pixels: a step of about 20.59 plus one line height gives 40.59.
    const double height = 20 * c_arialLineFactor + 20;
    EXPECT_DOUBLE_EQ(c[0].x, 100);
    EXPECT_DOUBLE_EQ(c[0].y, 100);
    EXPECT_NEAR(c[1].x, 100 + 20 * w, 1e-9);
    EXPECT_NEAR(c[2].y, 100 + height, 0.05);
    EXPECT_DOUBLE_EQ(c[3].x, 100);

    // Measuring with the same face gives the stored widths back.
    s.m_measureLines = true;
    // Kept apart from c, which still holds the result from the stored widths for comparison.
    C2DPoint m[4];
    ASSERT_TRUE(layout.CalcTextRectangle(&t, s, m));
    EXPECT_NEAR(m[1].x, c[1].x, 1e-6);

    // Centred and middle, turned up the screen (direction above the anchor).
    s.m_measureLines = false;
    s.m_textFlags = 0x50;
    // On the screen a smaller y is higher, so 80 points upwards from the anchor at 100.
    s.m_direction = {100, 80};
    ASSERT_TRUE(layout.CalcTextRectangle(&t, s, c));
    // Opposite corners give the block's middle whatever its rotation.
    const C2DPoint centre{(c[0].x + c[2].x) / 2, (c[0].y + c[2].y) / 2};
    EXPECT_NEAR(centre.x, 100, 1e-9);
    EXPECT_NEAR(centre.y, 100, 1e-9);
    EXPECT_NEAR(c[1].x - c[0].x, 0, 1e-9);         // the base line runs up the screen
    EXPECT_NEAR(c[0].y - c[1].y, 20 * w, 1e-9);

    // The flag is set on the text itself, not on the screen settings, and it alone makes the call
    // refuse. A null text and one without lines are refused too.
    t.m_textFlags = 0x100;
    EXPECT_FALSE(layout.CalcTextRectangle(&t, s, c));
    EXPECT_FALSE(layout.CalcTextRectangle(nullptr, s, c));
    CTextPrimitive none;
    EXPECT_FALSE(layout.CalcTextRectangle(&none, s, c));
}

TEST(TextLayout, TextWithSubSupScriptsOnAnObject)
{
    CVectorRendererGDIPlus r;
    auto* entry = new CVectorObjIndex;
    auto* object = new CVectorObject(entry);
    entry->m_object = object;  // the entry owns its object
    // These two primitives must disappear: the call below replaces the object's content with one
    // primitive per chunk.
    object->CreatePrimitives(2);
    // The bar ends the subscript, so "H_2|O" becomes "H", a lowered "2" and a normal "O".
    ASSERT_EQ(CTextPrimitive::CreateTextWithSubSupScripts(object, CVectorPoint{10, 20, 0, 0}, 6, nullptr, u"H_2|O"_s, &r),
              nullptr);
    ASSERT_EQ(object->GetPrimitivesCount(), 3);
    EXPECT_EQ(object->GetPrimitive(1)->m_textPart->m_lines[0]->m_text, u"2"_s);
    const CTextPrimitive& last = *object->GetPrimitive(2)->m_textPart;
    // The call must also refresh the entry's box, which spans all three chunks: left from the
    // first, right from the last.
    EXPECT_DOUBLE_EQ(entry->m_xmin, 10);
    EXPECT_DOUBLE_EQ(entry->m_xmax, last.m_x2);
    // For a height of 6 the subscript's top is 3 below 20, at 17, and it is 4 high, so the box
    // ends at 13.
    EXPECT_DOUBLE_EQ(entry->m_ymin, 20 - 3 - 4);  // the subscript: lowered by h/2, 2h/3 high
    EXPECT_DOUBLE_EQ(entry->m_ymax, 20);

    // An empty text is no error: it succeeds and leaves the object without primitives. A null
    // object is an error.
    EXPECT_EQ(CTextPrimitive::CreateTextWithSubSupScripts(object, CVectorPoint{}, 6, nullptr, u""_s, &r), nullptr);
    EXPECT_EQ(object->GetPrimitivesCount(), 0);
    EXPECT_NE(CTextPrimitive::CreateTextWithSubSupScripts(nullptr, CVectorPoint{}, 6, nullptr, u"x"_s, &r), nullptr);
    // Deletes the object as well, so it must not be deleted separately.
    delete entry;
}
