/*
 * Copies selected objects from one layer and pastes them into another through the application's
 * real clipboard, then checks the objects, the reserved ids, the undo step and the messages. Free
 * helpers read the raw block or forge one: a 20-byte header followed by the object stream or by
 * the UTF-16 path of a spill file. The fixture gives the two layers different columns and
 * projections, so a single paste exercises name matching, type conversion and reprojection. A
 * paste reads whatever block the clipboard holds at that moment, so the order of copying, forging
 * and pasting matters.
 */
#include "UndoTestSupport.h"

#include "core/clipboard/ClipboardState.h"
#include "model/codec/RecordBytes.h"
#include "platform/file/TempFiles.h"
#include "platform/text/TextUtil.h"
#include "render/styles/StyleCatalog.h"
#include "common/Existing.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

using namespace Qt::StringLiterals;

namespace {

// Returns a copy of the bytes, so the result stays valid after the next copy replaces the
// clipboard's data. An empty array means that there is no block.
QByteArray ClipboardBlock()
{
    const QMimeData* m = QGuiApplication::clipboard()->mimeData();
    return m ? m->data(CGisMain::ClipboardMimeType()) : QByteArray();
}

void SetClipboardBlock(const QByteArray& block)
{
    // The clipboard takes ownership of the mime data, so it must come from the heap and must not
    // be deleted here.
    auto* m = new QMimeData;
    m->setData(CGisMain::ClipboardMimeType(), block);
    QGuiApplication::clipboard()->setMimeData(m);
}

// The fields lie at fixed offsets: magic at 0, kind at 8, flags at 12, total at 16. The total is
// written as given and not computed, which lets a test claim a wrong size. The magic must have at
// least 8 characters, because exactly 8 bytes are copied without a terminator.
QByteArray Header(const char* magic, uint32_t kind, uint32_t flags, uint32_t total)
{
    QByteArray h(20, '\0');
    std::memcpy(h.data(), magic, 8);
    recbytes::Put<uint32_t>(h.data() + 8, kind);
    recbytes::Put<uint32_t>(h.data() + 12, flags);
    recbytes::Put<uint32_t>(h.data() + 16, total);
    return h;
}

// Appends two bytes for each UTF-16 unit and, if asked, a two-byte terminator. A terminated path
// of 10 units gives 20 + 20 + 2 = 42 bytes.
QByteArray WithPath(QByteArray header, const QString& path, bool terminated)
{
    for (QChar c : path) {
        char u[2];
        recbytes::Put<uint16_t>(u, c.unicode());
        header.append(u, 2);
    }
    if (terminated) header.append(2, '\0');
    // The total is set last, from the final length, so that a refused block fails because of its
    // path and not because of its size.
    recbytes::Put<uint32_t>(header.data() + 16, uint32_t(header.size()));
    return header;
}

class ClipboardTest : public UndoEngineTest {
protected:
    CVectorGeoLayer* m_source = nullptr;
    CVectorGeoLayer* m_target = nullptr;

    void SetUp() override
    {
        UndoEngineTest::SetUp();
        // The clipboard is shared by the whole process; a block left by an earlier test would
        // otherwise be pasted here.
        QGuiApplication::clipboard()->clear();
        m_source = AddLayer(u"/data/roads"_s, {CAttrField(ATTRTYPE_INT, 0, u"N"_s), CAttrField(ATTRTYPE_STRING, 0, u"NAME"_s)});
        m_source->m_projection.InitFromEPSG(4326);
        // Another structure (NAME first and fixed, N a double, a new column) and system.
        m_target = AddLayer(u"/data/other"_s, {CAttrField(ATTRTYPE_FIXSTRING, 16, u"name"_s),
                                               CAttrField(ATTRTYPE_DOUBLE, 0, u"N"_s), CAttrField(ATTRTYPE_INT, 0, u"EXTRA"_s)});
        m_target->m_projection.InitFromEPSG(3857);
        // Objects 10, 11 and 12 lie on the equator at 30, 31 and 32 degrees with N from 100 to
        // 102. The middle one is left unselected, so a copy must skip it and carry on to the
        // third.
        for (int i = 0; i < 3; ++i) {
            CVectorObject* o = AddObject(m_source, 10 + i, 30 + i, 0);
            o->m_attributes->SetInt(0, 100 + i);
            o->m_attributes->SetString(1, u"дорога %1"_s.arg(i));
            if (i != 1) m_source->SelectObject(o->m_entry, true, nullptr);
        }
    }

