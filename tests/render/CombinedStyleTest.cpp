// Combined styles: both record layouts against the python writer, damaged records, merging
// with layer-catalog references, applying to style records and the assignment text.
#include "StyleTestSupport.h"

#include "foundation/error/GisError.h"
#include "platform/text/TextUtil.h"
#include "mapview/MapLayer.h"
#include "render/styles/StyleCatalog.h"
#include "render/styles/UserStyleCatalogArray.h"
#include "render/styles/VectorObjectStyleAdvanced.h"

#include <QTemporaryDir>

using namespace styletest;

namespace {

// Null means success. The cursor must stay inside the buffer on failure too, which is why it is
// checked before the result is looked at. The optional used receives the number of bytes the
// cursor moved.
CGisError* Load(CVectorObjectStyleAdvanced& s, const QByteArray& b, qsizetype* used = nullptr)
{
    const char* cur = b.constData();
    CGisError* e = s.LoadFromBuffer(cur, b.constData() + b.size());
    EXPECT_GE(cur, b.constData());
    EXPECT_LE(cur, b.constData() + b.size());
    if (used) *used = cur - b.constData();
    return e;
}

// The buffer is sized by GetFileSize and SaveToBuffer must end exactly at its last byte, so a
// field added to one of the two but not to the other fails here.
QByteArray Save(const CVectorObjectStyleAdvanced& s)
{
    QByteArray b(qsizetype(s.GetFileSize()), '\0');
    char* w = b.data();
    s.SaveToBuffer(w);
    EXPECT_EQ(w - b.constData(), b.size());
    return b;
}

// Numbered GUIDs to compare with those in the python writer's record: G(7) has Data1 0xD0000007.
GUID G(int n)
{
    GUID g;
    g.Data1 = 0xD0000000u + uint32_t(n);
    return g;
}

// A layer catalog with two symbols, a line and a fill, all with GUIDs.
void FillCatalog(CStyleCatalog& c)
{
    // An index of -1 adds the element at the end, so the symbols get the indices 0 and 1, and the
    // line and the fill get 0 in their own lists. The tests refer to them by these indices.
    for (int i = 0; i < 2; ++i) {
        auto* s = new CStyleCatalogElementSymbol;
        s->m_guid = plat::CreateGuid();
        s->m_width = s->m_height = 1;
        c.UpdateSymbolStyle(-1, s, true);
    }
    auto* l = new CStyleCatalogElementLine;
    l->m_guid = plat::CreateGuid();
    c.UpdateLineStyle(-1, l, true);
    auto* f = new CStyleCatalogElementFill;
    f->m_guid = plat::CreateGuid();
    c.UpdateFillStyle(-1, f, true);
    c.m_modified = false;
}

CVectorObjectStyle PointStyle(uint32_t type, uint32_t value)
{
    CVectorObjectStyle s;
    s.m_pointType = type;
    s.m_pointValue = value;
    return s;
}

}  // namespace

