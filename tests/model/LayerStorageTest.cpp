// Layer file frames and slots, the file storage's modes, the random-access reader and the
// temporary file.
#include "core/GisFrameXMLParams.h"
#include "foundation/error/GisError.h"
#include "foundation/xml/XmlNode.h"
#include "model/store/LayerFileFormat.h"
#include "model/store/RandomAccessFile.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLayerTemporaryStorage.h"
#include "platform/file/File.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace layerfile;

namespace {

// Checks layer storage from the smallest unit up: record frames and index slots, file headers, the
// read and write modes of a storage, then the readers and the temporary file. The format tests
// work on values in memory, while the storage tests run on three small files written afresh for
// each test. Those files hold filler instead of real records, so storages are put into the opened
// state by setting their fields. Failures come back as error objects, with null for success, and
// the tests pin down both code and text.
void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Makes a predictable pattern: the step of 7 is odd, so 256 bytes in a row are all different and a
// read that is off by a few bytes is noticed. Different seeds give files different contents.
QByteArray Filled(int size, int seed)
{
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) b[i] = char((i * 7 + seed) & 0xFF);
    return b;
}

}  // namespace

TEST(LayerFileFormat, RecordFramesAreCheckedBeforeUse)
{
    struct Case {
        ERecordLog log;
        uint32_t size, type;
        int64_t position, end;
        bool ok;
        const char16_t* what;
    };
    // A record fits if position + size does not pass the end: 840 + 148 = 988 is accepted with end
    // 988 and refused with 987. Which sizes and types are allowed depends on the log. A catalog of
    // 13 bytes is fine, while an object of 150 breaks the 4-byte rule. The oversized case stays a
    // multiple of four and has a huge end, so that the length limit alone can refuse it.
    const Case cases[] = {
        {ERecordLog::Map, 148, kMapObject, 840, 988, true, u""},
        {ERecordLog::Map, 52, kMapObject, 840, 892, true, u""},               // deletion marker
        {ERecordLog::Map, 13, kMapStyleCatalog, 840, 853, true, u""},         // catalog: any size
        {ERecordLog::Map, 0, kMapObject, 840, 2000, false, u"too short"},     // would loop forever
        {ERecordLog::Map, 7, kMapStyleCatalog, 840, 2000, false, u"too short"},
        {ERecordLog::Map, 48, kMapObject, 840, 2000, false, u"too short"},
        {ERecordLog::Map, 150, kMapObject, 840, 2000, false, u"4-byte units"},
        {ERecordLog::Map, kMaxRecordSize + 4, kMapObject, 840, int64_t(1) << 40, false, u"too long"},
        {ERecordLog::Map, 148, kMapObject, 840, 987, false, u"beyond the end"},
        {ERecordLog::Map, 148, 4, 840, 2000, false, u"unknown record type"},
        {ERecordLog::TempMap, 148, kMapPacked, 0, 2000, false, u"unknown record type"},
        {ERecordLog::Tab, 56, kTabRow, 548, 604, true, u""},
        {ERecordLog::Tab, 36, kTabDescription, 548, 584, true, u""},
        {ERecordLog::Tab, 52, kTabRow, 548, 2000, false, u"too short"},
        {ERecordLog::Tab, 64, 3, 548, 2000, false, u"unknown record type"},
        {ERecordLog::TempTab, 64, kTabRow, 0, 64, true, u""},
    };
    for (const Case& c : cases) {
        CGisError* e = CheckRecordFrame(c.log, c.size, c.type, c.position, c.end, u"Where", u"/x/a.geomap");
        // Names the failing row, since the checks below are shared by the whole table.
        SCOPED_TRACE(testing::Message() << c.size << " " << c.type << " @" << c.position);
        if (c.ok) {
            EXPECT_EQ(e, nullptr);
            continue;
        }
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->m_code, 100);
        EXPECT_TRUE(e->m_text.startsWith(u"Where, damaged file: "_s)) << e->m_text.toStdString();
        EXPECT_TRUE(e->m_text.contains(QString::fromUtf16(c.what))) << e->m_text.toStdString();
        // Positions are reported in upper-case hexadecimal, so 840 must appear as 0x348.
        EXPECT_TRUE(e->m_text.contains(u"@ 0x"_s + QString::number(c.position, 16).toUpper() + u" (file: /x/a.geomap"_s))
            << e->m_text.toStdString();
    }
    EXPECT_EQ(CheckPackedSize(148, 840, u"W", u"f"), nullptr);
    EXPECT_NE(CheckPackedSize(0, 840, u"W", u"f"), nullptr);
    EXPECT_NE(CheckPackedSize(kMaxRecordSize + 4, 840, u"W", u"f"), nullptr);
    // 148 passes above; 149 is within the limits but not a multiple of four.
    EXPECT_NE(CheckPackedSize(149, 840, u"W", u"f"), nullptr);
}