    bool Copy()
    {
        std::vector<CVectorGeoLayer*> layers{m_source};
        return m_gis->ClipboardCopyObjects(&layers);
    }
    bool Paste()
    {
        std::vector<CVectorGeoLayer*> targets{m_target};
        return m_gis->ClipboardPasteObjects(m_target, &targets);
    }

    // Being void, this helper may use fatal assertions, but they end the helper and not the
    // calling test.
    void ExpectPasted()
    {
        ASSERT_EQ(m_target->GetObjectsCountPrecise(), 2);
        // The expected ids start at 1000, apart from the source's 10 to 12, so an object that kept
        // its old id would not be found.
        const int64_t ids[2] = {1000, 1001};
        for (int i = 0; i < 2; ++i) {
            CVectorObjIndex* e = m_target->GetObjectById(ids[i]);
            ASSERT_TRUE(e && e->m_object && e->m_object->m_attributes);
            EXPECT_TRUE(e->IsSelected());
            // The unselected middle object is missing, so the second pasted object carries the
            // values of source row 2, not 1.
            const int n = i == 0 ? 0 : 2;
            const CAttributes* row = e->m_object->m_attributes;
            // Columns are matched by name without regard to case and not by position: NAME lands
            // in the fixed-length "name" in front, the integer N becomes a double, and EXTRA,
            // which the source lacks, stays 0.
            EXPECT_EQ(row->GetString(0), u"дорога %1"_s.arg(n));
            EXPECT_DOUBLE_EQ(row->GetDouble(1), 100.0 + n);
            EXPECT_EQ(row->GetInt(2), 0);
            // Reprojected from degrees to spherical Mercator metres.
            const CVectorPoint& p = e->m_object->m_primitives.at(0).m_points.at(0);
            // The radius times the longitude in radians: 30 degrees gives about 3339584.72 metres.
            EXPECT_NEAR(p.x, 6378137.0 * (30 + n) * M_PI / 180, 1e-3);
            EXPECT_NEAR(p.y, 0, 1e-6);
            // The index entry keeps its own bounds, which must follow the reprojected point;
            // bounds still in degrees would misplace the object.
            EXPECT_NEAR(e->m_xmin, p.x, 1e-6);
        }
    }
};

}  // namespace

TEST_F(ClipboardTest, CopyAndPasteThroughMemory)
{
    ASSERT_TRUE(Copy());
    // An empty spill path shows that the data fitted into memory, so the block itself carries the
    // stream.
    EXPECT_TRUE(m_gis->GetClipboardSpillPath().isEmpty());
    const QByteArray block = ClipboardBlock();
    ASSERT_GE(block.size(), 20);
    EXPECT_EQ(block.left(8), QByteArray("GisClpbd"));
    EXPECT_EQ(recbytes::Get<uint32_t>(block.constData() + 8), 1u);
    EXPECT_EQ(recbytes::Get<uint32_t>(block.constData() + 12), 1u);
    // The total covers the header too, so it equals the length of the whole block.
    EXPECT_EQ(recbytes::Get<uint32_t>(block.constData() + 16), uint32_t(block.size()));
    EXPECT_TRUE(block.endsWith(QByteArray(12, '\0')));

    ASSERT_TRUE(Paste());
    ExpectPasted();
    EXPECT_EQ(m_loader.m_reservations, std::vector<int64_t>({2}));
    EXPECT_TRUE(m_messages.isEmpty());
    // The source layer was not touched, and its objects are deselected for the engine.
    EXPECT_EQ(m_source->GetObjectsCountPrecise(), 3);

    // One undo step removes the pasted objects; redo brings them back.
    ASSERT_EQ(Undo()->GetStepsCount(), 1);
    EXPECT_TRUE(Undo()->DoUndo(m_gis.get(), true));
    EXPECT_EQ(m_target->GetObjectsCountPrecise(), 0);
    EXPECT_TRUE(Undo()->DoRedo(m_gis.get(), true));
    EXPECT_EQ(m_target->GetObjectsCountPrecise(), 2);
}

