// Catalog records against the python writer, the optional tails, damaged and forged records,
// the generic operations and the catalog files.
#include "StyleTestSupport.h"

#include "foundation/error/GisError.h"
#include "platform/text/TextUtil.h"
#include "render/styles/StyleCatalog.h"

#include <QTemporaryDir>
#include <stdexcept>

using namespace styletest;

namespace {

// A catalog with one symbol, one fill and one line is built in memory and compared, byte for byte,
// with a reference record, which is then read back and written again. The other record tests cut
// that reference or overwrite single words in it, then check the error, the distance the cursor
// moved and what the catalog holds afterwards. Offsets into it come from following the size words
// of the elements. Later tests cover editing by kind, copying, and saving to files, including the
// save done on destruction.
GUID G(const char* text)
{
    GUID g;
    EXPECT_TRUE(plat::GuidFromString(QString::fromLatin1(text), g));
    return g;
}

const GUID kCatalogGuid = G("{11111111-2222-3333-4444-555555555555}");

// The catalog the python writer describes, built through the element classes.
void BuildOracleCatalog(CStyleCatalog& c)
{
    // Lets the helper be used on a catalog that already has contents. The GUID is set before the
    // elements are added because adding with true stamps it on them.
    c.Clear();
    c.m_guid = kCatalogGuid;
    c.m_name = QStringLiteral("Моя библиотека");

    auto* s = new CStyleCatalogElementSymbol;
    s->m_name = QStringLiteral("Транспорт/Аэропорт");
    s->m_guid = G("{A0000000-0000-0000-0000-000000000001}");
    s->m_anchorX = 0.5;
    s->m_anchorY = -0.25;
    s->m_width = 10;
    s->m_height = 8;
    s->m_keyColor1 = 0xFFFF0000;
    s->m_keyColor2 = 0xFF00FF00;
    s->AddObject(CRawObjectCodec::Make(OracleFile("object.bin")));
    s->m_imageBytes = OracleFile("symbol.png");
    // Index -1 appends, and the heap element is handed over to the catalog, so it is not deleted
    // here.
    c.UpdateSymbolStyle(-1, s, true);

    auto* f = new CStyleCatalogElementFill;
    f->m_name = QStringLiteral("Штриховка");
    f->m_guid = G("{B0000000-0000-0000-0000-000000000002}");
    f->m_keyColor1 = 0xFF112233;
    f->m_keyColor2 = 0xFF445566;
    f->m_image = std::make_unique<CStyleCatalogElementFill::CFillImage>();
    f->m_image->m_resolution = 150;
    // ASSERT_EQ returns from the function on failure, which is why this helper has to return void.
    ASSERT_EQ(f->m_image->SetData(OracleFile("fill.bmp")), nullptr);
    c.UpdateFillStyle(-1, f, true);

    auto* l = CStyleCatalogElementLine::sCreate();
    l->m_name = QStringLiteral("Граница");
    l->m_guid = G("{C0000000-0000-0000-0000-000000000003}");
    l->m_minWidth = 2.5;
    l->m_program = QByteArray::fromHex("0403020108070605");
    l->m_source = QStringLiteral("Begin 2.5");
    c.UpdateLineStyle(-1, l, true);
}

// Every read in these tests goes through here, so each also checks that the cursor stays within
// the buffer, even when the record is damaged. The error is passed on for the caller to judge.
CGisError* Read(CStyleCatalog& c, const QByteArray& bytes, qsizetype* consumed = nullptr)
{
    const char* cur = bytes.constData();
    CGisError* e = c.ReadFromBuffer(cur, bytes.constData() + bytes.size());
    EXPECT_GE(cur, bytes.constData());
    EXPECT_LE(cur, bytes.constData() + bytes.size());
    if (consumed) *consumed = cur - bytes.constData();
    return e;
}

// Offsets of the three element records of the oracle catalog.
struct SLayout {
    qsizetype symbol = 20, fill = 0, line = 0, tail = 0;
    explicit SLayout(const QByteArray& b)
    {
        // Each element starts with its own size in bytes, so start plus size gives the next one.
        // This holds only because the reference has exactly one element of each kind, in the order
        // symbol, fill, line. The catalog GUID follows at tail, then the length of the catalog
        // name.
        fill = symbol + GetU32(b, symbol);
        line = fill + GetU32(b, fill);
        tail = line + GetU32(b, line);
    }
};

class StyleCatalogTest : public ::testing::Test {
protected:
    // Held for the whole test, because symbol objects cannot be read while no object codec is set;
    // the last test shows that case.
    CCodecScope m_codec;
};

}  // namespace