TEST(LayerFileFormat, SlotsRoundTripAndPositionsAreChecked)
{
    SIndexSlot s;
    // Wider than 32 bits, so an id cut to an int would not survive the round trip.
    s.m_uid = 0x123456789AB;
    s.m_xmin = -1.5;
    s.m_ymin = 2.25;
    s.m_xmax = 3e10;
    s.m_ymax = 4;
    s.m_mapPosition = 840;
    s.m_tabPosition = 600;
    s.m_hasText = true;
    uint8_t bytes[kSlotSize];
    s.Encode(bytes);
    // The top bit of the map position carries the text flag and the lower bits hold the position
    // itself. Decode has to separate them again, or the position would come out negative.
    EXPECT_EQ(Get<uint64_t>(bytes + 40), (uint64_t(1) << 63) | 840u);
    const SIndexSlot r = SIndexSlot::Decode(bytes);
    EXPECT_EQ(r.m_uid, s.m_uid);
    EXPECT_EQ(r.m_xmin, s.m_xmin);
    EXPECT_EQ(r.m_ymax, s.m_ymax);
    EXPECT_EQ(r.m_mapPosition, 840);
    EXPECT_EQ(r.m_tabPosition, 600);
    EXPECT_TRUE(r.m_hasText);
    // The text bit is only written for a slot in use.
    SIndexSlot unused = s;
    // Both positions at zero mark a slot as unused. The text flag is still set in the structure,
    // yet the stored word must be plain zero.
    unused.m_mapPosition = unused.m_tabPosition = 0;
    unused.Encode(bytes);
    EXPECT_EQ(Get<uint64_t>(bytes + 40), 0u);

    EXPECT_EQ(CheckSlot(r, 12, 2000, 2000, u"W", u"i"), nullptr);
    EXPECT_EQ(CheckSlot(r, 12, 0, 0, u"W", u"i"), nullptr);  // missing logs: the caller's rule
    SIndexSlot bad = r;
    bad.m_mapPosition = 100;  // inside the header
    CGisError* e = CheckSlot(bad, 68, 2000, 2000, u"CVectorLoader::OpenLayer", u"/l/a.geoind");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_code, 100);
    // The numbers are hexadecimal: slot 68 is 0x44, map position 100 is 0x64 and table position
    // 600 is 0x258. Both positions are reported although just the first is bad.
    EXPECT_EQ(e->m_text, u"CVectorLoader::OpenLayer, damaged slot @ 0x44 (file: /l/a.geoind, positions 0x64 and 0x258)"_s);
    bad = r;
    // Leaves 4 bytes before the end at 2000.
    bad.m_tabPosition = 1996;  // no room for a frame
    EXPECT_NE(CheckSlot(bad, 12, 2000, 2000, u"W", u"i"), nullptr);
}

