/*
 * Checks how object and text styles turn into XML trees and back. The tests export a style, look
 * at names and values in the tree, and import it into a fresh style to compare. Two helpers do the
 * looking: one lists the child names in order, the other follows a path of names to a value. The
 * text style also goes through the written XML text and the parser, so escaping is covered too.
 * Partial trees and null nodes show that whatever is absent leaves the style as it was.
 */
#include "foundation/xml/XmlNode.h"
#include "model/primitives/TextPrimitive.h"
#include "model/primitives/VectorObjectStyle.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

// Keeps the order of the children, so comparing the list checks order and completeness at once.
QStringList ChildNames(const _tagXMLNode* node)
{
    QStringList names;
    for (int i = 0; i < node->GetChildCount(); ++i) names << node->GetChild(i)->m_name;
    return names;
}

// Goes down one name at a time and stops at the first one that is absent. The "<missing>" text
// then shows up in the failed comparison, where a null node would crash the test. An empty path
// gives the node's own value.
QString ValueAt(const _tagXMLNode* node, std::initializer_list<QStringView> path)
{
    for (QStringView name : path) {
        node = node->GetChild(name);
        if (!node) return u"<missing>"_s;
    }
    return node->m_value;
}

}  // namespace

TEST(StyleXml, ObjectStyleForm)
{
    _tagXMLNode root;
    CVectorObjectStyle().ExportAsXML(&root);
    EXPECT_EQ(ChildNames(&root), (QStringList{u"Point"_s, u"Line"_s, u"Polygon"_s}));
    EXPECT_EQ(ChildNames(root.GetChild(u"Point")),
              (QStringList{u"Type"_s, u"Value"_s, u"ForegroundColor"_s, u"BackgroundColor"_s}));
    EXPECT_EQ(ChildNames(root.GetChild(u"Line")),
              (QStringList{u"Type"_s, u"Value"_s, u"Width"_s, u"Color1"_s, u"Color2"_s}));
    EXPECT_EQ(ChildNames(root.GetChild(u"Polygon")), (QStringList{u"Outline"_s, u"Fill"_s}));
    EXPECT_EQ(ChildNames(root.GetChild(u"Polygon")->GetChild(u"Fill")),
              (QStringList{u"ForegroundColor"_s, u"BackgroundColor"_s, u"Type"_s, u"Value"_s, u"Size"_s,
                           u"Rotation"_s, u"XOffset"_s, u"YOffset"_s}));
    // The lists in `path` stay valid because brace initialization of a plain aggregate extends the
    // life of their arrays to that of `values`. A constructor in the struct would end that, and
    // the loop would read dead arrays.
    struct {
        std::initializer_list<QStringView> path;
        QString text;
    } const values[] = {
        {{u"Point", u"Type"}, u"1"_s},
        {{u"Point", u"ForegroundColor"}, u"0xFF000000"_s},
        {{u"Line", u"Width"}, u"1"_s},
        {{u"Line", u"Color2"}, u"0x80FF0000"_s},
        {{u"Polygon", u"Outline", u"Color1"}, u"0xFF000000"_s},
        {{u"Polygon", u"Fill", u"BackgroundColor"}, u"0x00FFFFFF"_s},
        {{u"Polygon", u"Fill", u"Rotation"}, u"0"_s},
    };
    for (const auto& v : values) EXPECT_EQ(ValueAt(&root, v.path), v.text) << v.text.toStdString();
}