TEST_F(StyleCatalogTest, RecordMatchesIndependentWriterAndReadsBack)
{
    const QByteArray oracle = OracleFile("catalog.bin");
    ASSERT_FALSE(oracle.isEmpty());
    CStyleCatalog built;
    BuildOracleCatalog(built);
    EXPECT_EQ(built.GetFileSize(), oracle.size());
    // Comparing hex text makes a mismatch readable in the test output.
    EXPECT_EQ(built.WriteToByteArray().toHex(), oracle.toHex());

    CStyleCatalog c;
    // Set on purpose, so that the check after reading proves that a successful read clears the
    // flag.
    c.m_modified = true;
    qsizetype used = 0;
    ASSERT_EQ(Read(c, oracle, &used), nullptr);
    EXPECT_EQ(used, oracle.size());
    EXPECT_FALSE(c.m_modified);
    EXPECT_EQ(c.m_guid, kCatalogGuid);
    EXPECT_EQ(c.m_name, QStringLiteral("Моя библиотека"));
    ASSERT_EQ(c.GetSymbolCount(), 1);
    ASSERT_EQ(c.GetFillCount(), 1);
    ASSERT_EQ(c.GetLineCount(), 1);

    const CStyleCatalogElementSymbol* s = c.GetSymbolStyle(0);
    EXPECT_EQ(s->m_name, QStringLiteral("Транспорт/Аэропорт"));
    EXPECT_EQ(s->m_catalogName, QStringLiteral("Моя библиотека"));
    EXPECT_EQ(s->m_catalogGuid, kCatalogGuid);
    EXPECT_EQ(s->m_objects.size(), 1u);
    EXPECT_EQ(s->m_image.size(), QSize(1, 1));
    EXPECT_FALSE(s->m_bad);
    // Box (-1,-2)-(3,4) around the anchor (0.5,-0.25) in a 10 x 8 frame.
    EXPECT_DOUBLE_EQ(s->m_margins.m_right, 5.85 / 10);
    // The expected values fit (2 * distance from the anchor + 0.85) / frame side. To the right
    // that is 2 * (3 - 0.5) + 0.85 = 5.85 over 10. Upwards it would be 2 * (4 + 0.25) + 0.85 =
    // 9.35 over 8, which is more than 1, and 1.0 is expected instead.
    EXPECT_DOUBLE_EQ(s->m_margins.m_up, 1.0);
    EXPECT_DOUBLE_EQ(s->m_margins.m_left, 3.85 / 10);
    EXPECT_DOUBLE_EQ(s->m_margins.m_down, 4.35 / 8);

    const CStyleCatalogElementFill* f = c.GetFillStyle(0);
    ASSERT_TRUE(f->m_image);
    EXPECT_EQ(f->m_image->m_resolution, 150);
    EXPECT_EQ(f->m_image->m_image.size(), QSize(2, 1));
    EXPECT_EQ(f->m_keyColor2, 0xFF445566u);

    const CStyleCatalogElementLine* l = c.GetLineStyle(0);
    EXPECT_EQ(l->m_minWidth, 2.5);
    EXPECT_EQ(l->m_program.toHex(), QByteArray("0403020108070605"));
    EXPECT_EQ(l->m_source, QStringLiteral("Begin 2.5"));

    // Writing what was just read must give the same bytes, so nothing in the record is lost by
    // loading and saving.
    EXPECT_EQ(c.WriteToByteArray().toHex(), oracle.toHex());
}