TEST(LayerFileFormat, HeadersHaveTheirFieldsAtTheirOffsets)
{
    SMapFileHeader m;
    m.Init();
    // Eight different bytes make the byte order visible: the lowest, 0x08, must come first at
    // offset 532.
    m.SetNextObjectId(0x0102030405060708);
    m.SetStyleCatalogPosition(840);
    m.SetCreatorName(u"Иван");
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(m.m_bytes), 8), "VectData");
    EXPECT_EQ(Get<uint16_t>(m.m_bytes + 8), 1);
    EXPECT_EQ(Get<uint16_t>(m.m_bytes + 10), 1);
    EXPECT_EQ(m.m_bytes[532], 0x08);
    EXPECT_EQ(Get<int64_t>(m.m_bytes + 540), 840);
    EXPECT_EQ(Get<uint32_t>(m.m_bytes + 548), 288u);
    EXPECT_EQ(QString::fromUtf16(m.GetCreatorName()), u"Иван"_s);
    STabFileHeader t;
    t.Init();
    EXPECT_TRUE(t.HasMagic());
    EXPECT_EQ(t.GetVersion(), 1u);
    EXPECT_EQ(t.GetDescriptionPosition(), 548);
}

// Gives each test a fresh folder with the index, map and table files of one layer called Roads.
// The contents are filler apart from the start of the index, which is enough for opening, locking
// and mapping.
class StorageFiles : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_base = m_dir.filePath(u"Roads"_s);
        // The length is given because the literal contains zero bytes; without it the array would
        // end after the ninth byte.
        WriteBytes(m_base + u".geoind"_s, QByteArray("GeoIndex\x01\0\0\0", 12));
        WriteBytes(m_base + u".geomap"_s, Filled(3000, 1));
        WriteBytes(m_base + u".geotab"_s, Filled(1000, 2));
        // Replaces the question put to the user when a file is busy: the path is noted and the
        // answer is no, so a refused open fails at once instead of waiting.
        CVectorLayerStorageFile::SetRetryQuestion([this](const QString& path) {
            m_asked.append(path);
            return false;
        });
    }
    // The callback is shared by all storages and captures this fixture, so it must be removed
    // before the fixture is destroyed.
    void TearDown() override { CVectorLayerStorageFile::SetRetryQuestion({}); }

    // Returns a storage the caller owns, marked as opened by hand. The sizes must match the 3000
    // and 1000 bytes written in SetUp, because mappings are made from them. A table size of 0
    // stands for a layer without a table file.
    CVectorLayerStorageFile* Opened(bool withTab = true)
    {
        auto* s = new CVectorLayerStorageFile(m_base);
        s->m_bOpened = true;
        s->m_mapFileSize = 3000;
        s->m_tabFileSize = withTab ? 1000 : 0;
        return s;
    }

    QTemporaryDir m_dir;
    QString m_base;
    QStringList m_asked;
};