TEST(CombinedStyleRecord, CurrentLayoutReadsAndWritesBack)
{
    const QByteArray oracle = OracleFile("combined.bin");
    ASSERT_FALSE(oracle.isEmpty());
    CVectorObjectStyleAdvanced s;
    qsizetype used = 0;
    ASSERT_EQ(Load(s, oracle, &used), nullptr);
    EXPECT_EQ(used, oracle.size());
    EXPECT_EQ(s.m_parts, 0xBu);
    EXPECT_EQ(s.m_pointType, 255u);
    EXPECT_EQ(s.m_pointValue, 3u);
    EXPECT_TRUE(s.m_mixed.IsMixed(1));
    EXPECT_TRUE(s.m_mixed.IsMixed(CVectorObjectStyleMixed::TEXT_UNDERLINE));
    EXPECT_FALSE(s.m_mixed.IsMixed(0));
    // The numbers fit GUIDs counted in pairs, catalog before element: reference 0 begins with
    // G(0), and the element of reference 3 is 2 * 3 + 1 = 7.
    EXPECT_EQ(s.m_refs[0].m_catalogGuid, G(0));
    EXPECT_EQ(s.m_refs[3].m_elementGuid, G(7));
    EXPECT_EQ(s.m_name, QStringLiteral("Дороги"));
    EXPECT_EQ(s.m_assignText, QStringLiteral("Kind = road\r\nLanes=2"));
    EXPECT_FALSE(s.m_shown);
    EXPECT_EQ(s.m_textStyle.m_fontFace, QStringLiteral("Times New Roman"));
    EXPECT_EQ(s.m_textStyle.m_textFlags, 0x11u);
    EXPECT_EQ(s.m_textStyle.m_lineSpacing, 1.25f);
    // Not part of the block: the default text style's.
    EXPECT_EQ(s.m_textStyle.m_outlineColor, CTextPrimitive().m_outlineColor);
    // Writing back must give the same bytes, including padding and the parts not checked one by
    // one above. Hex keeps a mismatch readable.
    EXPECT_EQ(Save(s).toHex(), oracle.toHex());
}

TEST(CombinedStyleRecord, EarlierLayoutToldBySizeWord)
{
    // "AB old": the word at 268 is below 0x1000000, which a test of the name letters misreads.
    const QByteArray oracle = OracleFile("combined_old.bin");
    CVectorObjectStyleAdvanced s;
    // Stale text, put in on purpose: the earlier layout has no assignment text, so loading into a
    // used object has to clear it. The loop below checks that.
    s.m_assignText = QStringLiteral("left over");
    qsizetype used = 0;
    ASSERT_EQ(Load(s, oracle, &used), nullptr);
    EXPECT_EQ(used, oracle.size());
    EXPECT_EQ(s.m_name, QStringLiteral("AB old"));
    EXPECT_EQ(s.m_parts, 2u);
    EXPECT_TRUE(s.m_shown);
    EXPECT_EQ(s.m_textStyle.m_fontFace, QStringLiteral("Arial"));

    // The same with a Cyrillic name (first word 0x1000000 or more) and an odd-length name.
    for (const QString& name : {QStringLiteral("Дорога"), QStringLiteral("abc")}) {
        // Rebuilds the record around another name: 264 bytes of head, the name's length in bytes,
        // then UTF-16 padded to a multiple of 4. "abc" takes 6 bytes and 2 of padding. The six
        // Cyrillic letters take 12, and the outer modulo turns a padding of 4 into 0.
        QByteArray b = oracle.left(264);
        const QByteArray utf16(reinterpret_cast<const char*>(name.utf16()), name.size() * 2);
        QByteArray len(4, '\0');
        qToLittleEndian<uint32_t>(uint32_t(utf16.size()), len.data());
        b += len + utf16 + QByteArray((4 - utf16.size() % 4) % 4, '\0');
        // The size word covers the whole record, 276 bytes for "abc", and must follow each change
        // of the name because it tells the layouts apart.
        PutU32(b, 0, uint32_t(b.size()));
        ASSERT_EQ(Load(s, b), nullptr) << name.toStdString();
        EXPECT_EQ(s.m_name, name);
        EXPECT_TRUE(s.m_assignText.isEmpty());
    }
    // Written back in the current layout.
    const QByteArray current = Save(s);
    // 320 bytes are fixed. "abc" pads from 6 to 8 bytes and "Arial" from 10 to 12, and the empty
    // assignment text adds nothing.
    EXPECT_EQ(current.size(), 320 + 8 + 12);  // "abc", "Arial"
    CVectorObjectStyleAdvanced back;
    ASSERT_EQ(Load(back, current), nullptr);
    EXPECT_EQ(back.m_name, QStringLiteral("abc"));
}