TEST_F(ClipboardTest, CopyAndPasteThroughTheSpillFile)
{
    // A capacity of 256 bytes is too small even for these two objects and forces the copy into a
    // file.
    m_gis->SetClipboardBufferCapacity(256);
    ASSERT_TRUE(Copy());
    const QString path = m_gis->GetClipboardSpillPath();
    ASSERT_FALSE(path.isEmpty());
    EXPECT_TRUE(path.startsWith(plat::GetPrivateTempFolder()));
    EXPECT_TRUE(CGisMain::IsClipboardSpillPath(path));
    EXPECT_TRUE(plat::FileExists(path));
    const QByteArray block = ClipboardBlock();
    // The block now holds 20 bytes of header, two bytes for each character of the path and two for
    // the terminator.
    ASSERT_EQ(block.size(), 22 + 2 * path.size());
    // Bit 16 on top of the usual 1 says that a file path follows the header instead of the stream.
    EXPECT_EQ(recbytes::Get<uint32_t>(block.constData() + 12), 0x10001u);
    EXPECT_EQ(recbytes::Get<uint32_t>(block.constData() + 16), uint32_t(block.size()));
    QByteArray file;
    ASSERT_EQ(plat::ReadWholeFile(path, file), plat::FileError::None);
    // The file has its own header without bit 16 and with a total of 0, unlike the block on the
    // clipboard, whose total is filled in.
    EXPECT_EQ(file.left(20), Header("GisClpbd", 1, 1, 0));
    EXPECT_GT(file.size(), 256);

    ASSERT_TRUE(Paste());
    ExpectPasted();

    // The next copy deletes the old file and writes a new one under another name.
    ASSERT_TRUE(Copy());
    EXPECT_FALSE(plat::FileExists(path));
    EXPECT_NE(m_gis->GetClipboardSpillPath(), path);
    EXPECT_TRUE(plat::FileExists(m_gis->GetClipboardSpillPath()));
}

TEST_F(ClipboardTest, PasteBackIntoTheSourceKeepsStylesAndTakesNewIds)
{
    // A colour set on one object before the copy shows whether the style travels with it.
    EXISTING(m_source->GetObjectById(10))->m_object->m_style.m_lineColor1 = 0xFF123456;
    ASSERT_TRUE(Copy());
    std::vector<CVectorGeoLayer*> targets{m_target, m_source};
    // With no preferred layer given, the paste picks the source from the targets, although the
    // other layer comes first in the list.
    ASSERT_TRUE(m_gis->ClipboardPasteObjects(nullptr, &targets));
    EXPECT_EQ(m_target->GetObjectsCountPrecise(), 0);
    ASSERT_EQ(m_source->GetObjectsCountPrecise(), 5);
    CVectorObjIndex* e = m_source->GetObjectById(1000);
    ASSERT_TRUE(e && e->m_object);
    EXPECT_EQ(e->m_object->m_style.m_lineColor1, 0xFF123456u);
    EXPECT_EQ(e->m_object->m_attributes->GetInt(0), 100);
    // The coordinate stays at 30 because source and destination share a projection; a needless
    // conversion to metres would show here.
    EXPECT_DOUBLE_EQ(e->m_object->m_primitives[0].m_points[0].x, 30);
}