TEST_F(StorageFiles, ReadModesNestAndSurviveWriteMode)
{
    std::unique_ptr<CVectorLayerStorageFile> s(Opened());
    CVectorLayerStorageFile closed(m_base);
    CGisError* e = closed.BeginReadMode();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_code, 2);
    EXPECT_EQ(e->m_text, u"CVectorLayerStorageFile::BeginReadMode, storage was not opened, "_s + m_base);

    ASSERT_EQ(s->BeginReadMode(), nullptr);
    ASSERT_EQ(s->BeginReadMode(), nullptr);
    // Read mode is counted: two begins and one end leave it on, with file and mapping still in
    // place.
    s->EndReadMode();
    EXPECT_TRUE(s->IsReadModeOn());
    EXPECT_TRUE(s->m_hMapFile.IsOpen());
    ASSERT_TRUE(s->m_hMapMapping);
    EXPECT_EQ(s->m_hMapMapping->Size(), 3000);

    // Started while read mode is on. The read count is kept, but the mapping is given up for the
    // duration, so pointers into it must not be held across this call.
    ASSERT_EQ(s->BeginWriteMode(true, true), nullptr);
    EXPECT_TRUE(s->IsWriteModeOn());
    EXPECT_EQ(s->m_nReadMode, 1);
    EXPECT_TRUE(s->m_hIndexFile.IsOpen());
    EXPECT_FALSE(s->m_hMapMapping);
    // A second writer (even in this process) is refused while the first holds the files.
    std::unique_ptr<CVectorLayerStorageFile> other(Opened());
    e = other->BeginWriteMode(true, false);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_code, 101);
    EXPECT_EQ(e->m_text, u"CVectorLayerStorageFile::BeginWriteMode, "_s + m_base + u".geomap"_s);
    // The question was asked once, for the map file, and the "no" ended the attempt. The refused
    // storage must then be left with no open file and no write mode.
    EXPECT_EQ(m_asked, QStringList{m_base + u".geomap"_s});
    EXPECT_FALSE(other->IsWriteModeOn());
    EXPECT_FALSE(other->m_hMapFile.IsOpen());

    s->EndWriteMode();
    EXPECT_FALSE(s->IsWriteModeOn());
    EXPECT_EQ(s->m_nReadMode, 1);
    // One reader is still counted, so ending write mode has to bring the mapping back, while the
    // index file, which reading does not need, is closed.
    EXPECT_TRUE(s->m_hMapMapping);
    EXPECT_FALSE(s->m_hIndexFile.IsOpen());
    // Takes the read count to zero, and this is what closes the map and table files.
    s->EndReadMode();
    EXPECT_FALSE(s->m_hMapFile.IsOpen());
    EXPECT_FALSE(s->m_hTabFile.IsOpen());
}

TEST_F(StorageFiles, WriteModeOpensOnlyTheFilesTheLayerHas)
{
    std::unique_ptr<CVectorLayerStorageFile> s(Opened(false));
    // With a table size of 0 no table file is opened even though one exists on disk. The second
    // argument is false here and the index stays closed; the test above passed true and had it
    // open.
    ASSERT_EQ(s->BeginWriteMode(true, false), nullptr);
    EXPECT_TRUE(s->m_hMapFile.IsOpen());
    EXPECT_FALSE(s->m_hTabFile.IsOpen());
    EXPECT_FALSE(s->m_hIndexFile.IsOpen());
    ASSERT_EQ(s->BeginWriteMode(true, true), nullptr);  // nested: nothing reopened
    // Nested calls raise a counter, so two ends are needed before the files close.
    EXPECT_EQ(s->m_nWriteMode, 2);
    s->EndWriteMode();
    s->EndWriteMode();
    EXPECT_FALSE(s->m_hMapFile.IsOpen());

    // A mapping larger than the file is refused, as a mapping of that size would be.
    s->m_mapFileSize = 5000;
    CGisError* e = s->BeginReadMode();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_code, 1);
    EXPECT_EQ(e->m_text, u"CVectorLayerStorageFile::BeginReadMode, cannot create mapping for "_s + m_base + u".geomap"_s);
    EXPECT_FALSE(s->IsReadModeOn());
    EXPECT_FALSE(s->m_hMapFile.IsOpen());
}