TEST_F(StyleCatalogTest, OptionalTailsOfTheRecord)
{
    const QByteArray oracle = OracleFile("catalog.bin");
    const SLayout at(oracle);
    // Ends right after the elements: zero GUID, empty name.
    QByteArray cut = oracle.left(at.tail);
    // The size word has to shrink with the buffer; otherwise the record would be refused as
    // truncated and the optional tail never tested.
    PutU32(cut, 0, uint32_t(cut.size()));
    CStyleCatalog c;
    ASSERT_EQ(Read(c, cut), nullptr);
    EXPECT_TRUE(plat::IsNullGuid(c.m_guid));
    EXPECT_TRUE(c.m_name.isEmpty());
    EXPECT_EQ(c.GetLineCount(), 1);
    // Ends after the GUID: the GUID, empty name.
    cut = oracle.left(at.tail + 16);
    // The 16 extra bytes are the GUID. The same catalog object is read again, so the GUID must
    // replace the zero one left by the first read.
    PutU32(cut, 0, uint32_t(cut.size()));
    ASSERT_EQ(Read(c, cut), nullptr);
    EXPECT_EQ(c.m_guid, kCatalogGuid);
    EXPECT_TRUE(c.m_name.isEmpty());
}

TEST_F(StyleCatalogTest, WrongRecordTypeIsSkippedWhole)
{
    QByteArray oracle = OracleFile("catalog.bin");
    for (uint32_t type : {1u, 3u}) {
        // Twelve bytes of other data follow the record, so the cursor check can tell a skip by the
        // size word from a jump to the end of the buffer.
        QByteArray b = oracle + QByteArray(12, 'x');
        PutU32(b, 4, type);
        CStyleCatalog c;
        // Filled beforehand so that a refused record can be seen to leave the old contents alone.
        BuildOracleCatalog(c);
        qsizetype used = 0;
        CGisError* e = Read(c, b, &used);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->m_code, 100);
        EXPECT_EQ(e->m_text, plat::Format(u"CStyleCatalog::ReadFromBuffer, wrong record type: %i", int(type)));
        EXPECT_EQ(used, oracle.size());
        EXPECT_EQ(c.GetSymbolCount(), 1);  // untouched
    }
}

TEST_F(StyleCatalogTest, TruncatedAndForgedRecordsAreErrors)
{
    const QByteArray oracle = OracleFile("catalog.bin");
    // Every shorter buffer under the same size word is refused without reading past it.
    for (qsizetype n = 0; n < oracle.size(); ++n) {
        CStyleCatalog c;
        EXPECT_NE(Read(c, oracle.left(n)), nullptr) << n;
    }
    const SLayout at(oracle);
    // Each row replaces one 32-bit word. Inside an element the offsets add a 48-byte header, the
    // element name in UTF-16 rounded up to 4 bytes, and 28 bytes for the 14 characters of the
    // catalog name. The nine letters of the fill name take 18 bytes, rounded to 20; the seven of
    // the line name take 14, rounded to 16. The source length lies 20 further on: 8 for the width,
    // 4 for the program length and 8 for the program itself.
    struct SForge {
        const char* what;
        qsizetype offset;
        uint32_t value;
    } forges[] = {
        {"record size past the buffer", 0, uint32_t(oracle.size() + 4)},
        {"record size below the head", 0, 8},
        {"symbol size past the record", at.symbol, 0x7FFFFFF0},
        {"symbol size below the header", at.symbol, 20},
        {"huge symbol count", 8, 0xFFFFFFFF},
        {"symbol name length", at.symbol + 40, 0xFFFFFFF0},
        {"symbol object count", at.symbol + 48 + 36 + 28 + 56, 1000},
        {"symbol image length", at.symbol + 48 + 36 + 28 + 60, 0x10000000},
        {"fill image length", at.fill + 48 + 20 + 28 + 32 + 12, 0xFFFFFFFF},
        {"odd program length", at.line + 48 + 16 + 28 + 8, 6},
        {"source length", at.line + 48 + 16 + 28 + 20, 0x1000},
        {"catalog name length", at.tail + 16, 0x1000},
    };
    // Every row starts from an intact copy, so each refusal is due to one word only. Values such
    // as 0xFFFFFFF0 would wrap around if an offset were added in 32 bits, so bounds checks must
    // not depend on such a sum.
    for (const SForge& f : forges) {
        QByteArray b = oracle;
        PutU32(b, f.offset, f.value);
        CStyleCatalog c;
        EXPECT_NE(Read(c, b), nullptr) << f.what;
    }
}