TEST(CombinedStyleRecord, TruncatedAndForgedRecordsAreErrors)
{
    const QByteArray oracle = OracleFile("combined.bin");
    // Each proper prefix must fail, down to the empty buffer. The size word is left as it was, so
    // it promises more than the buffer holds.
    for (qsizetype n = 0; n < oracle.size(); ++n) {
        CVectorObjectStyleAdvanced s;
        EXPECT_NE(Load(s, oracle.left(n)), nullptr) << n;
    }
    // One damaged word per row. The name length is close to the largest signed 32-bit value, so
    // adding the 268 bytes before the name in 32 bits would overflow and could slip past a bounds
    // check. The face length sits just before the last 32 bytes, which hold the 15 letters of
    // "Times New Roman" with padding, and claims 256.
    struct SForge {
        const char* what;
        qsizetype offset;
        uint32_t value;
    } forges[] = {
        {"size past the buffer", 0, uint32_t(oracle.size() + 1)},
        {"size below the earlier head", 0, 100},
        {"name length", 264, 0x7FFFFFF0},
        {"assignment length", 268, 0x1000000},
        {"text block face length", oracle.size() - 32 - 4, 0x100},
    };
    for (const SForge& f : forges) {
        QByteArray b = oracle;
        PutU32(b, f.offset, f.value);
        CVectorObjectStyleAdvanced s;
        EXPECT_NE(Load(s, b), nullptr) << f.what;
        // A failed load must not leave a name behind, even when the damage lies in the text block,
        // well after the name.
        EXPECT_TRUE(s.m_name.isEmpty()) << f.what;
    }
    // A size word that cuts the record inside the text block.
    QByteArray b = oracle;
    // The buffer stays complete here, so the size word alone has to stop the reader. It ends 8
    // bytes short, within the font face.
    PutU32(b, 0, uint32_t(oracle.size() - 8));
    CVectorObjectStyleAdvanced s;
    EXPECT_NE(Load(s, b), nullptr);
    // A record that ends after the assignment text has no text block: the default one.
    b = oracle.left(276 + 12 + 40);
    PutU32(b, 0, uint32_t(b.size()));
    ASSERT_EQ(Load(s, b), nullptr);
    EXPECT_EQ(s.m_textStyle.m_fontFace, QStringLiteral("Arial"));
}

