// The recent-colours file and the colour catalogs.
#include "styleui/ColorFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(LastColors, ReadBackAtMost128WholeValues)
{
    QVector<uint32_t> many;
    for (uint32_t i = 0; i < 130; ++i)
        many.push_back(0xFF000000u | i);
    QByteArray bytes = EncodeLastColors(many);
    ASSERT_EQ(bytes.size(), 520);
    EXPECT_EQ(uint8_t(bytes[4]), 1);  // little-endian
    EXPECT_EQ(DecodeLastColors(bytes).size(), 128);
    EXPECT_EQ(DecodeLastColors(bytes.left(9)), (QVector<uint32_t>{0xFF000000u, 0xFF000001u}));  // a cut value is dropped
    EXPECT_TRUE(DecodeLastColors(QByteArray()).isEmpty());

    QVector<uint32_t> few{1, 2};
    AdjustLastColorsCount(few);
    ASSERT_EQ(few.size(), 128);
    EXPECT_EQ(few[1], 2u);
    EXPECT_EQ(few[2], 0xFFFFFFFFu);
    EXPECT_EQ(few[127], 0xFFFFFFFFu);
}

TEST(LastColors, InsertMovesOrPushesOutTheLast)
{
    QVector<uint32_t> list;
    AdjustLastColorsCount(list);
    InsertLastColor(list, 0xFFFF0000u);  // red first, then 127 whites
    EXPECT_EQ(list[0], 0xFFFF0000u);
    EXPECT_EQ(list.count(0xFFFFFFFFu), 127);
    for (uint32_t c : {0xFF000001u, 0xFF000002u, 0xFF000003u, 0xFF000004u})
        InsertLastColor(list, c);
    EXPECT_EQ(list[4], 0xFFFF0000u);  // fifth
    InsertLastColor(list, 0xFFFF0000u);
    EXPECT_EQ(list[0], 0xFFFF0000u);
    EXPECT_EQ(list[1], 0xFF000004u);
    EXPECT_EQ(list.size(), 128);
    EXPECT_EQ(list.count(0xFFFF0000u), 1);
    InsertLastColor(list, 0xFFFFFFFFu);  // white is in the list: moved, nothing pushed out
    EXPECT_EQ(list.count(0xFF000001u), 1);
}

TEST(LastColors, FilesMissingAndWritten)
{
    QTemporaryDir dir;
    const QString path = dir.path() + u"/Colors/!LastColors.dat"_qs;
    QVector<uint32_t> colors;
    EXPECT_FALSE(LoadLastColorsFile(path, colors, 1));
    QVector<uint32_t> out{0x80112233u};
    AdjustLastColorsCount(out);
    ASSERT_TRUE(SaveLastColorsFile(path, out, 1));  // creates the folder
    EXPECT_EQ(QFile(path).size(), 512);
    ASSERT_TRUE(LoadLastColorsFile(path, colors, 1));
    EXPECT_EQ(colors, out);
}

TEST(ColorCatalogs, CutFilesAndBounds)
{
    SColorCatalogData c;
    c.m_name = u"Мой каталог"_qs;
    c.m_colors = {{u"Красный"_qs, 0xFFFF0000u}, {u""_qs, 0x80000000u}};
    const QByteArray bytes = EncodeColorCatalog(c);
    // name length, name, count, per colour name length, name, colour
    ASSERT_EQ(bytes.size(), 4 + 22 + 4 + (4 + 14 + 4) + (4 + 0 + 4));
    EXPECT_EQ(uint8_t(bytes[0]), 22);

    SColorCatalogData back;
    ASSERT_TRUE(DecodeColorCatalog(bytes, back));
    EXPECT_EQ(back.m_name, c.m_name);
    ASSERT_EQ(back.m_colors.size(), 2u);
    EXPECT_EQ(back.m_colors[0].m_name, u"Красный"_qs);
    EXPECT_EQ(back.m_colors[1].m_color, 0x80000000u);
    EXPECT_TRUE(DecodeColorCatalog(bytes + QByteArray("extra"), back));  // cut after the last value: whole

    for (qsizetype cut : {qsizetype(0), qsizetype(3), qsizetype(10), qsizetype(30 + 10), bytes.size() - 1}) {
        SColorCatalogData d;
        d.m_name = u"keep"_qs;
        EXPECT_FALSE(DecodeColorCatalog(bytes.left(cut), d)) << cut;  // cut inside a name or value
        EXPECT_EQ(d.m_name, u"keep"_qs);                               // nothing half-read
    }
    QByteArray huge(8, '\0');
    huge[0] = char(0xFF);
    huge[1] = char(0xFF);
    huge[2] = char(0xFF);
    huge[3] = char(0x7F);  // a 2 GB name
    EXPECT_FALSE(DecodeColorCatalog(huge, back));
    QByteArray count = EncodeColorCatalog(SColorCatalogData{u"x"_qs, {}});
    count[6] = char(0xFF);  // a count of 2^24 colours with no bytes behind it
    count[7] = char(0xFF);
    count[8] = char(0xFF);
    EXPECT_FALSE(DecodeColorCatalog(count, back));
}
