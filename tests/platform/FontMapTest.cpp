/*
 * Checks how Windows font names and symbol characters are turned into fonts and Unicode text
 * available here. Family lookup ignores case and passes unknown names through, while symbol text
 * is converted only for symbol fonts.
 */
#include "platform/gfx/FontMap.h"

#include <QList>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(FontMap, FamilyTable)
{
    struct {
        QString face, family;
    } const cases[] = {
        {u"Arial"_s, u"Liberation Sans"_s},
        {u"ARIAL"_s, u"Liberation Sans"_s},
        {u"Times New Roman"_s, u"Liberation Serif"_s},
        {u"Courier New"_s, u"Liberation Mono"_s},
        {u"Calibri"_s, u"Carlito"_s},
        {u"Wingdings"_s, u"DejaVu Sans"_s},
        {u"DejaVu Serif"_s, u"DejaVu Serif"_s},
        {u"Unknown Face"_s, u"Unknown Face"_s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plat::MapFontFamily(c.face), c.family) << c.face.toStdString();
        // The table is only useful if its targets exist, so the test needs these fonts installed.
        if (c.face != u"Unknown Face"_s) EXPECT_TRUE(plat::IsFontFamilyInstalled(c.family)) << c.family.toStdString();
    }
    EXPECT_FALSE(plat::IsFontFamilyInstalled(u"Unknown Face"_s));
}

TEST(FontMap, SymbolText)
{
    EXPECT_TRUE(plat::IsSymbolFont(u"wingdings"_s));
    EXPECT_FALSE(plat::IsSymbolFont(u"Arial"_s));
    EXPECT_EQ(plat::MapSymbolText(u"Wingdings"_s, u"J"_s), QString(QChar(0x263A)));
    // Symbol fonts are also addressed at 0xF000 plus the code: 0xF04A is 0xF000 + 0x4A, the letter
    // J.
    EXPECT_EQ(plat::MapSymbolText(u"Wingdings"_s, QString(QChar(0xF04A))), QString(QChar(0x263A)));
    EXPECT_EQ(plat::MapSymbolText(u"Wingdings"_s, QString(QChar(0xFC))), QString(QChar(0x2714)));
    // The result lies above 0xFFFF and takes two QChars, hence the comparison as UCS-4.
    EXPECT_EQ(plat::MapSymbolText(u"Wingdings"_s, u"!"_s).toUcs4().value(0), 0x1F589u);
    EXPECT_EQ(plat::MapSymbolText(u"Symbol"_s, u"abW1"_s), QString::fromUtf16(u"αβΩ1"));
    EXPECT_EQ(plat::MapSymbolText(u"Arial"_s, u"J"_s), u"J"_s);
}