TEST_F(StorageFiles, TemporaryAndDummyStorages)
{
    // A storage without a path is temporary. Both modes report success but there is no file to
    // open, and write mode does not even count as on.
    CVectorLayerStorageFile temp;
    temp.m_bOpened = true;
    // Having a map is decided by the recorded size, so 1 is enough, while the untouched table size
    // gives no table.
    temp.m_mapFileSize = 1;
    EXPECT_TRUE(temp.IsTemporary());
    EXPECT_EQ(temp.GetStoragePath(), QString());
    EXPECT_EQ(temp.BeginReadMode(), nullptr);
    EXPECT_EQ(temp.BeginWriteMode(false, true), nullptr);
    EXPECT_FALSE(temp.IsWriteModeOn());
    EXPECT_TRUE(temp.HasMap());
    EXPECT_FALSE(temp.HasTab());

    CVectorLayerStorageFileDummy dummy;
    EXPECT_EQ(dummy.GetStoragePath(), u"<< Temporary >>"_s);
    EXPECT_TRUE(dummy.IsTemporary());
    EXPECT_TRUE(dummy.IsReadModeOn());
    EXPECT_TRUE(dummy.IsWriteModeOn());
    EXPECT_TRUE(dummy.HasMap() && dummy.HasTab());

    // Storages are equal when their paths match, and letter case counts.
    CVectorLayerStorageFile a(u"/d/Roads"_s), b(u"/d/Roads"_s), c(u"/d/roads"_s);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
    EXPECT_EQ(temp.GetMaxObjectId(), 0);
    CVectorLayerStorageFile none;
    // -1 comes from a storage that was never opened, unlike the 0 of the opened one above.
    EXPECT_EQ(none.GetMaxObjectId(), -1);
}

TEST_F(StorageFiles, ClipboardDescriptionRoundTrip)
{
    CVectorLayerStorageFile s(u"/a/bc"_s);
    // Three 4-byte fields and the path as 5 UTF-16 units make 12 + 10 = 22 bytes, and the block
    // takes 24.
    EXPECT_EQ(s.GetClipboardDescriptionSize(), 24);
    // Filled with a non-zero byte, so a field the writer forgets cannot pass as a zero.
    QByteArray block(24, '\xEE');
    s.WriteClipboardDescription(block.data());
    const auto* p = reinterpret_cast<const uint8_t*>(block.constData());
    EXPECT_EQ(Get<uint32_t>(p), 24u);
    EXPECT_EQ(Get<int32_t>(p + 4), 1);
    EXPECT_EQ(Get<uint32_t>(p + 8), 10u);
    // The reader starts after the leading size word, at the field that holds the storage kind.
    std::unique_ptr<CVectorLayerStorage> back(CVectorLayerStorage::CreateFromClipboardDescription(block.constData() + 4));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetStoragePath(), u"/a/bc"_s);
    // Changes the kind from 1 to 2, which is not recognised and gives null instead of a storage.
    block[4] = 2;
    EXPECT_EQ(CVectorLayerStorage::CreateFromClipboardDescription(block.constData() + 4), nullptr);
}

TEST_F(StorageFiles, MetadataAndDatabaseBinding)
{
    std::unique_ptr<CVectorLayerStorageFile> s(Opened());
    EXPECT_EQ(s->LoadMetadata(), nullptr);  // no file
    // Well-formed XML whose root is not Metadata counts as having no metadata, even with a
    // Database element inside.
    WriteBytes(m_base + u".metadata"_s, "<Other><Database/></Other>");
    EXPECT_EQ(s->LoadMetadata(), nullptr);
    WriteBytes(m_base + u".metadata"_s, "<Metadata><Note>x</Note></Metadata>");
    // The loaded tree belongs to the caller.
    std::unique_ptr<_tagXMLNode> plain(s->LoadMetadata());
    ASSERT_TRUE(plain);
    EXPECT_EQ(s->CheckForDatabase(plain.get(), nullptr), nullptr);
    WriteBytes(m_base + u".metadata"_s, "<Metadata><Database><Table>T</Table></Database></Metadata>");
    std::unique_ptr<_tagXMLNode> bound(s->LoadMetadata());
    ASSERT_TRUE(bound);
    // A Database element binds the layer to a database, which is reported as an error. Without the
    // element the check above returned null.
    CGisError* e = s->CheckForDatabase(bound.get(), nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_text, u"Данная сборка ГИС не поддерживает работу с БД Oracle."_s);
    // The flag makes the same metadata acceptable, so the layer can be used from its files alone.
    s->m_flags |= CVectorLayerStorageFile::FLAG_NO_DATABASE;
    EXPECT_EQ(s->CheckForDatabase(bound.get(), nullptr), nullptr);
}