TEST(StyleXml, ObjectStyleRoundTripAndMissingGroups)
{
    CVectorObjectStyle s;
    // Float words are left out of the pattern and get values below that are hard on a text form: a
    // fraction that is not exact in binary, a negative, a very small and a seven-digit number.
    for (int i = 0; i < 22; ++i)
        if (!CVectorObjectStyle::IsFloatWord(i)) s.SetWord(i, 0xF0000000u + uint32_t(i));
    s.m_lineWidth = CVectorObjectStyle::GetStyleWidth(0.1f, 2);
    s.m_polyLineWidth = CVectorObjectStyle::GetStyleWidth(3.5f, 3);
    s.m_fillSize = 0.1f;
    s.m_fillRotation = -1.25f;
    s.m_fillXOffset = 1e-20f;
    s.m_fillYOffset = 123456.7f;
    _tagXMLNode root;
    s.ExportAsXML(&root);
    // 0.1f is really 0.10000000149011..., and twelve significant digits give this text. Nine are
    // enough to restore any float exactly, which the comparison below relies on.
    EXPECT_EQ(ValueAt(&root, {u"Polygon", u"Fill", u"Size"}), u"0.10000000149"_s);
    CVectorObjectStyle back;
    back.ImportFromXML(&root);
    EXPECT_TRUE(back == s);

    // "Line" without "Point": the point words stay.
    _tagXMLNode lineOnly;
    _tagXMLNode* line = lineOnly.AppendChild(u"Line"_s, QString());
    line->AppendChildUInt(u"Type", 3);
    line->AppendChildFloat(u"Width", -2.0f);
    // Starts from the filled style and not from defaults, so a word that import resets would
    // differ from s.
    CVectorObjectStyle partial = s;
    partial.ImportFromXML(&lineOnly);
    EXPECT_EQ(partial.m_pointType, s.m_pointType);
    EXPECT_EQ(partial.m_pointBackground, s.m_pointBackground);
    EXPECT_EQ(partial.m_lineType, 3u);
    EXPECT_EQ(partial.m_lineWidth, -2.0f);
    EXPECT_EQ(partial.m_lineColor1, s.m_lineColor1);  // missing values inside a group stay too
    partial.ImportFromXML(static_cast<_tagXMLNode*>(nullptr));
    EXPECT_EQ(partial.m_lineType, 3u);
}

TEST(StyleXml, TextStyleRoundTrip)
{
    CTextPrimitive t;
    t.m_textFlags = 0x2A5;
    t.m_fillColor = 0xFF102030;
    t.m_backgroundColor = 0x01020304;
    t.m_outlineColor = 0xFFFFFFFF;
    t.m_outlineWidth = -0.05f;
    t.m_shadowColor = 0x80000000;
    t.m_lineSpacing = 1.5f;
    t.m_charSpacing = 0.25f;
    // The ampersand and angle brackets have to be escaped in the text form, or parsing would fail
    // or change the name.
    t.m_fontFace = u"Times New Roman & <Co>"_s;
    _tagXMLNode root;
    t.ExportStyleAsXML(&root);
    EXPECT_EQ(ChildNames(&root),
              (QStringList{u"FillColor"_s, u"BackgroundColor"_s, u"OutlineColor"_s, u"OutlineWidth"_s,
                           u"ShadowColor"_s, u"ShadowAngle"_s, u"ShadowDistance"_s, u"LineSpacing"_s,
                           u"CharSpacing"_s, u"FontFace"_s, u"TextFlags"_s}));
    EXPECT_EQ(ValueAt(&root, {u"TextFlags"}), u"0x000002A5"_s);
    // The angle was not set above, so this is the default, minus a quarter of pi, as the nearest
    // float.
    EXPECT_EQ(ValueAt(&root, {u"ShadowAngle"}), u"-0.785398185253"_s);
    // Through the text form and back.
    _tagXMLNode parsed;
    _tagXMLNode wrapper;
    wrapper.m_name = u"Style"_s;
    // ExportStyleAsXML puts its values right under the node it is given. The branch is therefore
    // hung below a named root and gets its own name, so that the parser has one root element and
    // the import can find the group.
    wrapper.AppendChildBranch(&root)->m_name = u"TextStyle"_s;
    // Unlike the record readers, Load signals failure with a null result.
    ASSERT_NE(parsed.Load(wrapper.GetXML()), nullptr);
    CTextPrimitive back;
    back.ImportStyleFromXML(parsed.GetChild(u"TextStyle"));
    EXPECT_EQ(back.m_textFlags, t.m_textFlags);
    EXPECT_EQ(back.m_fillColor, t.m_fillColor);
    EXPECT_EQ(back.m_backgroundColor, t.m_backgroundColor);
    EXPECT_EQ(back.m_outlineColor, t.m_outlineColor);
    EXPECT_EQ(back.m_outlineWidth, t.m_outlineWidth);
    EXPECT_EQ(back.m_shadowColor, t.m_shadowColor);
    EXPECT_EQ(back.m_shadowAngle, t.m_shadowAngle);
    EXPECT_EQ(back.m_shadowDistance, t.m_shadowDistance);
    EXPECT_EQ(back.m_lineSpacing, t.m_lineSpacing);
    EXPECT_EQ(back.m_charSpacing, t.m_charSpacing);
    EXPECT_EQ(back.m_fontFace, t.m_fontFace);

    CTextPrimitive untouched;
    untouched.ImportStyleFromXML(static_cast<_tagXMLNode*>(nullptr));
    EXPECT_EQ(untouched.m_fontFace, u"Arial"_s);
}