TEST(CombinedStyleMerge, LayerCatalogReferences)
{
    CStyleCatalog layer;
    FillCatalog(layer);
    // X, Y, X: the symbol Value ends mixed, the Type not.
    CVectorObjectStyleAdvanced s;
    // Point type 2 takes its value as an index into the given catalog. Merging turns it into type
    // 255 with the GUIDs of catalog and element, plus a copy of the element that is a separate
    // object from the catalog's.
    s.AddStyle(PointStyle(2, 0), 1, &layer);
    EXPECT_EQ(s.m_pointType, 255u);
    EXPECT_EQ(s.m_refs[0].m_elementGuid, layer.GetSymbolStyle(0)->m_guid);
    EXPECT_EQ(s.m_refs[0].m_catalogGuid, layer.m_guid);
    ASSERT_TRUE(s.m_refs[0].m_copy);
    EXPECT_NE(s.m_refs[0].m_copy.get(), layer.GetSymbolStyle(0));
    s.AddStyle(PointStyle(2, 1), 1, &layer);
    // The third style equals the first, which must not clear the mark: once mixed, a value stays
    // mixed.
    s.AddStyle(PointStyle(2, 0), 1, &layer);
    EXPECT_FALSE(s.m_mixed.IsMixed(0));
    EXPECT_TRUE(s.m_mixed.IsMixed(1));
    // Three merges into the same part count as one style.
    EXPECT_EQ(s.GetStylesCount(), 1);

    // The same element twice: nothing mixed. A plain symbol after it: Type and Value mixed.
    CVectorObjectStyleAdvanced same;
    same.AddStyle(PointStyle(2, 1), 1, &layer);
    same.AddStyle(PointStyle(2, 1), 1, &layer);
    EXPECT_FALSE(same.m_mixed.IsMixed(0));
    EXPECT_FALSE(same.m_mixed.IsMixed(1));
    same.AddStyle(PointStyle(1, 1), 1, &layer);
    EXPECT_TRUE(same.m_mixed.IsMixed(0));
    same.AddStyle(PointStyle(2, 1), 1, &layer);
    EXPECT_TRUE(same.m_mixed.IsMixed(0));
    EXPECT_TRUE(same.m_mixed.IsMixed(1));

    // An index outside the catalog: Type 255 with that Value and no copy; applying leaves the
    // record's point Type and Value.
    CVectorObjectStyleAdvanced outside;
    outside.AddStyle(PointStyle(2, 9), 1, &layer);
    EXPECT_EQ(outside.m_pointType, 255u);
    EXPECT_EQ(outside.m_pointValue, 9u);
    EXPECT_FALSE(outside.m_refs[0].m_copy);
    CVectorObjectStyle target = PointStyle(1, 4);
    // A recognisable colour shows that the rest of the point style is still applied, and this is
    // why ApplyStyle returns true although the symbol could not be resolved.
    target.m_pointForeground = 0x12345678;
    EXPECT_TRUE(outside.ApplyStyle(&target, 1, &layer));
    EXPECT_EQ(target.m_pointType, 1u);
    EXPECT_EQ(target.m_pointValue, 4u);
    EXPECT_EQ(target.m_pointForeground, outside.m_pointForeground);

    // Text part only: false, record untouched.
    CVectorObjectStyleAdvanced text;
    CTextPrimitive t;
    text.AddTextStyle(&t);
    CVectorObjectStyle before = target;
    EXPECT_FALSE(text.ApplyStyle(&target, 8, &layer));
    EXPECT_EQ(target, before);
}

TEST(CombinedStyleApply, MissingElementIsAppendedOnceThenReused)
{
    CStyleCatalog source;
    FillCatalog(source);
    CVectorObjectStyle polygon;
    polygon.m_fillType = 5;
    polygon.m_fillValue = 0;
    polygon.m_polyLineType = 3;
    polygon.m_polyLineValue = 0;
    CVectorObjectStyleAdvanced s;
    s.AddStyle(polygon, 4, &source);
    ASSERT_TRUE(s.m_refs[CVectorObjectStyleAdvanced::REF_FILL].m_copy);

    CStyleCatalog other;
    // A line already in the target pushes the appended one to index 1, while it had index 0 in the
    // source. A value copied without translation would therefore be noticed.
    auto* line = new CStyleCatalogElementLine;
    line->m_guid = plat::CreateGuid();
    other.UpdateLineStyle(-1, line, true);
    // Cleared so that the check after ApplyStyle proves that appending marks the catalog as
    // modified.
    other.m_modified = false;
    CVectorObjectStyle a, b;
    EXPECT_TRUE(s.ApplyStyle(&a, 4, &other));
    EXPECT_TRUE(other.m_modified);
    ASSERT_EQ(other.GetFillCount(), 1);
    ASSERT_EQ(other.GetLineCount(), 2);
    EXPECT_EQ(other.GetFillStyle(0)->m_guid, source.GetFillStyle(0)->m_guid);
    EXPECT_EQ(other.GetFillStyle(0)->m_catalogGuid, source.m_guid);
    EXPECT_EQ(a.m_fillType, 5u);
    EXPECT_EQ(a.m_fillValue, 0u);
    EXPECT_EQ(a.m_polyLineType, 3u);
    EXPECT_EQ(a.m_polyLineValue, 1u);
    // The second call must find the elements appended by the first, so the counts stay at 1 and 2.
    EXPECT_TRUE(s.ApplyStyle(&b, 4, &other));
    EXPECT_EQ(other.GetFillCount(), 1);
    EXPECT_EQ(other.GetLineCount(), 2);
    EXPECT_EQ(b.m_polyLineValue, 1u);
    // A remembered index that now points at another element is not trusted.
    other.DeleteLineStyle(0);
    CVectorObjectStyle c;
    s.ApplyStyle(&c, 4, &other);
    EXPECT_EQ(c.m_polyLineValue, 0u);
    EXPECT_EQ(other.GetLineCount(), 1);

    // Converting user references where the layer holds the elements.
    CVectorObjectStyleAdvanced u = s;
    EXPECT_TRUE(u.m_refs[CVectorObjectStyleAdvanced::REF_FILL].m_copy);
    EXPECT_NE(u.m_refs[CVectorObjectStyleAdvanced::REF_FILL].m_copy.get(),
              s.m_refs[CVectorObjectStyleAdvanced::REF_FILL].m_copy.get());
    u.ConvertUserStyleToLayerStyleIfPossible(&other);
    EXPECT_EQ(u.m_fillType, 5u);
    EXPECT_EQ(u.m_polyLineType, 3u);
    EXPECT_EQ(u.m_polyLineValue, 0u);
}