TEST_F(StorageFiles, EraseSourceKeepsMetadata)
{
    WriteBytes(m_base + u".metadata"_s, "<Metadata/>");
    std::unique_ptr<CVectorLayerStorageFile> s(Opened());
    // Erasing has to work in the middle of read mode: the storage lets go of its files and ends
    // the mode by itself.
    ASSERT_EQ(s->BeginReadMode(), nullptr);
    s->EraseSource();
    EXPECT_FALSE(QFile::exists(m_base + u".geoind"_s));
    EXPECT_FALSE(QFile::exists(m_base + u".geomap"_s));
    EXPECT_FALSE(QFile::exists(m_base + u".geotab"_s));
    EXPECT_TRUE(QFile::exists(m_base + u".metadata"_s));
    EXPECT_FALSE(s->IsReadModeOn());
}

TEST(RandomAccessFile, ReadsAcrossWindowsAndRefusesBeyondTheEnd)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"f.bin"_s);
    // Three windows of 0x10000 bytes and 100 bytes more, 0x30064 in total, so the last window is a
    // partial one.
    const QByteArray data = Filled(0x10000 * 3 + 100, 3);
    WriteBytes(path, data);
    plat::File file;
    ASSERT_EQ(file.Open(path, plat::kFileRead, plat::kShareReadWrite, plat::FileCreate::OpenExisting), plat::FileError::None);
    auto mapping = CFileMappingObject::Create(file.Fd(), data.size());
    ASSERT_TRUE(mapping);
    // One byte more than the file holds is refused when the mapping is created, before a read
    // could touch memory beyond the file.
    EXPECT_FALSE(CFileMappingObject::Create(file.Fd(), data.size() + 1));
    CRandomAccessFile r(&file, mapping.get(), data.size(), path, plat::kShareReadWrite, 0x10000);
    struct Read {
        int64_t position;
        uint32_t count;
    };
    // 0xFFF0 + 0x20 crosses one window border. 0xFFFD + 0x20003 ends exactly on a border at
    // 0x30000. 100 + 0x30000 runs to the last byte of the file. The read at 5 then goes back to
    // the first window, so moving backwards is covered too.
    for (const Read& rd : {Read{0, 16}, Read{0xFFF0, 0x20}, Read{0x10000 - 3, 0x20003}, Read{100, 0x30000}, Read{5, 8},
                           Read{data.size() - 100, 100}}) {
        QByteArray out(int(rd.count), 0);
        ASSERT_EQ(r.ReadFileAt(out.data(), rd.position, rd.count), nullptr);
        EXPECT_EQ(out, data.mid(rd.position, rd.count)) << rd.position;
    }
    char b[8];
    // Starts at 0x30060 with 4 bytes left and asks for 8. The whole read is refused with an error
    // instead of returning a part.
    CGisError* e = r.ReadFileAt(b, data.size() - 4, 8);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_code, 3);
    EXPECT_EQ(e->m_text, u"CRandomAccessFile::ReadFileAt, attempt to read file beyond its end: 8 bytes @ 0x30060 (file: "_s +
                             path + u", size: 0x30064)"_s);
    // A read of zero bytes succeeds.
    EXPECT_EQ(r.ReadFileAt(b, 123, 0), nullptr);

    // Opened by name when no handle is given; a missing file is code 101.
    CRandomAccessFile byName(nullptr, nullptr, 10, dir.filePath(u"none"_s), plat::kShareReadWrite);
    e = byName.ReadFileAt(b, 0, 4);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_code, 101);
    EXPECT_EQ(e->m_text, u"CRandomAccessFile::ReadFileAt, "_s + dir.filePath(u"none"_s));
}

