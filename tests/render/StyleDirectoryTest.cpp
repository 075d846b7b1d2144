// Style directory files and the preview swatches of combined styles.
#include "RendererTestSupport.h"

#include "render/styles/AVOSDirectory.h"
#include "render/styles/AVOSRenderer.h"
#include "render/styles/StyleCatalog.h"
#include "render/styles/StyleCatalogElement.h"

#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <cstring>

using namespace rtest;
using namespace Qt::StringLiterals;

namespace {

// Directory files are saved to and loaded from a temporary folder, with checks on the exact bytes,
// on lookups by name and by address, and on damaged input. The last test draws one style as each
// kind of swatch onto a grey image and counts pixels by colour. Expected and forged files are put
// together from 32-bit words copied in the machine's byte order, which must be little-endian to
// match the format. The engine of the base fixture is needed only for the swatches, whose symbol
// is added to its standard catalog.
QByteArray Le32(uint32_t v)
{
    QByteArray b(4, '\0');
    std::memcpy(b.data(), &v, 4);
    return b;
}

class StyleDirectoryTest : public EngineTest {
protected:
    QTemporaryDir m_dir;
    QString Path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    void Write(const char* name, const QByteArray& bytes) const
    {
        QFile f(Path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The file is flushed and closed when f goes out of scope, so callers can load it at once.
        f.write(bytes);
    }
    static CVectorObjectStyleAdvanced Named(const QString& name)
    {
        CVectorObjectStyleAdvanced s;
        s.m_name = name;
        s.m_parts = CVectorObjectStyleAdvanced::PART_POLYGON_PART;
        return s;
    }
};

TEST_F(StyleDirectoryTest, OneCharacterNameIsAFortyByteFile)
{
    CAVOSDirectory d;
    EXPECT_TRUE(d.m_modified);
    d.m_name = u"Ж"_s;
    ASSERT_EQ(d.SaveToFile(Path("one.veltaStyleDir")), nullptr);
    EXPECT_FALSE(d.m_modified);
    EXPECT_NE(d.m_fileTime.dwLowDateTime | d.m_fileTime.dwHighDateTime, 0u);
    QFile f(Path("one.veltaStyleDir"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The size word counts everything after the 8-byte signature, itself included: 4 + 16 for the
    // GUID + 4 for the style count + 4 for the name length + 4 for the name = 32.
    QByteArray expected = "AVOSDir " + Le32(32) + QByteArray(16, '\0') + Le32(0) + Le32(2);
    // One character takes 2 bytes of UTF-16, which is the stored length, and is padded with zeros
    // to 4.
    expected += QByteArray("\x16\x04\0\0", 4);
    EXPECT_EQ(f.readAll(), expected);
    EXPECT_EQ(expected.size(), 40);
}

TEST_F(StyleDirectoryTest, RoundTripAndLookups)
{
    CAVOSDirectory d;
    d.m_name = u"Избранное"_s;
    d.m_guid.Data1 = 0x12345678;
    d.m_styles = {Named(u"Дорога"_s), Named(u"дорога"_s), Named(u"Дорога"_s)};
    d.m_styles[1].m_polyLineColor1 = 0xFF00FF00;
    ASSERT_EQ(d.SaveToFile(Path("d.veltaStyleDir")), nullptr);
    CAVOSDirectory back;
    ASSERT_EQ(back.LoadFromFile(Path("d.veltaStyleDir")), nullptr);
    EXPECT_FALSE(back.m_modified);
    EXPECT_EQ(back.m_name, d.m_name);
    EXPECT_EQ(back.m_guid.Data1, 0x12345678u);
    ASSERT_EQ(back.m_styles.size(), 3u);
    EXPECT_EQ(back.m_styles[1].m_polyLineColor1, 0xFF00FF00u);
    EXPECT_EQ(back.FindStyleByName(u"дорога"_s), 1) << "letter case counts";
    EXPECT_EQ(back.FindStyleByName(u"Дорога"_s), 0) << "the first of two";
    EXPECT_EQ(back.FindStyleByName(u"Река"_s), -1);
    EXPECT_EQ(back.GetStyleIndex(&back.m_styles[2]), 2);
    // The lookup goes by address: this style has an equal twin in the loaded directory but is not
    // an element of it.
    EXPECT_EQ(back.GetStyleIndex(&d.m_styles[2]), -1);
    // Saving again over the file replaces it.
    d.m_styles.pop_back();
    ASSERT_EQ(d.SaveToFile(Path("d.veltaStyleDir")), nullptr);
    // Loading into a directory that already holds three styles replaces them instead of appending.
    ASSERT_EQ(back.LoadFromFile(Path("d.veltaStyleDir")), nullptr);
    EXPECT_EQ(back.m_styles.size(), 2u);
    // A save that cannot create its file reports 104.
    CGisError* e = d.SaveToFile(m_dir.filePath(u"missing/folder/x.veltaStyleDir"_s));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_code, 104);
}

TEST_F(StyleDirectoryTest, InvalidAndForgedFilesAreRefused)
{
    CAVOSDirectory good;
    good.m_name = u"A"_s;
    good.m_styles = {Named(u"S"_s)};
    ASSERT_EQ(good.SaveToFile(Path("good")), nullptr);
    QFile f(Path("good"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // Overwrites one word in a copy of the valid file. The size is at 8, the GUID at 12, the style
    // count at 28 and the name length at 32. A count of 2 is plausible by itself, but the file
    // holds only one style, so the reader has to notice that the data runs out.
    auto forged = [&](qsizetype at, uint32_t v) {
        QByteArray b = bytes;
        std::memcpy(b.data() + at, &v, 4);
        return b;
    };
    struct SCase {
        const char* name;
        QByteArray bytes;
        int code;
    } cases[] = {
        {"empty", QByteArray(), 100},
        {"magic", "AVOSDirX" + bytes.mid(8), 100},
        {"short", QByteArray("AVOSDir"), 100},
        {"size", forged(8, 0x7FFFFFFF), 100},
        {"count", forged(28, 0x10000000), 100},
        {"count2", forged(28, 2), 100},
        {"name", forged(32, 0xFFFFFFF0), 100},
        {"name2", forged(32, 0xFFFFFF), 100},
        {"truncated", bytes.left(bytes.size() - 6), 100},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        Write(c.name, c.bytes);
        CAVOSDirectory d;
        // Filled beforehand to show that a refused file does not leave the directory half loaded
        // or empty.
        d.m_styles = {Named(u"kept"_s)};
        CGisError* e = d.LoadFromFile(Path(c.name));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->m_code, c.code);
        ASSERT_EQ(d.m_styles.size(), 1u) << "contents stay";
        EXPECT_EQ(d.m_styles[0].m_name, u"kept"_s);
    }
    CAVOSDirectory d;
    CGisError* e = d.LoadFromFile(Path("nonexistent"));
    ASSERT_NE(e, nullptr);
    // 101 means that the file could not be opened, 100 above that its contents were refused.
    EXPECT_EQ(e->m_code, 101);
}

TEST_F(StyleDirectoryTest, OneSwatchPerKind)
{
    m_gis->CreateStandardStyleCatalog();
    // A symbol of one square in its key colour.
    auto* symbol = new CStyleCatalogElementSymbol;
    symbol->m_width = symbol->m_height = 10;
    // The anchor is the centre of the 10 x 10 frame, and the square below fills that frame
    // completely.
    symbol->m_anchorX = symbol->m_anchorY = 5;
    symbol->m_keyColor1 = 0xFF123456;
    auto* square = new CVectorObject;
    square->m_primitives.push_back(MakeRings(CVectorPrimitive::TYPE_POLYGON, {Box(0, 0, 10, 10)}));
    square->m_style.SetPolyFillStyleSolid(0xFF123456);
    square->m_style.SetPolyLineStyleNone();
    symbol->AddObject(square);
    // The new index goes into the style's m_pointValue below, as the standard catalog may already
    // hold other symbols.
    const int symbolIndex = m_gis->GetStandardStyleCatalog()->UpdateSymbolStyle(-1, symbol, false);
    CAVOSRenderer preview(m_gis.get());
    preview.m_width = 40;
    preview.m_height = 20;
    preview.m_normalBackground = 0xFFFFFFFF;
    preview.m_selectedBackground = 0xFF000080;
    CVectorObjectStyleAdvanced style;
    style.SetPolyFillStyleSolid(0xFFFF0000);
    style.SetLineStyleSolid(3, 0xFF0000FF);
    style.m_pointForeground = 0xFF00FF00;
    style.m_pointType = 1;
    style.m_pointValue = uint32_t(symbolIndex);
    style.m_textStyle.m_fillColor = 0xFF008000;
    auto draw = [&](int kind, bool selected = false) {
        // Larger than the 40 x 20 swatch placed at (10, 5), so painting outside it would show on
        // the grey.
        QImage img(60, 30, QImage::Format_ARGB32);
        img.fill(0xFF808080);
        QPainter p(&img);
        preview.Draw(&style, kind, &p, 10, 5, selected);
        p.end();
        return img;
    };
    // Looks only at the swatch area, x from 10 to 49 and y from 5 to 24, which is 800 pixels.
    auto count = [](const QImage& img, uint32_t colour) {
        int n = 0;
        for (int y = 5; y < 25; ++y)
            for (int x = 10; x < 50; ++x) n += img.pixel(x, y) == colour;
        return n;
    };
    auto others = [&](const QImage& img, uint32_t background) { return 800 - count(img, background); };
    QImage img = draw(CAVOSRenderer::KIND_POLYGON);
    EXPECT_EQ(img.pixel(5, 2), 0xFF808080u) << "copied at (x, y) only";
    EXPECT_EQ(img.pixel(30, 15), 0xFFFF0000u) << "the fill in the middle";
    EXPECT_EQ(img.pixel(11, 6), 0xFFFFFFFFu) << "margin G around the polygon";
    img = draw(CAVOSRenderer::KIND_LINE);
    EXPECT_GT(count(img, 0xFF0000FF), 30);
    img = draw(CAVOSRenderer::KIND_POINT);
    EXPECT_GT(count(img, 0xFF00FF00), 10) << "the symbol in the style's colour";
    img = draw(CAVOSRenderer::KIND_TEXT);
    EXPECT_GT(others(img, 0xFFFFFFFF), 20) << "the sample text";
    // Text centred in the swatch.
    int x0 = 100, x1 = -1;
    // Finds the leftmost and rightmost columns that differ from the background. Their middle
    // should be near 30, the centre of 10 to 50. If nothing were drawn, the start values 100 and
    // -1 would give 49.5 and fail the check.
    for (int y = 5; y < 25; ++y)
        for (int x = 10; x < 50; ++x)
            if (img.pixel(x, y) != 0xFFFFFFFFu) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
            }
    EXPECT_NEAR((x0 + x1) / 2.0, 30, 3);
    img = draw(CAVOSRenderer::KIND_MIXED);
    EXPECT_GT(others(img, 0xFFFFFFFF), 50) << "hatched";
    EXPECT_EQ(count(img, 0xFFFF0000), 0) << "not the style's own fill";
    img = draw(CAVOSRenderer::KIND_MISSING);
    EXPECT_GT(others(img, 0xFFFFFFFF), 40) << "frame and diagonals";
    EXPECT_EQ(count(img, 0xFFFF0000), 0);
    img = draw(3, true);
    // 3 has no drawing of its own, so all 800 pixels keep the background, here the selected one.
    EXPECT_EQ(count(img, 0xFF000080), 800) << "another kind: the bare (selected) background";
}

}  // namespace