TEST_F(StyleCatalogTest, BadElementKeepsItsPlaceAndItsBytes)
{
    QByteArray oracle = OracleFile("catalog.bin");
    const SLayout at(oracle);
    // Spoil the fill's BMP signature: the element fails to decode but stays at index 0.
    QByteArray b = oracle;
    // The image length word sits at 12 in the image part, so the image bytes start 4 further on,
    // at 16.
    const qsizetype image = at.fill + 48 + 20 + 28 + 32 + 16;
    // Guards the offset arithmetic: if the layout shifts, the test stops here instead of spoiling
    // some other byte.
    ASSERT_EQ(b.mid(image, 2), QByteArray("BM"));
    b[image] = 'X';
    CStyleCatalog c;
    CGisError* e = Read(c, b);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_code, 2);
    // Tells a catalog that was read to its end with a bad element from one whose own record is
    // broken.
    EXPECT_TRUE(c.HasOnlyElementErrors());
    EXPECT_EQ(c.GetBadElementCount(), 1);
    ASSERT_EQ(c.GetFillCount(), 1);
    EXPECT_TRUE(c.GetFillStyle(0)->m_bad);
    EXPECT_EQ(c.GetLineCount(), 1);
    EXPECT_EQ(c.m_guid, kCatalogGuid);
    // The undecodable element is written back with its original bytes, so saving such a catalog
    // does not destroy it.
    EXPECT_EQ(c.WriteToByteArray().toHex(), b.toHex());

    // A symbol record in the fill slot: the slot stays, the line keeps index 0.
    b = oracle;
    // The second word of an element is its record type; the message below shows 1 where the fill's
    // 2 is expected.
    PutU32(b, at.fill + 4, 1);
    e = Read(c, b);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_text, QStringLiteral("CStyleCatalogElement::ReadFromBuffer, invalid record type: 1, expected: 2"));
    // Object styles refer to elements by index, so dropping a bad element would make the later
    // ones of its kind answer to the wrong number.
    EXPECT_EQ(c.GetFillCount(), 1);
    EXPECT_TRUE(c.GetFillStyle(0)->m_bad);
    EXPECT_FALSE(c.GetLineStyle(0)->m_bad);
    EXPECT_EQ(c.m_name, QStringLiteral("Моя библиотека"));
}

TEST_F(StyleCatalogTest, ElementDetails)
{
    CStyleCatalog c;
    // Zero element GUID: a fresh one on every reading.
    auto* l = new CStyleCatalogElementLine;
    // Index 0 is past the end of an empty catalog and therefore appends. Passing false leaves the
    // element without the catalog's stamp, and with no names its body starts right after the
    // 48-byte header.
    c.UpdateLineStyle(0, l, false);
    const QByteArray rec = c.WriteToByteArray();
    CStyleCatalog a, b;
    Read(a, rec);
    Read(b, rec);
    EXPECT_FALSE(plat::IsNullGuid(a.GetLineStyle(0)->m_guid));
    EXPECT_FALSE(a.GetLineStyle(0)->m_guid == b.GetLineStyle(0)->m_guid);
    // Empty source: length word 0; a record ending after the program reads an empty source.
    EXPECT_EQ(GetU32(rec, 20 + 48 + 12), 0u);
    QByteArray cut = rec;
    // The source length follows 20 bytes of catalog head, 48 of element header, 8 of width and 4
    // of program length, as the program is empty.
    cut.remove(20 + 48 + 12, 4);
    // Both size words must match the removed bytes: the catalog's at 0 and the element's at 20,
    // which becomes 60.
    PutU32(cut, 0, uint32_t(cut.size()));
    PutU32(cut, 20, 48 + 12);
    ASSERT_EQ(Read(a, cut), nullptr);
    EXPECT_TRUE(a.GetLineStyle(0)->m_source.isEmpty());

    // A fill image of 5 bytes: image part size 24, element 80 + 24.
    CStyleCatalogElementFill f;
    f.m_image = std::make_unique<CStyleCatalogElementFill::CFillImage>();
    // Decoding fails, yet the bytes are kept so that they can still be written.
    EXPECT_NE(f.m_image->SetData(QByteArray("12345")), nullptr);
    EXPECT_EQ(f.m_image->m_bytes.size(), 5);
    // The image part has 16 bytes before the data, and 5 bytes of data are rounded up to 8, giving
    // 24. The 80 before it are the 48-byte header and 32 bytes of fill fields.
    EXPECT_EQ(f.GetFileSize(), 80 + 24);
    QByteArray buf(int(f.GetFileSize()), '\0');
    char* w = buf.data();
    f.WriteToBuffer(w);
    // The write moves the pointer by exactly the size computed beforehand; callers allocate by
    // that size, so a difference would overrun the buffer or leave a gap.
    EXPECT_EQ(w - buf.data(), buf.size());
    EXPECT_EQ(GetU32(buf, 48 + 32), 24u);

    // Objects without primitives are dropped on reading.
    QByteArray object = OracleFile("object.bin");
    // Zeroes the primitive count of the first object only; the intact second one shows that just
    // the empty object is dropped.
    PutU32(object, 48, 0);
    auto* s = new CStyleCatalogElementSymbol;
    s->AddObject(CRawObjectCodec::Make(object));
    s->AddObject(CRawObjectCodec::Make(OracleFile("object.bin")));
    CStyleCatalog withObjects;
    withObjects.UpdateSymbolStyle(0, s, false);
    ASSERT_EQ(Read(a, withObjects.WriteToByteArray()), nullptr);
    EXPECT_EQ(a.GetSymbolStyle(0)->m_objects.size(), 1u);
    // No objects: all margins 1.
    EXPECT_EQ(c.GetSymbolCount(), 0);
    CStyleCatalogElementSymbol empty;
    empty.ComputeMargins();
    EXPECT_EQ(empty.m_margins.m_down, 1.0);
}