TEST_F(ClipboardTest, ForgedBlocksAreRefusedWithoutHarm)
{
    // A valid stream with no objects, to forge the count in.
    m_source->ClearSelection(nullptr);
    ASSERT_TRUE(Copy());
    QByteArray hugeCount = ClipboardBlock();
    ASSERT_GT(hugeCount.size(), 36);
    // In a stream without objects the count lies 16 bytes before the end. The largest 32-bit value
    // promises objects that the data cannot hold.
    recbytes::Put<uint32_t>(hugeCount.data() + hugeCount.size() - 16, 0xFFFFFFFFu);
    QByteArray cut = ClipboardBlock();
    cut.chop(6);
    // The total is adjusted to the shortened length; otherwise the header check would refuse the
    // block before the stream reader met the missing bytes.
    recbytes::Put<uint32_t>(cut.data() + 16, uint32_t(cut.size()));

    // A file that has our spill name but not our header.
    const QString folder = plat::GetPrivateTempFolder();
    plat::File planted;
    const QString plantedPath = plat::CreateTempFile(folder, u"gisClipboard"_s, &planted);
    ASSERT_FALSE(plantedPath.isEmpty());
    // The name is that of a genuine spill file and the magic differs in its last letter, so the
    // refusal has to come from reading the file's header.
    planted.Write(Header("GisClpbX", 1, 1, 0).constData(), 20);
    planted.Close();

    const QByteArray flagged = Header("GisClpbd", 1, 0x10001, 0);
    const QString openInvalid = u"CGisMain::ClipboardOpenForRead, invalid clipboard data"_s;
    const QString streamInvalid = u"CPlainMap::DoPaste, invalid clipboard data"_s;
    // The expected text tells at which stage a block is refused. Wrong magic, sizes and paths fail
    // while the clipboard is being opened, a block shorter than the header counts as no format at
    // all, and a wrong kind or a broken stream passes the opening and fails in the paste.
    const struct {
        const char* name;
        QByteArray block;
        QString error;
    } cases[] = {
        {"bad magic", Header("GisClpbX", 1, 1, 20), openInvalid},
        {"short total", Header("GisClpbd", 1, 1, 19), openInvalid},
        {"total past the block", Header("GisClpbd", 1, 1, 400), openInvalid},
        {"short block", QByteArray("GisClpbd", 8), u"clipboard format is not available"_s},
        {"unterminated path", WithPath(flagged, folder + u"gisClipboard0001.tmp"_s, false), openInvalid},
        {"foreign path", WithPath(flagged, u"/etc/passwd"_s, true), openInvalid},
        {"path outside the folder", WithPath(flagged, folder + u"../gisClipboard0001.tmp"_s, true), openInvalid},
        {"missing spill file", WithPath(flagged, folder + u"gisClipboardFFFF.tmp"_s, true), openInvalid},
        {"spill header wrong", WithPath(flagged, plantedPath, true), openInvalid},
        {"huge count", hugeCount, streamInvalid},
        {"stream cut short", cut, streamInvalid},
        {"wrong kind", Header("GisClpbd", 2, 1, 20), streamInvalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_messages.clear();
        SetClipboardBlock(c.block);
        EXPECT_FALSE(Paste());
        EXPECT_EQ(m_target->GetObjectsCountPrecise(), 0);
        // Fatal, because the next line reads the first message.
        ASSERT_EQ(m_messages.size(), 1);
        EXPECT_TRUE(m_messages[0].contains(c.error)) << m_messages[0].toStdString();
        // No ids may be reserved for a refused block, not even when its count claims 0xFFFFFFFF
        // objects.
        EXPECT_TRUE(m_loader.m_reservations.empty());
        EXPECT_FALSE(Undo()->bHasUndo());
        EXPECT_EQ(m_gis->ClipboardGetData(1), nullptr);  // closed again
    }
    // The same bad block goes straight to the opening call, which hands the error back to its
    // caller.
    SetClipboardBlock(Header("GisClpbX", 1, 1, 20));
    CGisError* error = m_gis->ClipboardOpenForRead(nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->m_text, u"CGisMain::ClipboardOpenForRead, invalid clipboard data"_s);
    plat::DeleteFile(plantedPath);
}

TEST_F(ClipboardTest, NothingToPasteAndNothingPasted)
{
    // SetUp cleared the clipboard, so there is no block at all: the paste fails with one message.
    // The empty but valid block below succeeds, also with one message and without an undo step.
    EXPECT_FALSE(Paste());
    EXPECT_EQ(m_messages.size(), 1);
    m_source->ClearSelection(nullptr);
    ASSERT_TRUE(Copy());
    m_messages.clear();
    EXPECT_TRUE(Paste());  // a valid block without objects: told, but no error
    EXPECT_EQ(m_messages.size(), 1);
    EXPECT_FALSE(Undo()->bHasUndo());
}

TEST_F(ClipboardTest, IdsAreReservedInBatchesAsObjectsArrive)
{
    // Together with the two objects selected in SetUp this makes 1032. Ids are reserved in batches
    // of up to 1024, so the loader sees 1024 and then 8, and the last id is 1000 + 1031.
    for (int i = 0; i < 1030; ++i) {
        CVectorObject* o = AddObject(m_source, 100 + i, 1, 1);
        m_source->SelectObject(o->m_entry, true, nullptr);
    }
    ASSERT_TRUE(Copy());
    ASSERT_TRUE(Paste());
    EXPECT_EQ(m_target->GetObjectsCountPrecise(), 1032);
    EXPECT_EQ(m_loader.m_reservations, std::vector<int64_t>({1024, 8}));
    EXPECT_NE(m_target->GetObjectById(1000 + 1031), nullptr);
}

TEST_F(ClipboardTest, SelectedObjectWithoutPartsDoesNotEndTheList)
{
    // Object 11 lost both parts but stays selected, between the two others.
    CVectorObject* empty = EXISTING(m_source->GetObjectById(11))->m_object;
    // With neither map nor table data the object has nothing to paste. A reader that took this for
    // the end of the list would lose object 12 behind it.
    empty->DeleteMapData(nullptr);
    empty->DeleteTabData(nullptr);
    m_source->SelectObject(empty->m_entry, true, nullptr);
    ASSERT_TRUE(Copy());
    ASSERT_TRUE(Paste());
    ExpectPasted();
}

TEST_F(ClipboardTest, LayerCatalogSymbolsFollowThePastedObjects)
{
    auto* symbol = new CStyleCatalogElementSymbol;
    symbol->m_guid = plat::CreateGuid();
    m_source->GetStyleCatalog()->UpdateSymbolStyle(-1, symbol, true);
    CVectorObject* o = EXISTING(m_source->GetObjectById(10))->m_object;
    o->m_primitives[0].Initialize(CVectorPrimitive::TYPE_POINT, 2, 0);
    // Type 2 with value 0 refers to the symbol just added to the layer's own catalog, so the style
    // is useless in another layer unless the symbol travels along.
    o->m_style.m_pointType = 2;
    o->m_style.m_pointValue = 0;
    ASSERT_TRUE(Copy());
    ASSERT_TRUE(Paste());
    CStyleCatalog* catalog = m_target->GetStyleCatalog();
    ASSERT_EQ(catalog->GetSymbolCount(), 1);
    // The symbol is compared by its GUID, which shows that the target received this symbol and not
    // merely some entry at index 0. The pasted style can therefore keep the value 0.
    EXPECT_EQ(catalog->GetSymbolStyle(0)->m_guid, symbol->m_guid);
    const CVectorObject* pasted = EXISTING(m_target->GetObjectById(1000))->m_object;
    EXPECT_EQ(pasted->m_style.m_pointType, 2u);
    EXPECT_EQ(pasted->m_style.m_pointValue, 0u);
}