TEST(TemporaryStorage, RecordsKeepTheirPositionsAndTheFileGoesAway)
{
    // Kept outside the block so that the path can still be checked after the storage is destroyed.
    QString name;
    {
        CVectorLayerTemporaryStorage t;
        // Storing nothing succeeds and does not create the file; the first real record does.
        EXPECT_EQ(t.StoreData("", 0), nullptr);
        EXPECT_FALSE(t.HasFile());
        ASSERT_EQ(t.StoreData("abcd", 4), nullptr);
        ASSERT_EQ(t.StoreData("efgh", 4), nullptr);
        EXPECT_EQ(t.m_size, 8);
        name = t.m_fileName;
        EXPECT_TRUE(QFileInfo(name).fileName().startsWith(u"gisTempLayerData"_s));
        // A reader made before the second record still finds it: the file's size is taken anew.
        CRandomAccessFile r(&t.m_hFile, nullptr, 4, name, plat::kShareReadWrite);
        char b[4];
        ASSERT_EQ(r.ReadFileAt(b, 0, 4), nullptr);
        ASSERT_EQ(t.StoreData("ijkl", 4), nullptr);
        ASSERT_EQ(r.ReadFileAt(b, 8, 4), nullptr);
        EXPECT_EQ(QByteArray(b, 4), "ijkl");
    }
    EXPECT_FALSE(QFile::exists(name));
}

TEST(LayerStorageReference, PathsRelativeToTheWorkspaceFolder)
{
    SGisFrameXMLParams params;
    params.m_workspacePath = u"/d/Work/ws.xml"_s;
    struct Case {
        const char16_t* storage;
        const char16_t* stored;
    };
    // A path inside the workspace folder is stored relative to it, others in full. /d/Workshop
    // begins with the same letters as /d/Work but is another folder, so a bare prefix comparison
    // would shorten it wrongly.
    for (const Case& c : {Case{u"/d/Work/Layers/Roads", u"Layers/Roads"}, Case{u"/e/Other/Roads", u"/e/Other/Roads"},
                          Case{u"/d/Workshop/Roads", u"/d/Workshop/Roads"}}) {
        CVectorLayerStorageFile s{QString::fromUtf16(c.storage)};
        std::unique_ptr<_tagXMLNode> node(_tagXMLNode::CreateNode(u"Storage"_s));
        s.AppendXMLForReference(node.get(), &params);
        EXPECT_EQ(*node->GetAttrValue(u"Type"), u"File"_s);
        ASSERT_TRUE(node->GetChildValue(u"FileName"));
        EXPECT_EQ(*node->GetChildValue(u"FileName"), QString::fromUtf16(c.stored));
        // Needs the same workspace path as the writing side, since the relative form means nothing
        // without it.
        std::unique_ptr<CVectorLayerStorageFile> back(CVectorLayerStorageFile::CreateFromXML(node.get(), &params));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->GetStoragePath(), QString::fromUtf16(c.storage));
    }
    // Stored Windows forms are read, the type is compared without regard to case.
    std::unique_ptr<_tagXMLNode> node(_tagXMLNode::CreateNode(u"Storage"_s));
    node->AppendAttr(u"Type"_s, u"file"_s);
    node->AppendChild(u"FileName"_s, u"Layers\\Roads"_s);
    SGisFrameXMLParams windows;
    windows.m_workspacePath = u"D:\\Work\\ws.xml"_s;
    std::unique_ptr<CVectorLayerStorageFile> s(CVectorLayerStorageFile::CreateFromXML(node.get(), &windows));
    ASSERT_TRUE(s);
    // The drive letter is dropped and backslashes become slashes, so D:\Work joined with
    // Layers\Roads gives /Work/Layers/Roads.
    EXPECT_EQ(s->GetStoragePath(), u"/Work/Layers/Roads"_s);
    // A type other than File gives null, as does a null node, so callers have to check the result.
    node->GetAttr(u"Type")->m_value = u"Database"_s;
    EXPECT_EQ(CVectorLayerStorageFile::CreateFromXML(node.get(), &windows), nullptr);
    EXPECT_EQ(CVectorLayerStorageFile::CreateFromXML(nullptr, &windows), nullptr);
}