TEST_F(StyleCatalogTest, GenericOperationsByKind)
{
    CStyleCatalog c;
    BuildOracleCatalog(c);
    // 3 and 8 are not element kinds. The generic calls answer with null, 0 or false, and an index
    // past the end also gives null, while the typed getter below throws.
    EXPECT_EQ(c.GetStyle(3, 0), nullptr);
    EXPECT_EQ(c.GetStyleCount(3), 0);
    EXPECT_FALSE(c.DeleteStyle(8, 0));
    EXPECT_EQ(c.GetStyle(CStyleCatalog::KIND_FILL, 0), c.GetFillStyle(0));
    EXPECT_EQ(c.GetStyle(CStyleCatalog::KIND_LINE, 0), c.GetLineStyle(0));
    EXPECT_EQ(c.GetStyle(CStyleCatalog::KIND_SYMBOL, 1), nullptr);
    EXPECT_THROW(c.GetSymbolStyle(-1), std::invalid_argument);
    const GUID lineGuid = c.GetLineStyle(0)->m_guid;
    EXPECT_EQ(c.GetStyleNumber(CStyleCatalog::KIND_LINE, lineGuid), 0);
    EXPECT_EQ(c.GetStyleNumber(CStyleCatalog::KIND_FILL, lineGuid), -1);
    EXPECT_EQ(c.GetLineStyleByGuid(lineGuid), c.GetLineStyle(0));

    c.m_modified = false;
    // The result is the index the element received: one line exists, so -1 appends at 1, and an
    // index far past the end appends at 2 without leaving a hole.
    EXPECT_EQ(c.UpdateLineStyle(-1, new CStyleCatalogElementLine, false), 1);
    EXPECT_EQ(c.UpdateLineStyle(c.GetLineCount() + 5, new CStyleCatalogElementLine, false), 2);
    EXPECT_TRUE(c.m_modified);
    auto* stamped = new CStyleCatalogElementLine;
    // An index in range replaces the element there, so the count stays at 3.
    EXPECT_EQ(c.UpdateStyle(CStyleCatalog::KIND_LINE, 1, stamped, true), 1);
    EXPECT_EQ(stamped->m_catalogGuid, kCatalogGuid);
    CStyleCatalogElementLine wrongKind;
    // A refused element is not taken over, which is why one on the stack can be passed here.
    EXPECT_EQ(c.UpdateStyle(CStyleCatalog::KIND_FILL, 0, &wrongKind, false), -1);
    EXPECT_TRUE(c.DeleteStyle(CStyleCatalog::KIND_LINE, 0));
    // Deleting index 0 moves the later lines down by one. Two remain, so index 2 is out of range
    // below.
    EXPECT_EQ(c.GetLineStyle(0), stamped);
    EXPECT_FALSE(c.DeleteLineStyle(2));

    // Zero GUIDs would be replaced by fresh ones in the copy.
    for (int i = 0; i < c.GetLineCount(); ++i) c.GetLineStyle(i)->m_guid = plat::CreateGuid();
    CStyleCatalog copy(QStringLiteral("/nowhere/own.cat"));
    copy = c;
    EXPECT_EQ(copy.m_guid, c.m_guid);
    // Assignment takes over the contents but keeps the target's own file name. The copy also stays
    // unmodified, so its destructor has nothing to write to this path.
    EXPECT_EQ(copy.m_fileName, QStringLiteral("/nowhere/own.cat"));
    EXPECT_FALSE(copy.m_modified);
    EXPECT_EQ(copy.WriteToByteArray(), c.WriteToByteArray());
    // The elements are duplicated, not shared, so clearing one catalog leaves the other's elements
    // alive.
    EXPECT_NE(copy.GetFillStyle(0), c.GetFillStyle(0));
    c.Clear();
    EXPECT_TRUE(c.IsEmpty());
    EXPECT_TRUE(plat::IsNullGuid(c.m_guid));
}