TEST(CombinedStyleApply, TextPartHonoursMixedFlags)
{
    CTextPrimitive a, b;
    // Bold and italic are each set in one of the two styles and end up mixed, while both have
    // HCENTER. Applying keeps the target's bold, adds no italic and sets HCENTER. NO_LAYOUT, which
    // neither style has, survives in the target.
    a.m_textFlags = TEXT_FLAG_BOLD | TEXT_FLAG_HCENTER;
    a.m_fillColor = 0xFF00FF00;
    b.m_textFlags = TEXT_FLAG_ITALIC | TEXT_FLAG_HCENTER;
    b.m_fillColor = 0xFF0000FF;
    b.m_fontFace = QStringLiteral("Courier New");
    CVectorObjectStyleAdvanced s;
    s.AddTextStyle(&a);
    s.AddTextStyle(&b);
    EXPECT_TRUE(s.m_mixed.IsMixed(CVectorObjectStyleMixed::TEXT_BOLD));
    EXPECT_TRUE(s.m_mixed.IsMixed(CVectorObjectStyleMixed::TEXT_FONT_FACE));
    CTextPrimitive target;
    target.m_textFlags = TEXT_FLAG_BOLD | TEXT_FLAG_NO_LAYOUT;
    target.m_fontFace = QStringLiteral("Verdana");
    bool layout = false;
    EXPECT_TRUE(s.ApplyTextStyle(&target, &layout));
    EXPECT_TRUE(layout);  // the alignment bits changed
    EXPECT_EQ(target.m_textFlags, TEXT_FLAG_BOLD | TEXT_FLAG_NO_LAYOUT | TEXT_FLAG_HCENTER);
    EXPECT_EQ(target.m_fontFace, QStringLiteral("Verdana"));
    EXPECT_EQ(target.m_fillColor, CTextPrimitive().m_fillColor);  // mixed: left alone
    // Colours only: changed without a new layout.
    CVectorObjectStyleAdvanced colour;
    CTextPrimitive c = target;
    c.m_outlineWidth = 3;
    colour.AddTextStyle(&c);
    target.m_outlineWidth = 1;
    // The outline width is the sole difference from the target. The flag still holds true from the
    // call before, so ApplyTextStyle has to write false and not just leave it alone.
    EXPECT_TRUE(colour.ApplyTextStyle(&target, &layout));
    EXPECT_FALSE(layout);
    EXPECT_EQ(target.m_outlineWidth, 3.0f);
}

