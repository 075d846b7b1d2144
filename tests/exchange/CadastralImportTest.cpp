// The cadastral import host against a stand-in worker that speaks only the transport, the parcel
// text files and the import dialog driven by control id.
#include "ExchangeTestSupport.h"
#include "core/undo/Undo.h"
#include "exchange/rosreestr/ImportFromTxtDlg.h"
#include "foundation/busy/BusyIndicator.h"
#include "foundation/zip/ZIPService.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "platform/file/TempFiles.h"
#include "platform/text/CodePage.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QAbstractButton>
#include <QPushButton>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace Qt::StringLiterals;

namespace {

// The stand-in worker: its document lists what to do, one step a line.
//   obj N [ATTRS] - N objects (two primitives, ATTRS attribute texts "aK")
//   big BYTES     - one object of about BYTES record bytes
//   norings       - an object without primitives, two attributes
//   raw HEX       - one message given whole as bytes (header included)
//   hdr TOTAL     - a header claiming TOTAL bytes, then waits
//   err TEXT      - a code 4 message;  fin - a code 0 message
//   half          - the header chunk of a two-chunk message, then the end
//   foreign       - a child process connects first and waits
//   sleep S;  exit C
const char* const kStandIn = R"PY(#!/usr/bin/python3
import os, socket, struct, sys, time
S = 0x8000
path, doc = sys.argv[3], sys.argv[5]
steps = [l.split(' ', 1) for l in open(doc, encoding='utf-8').read().splitlines() if l]
if steps and steps[0][0] == 'foreign':
    if os.fork() == 0:
        c = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        c.connect(path)
        c.settimeout(5)
        try: c.recv(16)
        except Exception: pass
        os._exit(0)
    time.sleep(0.5)
    steps = steps[1:]
s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
s.connect(path)
def turn():
    r = s.recv(16)
    if r != b'\x01': sys.exit(3)
def send(code, payload, chunks=None):
    data = struct.pack('<ii', len(payload) + 8, code) + payload
    first = True
    while data:
        turn()
        s.send(data[:S])
        data = data[S:]
def record(prims, attrs, color=0xFF112233):
    b = struct.pack('<i', len(prims))
    for t, parts, pts in prims:
        b += struct.pack('<ii', t, len(parts)) + b''.join(struct.pack('<i', p) for p in parts)
        b += struct.pack('<i', len(pts)) + b''.join(struct.pack('<dd', x, y) for x, y in pts)
    b += struct.pack('<Ii', color, len(attrs))
    for a in attrs:
        u = a.encode('utf-16-le')
        b += struct.pack('<i', len(u) // 2) + u
    return b
n = 0
for step in steps:
    cmd, arg = step[0], (step[1] if len(step) > 1 else '')
    if cmd == 'obj':
        a = arg.split()
        for i in range(int(a[0])):
            n += 1
            ring = [(n, 0), (n + 1, 0), (n + 1, 1), (n, 1)]
            prims = [(4, [4, 4], ring + [(x + 10, y) for x, y in ring]), (1, [], [(n, 5), (n + 1, 5)])]
            send(1, record(prims, ['a%d' % k for k in range(int(a[1]) if len(a) > 1 else 2)]))
    elif cmd == 'big':
        want = int(arg)
        base = len(record([(2, [0], [])], ['x']))
        pts = max(0, (want - base) // 16)
        rest = want - base - 16 * pts
        prims = [(2, [pts], [(float(i), float(i)) for i in range(pts)])]
        text = 'x' + 'y' * (rest // 2)
        rec = record(prims, [text])
        send(1, rec)
    elif cmd == 'norings': send(1, record([], ['p', 'q']))
    elif cmd == 'raw':
        data = bytes.fromhex(arg)
        while data:
            turn(); s.send(data[:S]); data = data[S:]
    elif cmd == 'hdr':
        turn(); s.send(struct.pack('<ii', int(arg), 1)); time.sleep(10)
    elif cmd == 'err':
        u = arg.encode('utf-16-le'); send(4, struct.pack('<i', len(u) // 2) + u)
    elif cmd == 'fin': send(0, b'')
    elif cmd == 'half':
        turn(); s.send(struct.pack('<ii', S + 100, 1) + b'\0' * (S - 8)); sys.exit(0)
    elif cmd == 'sleep': time.sleep(float(arg))
    elif cmd == 'exit': sys.exit(int(arg))
)PY";

// Builds the small template the dialogs here are loaded with: two columns, and a third marked
// source="true" when withSource is set. Only "first" carries a description and ro="true", so a
// test can tell whether these attributes reach the layer's field. The text declares UTF-16 and
// therefore has to be written with writeUtf16.
QString templateText(bool withSource)
{
    return u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<RosreestrTemplate>"
           u"<LayerStructure type=\"layerStructure\">"
           u"<Field name=\"first\" desc=\"Первое\" ro=\"true\"/><Field name=\"second\"/>"_s +
           (withSource ? u"<Field name=\"src\" source=\"true\"/>"_s : QString()) +
           u"</LayerStructure><Doc/></RosreestrTemplate>"_s;
}

// Puts the byte order mark FF FE in front and then the string's code units as they lie in memory,
// which is little-endian UTF-16 on a little-endian host.
void writeUtf16(const QString& path, const QString& text)
{
    QByteArray bytes("\xFF\xFE", 2);
    // size() counts 16-bit units, so the byte count is twice that: "ab" adds 4 bytes after the
    // 2-byte mark.
    bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Replaces the file with the bytes as given, without any conversion. ASSERT_TRUE leaves only the
// function it stands in, so when the open fails the calling test runs on without the file.
void writeText(const QString& path, const QByteArray& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

// A ZIP archive with the entries given (name, bytes).
void writeZip(const QString& path, const std::vector<std::pair<QByteArray, QByteArray>>& entries)
{
    zipFile z = CZIP_Service::zipOpenNewFile(path);
    ASSERT_NE(z, nullptr);
    // Names pass through Latin-1, so entry names have to stay within it. The entries are added in
    // the order given, and the archive test expects its log lines in that same order.
    for (const auto& [name, data] : entries)
        ASSERT_TRUE(CZIP_Service::zipSimpleCreateFile(z, QString::fromLatin1(name), data.constData(), unsigned(data.size())));
    // A ZIP keeps its directory at the end, so the file can be read back only after the close.
    CZIP_Service::zipClose(z);
}

// A file that cannot be opened gives an empty array, the same as an empty file. Callers that
// depend on the content have to check it themselves.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Collects the index entries that still stand for an object, walking the blocks in order, so the
// tests can take entries[0] as the first object stored and back() as the newest. The pointers lead
// into the layer's own blocks, so the layer must stay open while they are used. An entry has a map
// half and a table half, and one live half is enough to count.
std::vector<CVectorObjIndex*> liveEntries(CVectorGeoLayer* layer)
{
    std::vector<CVectorObjIndex*> out;
    for (auto& block : layer->m_blocks)
        for (uint32_t i = 0; i < block->m_used; ++i) {
            CVectorObjIndex* e = &block->m_entries[i];
            // A half is live when none of its dead bits is set and it either has a position or is
            // loaded. An object without primitives has m_mapPosition 0 and no VOI_MAP_LOADED, so
            // map is false and it counts through its table half alone.
            const bool map = !(e->m_flags & VOI_MAP_DEAD_MASK) && (e->m_mapPosition || (e->m_flags & VOI_MAP_LOADED));
            const bool tab = !(e->m_flags & VOI_TAB_DEAD_MASK) && (e->m_tabPosition || (e->m_flags & VOI_TAB_LOADED));
            if (map || tab) out.push_back(e);
        }
    return out;
}

}  // namespace

// Gives each test a dialog with a loaded template and an importer that runs the script above.
// Layers, documents and the template lie in m_dir, while the importer's sockets and archive copies
// go below m_tmp. A test runs an import, then compares the dialog's m_log and the live entries of
// the layer. The log and the importer belong to the dialog, so replacing m_dlg starts both anew.
class CadastralImportTest : public ExchangeTest {
protected:
    QTemporaryDir m_dir;
    QString m_worker;
    // Built on the base fixture's m_gis, so it has to be gone before that fixture is torn down.
    std::unique_ptr<CImportFromTxtDlg> m_dlg;

    QTemporaryDir m_tmp;
    // Null when TMPDIR was not set at all, which is not the same as set but empty; TearDown needs
    // the difference.
    QByteArray m_oldTmp;

    // TMPDIR is switched and the private folder reset before the base fixture starts, so that
    // nothing in its set-up can settle on a path below the old folder. NewDialog comes last
    // because it needs both m_gis and the path of the script.
    void SetUp() override
    {
        // Sockets and archive copies go to a private folder of this test alone (tests run side
        // by side).
        m_oldTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
        plat::ResetPrivateTempFolder();
        ExchangeTest::SetUp();
        m_worker = m_dir.filePath(u"standin.py"_s);
        writeText(m_worker, kStandIn);
        // The script is started as a program through its #! line, so it needs the execute
        // permission, and the interpreter must also be able to read it.
        QFile::setPermissions(m_worker, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        NewDialog(true);
    }
    // Takes things down in the reverse order of SetUp: the dialog goes before the m_gis it was
    // built on, and the private folder is reset only after TMPDIR has its old value again, so the
    // next test in the process does not inherit a folder that m_tmp is about to delete.
    void TearDown() override
    {
        m_dlg.reset();
        ExchangeTest::TearDown();
        if (m_oldTmp.isNull()) qunsetenv("TMPDIR");
        else qputenv("TMPDIR", m_oldTmp);
        plat::ResetPrivateTempFolder();
    }
    // Writes the template anew under the same name and replaces the dialog with one that has
    // loaded it. Tests call this again to change the set of columns; layers made earlier keep
    // theirs.
    void NewDialog(bool withSource)
    {
        const QString t = m_dir.filePath(u"template.xml"_s);
        writeUtf16(t, templateText(withSource));
        m_dlg = std::make_unique<CImportFromTxtDlg>(m_gis.get(), nullptr);
        m_dlg->m_templatePath = t;
        // LoadTemplate takes the file named by m_templatePath, so the path has to be assigned
        // first.
        m_dlg->LoadTemplate();
        // The program is a setting of the importer inside the dialog, so a new dialog needs it
        // again. The test with the real worker leaves this call out on purpose of running the
        // default program.
        m_dlg->m_importer.SetWorkerProgram(m_worker);
    }
    // Creates a layer file in m_dir and opens it in m_gis. The columns come from the template of
    // the dialog held at that moment, so the order of NewDialog and NewLayer decides which columns
    // the layer gets. With columns false no description is passed.
    CVectorGeoLayer* NewLayer(const QString& name, bool columns = true)
    {
        CAttrsDescription d;
        if (columns) m_dlg->FillAttrDescription(&d);
        CVectorLayerStorageFile storage(m_dir.filePath(name));
        const CGeoProjectionNamed none;
        // Null means success for both the creation and the opening. These are EXPECTs because
        // gtest allows ASSERT only in functions that return void, so after a failure the result
        // may be null and the caller should check it.
        EXPECT_EQ(Loader()->CreateNewLayer(&storage, columns ? 3 : 1, &none, columns ? &d : nullptr), nullptr);
        CVectorGeoLayer* layer = nullptr;
        EXPECT_EQ(m_gis->OpenVectorLayer(storage, &layer), nullptr);
        return layer;
    }
    QString Doc(const QString& name, const QByteArray& steps)
    {
        const QString p = m_dir.filePath(name);
        writeText(p, steps);
        return p;
    }
    // The log as "source|message" lines.
    QStringList Log() const
    {
        QStringList out;
        for (const auto& e : m_dlg->m_log) out << e.m_source + u'|' + e.m_message;
        return out;
    }
    // Finds the column by its name, so the tests do not depend on column order.
    QString Attr(CVectorGeoLayer* layer, CVectorObjIndex* e, const QString& column)
    {
        return layer->AttrGetAsString(e, layer->GetAttrColumnNumberByName(column));
    }
    // Qt lists sockets only under QDir::System, not under Files. Zero after an import means that
    // its socket was removed again, also when the worker failed or was cancelled.
    static int SocketFiles()
    {
        return int(QDir(plat::GetPrivateTempFolder()).entryList({u"GisVeltaPipe*"_s}, QDir::System).size());
    }
};

// Sends small and large records and checks that the parts of an object come out as the script
// packed them. A message is an 8-byte header and the payload, cut into chunks of 32768 bytes, so a
// payload of 32760 bytes fills one chunk exactly. The 100000-byte record makes 100008 bytes on the
// wire: three full chunks and a last one of 1704 bytes.
TEST_F(CadastralImportTest, ObjectsArriveInOneAndInSeveralChunks)
{
    CVectorGeoLayer* layer = NewLayer(u"parcels"_s);
    ASSERT_NE(layer, nullptr);
    // S - 8 and S - 7 payload bytes: one chunk exactly, and one byte more.
    const QString a = Doc(u"a.xml"_s, "obj 3\nbig 32760\nbig 32761\nbig 100000\nfin\n");
    m_dlg->m_importer.ImportFile(a, layer, nullptr);
    EXPECT_EQ(Log(), QStringList{a + u"|OK"_s});
    const auto entries = liveEntries(layer);
    ASSERT_EQ(entries.size(), 6u);
    // The object must be loaded before m_object is read.
    ASSERT_EQ(layer->LoadObject(entries[0], 3), nullptr);
    const CVectorObject* o = entries[0]->m_object;
    ASSERT_EQ(o->m_primitives.size(), 2u);
    EXPECT_EQ(o->m_primitives[0].m_type, 4);
    EXPECT_EQ(o->m_primitives[0].m_partSizes, (std::vector<int32_t>{4, 4}));
    // The first object has n = 1, so its second ring begins at x = 11. Index 5 is the second point
    // of that ring, (12, 0), which shows that the points of both parts lie in one list.
    EXPECT_EQ(o->m_primitives[0].m_points[5].x, 12.0);
    EXPECT_EQ(o->m_primitives[1].m_type, 1);
    EXPECT_EQ(o->m_style.m_fillForeground, 0xFF112233u);
    // The worker sends a single colour, which becomes the fill foreground. The other style values
    // are not in the record, so they show what the import itself sets.
    EXPECT_EQ(o->m_style.m_fillBackground, 0u);
    EXPECT_EQ(o->m_style.m_fillType, 1u);
    EXPECT_EQ(o->m_style.m_fillValue, 0u);
    EXPECT_EQ(Attr(layer, entries[0], u"first"_s), u"a0"_s);
    // The script sent only "a0" and "a1" for this object. The third column is filled on the host's
    // side with the path of the document.
    EXPECT_EQ(Attr(layer, entries[0], u"src"_s), a);
    // Entries 3 to 5 are the big records. The 32760-byte one has 34 bytes besides points and extra
    // text, 2045 points of 16 bytes and 6 bytes of extra text, so every big object is well above
    // 1000 points.
    for (int i = 3; i < 6; ++i) {
        ASSERT_EQ(layer->LoadObject(entries[size_t(i)], 1), nullptr);
        EXPECT_GT(entries[size_t(i)]->m_object->m_primitives[0].m_points.size(), 1000u) << i;
    }
    EXPECT_EQ(SocketFiles(), 0);
}

// Runs one worker script per row against the same layer and checks the log line, the number of
// objects added and the time taken. Objects received before a failure stay in the layer.
TEST_F(CadastralImportTest, WorkerOutcomes)
{
    CVectorGeoLayer* layer = NewLayer(u"parcels"_s);
    // An end without the final message counts as unexpected even with exit code 0, while an empty
    // error text followed by "fin" still gives OK. The "raw" rows are whole little-endian
    // messages: 30000000 is a total of 48 bytes, and e8030000 claims 1000 points, which would need
    // 16000 bytes.
    struct Row {
        QByteArray steps;
        QString log;
        size_t objects;
    } rows[] = {
        {"obj 1\nerr Документ не распознан\n", u"Документ не распознан"_s, 1},
        {"err \nfin\n", u"OK"_s, 0},
        {"exit 0\n", u"Неожиданное завершение cadastreload64"_s, 0},
        {"obj 2\nexit 0\n", u"Неожиданное завершение cadastreload64"_s, 2},
        {"obj 1\nhalf\n", u"Неожиданное завершение cadastreload64"_s, 1},
        {"foreign\nobj 1\nfin\n", u"OK"_s, 1},
        // Counts past the record's end: one primitive of 1000 points in a 40-byte payload;
        // a negative attribute count.
        {"raw 30000000" "01000000" "01000000" "04000000" "00000000" "e8030000" + QByteArray(48, '0') + "\n",
         u"Ошибка восстановления объекта"_s, 0},
        {"raw 14000000" "01000000" "00000000" "ffffffff" "ffffffff\n", u"Ошибка восстановления объекта"_s, 0},
        {"hdr 1073741824\n", u"Ошибка восстановления объекта"_s, 0},
    };
    int i = 0;
    for (const Row& r : rows) {
        // One dialog serves all rows, so the log has to be emptied or the comparison would see the
        // lines of earlier rows.
        m_dlg->m_log.clear();
        // The layer keeps the objects of earlier rows, so only the difference belongs to this one.
        const size_t before = liveEntries(layer).size();
        const QString d = Doc(QString::number(i++) + u".xml"_s, r.steps);
        QElapsedTimer timer;
        timer.start();
        m_dlg->m_importer.ImportFile(d, layer, nullptr);
        EXPECT_EQ(Log(), QStringList{d + u'|' + r.log}) << r.steps.constData();
        EXPECT_EQ(liveEntries(layer).size() - before, r.objects) << r.steps.constData();
        // After sending its header the "hdr" worker sleeps 10 seconds. Ending within 8 shows that
        // the import rejects the claimed 1 GiB at once instead of waiting for the rest.
        EXPECT_LT(timer.elapsed(), 8000) << r.steps.constData();
    }
    EXPECT_EQ(SocketFiles(), 0);
}

// Cancels while the worker sleeps between two messages. The import has to notice the button
// without any new message from the worker, and must keep what it already stored.
TEST_F(CadastralImportTest, CancelEndsTheWorkerAndKeepsObjects)
{
    CVectorGeoLayer* layer = NewLayer(u"parcels"_s);
    QWidget main;
    main.resize(400, 300);
    main.show();
    CBusyIndicator busy;
    busy.BeginOperation(u"test", nullptr, true, 0, &main);
    // The importer holds a pointer to a local object, so it is set back to null below before busy
    // goes out of scope; the dialog lives on until TearDown.
    m_dlg->m_importer.SetBusyIndicator(&busy);
    // Cancel as soon as the first object is in.
    QTimer poll;
    // The timer can fire only while ImportFile lets events through, so the test also shows that
    // the import does not block the event loop. The button is looked up at each tick and skipped
    // while there is none.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!liveEntries(layer).empty() && busy.GetCancelButton()) busy.GetCancelButton()->click();
    });
    poll.start(20);
    const QString d = Doc(u"c.xml"_s, "obj 1\nsleep 30\nfin\n");
    QElapsedTimer timer;
    timer.start();
    m_dlg->m_importer.ImportFile(d, layer, nullptr);
    busy.EndOperation();
    m_dlg->m_importer.SetBusyIndicator(nullptr);
    EXPECT_EQ(Log(), QStringList{d + u"|Процесс был прерван"_s});
    // The script would sleep for 30 seconds, so a limit of 10 proves that the import did not wait
    // it out.
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_EQ(liveEntries(layer).size(), 1u);
    EXPECT_EQ(SocketFiles(), 0);
}

// Covers records that have less than the layer could hold: no geometry, fewer texts than columns,
// and a layer without columns.
TEST_F(CadastralImportTest, ObjectsWithoutPrimitivesAndFewTexts)
{
    // Without the source column the template has exactly "first" and "second", the same number as
    // the texts "p" and "q" of the first object.
    NewDialog(false);
    CVectorGeoLayer* withColumns = NewLayer(u"cols"_s);
    CVectorGeoLayer* without = NewLayer(u"bare"_s, false);
    const QString d = Doc(u"n.xml"_s, "norings\nobj 1 1\nfin\n");
    m_dlg->m_importer.ImportFile(d, withColumns, nullptr);
    auto entries = liveEntries(withColumns);
    ASSERT_EQ(entries.size(), 2u);
    // No map part was written or loaded for this object; it lives in the table alone.
    EXPECT_EQ(entries[0]->m_mapPosition, 0);
    EXPECT_FALSE(entries[0]->m_flags & VOI_MAP_LOADED);
    EXPECT_EQ(Attr(withColumns, entries[0], u"second"_s), u"q"_s);
    EXPECT_EQ(Attr(withColumns, entries[1], u"first"_s), u"a0"_s);
    // The second object brought one text for two columns, and the column left over reads as an
    // empty string.
    EXPECT_EQ(Attr(withColumns, entries[1], u"second"_s), QString());
    m_dlg->m_importer.ImportFile(d, without, nullptr);
    // In a layer without columns the object without primitives has nothing to store and adds no
    // entry, so only the second object of the same document arrives.
    EXPECT_EQ(liveEntries(without).size(), 1u);
}

// Imports 51 objects in one run, checks that their uids are distinct and without gaps, and then
// takes the whole run back with a single undo.
TEST_F(CadastralImportTest, UidBatchesAndUndoOfTheRun)
{
    CVectorGeoLayer* layer = NewLayer(u"parcels"_s);
    std::unique_ptr<CUndoInstance> step(CUndoInstance::sCreateUndoInstance(u"занесение участков"_s, false));
    const QString d = Doc(u"u.xml"_s, "obj 51\nfin\n");
    m_dlg->m_importer.ImportFile(d, layer, step.get());
    auto entries = liveEntries(layer);
    ASSERT_EQ(entries.size(), 51u);
    std::set<int64_t> uids;
    for (CVectorObjIndex* e : entries) uids.insert(e->m_uid);
    EXPECT_EQ(uids.size(), 51u);
    // With 51 distinct values, a largest minus smallest of exactly 50 leaves no room for a gap.
    EXPECT_EQ(*uids.rbegin() - *uids.begin(), 50);
    // The importer only records into the step. The caller hands it to the undo list afterwards,
    // and release() passes the ownership along so that it is not deleted twice.
    m_gis->GetUndo()->AddUndo(step.release());
    ASSERT_TRUE(m_gis->GetUndo()->DoUndo(m_gis.get(), false));
    EXPECT_TRUE(liveEntries(layer).empty());
}

// Covers documents inside archives, including an archive within an archive, then the refusals and
// the nesting bound.
TEST_F(CadastralImportTest, Archives)
{
    CVectorGeoLayer* layer = NewLayer(u"parcels"_s);
    const QByteArray one = "obj 1\nfin\n";
    const QString inner = m_dir.filePath(u"inner.zip"_s);
    writeZip(inner, {{"c.xml", one}});
    const QString outer = m_dir.filePath(u"outer.zip"_s);
    // The entries show the choice by extension: "b.XML" is taken in spite of its case, "notes.txt"
    // is passed over without a log line, and "in.zip" is opened in turn.
    writeZip(outer, {{"a.xml", one}, {"notes.txt", "x"}, {"b.XML", one}, {"in.zip", readAll(inner)}});
    m_dlg->m_importer.ImportFile(outer, layer, nullptr);
    EXPECT_EQ(Log(), (QStringList{outer + u"/a.xml|OK"_s, outer + u"/b.XML|OK"_s, outer + u"/in.zip/c.xml|OK"_s}));
    const auto entries = liveEntries(layer);
    ASSERT_EQ(entries.size(), 3u);
    // The source column holds the path through both archives, not the path of a temporary copy.
    EXPECT_EQ(Attr(layer, entries[2], u"src"_s), outer + u"/in.zip/c.xml"_s);

    m_dlg->m_log.clear();
    // The content would be a valid script, so it is the extension alone that gets the file
    // refused.
    const QString drawing = Doc(u"plan.dxf"_s, "fin\n");
    m_dlg->m_importer.ImportFile(drawing, layer, nullptr);
    const QString broken = Doc(u"broken.zip"_s, "not an archive");
    m_dlg->m_importer.ImportFile(broken, layer, nullptr);
    EXPECT_EQ(Log(), (QStringList{drawing + u"|некорректное расширение"_s, broken + u"|ошибка открытия архива"_s}));

    // An archive nested deeper than the bound stops there.
    m_dlg->m_log.clear();
    QByteArray nested;
    writeZip(m_dir.filePath(u"n0.zip"_s), {{"d.xml", one}});
    nested = readAll(m_dir.filePath(u"n0.zip"_s));
    // Each round wraps the previous archive as "z.zip", so a full descent from 17.zip would pass
    // that name 17 times before reaching d.xml.
    for (int i = 1; i <= 17; ++i) {
        const QString p = m_dir.filePath(QString::number(i) + u".zip"_s);
        writeZip(p, {{"z.zip", nested}});
        nested = readAll(p);
    }
    m_dlg->m_importer.ImportFile(m_dir.filePath(u"17.zip"_s), layer, nullptr);
    ASSERT_EQ(Log().size(), 1);
    EXPECT_TRUE(Log()[0].endsWith(u"|ошибка работы с архивом"_s)) << Log()[0].toStdString();
    // Each level entered adds one "z.zip" to the logged path, so the count tells at which depth
    // the descent stopped. The single log line also shows that d.xml was not imported.
    EXPECT_EQ(Log()[0].count(u"z.zip"_s), CRosreestrFile::kMaxArchiveDepth);
    // Copies of inner archives are made in the private temp folder, and they must be gone even
    // after the descent that was broken off.
    EXPECT_TRUE(QDir(plat::GetPrivateTempFolder()).entryList({u"unz_*"_s}, QDir::Files).isEmpty());
}

TEST_F(CadastralImportTest, ReadLineTable)
{
    using P = CImportFromTxtDlg::SPointParams;
    // In a coordinate pair the first number becomes y and the second x: "100 200" gives x 200, y
    // 100. Kind 3 reads a name before the pair and ignores what follows, so "1 2 3 4 5 6 7 8"
    // gives name 1, y 2, x 3. Kind 4 skips one more field, so "1 2 3 4 5 6 7" gives y 3, x 4.
    struct Row {
        QByteArray line;
        int kind;
        bool point;
        double x, y;
        QString name;
    } rows[] = {
        {"100 200", 1, true, 200, 100, {}},
        {"  word 1: 100, 200", 1, true, 1, 0, {}},
        {"|1|100", 3, false, 0, 0, {}},
        {"|1|100|200|", 4, true, 200, 100, {}},
        {"|x|100|200|", 4, false, 0, 0, {}},
        {"|12|xx|100|200|", 4, true, 200, 100, {}},
        {"no numbers", 1, false, 0, 0, {}},
        {"", 1, false, 0, 0, {}},
        {"7 100.5 -3", 3, true, -3, 100.5, u"7"_s},
        {"1 2 3 4 5 6 7 8", 3, true, 3, 2, u"1"_s},
        {"1 2 3 4 5 6 7", 4, true, 4, 3, u"1"_s},
        {plat::ToAnsi(u"ЮВ 45'0'0 10"), 2, true, 7.0710678118654755, -7.0710678118654755, {}},
        {plat::ToAnsi(u"СЗ 90 2"), 2, true, -2, 0, {}},
        {plat::ToAnsi(u"ЮЗ 30'30 1"), 2, true, -std::sin(30.5 * M_PI / 180), -std::cos(30.5 * M_PI / 180), {}},
        {"60 1", 2, true, std::sin(M_PI / 3), 0.5, {}},
    };
    // Kind 2 is a bearing and a length: x is the length times the sine, y times the cosine, and
    // the quarter letters set the signs. ЮВ (south-east) 45'0'0 with 10 gives x 7.07 and y -7.07.
    // The apostrophe separates degrees, minutes and seconds, so 30'30 is 30 + 30/60 = 30.5
    // degrees. Without letters "60 1" gives 0.866 and 0.5.
    for (const Row& r : rows) {
        P p, previous;
        const bool got = CImportFromTxtDlg::TXT_ParseLine(r.line, r.kind, &p, previous);
        EXPECT_EQ(got, r.point) << r.line.constData();
        // A row without a point has no coordinates to compare, and a mismatch was already reported
        // above.
        if (!got || !r.point) continue;
        EXPECT_NEAR(p.x, r.x, 1e-9) << r.line.constData();
        EXPECT_NEAR(p.y, r.y, 1e-9) << r.line.constData();
        EXPECT_EQ(p.m_name, r.name) << r.line.constData();
    }
}

// Writes each text to a file, lets the dialog build a parcel from it and compares the stored
// primitive with the row. Nothing here starts the worker.
TEST_F(CadastralImportTest, TextFilesEndToEnd)
{
    CVectorGeoLayer* layer = NewLayer(u"parcels"_s);
    // A point equal to the one before it is dropped, and so is the closing repeat of a ring's
    // first point: four lines give three points. Returning to the first point also ends the part,
    // so the ten lines of the kind 3 row split into 4, 4 and 2 lines and give parts of 3, 3 and 2
    // points.
    struct Row {
        int kind;
        QByteArray text;
        std::vector<int32_t> parts;
        std::vector<std::pair<double, double>> points;  // first points (x, y)
        QString log;
    } rows[] = {
        {1, "100 200\n100 300\n200 300\n100 200\n", {3}, {{200, 100}, {300, 100}, {300, 200}}, u"OK"_s},
        {1, "100 200\n100 300\n100 300\n200 300\n", {3}, {{200, 100}, {300, 100}}, u"OK"_s},
        {3, "1 0 0\n2 0 1\n3 1 1\n4 0 0\n5 5 5\n6 5 6\n7 6 6\n8 5 5\n9 9 9\n10 9 8\n", {3, 3, 2}, {{0, 0}, {1, 0}}, u"OK"_s},
        {2, plat::ToAnsi(u"0 0\nЮВ 45'0'0 10\n"), {2}, {{0, 0}, {7.0710678118654755, -7.0710678118654755}}, u"OK"_s},
        {4, "|1|x|10|20|\n|2|x|10|30|\n|3|x|20|30|\n", {3}, {{20, 10}, {30, 10}}, u"OK"_s},
        {2, "words only\n", {}, {}, u"Ошибка чтения"_s},
    };
    int i = 0;
    for (const Row& r : rows) {
        m_dlg->m_log.clear();
        const QString path = m_dir.filePath(QString::number(i++) + u".txt"_s);
        writeText(path, r.text);
        const size_t before = liveEntries(layer).size();
        m_dlg->TXT_CreateParcel(path, layer, r.kind, nullptr);
        EXPECT_EQ(Log(), QStringList{path + u'|' + r.log}) << r.text.constData();
        const auto entries = liveEntries(layer);
        // A file without any point is logged as a read error and must leave the layer as it was.
        if (r.log != u"OK"_s) {
            EXPECT_EQ(entries.size(), before);
            continue;
        }
        ASSERT_EQ(entries.size(), before + 1);
        CVectorObjIndex* e = entries.back();
        ASSERT_EQ(layer->LoadObject(e, 3), nullptr);
        const CVectorPrimitive& p = e->m_object->m_primitives.at(0);
        EXPECT_EQ(p.m_type, 4);
        EXPECT_EQ(p.m_partSizes, r.parts) << r.text.constData();
        // Rows list only the leading points; the part sizes above already cover the total.
        for (size_t k = 0; k < r.points.size(); ++k) {
            EXPECT_NEAR(p.m_points.at(k).x, r.points[k].first, 1e-9) << r.text.constData();
            EXPECT_NEAR(p.m_points.at(k).y, r.points[k].second, 1e-9) << r.text.constData();
        }
        EXPECT_EQ(Attr(layer, e, u"src"_s), QFileInfo(path).absoluteFilePath());
    }
    m_dlg->m_log.clear();
    // A file that cannot be opened has its own message, different from a file that holds no
    // points.
    m_dlg->TXT_CreateParcel(m_dir.filePath(u"missing.txt"_s), layer, 1, nullptr);
    EXPECT_EQ(Log(), QStringList{m_dir.filePath(u"missing.txt"_s) + u"|ошибка открытия файла"_s});
}

TEST_F(CadastralImportTest, SourceColumnMissingStillUndoable)
{
    // The layer lacks the template's "source" column: the parcel stays, and undo removes it.
    NewDialog(false);
    // Made while the dialog has the two-column template, so this layer has no "src" column.
    CVectorGeoLayer* layer = NewLayer(u"parcels"_s);
    // Now the dialog expects three columns while the open layer keeps two; the order of these
    // calls creates the mismatch.
    NewDialog(true);
    const QString path = m_dir.filePath(u"p.txt"_s);
    writeText(path, "0 0\n0 1\n1 1\n");
    std::unique_ptr<CUndoInstance> step(CUndoInstance::sCreateUndoInstance(u"занесение участков"_s, false));
    m_dlg->TXT_CreateParcel(path, layer, 1, step.get());
    // The message is a single space rather than OK, although the parcel was stored. The undo step
    // must still have recorded it, which the end of the test checks.
    EXPECT_EQ(Log(), QStringList{path + u"| "_s});
    EXPECT_EQ(liveEntries(layer).size(), 1u);
    m_gis->GetUndo()->AddUndo(step.release());
    ASSERT_TRUE(m_gis->GetUndo()->DoUndo(m_gis.get(), false));
    EXPECT_TRUE(liveEntries(layer).empty());
}

// Works the dialog only through its control ids, as a user would: the checks of the OK button,
// making a layer, a bad template, and then a full import with its log window.
TEST_F(CadastralImportTest, DialogByControlId)
{
    m_dlg.reset(new CImportFromTxtDlg(m_gis.get(), nullptr));
    // SetUp has already written the three-column template here, and Create loads it, as the
    // columns of the new layer show further on.
    m_dlg->m_templatePath = m_dir.filePath(u"template.xml"_s);
    ASSERT_TRUE(m_dlg->Create(CImportFromTxtDlg::IDD));
    auto click = [&](int id) {
        // The cast is to the common button base, so the same helper can press push buttons and the
        // kind selectors. A failed ASSERT leaves only this lambda.
        auto* b = qobject_cast<QAbstractButton*>(m_dlg->GetDlgItem(id));
        ASSERT_NE(b, nullptr) << id;
        b->click();
    };
    // OnOK's checks in order.
    click(1);
    click(CImportFromTxtDlg::IDC_KIND + 1);
    click(1);
    const QString storage = m_dir.filePath(u"made"_s);
    // Answers for the file dialogs are queued before the click that opens one. The storage path
    // comes back without the extension, whatever its case.
    m_fileAnswers = {storage + u".GEOIND"_s};
    click(CImportFromTxtDlg::IDC_NEW_LAYER);
    CVectorGeoLayer* made = dynamic_cast<CVectorGeoLayer*>(m_gis->GetLayerByName(m_dlg->GetDlgItemText(CImportFromTxtDlg::IDC_LAYER)));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetStoragePath(), storage);
    ASSERT_EQ(made->m_attrDescription.GetFieldsCount(), 3);
    EXPECT_EQ(made->m_attrDescription.GetField(0).m_name, u"first"_s);
    EXPECT_EQ(made->m_attrDescription.GetField(0).m_description, u"Первое"_s);
    EXPECT_EQ(made->m_attrDescription.GetField(0).m_flags & 2u, 2u);
    EXPECT_EQ(made->m_attrDescription.GetField(0).m_type, uint32_t(ATTRTYPE_STRING));
    click(1);  // no sources yet
    m_dlg->SetDlgItemText(CImportFromTxtDlg::IDC_LAYER, u"nothing"_s);
    click(1);
    // One message for each press of OK so far, in the order of the presses: choosing a kind does
    // not satisfy the check for a target layer, and the source list is looked at only once a layer
    // is named.
    EXPECT_EQ(m_messages, (QStringList{u"Не задан целевой слой!"_s, u"Не задан целевой слой!"_s, u"Список источников пуст!"_s,
                                       u"Не найден целевой слой!"_s}));
    // The same file again selects the open layer.
    m_messages.clear();
    m_fileAnswers = {storage + u".geoind"_s};
    click(CImportFromTxtDlg::IDC_NEW_LAYER);
    EXPECT_EQ(m_messages, QStringList{u"Слой с этим именем файла уже открыт"_s});
    // The field held "nothing" before, so the name shown now comes from finding the layer that is
    // already open.
    EXPECT_EQ(m_dlg->GetDlgItemText(CImportFromTxtDlg::IDC_LAYER), made->m_name);

    // A template that cannot be read keeps the previous one.
    m_messages.clear();
    const QString bad = Doc(u"bad.xml"_s, "junk");
    m_fileAnswers = {bad};
    click(CImportFromTxtDlg::IDC_SET_TEMPLATE);
    EXPECT_EQ(m_messages.size(), 1);
    EXPECT_EQ(m_dlg->m_templatePath, m_dir.filePath(u"template.xml"_s));
    // Path and columns must both stay at the old template, or the dialog would go on with columns
    // from one file and the name of another.
    EXPECT_EQ(m_dlg->m_importer.LayerStructure().size(), 3u);

    // Sources, then the import and its log window.
    const QString txt = m_dir.filePath(u"p.txt"_s);
    writeText(txt, "0 0\n0 1\n1 1\n");
    m_fileAnswers = {txt};
    click(CImportFromTxtDlg::IDC_ADD_SOURCE);
    auto* list = qobject_cast<QListWidget*>(m_dlg->GetDlgItem(CImportFromTxtDlg::IDC_SOURCES));
    ASSERT_EQ(list->count(), 1);
    QString logText;
    // Queued before the click because the log window is modal and click(1) does not return until
    // it is closed. The callback reads the text and closes the window from inside that window's
    // event loop.
    QTimer::singleShot(0, [&] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            if (auto* edit = w->findChild<QWidget*>(u"11598"_s)) logText = edit->property("plainText").toString();
            w->close();
        }
    });
    click(1);
    EXPECT_EQ(liveEntries(made).size(), 1u);
    ASSERT_EQ(m_dlg->m_log.size(), 1u);
    // A log line is date, time, path, outcome and CR LF. The path is escaped because its dots
    // would otherwise match any character.
    EXPECT_TRUE(QRegularExpression(u"^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "_s + QRegularExpression::escape(txt) + u" - OK\r\n$"_s)
                    .match(CLogDialog::FormatLog(m_dlg->m_log)).hasMatch())
        << CLogDialog::FormatLog(m_dlg->m_log).toStdString();
    EXPECT_TRUE(logText.contains(txt + u" - OK"_s)) << logText.toStdString();
    EXPECT_TRUE(m_gis->GetUndo()->bHasUndo());
}

// Needs neither a map nor a template file: when loading fails the dialog falls back to kind 1, the
// plain coordinate lists.
TEST(CadastralImportNoTemplate, OpensOnCoordinateLists)
{
    CImportFromTxtDlg dlg(nullptr, nullptr);
    dlg.m_templatePath = u"/nonexistent/template.xml"_s;
    dlg.LoadTemplate();
    EXPECT_EQ(dlg.m_kind, 1);
}

// Runs the default worker program on XML documents and follows the values from the template's
// rules to columns, colours and parts of the stored objects.
TEST_F(CadastralImportTest, RealWorkerWithKptAndKvzuLikeDocuments)
{
    // The sample template of the program tree, and a copy of it that also knows a single-parcel
    // extract.
    const QByteArray stored = readAll(u"" VELTA_BIN_DIR "/Data/rosreestr/template.xml"_s);
    // Also guards the pointer arithmetic below, since a missing file gives an empty array and
    // would fail here first.
    ASSERT_TRUE(stored.startsWith("\xFF\xFE"));
    QString sample(reinterpret_cast<const QChar*>(stored.constData() + 2), (stored.size() - 2) / 2);
    ASSERT_FALSE(sample.isEmpty());
    // Puts a rule for the root element ExtractParcel in front of the function definitions. The
    // replacement ends with the marker it replaced, so the Func tag itself stays whole.
    sample.replace(u"<Func type=\"func\""_s,
                   u"<ExtractParcel type=\"stream\"><Parcel>"
                   u"<_CW1001_ type=\"DefineValueObj\" name=\"o\"/>"
                   u"<_CW1001_ type=\"ValueFromAttr\" name=\"cn\" value=\"CadastralNumber\"/>"
                   u"<_CW1001_ type=\"ObjAddAttr\" object=\"o\" attrName=\"КН\" value=\"cn\"/>"
                   u"<_CW1001_ type=\"CallFunc\" name=\"contours\" childName=\"Contours\" object=\"o\" createRegion=\"FF0000FF\"/>"
                   u"<_CW1001_ type=\"ObjCommit\" object=\"o\"/></Parcel></ExtractParcel><Func type=\"func\""_s);
    const QString t = m_dir.filePath(u"template.xml"_s);
    writeUtf16(t, sample);
    m_dlg = std::make_unique<CImportFromTxtDlg>(m_gis.get(), nullptr);
    m_dlg->m_templatePath = t;
    m_dlg->LoadTemplate();
    ASSERT_EQ(m_dlg->m_importer.LayerStructure().size(), 4u);
    CVectorGeoLayer* layer = NewLayer(u"parcels"_s);
    const QString kpt = Doc(u"kpt.xml"_s,
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><Extract>"
        "<Parcel CadastralNumber=\"50:01:0001:1\" Category=\"003002000000\"><Area>1200</Area><Contours>"
        "<Contour><Point x=\"0\" y=\"0\"/><Point x=\"10\" y=\"0\"/><Point x=\"10\" y=\"10\"/><Point x=\"0\" y=\"0\"/></Contour>"
        "<Contour><Point x=\"20\" y=\"20\"/><Point x=\"30\" y=\"20\"/><Point x=\"30\" y=\"30\"/><Point x=\"20\" y=\"20\"/></Contour>"
        "</Contours></Parcel>"
        "<Parcel CadastralNumber=\"50:01:0001:2\"><Contours><Contour><Point x=\"1\" y=\"1\"/><Point x=\"2\" y=\"1\"/>"
        "<Point x=\"2\" y=\"2\"/><Point x=\"1\" y=\"1\"/></Contour></Contours></Parcel></Extract>");
    const QString kvzu = Doc(u"kvzu.xml"_s,
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><ExtractParcel><Parcel CadastralNumber=\"50:01:0002:7\"><Contours>"
        "<Contour><Point x=\"5\" y=\"5\"/><Point x=\"6\" y=\"5\"/><Point x=\"6\" y=\"6\"/><Point x=\"5\" y=\"5\"/></Contour>"
        "</Contours></Parcel></ExtractParcel>");
    m_dlg->m_importer.ImportFile(kpt, layer, nullptr);
    m_dlg->m_importer.ImportFile(kvzu, layer, nullptr);
    EXPECT_EQ(Log(), (QStringList{kpt + u"|OK"_s, kvzu + u"|OK"_s}));
    const auto entries = liveEntries(layer);
    ASSERT_EQ(entries.size(), 3u);
    // The colours tell which rule made the object: the first two come from the stored template,
    // and 0xFF0000FF from the createRegion value in the rule added above.
    struct Want {
        QString cn, category, area, source;
        uint32_t color;
        std::vector<int32_t> parts;
    } want[] = {
        {u"50:01:0001:1"_s, u"003002000000"_s, u"1200"_s, kpt, 0xFF00A000u, {}},
        {u"50:01:0001:2"_s, QString(), QString(), kpt, 0xFF00A000u, {}},
        {u"50:01:0002:7"_s, QString(), QString(), kvzu, 0xFF0000FFu, {}},
    };
    for (size_t i = 0; i < 3; ++i) {
        CVectorObjIndex* e = entries[i];
        ASSERT_EQ(layer->LoadObject(e, 3), nullptr);
        EXPECT_EQ(Attr(layer, e, u"КН"_s), want[i].cn) << i;
        EXPECT_EQ(Attr(layer, e, u"Категория"_s), want[i].category) << i;
        EXPECT_EQ(Attr(layer, e, u"Площадь"_s), want[i].area) << i;
        EXPECT_EQ(Attr(layer, e, u"Источник"_s), want[i].source) << i;
        ASSERT_EQ(e->m_object->m_primitives.size(), 1u) << i;
        const CVectorPrimitive& p = e->m_object->m_primitives[0];
        EXPECT_EQ(p.m_type, 4) << i;
        EXPECT_EQ(e->m_object->m_style.m_fillForeground, want[i].color) << i;
        ASSERT_GE(p.m_points.size(), 3u);
        // Only the first parcel has two contours, and they must become two parts of one primitive.
        // Its second point is x="10" y="0", so an x of 10 shows that XML coordinates are not
        // swapped as those of the text lists are.
        if (i == 0) {
            EXPECT_EQ(p.GetPartCount(), 2);
            EXPECT_EQ(p.m_points[1].x, 10.0);
        }
    }
    EXPECT_EQ(SocketFiles(), 0);
}

// Runs the command line tool on a document and an archive, then checks its output, its exit code
// and the layer it left on disk.
TEST_F(CadastralImportTest, CheckToolImportsIntoAStoredLayer)
{
    const QString kpt = Doc(u"kpt.xml"_s,
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><Extract><Parcel CadastralNumber=\"50:01:0001:1\"><Contours>"
        "<Contour><Point x=\"0\" y=\"0\"/><Point x=\"10\" y=\"0\"/><Point x=\"10\" y=\"10\"/><Point x=\"0\" y=\"0\"/></Contour>"
        "</Contours></Parcel></Extract>");
    const QString zip = m_dir.filePath(u"docs.zip"_s);
    writeZip(zip, {{"one.xml", readAll(kpt)}, {"two.xml", "<Unknown/>"}});
    const QString sample = u"" VELTA_BIN_DIR "/Data/rosreestr/template.xml"_s;
    // Returns the standard output and hands the exit code back through the pointer; the wait is
    // limited to a minute.
    auto run = [&](const QStringList& args, int* code) {
        QProcess p;
        p.start(u"" VELTA_BIN_DIR "/velta-convert"_s, args);
        EXPECT_TRUE(p.waitForFinished(60000));
        *code = p.exitCode();
        return QString::fromUtf8(p.readAllStandardOutput());
    };
    int code = -1;
    const QString layer = m_dir.filePath(u"tool"_s);
    const QString out = run({u"--parcels"_s, u"0"_s, u"--template"_s, sample, layer, kpt, zip}, &code);
    // The archive holds a document the template does not describe. That is reported in the log,
    // but it does not make the run fail.
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, u"log\t"_s + kpt + u"\tOK\nlog\t"_s + zip + u"/one.xml\tOK\nlog\t"_s + zip +
                       u"/two.xml\tДокумент этого типа не описан в шаблоне\n"_s);
    const QString dump = Dump(layer);
    // The same parcel comes in twice, once from kpt.xml itself and once as one.xml in the archive,
    // and duplicates are not merged.
    EXPECT_EQ(dump.count(u"50:01:0001:1"_s), 2) << dump.toStdString();
    EXPECT_TRUE(dump.startsWith(u"#uid\tkinds\tparts\tpoints\tarea\tlength\tКН:5\tКатегория:5\tПлощадь:5\tИсточник:5\n"_s));
    // Without a readable template the tool cannot start an import at all, and this does give exit
    // code 1.
    run({u"--parcels"_s, u"0"_s, u"--template"_s, m_dir.filePath(u"none.xml"_s), m_dir.filePath(u"other"_s), kpt}, &code);
    EXPECT_EQ(code, 1);
}