TEST_F(StyleCatalogTest, CatalogFiles)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cat.veltaStyleCat"));
    CStyleCatalog c;
    CGisError* e = c.ReadFromFile(QString());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_code, 3);
    // The folder is new and the file does not exist yet, which gives 101; an empty name gives 3.
    EXPECT_EQ(c.ReadFromFile(path)->m_code, 101);
    BuildOracleCatalog(c);
    // An empty file reads as success and changes nothing.
    QFile(path).open(QIODevice::WriteOnly);
    ASSERT_EQ(c.ReadFromFile(path), nullptr);
    EXPECT_EQ(c.GetSymbolCount(), 1);

    ASSERT_EQ(c.WriteToFile(path), nullptr);
    EXPECT_FALSE(c.m_modified);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), OracleFile("catalog.bin"));
    CStyleCatalog back(path);
    // Without an argument the name given to the constructor is used.
    ASSERT_EQ(back.ReadFromFile(), nullptr);
    EXPECT_EQ(back.m_name, c.m_name);

    c.m_modified = true;
    e = c.WriteToFile(dir.filePath(QStringLiteral("missing/cat.dat")));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_code, 104);
    // A failed save keeps the flag, so the changes still count as unsaved.
    EXPECT_TRUE(c.m_modified);
    {
        // A modified catalog with a file name writes itself when destroyed.
        CStyleCatalog own(dir.filePath(QStringLiteral("own.dat")));
        own.m_name = QStringLiteral("x");
        own.UpdateLineStyle(-1, new CStyleCatalogElementLine, true);
    }
    CStyleCatalog own(dir.filePath(QStringLiteral("own.dat")));
    // Nothing called WriteToFile for this name, so the read proves that the destructor saved the
    // catalog.
    ASSERT_EQ(own.ReadFromFile(), nullptr);
    EXPECT_EQ(own.m_name, QStringLiteral("x"));
    EXPECT_EQ(own.GetLineCount(), 1);
}

TEST(StyleCatalogNoCodec, ObjectsWithoutObjectModelAreRefused)
{
    // Without the object model an element with objects is marked bad, not misread.
    const QByteArray oracle = OracleFile("catalog.bin");
    // The codec is global. The old one is put back right after the read and before the assertions,
    // because an early return would leave later tests without it.
    CStyleObjectCodec* old = CStyleObjectCodec::Set(nullptr);
    CStyleCatalog c;
    CGisError* e = Read(c, oracle);
    CStyleObjectCodec::Set(old);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(c.GetSymbolCount(), 1);
    EXPECT_TRUE(c.GetSymbolStyle(0)->m_bad);
    // The fill holds no objects, so the missing codec does not affect it.
    EXPECT_FALSE(c.GetFillStyle(0)->m_bad);
}