TEST(CombinedStyleAssign, ResolvesAgainstColumns)
{
    // Compares whole names without regard to case and gives -1 for an unknown one. As blanks are
    // not ignored here, InitAttrs has to trim "Kind " before it asks.
    auto columns = [](const QString& name) -> int {
        const QStringList known = {QStringLiteral("Kind"), QStringLiteral("Lanes"), QStringLiteral("Far")};
        for (int i = 0; i < known.size(); ++i)
            if (plat::EqualsNoCase(known[i], name)) return i;
        return -1;
    };
    // Names are trimmed but values are not, hence " road" with its blank. An unknown name is
    // skipped, and an empty value is kept as one. In the third case reading ends at the line
    // without an equals sign, so neither Lanes nor the second Kind counts.
    struct SCase {
        const char* text;
        std::vector<int> columns;
        QStringList values;
    } cases[] = {
        {"Kind = road\r\nLanes=2", {0, 1}, {QStringLiteral(" road"), QStringLiteral("2")}},
        {"  kind=a\nunknown=1\nLANES=", {0, 1}, {QStringLiteral("a"), QString()}},
        {"Kind=a\nno equals here\nLanes=2\nKind=b", {0}, {QStringLiteral("a")}},
        {"Far=x", {}, {}},  // column 2 is outside a count of 2
        {"", {}, {}},
    };
    for (const SCase& c : cases) {
        CVectorObjectStyleAdvanced s;
        s.m_assignText = QString::fromUtf8(c.text);
        // The result is true when at least one assignment found a column below the count of 2.
        EXPECT_EQ(s.InitAttrs(columns, 2), !c.columns.empty()) << c.text;
        EXPECT_EQ(s.m_attrColumns, c.columns) << c.text;
        EXPECT_EQ(s.m_attrValues, c.values) << c.text;
    }
}

TEST(CombinedStyleCache, UserCatalogReferencesFollowTheCatalogs)
{
    QTemporaryDir dir;
    QStringList names;
    CUserStyleCatalogArray users(nullptr, &names, dir.path() + u'/');
    CStyleCatalog* user = users.CreateNewUserCatalog(QStringLiteral("mine"));
    auto* symbol = new CStyleCatalogElementSymbol;
    symbol->m_guid = plat::CreateGuid();
    user->UpdateSymbolStyle(-1, symbol, true);

    CVectorObjectStyleAdvanced s;
    // The references are set by hand as a loaded record would have them, with GUIDs but no copies.
    // UpdateCache looks the elements up and fills in the copies.
    s.m_parts = 1;
    s.m_pointType = 255;
    s.m_refs[0].m_catalogGuid = user->m_guid;
    s.m_refs[0].m_elementGuid = symbol->m_guid;
    s.m_lineType = 255;  // no such element anywhere
    s.m_refs[1].m_elementGuid = plat::CreateGuid();
    s.UpdateCache(&users);
    ASSERT_TRUE(s.m_refs[0].m_copy);
    EXPECT_EQ(s.m_refs[0].m_copy->m_guid, symbol->m_guid);
    EXPECT_FALSE(s.m_refs[1].m_copy);
    // With a type other than 255 the reference no longer applies, and the next update drops the
    // copy.
    s.m_pointType = 1;
    s.UpdateCache(&users);
    EXPECT_FALSE(s.m_refs[0].m_copy);
}

TEST(CombinedStyleMerge, TextRestyleOfAMapLayerEntry)
{
    CVectorMapLayer entry;
    entry.m_textFillColor = 0xFF112233;
    entry.m_textShadowDistance = -0.25f;
    CVectorObjectStyleAdvanced style;
    style.AddTextRestyleStyle(&entry);
    EXPECT_TRUE(style.m_parts & CVectorObjectStyleAdvanced::PART_TEXT);
    EXPECT_EQ(style.m_textStyle.m_fillColor, 0xFF112233u);
    EXPECT_EQ(style.m_textStyle.m_shadowDistance, -0.25f);
    // A null entry is accepted and changes nothing: the fill colour of the first call remains.
    style.AddTextRestyleStyle(static_cast<const CVectorMapLayer*>(nullptr));
    EXPECT_EQ(style.m_textStyle.m_fillColor, 0xFF112233u);
}
