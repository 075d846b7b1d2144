// The previous versions viewer: its UID tree, the search over layers written by the store and by
// the independent writer (tests/data/layers/make_layer.py), the cell and attribute texts, the
// dialog driven by control id, and the restore with its undo and a save read back.
#include "panels/prevversions/PrevVersionsDialog.h"

#include "common/EngineUiFixture.h"
#include "common/UiDriver.h"
#include "core/undo/Undo.h"
#include "foundation/format/DataConverter.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/PlainMap.h"
#include "model/attrs/Attributes.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "model/store/LayerFileFormat.h"
#include "model/store/VectorCache.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"
#include "platform/time/Time.h"
#include "platform/ui/Menu.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QThread>
#include <algorithm>
#include <functional>
#include <numeric>
#include <random>
#include <set>

using namespace Qt::StringLiterals;
using SRecord = CPrevVersionsDialog::SRecord;

namespace {

// ---- The UID tree -------------------------------------------------------------------------

// Height of the subtree; fails the test where a balance word is wrong or out of range.
int CheckAvl(const CUidTree::SNode* n, int64_t lo, int64_t hi, bool hasLo, bool hasHi)
{
    if (!n) return 0;
    // The bounds are exclusive and carry separate flags, since the keys include INT64_MIN and
    // INT64_MAX and no value is left to mean "no bound".
    EXPECT_TRUE(!hasLo || n->uid > lo);
    EXPECT_TRUE(!hasHi || n->uid < hi);
    const int l = CheckAvl(n->left, lo, n->uid, hasLo, true);
    const int r = CheckAvl(n->right, n->uid, hi, true, hasHi);
    // The balance word is right height minus left height: a node with a single right leaf has 1.
    EXPECT_EQ(n->balance, r - l) << "node " << n->uid;
    EXPECT_LE(std::abs(r - l), 1) << "node " << n->uid;
    return std::max(l, r) + 1;
}

// Builds the same tree from four insertion orders and checks that structure, count and walk come
// out alike. Rising and falling input needs single rotations; the zigzag order needs double ones,
// as inserting 1, 9, 2 does.
TEST(PrevVersionsTest, UidTreeKeepsSignedOrderAndBalance)
{
    std::vector<int64_t> keys;
    for (int64_t i = -500; i < 500; ++i) keys.push_back(i * 7919);
    keys.push_back(INT64_MIN);
    keys.push_back(INT64_MAX);
    // INT64_MIN + 1. Compared as unsigned, it and the other negative keys would land above the
    // positive ones.
    keys.push_back(int64_t(0x8000000000000001ULL));
    std::vector<int64_t> ascending = keys, descending = keys, shuffled = keys, zigzag;
    std::sort(ascending.begin(), ascending.end());
    std::sort(descending.rbegin(), descending.rend());
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    // Takes keys alternately from both ends. With 1003 keys the indices meet on the middle one,
    // which is added once; the test of j against the size stops the loop if j wraps below zero.
    for (size_t i = 0, j = ascending.size() - 1; i <= j && j < ascending.size(); ++i, --j) {
        zigzag.push_back(ascending[i]);
        if (i != j) zigzag.push_back(ascending[j]);
    }
    for (const auto* order : {&ascending, &descending, &shuffled, &zigzag}) {
        CUidTree tree;
        for (int64_t k : *order) {
            bool inserted = false;
            ASSERT_NE(tree.Insert(k, &inserted), nullptr);
            EXPECT_TRUE(inserted);
        }
        // A repeated insert finds the node and changes nothing.
        for (int64_t k : {order->front(), order->back()}) {
            // Starts as true, so the check fails unless Insert itself writes false.
            bool inserted = true;
            CUidTree::SNode* n = tree.Insert(k, &inserted);
            ASSERT_NE(n, nullptr);
            EXPECT_FALSE(inserted);
            EXPECT_EQ(n->uid, k);
        }
        EXPECT_EQ(tree.GetCount(), int(keys.size()));
        const int height = CheckAvl(tree.GetRoot(), 0, 0, false, false);
        // An AVL tree of n nodes is at most about 1.44 * log2(n + 2) high. For 1003 keys the bound
        // allows 14 levels.
        EXPECT_LE(height, 1.45 * std::log2(double(keys.size()) + 2));
        std::vector<int64_t> walked;
        tree.ForEach([&](const CUidTree::SNode& n) { walked.push_back(n.uid); });
        EXPECT_EQ(walked, ascending);
        for (int64_t k : keys) EXPECT_NE(tree.Find(k), nullptr);
        // 1 is neither a multiple of 7919 nor one of the three extra keys.
        EXPECT_EQ(tree.Find(1), nullptr);
    }
}

// Numbers follow the C prefixes: 0x1F is 31 and 010 is octal 8. Blank parts between commas are
// dropped, but a part that is no number counts as 0. Authors use the full unsigned 64 bits and are
// written back padded to 16 hexadecimal digits.
TEST(PrevVersionsTest, UidListAndAuthorTextsReadWithTheirPrefix)
{
    EXPECT_EQ(CPrevVersionsDialog::ParseUidList(u"12, 0x1F , , abc"_s), (std::vector<int64_t>{12, 31, 0}));
    EXPECT_EQ(CPrevVersionsDialog::ParseUidList(u"010,-5,0X10"_s), (std::vector<int64_t>{8, -5, 16}));
    EXPECT_TRUE(CPrevVersionsDialog::ParseUidList(u" , ,"_s).empty());
    EXPECT_EQ(CPrevVersionsDialog::ParseNumber(u"0xFFFFFFFF00000001"_s), 0xFFFFFFFF00000001ULL);
    EXPECT_EQ(CPrevVersionsDialog::AuthorText(0x0000222200001111ULL), u"0x0000222200001111"_s);
}

TEST(PrevVersionsTest, LocalTimeTextHasMilliseconds)
{
    // 2024-03-05 07:08:09.123 UTC.
    const QDateTime utc(QDate(2024, 3, 5), QTime(7, 8, 9, 123), Qt::UTC);
    // FILETIME counts 100 ns ticks from 1601, which lies 11644473600000 ms before the Unix epoch.
    // The extra 4567 ticks are less than half a millisecond and must not show: the text still ends
    // in .123.
    const uint64_t v = uint64_t(utc.toMSecsSinceEpoch() + 11644473600000LL) * 10000 + 4567;
    const FILETIME t{uint32_t(v), uint32_t(v >> 32)};
    // The expected text is converted by Qt in the same process, so the test does not depend on the
    // machine's time zone.
    EXPECT_EQ(CPrevVersionsDialog::LocalTimeText(t), utc.toLocalTime().toString(u"yyyy.MM.dd HH:mm:ss.zzz"_s));
}

// ---- Layers ------------------------------------------------------------------------------

constexpr uint64_t kOracleAuthor = 0x0000222200001111ULL;  // make_layer.py's writer
// The stamp carried by the script's records, put together from its high and low halves. The bound
// cases use it exactly and one tick to either side.
constexpr uint64_t kOracleTime = (uint64_t(0x01D9ABCD) << 32) | 0x12345678;

// Ft and Tv convert between the two halves of a FILETIME and one 64-bit number, which can be
// compared and added to.
FILETIME Ft(uint64_t v) { return {uint32_t(v), uint32_t(v >> 32)}; }
uint64_t Tv(const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// Fixture for tests on real layer files in a temporary folder. Oracle takes layers from the
// script, Stored writes them with the program's own store, Change and Save add history, and Dialog
// builds the viewer over a layer.
class PrevVersionsLayerTest : public uitest::EngineUiFixture {
protected:
    void SetUp() override
    {
        uitest::EngineUiFixture::SetUp();
        // An ASSERT in the base SetUp leaves only that function, so the failure has to be asked
        // for before the engine is used.
        if (HasFatalFailure()) return;
        CDataConverter::InitStaticMembers();
        gis->CreateStandardStyleCatalog();
        gis->CreateVectorStore();
    }
    void TearDown() override
    {
        // The dialog holds a pointer to a layer, so it goes before the base class tears the engine
        // down.
        dialog.reset();
        uitest::EngineUiFixture::TearDown();
    }

    QString Path(const QString& name) const { return xdg.filePath(name); }

    // Returns null after recording a failure; callers check the pointer before they go on.
    CVectorGeoLayer* Open(const QString& base)
    {
        CVectorGeoLayer* layer = nullptr;
        CGisError* e = gis->OpenVectorLayer(CVectorLayerStorageFile(base), &layer);
        EXPECT_EQ(e, nullptr) << (e ? e->m_text.toStdString() : "");
        return layer;
    }
    // Runs the script as a separate process and then opens what it wrote, so the reader is tested
    // against files that the program's own writer never touched.
    CVectorGeoLayer* Oracle(const QString& name, const QString& kind = u"basic"_s)
    {
        const QString base = Path(name);
        EXPECT_EQ(QProcess::execute(u"python3"_s, {QStringLiteral(VELTA_TEST_DATA "/layers/make_layer.py"), base, kind}), 0);
        return Open(base);
    }
    // Uses ASSERT inside, which ends just this function; a caller that must stop on failure wraps
    // it in ASSERT_NO_FATAL_FAILURE.
    void Save(CVectorGeoLayer* layer)
    {
        CGisError* e = gis->GetVectorLoaderObject()->SaveLayer(layer);
        ASSERT_EQ(e, nullptr) << e->m_text.toStdString();
        gis->GetVectorLoaderObject()->FinalizeLayerLoad();
        // Stamps of later changes lie after the save.
        QThread::msleep(2);
    }
    // Replaces the geometry with one polyline of a single part running from (x, x) by steps of (1,
    // -1): x = 10 gives (10, 10) and (11, 9). The object must already have its index entry.
    static void SetLine(CVectorObject* o, double x, int points = 2)
    {
        o->FreePrimitives();
        CVectorPrimitive p;
        p.m_type = CVectorPrimitive::TYPE_POLYLINE;
        p.m_partSizes = {points};
        for (int i = 0; i < points; ++i) p.m_points.push_back(CVectorPoint{x + i, x - i, 0, 0});
        o->m_primitives.push_back(std::move(p));
        // The entry keeps the object's extent apart from the points, so it is recomputed after
        // they change.
        o->m_entry->CalcMinMax();
    }
    // The parts value is a bit set, 1 for geometry and 2 for the attribute row, so 3 loads both.
    // An unknown uid and a failed load both give null.
    CVectorObject* Loaded(CVectorGeoLayer* layer, int64_t uid, int parts = 3)
    {
        CVectorObjIndex* e = layer->GetObjectById(uid);
        if (!e) return nullptr;
        if (layer->LoadObject(e, parts)) return nullptr;
        return e->m_object;
    }
    // Changes geometry and row of an object through the mark operations.
    void Change(CVectorGeoLayer* layer, int64_t uid, double x, int n, const QString& s)
    {
        // Both parts are loaded first, since the attribute row is written through the object in
        // memory. Each mark call follows its own change.
        CVectorObject* o = Loaded(layer, uid);
        ASSERT_NE(o, nullptr);
        SetLine(o, x);
        ASSERT_EQ(o->MarkMapAsModified(nullptr), nullptr);
        o->m_attributes->SetInt(0, n);
        o->m_attributes->SetString(1, s);
        ASSERT_EQ(o->MarkTabAsModified(nullptr), nullptr);
    }
    // A layer of columns N (int) and S (text) with objects 1..count, saved; then the history
    // the caller writes.
    CVectorGeoLayer* Stored(const QString& name, int count, int kinds = 3)
    {
        // Bit 1 of kinds gives the objects geometry and bit 2 an attribute row. The columns are
        // added in the order N, S, which fixes the indices 0 and 1 used throughout the tests.
        const QString base = Path(name);
        CAttrsDescription d;
        d.AddField(CAttrField(ATTRTYPE_INT, 0, u"N"_s));
        d.AddField(CAttrField(ATTRTYPE_STRING, 0, u"S"_s));
        // Lays out the row once the fields are known, so it comes after the last AddField.
        d.CountDispsAndSize();
        CVectorLayerStorageFile storage(base);
        EXPECT_EQ(gis->GetVectorLoaderObject()->CreateNewLayer(&storage, kinds, nullptr, &d), nullptr);
        CVectorGeoLayer* layer = Open(base);
        if (!layer) return nullptr;
        for (int i = 1; i <= count; ++i) {
            CVectorObject* o = layer->CreateNewObject(i, nullptr, kinds);
            EXPECT_NE(o, nullptr);
            // EXPECT does not stop the function, and ASSERT cannot be used where a value is
            // returned, so the loop is left by hand.
            if (!o) break;
            // The first x is ten times the uid: object 2 starts at 20, which the restore test
            // looks for.
            if (kinds & 1) SetLine(o, i * 10.0);
            if (kinds & 2) {
                o->m_attributes->SetInt(0, i);
                o->m_attributes->SetString(1, u"первый %1"_s.arg(i));
            }
            gis->GetVectorCacheObject()->AddObject(o, false);
        }
        Save(layer);
        return layer;
    }

    CPrevVersionsDialog& Dialog(CVectorGeoLayer* layer, bool window = false)
    {
        // Replaces the dialog of an earlier call and destroys it, so references to that dialog or
        // to its records must not be used afterwards.
        dialog = std::make_unique<CPrevVersionsDialog>(nullptr, layer);
        // Takes the place of the message box: the text is kept for the test, and the current value
        // of answer is returned. It is installed before Create, so messages raised while the
        // window is built are caught too.
        dialog->m_messageHook = [this](const QString& text, UINT) {
            messages << text;
            return answer;
        };
        // Without a window the tests set the filter fields directly; with one, the filters come
        // from the controls.
        if (window) {
            EXPECT_TRUE(dialog->Create(CPrevVersionsDialog::IDD, nullptr));
            dialog->GetDialog()->show();
        }
        return *dialog;
    }
    // Rows as (uid, attribute, deletion).
    std::vector<std::tuple<int64_t, bool, bool>> Rows() const
    {
        std::vector<std::tuple<int64_t, bool, bool>> out;
        for (const SRecord* r : dialog->GetRecords())
            out.emplace_back(r->GetUid(), r->IsAttributes(), (r->flags & SRecord::DELETION) != 0);
        return out;
    }
    // Row numbers come back in rising list order, which the restore tests rely on to tell an older
    // state from a newer one.
    std::vector<int> RowsWhere(const std::function<bool(const SRecord*)>& f) const
    {
        std::vector<int> rows;
        for (int i = 0; i < int(dialog->GetRecords().size()); ++i)
            if (f(dialog->GetRecords()[size_t(i)])) rows.push_back(i);
        return rows;
    }
    // Joins the points of the primitives in order; the borders between primitives are lost.
    static std::vector<CVectorPoint> Points(const CVectorObject* o)
    {
        std::vector<CVectorPoint> out;
        for (const CVectorPrimitive& p : o->m_primitives) out.insert(out.end(), p.m_points.begin(), p.m_points.end());
        return out;
    }
    // Doubles are compared exactly, because a restored state is a copy and nothing is
    // recalculated. The sizes are compared first, as std::equal with three iterators would
    // otherwise read past the end of b.
    static bool SamePoints(const std::vector<CVectorPoint>& a, const std::vector<CVectorPoint>& b)
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const CVectorPoint& p, const CVectorPoint& q) {
                   return p.x == q.x && p.y == q.y && p.z == q.z && p.value == q.value;
               });
    }

    std::unique_ptr<CPrevVersionsDialog> dialog;
    // Reply of the message hook. Tests change it to refuse a confirmation.
    int answer = plat::IDYES;
};

// ---- The search --------------------------------------------------------------------------

TEST_F(PrevVersionsLayerTest, OracleLayerIsListedWholeInMergeOrderPackedRecordsIncluded)
{
    CVectorGeoLayer* layer = Oracle(u"oracle"_s);
    ASSERT_NE(layer, nullptr);
    // The script leaves this file beside the layer; its heading about packed records is checked
    // before the test relies on such records.
    QFile expected(Path(u"oracle.expected"_s));
    ASSERT_TRUE(expected.open(QIODevice::ReadOnly));
    ASSERT_TRUE(QString::fromUtf8(expected.readLine()).startsWith(u"# packed "_s));
    CPrevVersionsDialog& d = Dialog(layer);
    d.m_objectFilter = 0;
    ASSERT_EQ(d.SearchRecords(), CPrevVersionsDialog::ESearch::Listed);
    EXPECT_TRUE(d.GetScanErrors().isEmpty());
    // Every record has the same stamp: by UID, the row first, the geometry states in file order;
    // object 1012 has two geometry states, and the packed records are listed like the others.
    std::vector<std::tuple<int64_t, bool, bool>> want;
    // Fourteen uids from 1000 to 1039 in steps of 3, two records each, plus the second geometry
    // state of 1012 at i = 4: 29 rows.
    for (int i = 0; i < 14; ++i) {
        const int64_t uid = 1000 + i * 3;
        want.emplace_back(uid, true, false);
        want.emplace_back(uid, false, false);
        if (uid == 1012) want.emplace_back(uid, false, false);
    }
    EXPECT_EQ(Rows(), want);
    // The newer state of 1012 has the older one as its previous version.
    const std::vector<int> states = RowsWhere([](const SRecord* r) { return r->GetUid() == 1012 && !r->IsAttributes(); });
    ASSERT_EQ(states.size(), 2u);
    // Column 5 tells whether an earlier version exists. The states stand in file order, so the
    // first has none and the second does.
    EXPECT_EQ(d.GetCellText(states[0], 5, false), u"Нет"_s);
    EXPECT_EQ(d.GetCellText(states[1], 5, false), u"Есть"_s);
    EXPECT_EQ(d.GetCellText(states[0], 0, false), u"1012"_s);
    EXPECT_EQ(d.GetCellText(states[0], 1, false), u"Геометрия"_s);
    // The attribute row sorts before the geometry of the same uid and stamp, so it lies one row
    // above the first state.
    EXPECT_EQ(d.GetCellText(states[0] - 1, 1, false), u"Атрибутика"_s);
    EXPECT_EQ(d.GetCellText(states[0], 2, false), u"0x0000222200001111"_s);
    EXPECT_EQ(d.GetCellText(states[0], 4, false), QString());
    // Column 6 holds attribute text: it is empty for geometry even when asked for as a selected
    // row, and empty for an attribute row that is not selected.
    EXPECT_EQ(d.GetCellText(states[0], 6, true), QString());
    EXPECT_EQ(d.GetCellText(states[0] - 1, 6, false), QString());
    // Every packed geometry state reads as an object (uid % 5 == 4 objects are the packed ones).
    CVectorGeoLayer* scratch = gis->CreateTemporaryGeoLayer(u"scratch"_s, nullptr);
    int geometry = 0;
    for (const SRecord* r : d.GetRecords()) {
        if (r->IsAttributes()) continue;
        // Each state goes into a fresh object of the scratch layer, numbered from 1, so the two
        // states of 1012 do not meet under one uid.
        CVectorObject* o = scratch->CreateNewObject(geometry + 1, nullptr, 1);
        ASSERT_NE(o, nullptr) << r->GetUid();
        CVectorLayerStorageFile* s = static_cast<CVectorLayerStorageFile*>(layer->m_layerStorage);
        // The file object below works on the storage's open handle and mapping, so it is used
        // between BeginReadMode and EndReadMode.
        ASSERT_EQ(s->BeginReadMode(), nullptr);
        CRandomAccessFile file(&s->m_hMapFile, s->m_hMapMapping.get(), s->m_mapFileSize, s->FilePath(layerfile::kMapExt), 3);
        // EXPECT and not ASSERT, so that a failed load still reaches EndReadMode.
        EXPECT_TRUE(d.LoadRecordState(o, file, r)) << r->GetUid();
        s->EndReadMode();
        EXPECT_GT(o->GetPrimitivesCount(), 0);
        ++geometry;
    }
    // One state for each of the 14 objects and a second one for 1012.
    EXPECT_EQ(geometry, 15);
}

TEST_F(PrevVersionsLayerTest, FiltersOfObjectAuthorAndTime)
{
    CVectorGeoLayer* layer = Oracle(u"filters"_s);
    ASSERT_NE(layer, nullptr);
    // Selects an object with two records and one with three, which makes the 5 rows of the
    // "selected" case.
    layer->SelectObject(layer->GetObjectById(1003), true, nullptr);
    layer->SelectObject(layer->GetObjectById(1012), true, nullptr);
    layer->UpdateSelectedObjectsList();
    // One filter setting and its outcome: set changes a fresh dialog, uids are the distinct
    // objects expected and rows the number of records.
    struct SCase {
        const char* name;
        std::function<void(CPrevVersionsDialog&)> set;
        std::set<int64_t> uids;  // empty: nothing found
        size_t rows;
    };
    std::set<int64_t> all;
    for (int i = 0; i < 14; ++i) all.insert(1000 + i * 3);
    // Listing 1000, 0x3EB (1003) and 77 finds 4 rows, because an absent uid is passed over without
    // complaint. Both time bounds are inclusive: at the stamp itself all 29 rows stay, one tick
    // beyond it none do.
    const std::vector<SCase> cases = {
        {"all", [](CPrevVersionsDialog& d) { d.m_objectFilter = 0; }, all, 29},
        {"selected", [](CPrevVersionsDialog& d) { d.m_objectFilter = 1; }, {1003, 1012}, 5},
        {"deletions only", [](CPrevVersionsDialog& d) { d.m_objectFilter = 2; }, {}, 0},
        {"listed uids", [](CPrevVersionsDialog& d) { d.m_objectFilter = 3; d.m_uidText = u"1000, 0x3EB ,77"_s; }, {1000, 1003}, 4},
        {"this program", [](CPrevVersionsDialog& d) { d.m_objectFilter = 0; d.m_authorFilter = 1; }, {}, 0},
        {"given author",
         [](CPrevVersionsDialog& d) { d.m_objectFilter = 0; d.m_authorFilter = 2; d.m_authorText = u"0x0000222200001111"_s; }, all, 29},
        {"other author", [](CPrevVersionsDialog& d) { d.m_objectFilter = 0; d.m_authorFilter = 2; d.m_authorText = u"0x1111"_s; }, {}, 0},
        {"lower bound at the stamp",
         [](CPrevVersionsDialog& d) { d.m_objectFilter = 0; d.m_useLower = true; d.m_lower = Ft(kOracleTime); }, all, 29},
        {"lower bound after it",
         [](CPrevVersionsDialog& d) { d.m_objectFilter = 0; d.m_useLower = true; d.m_lower = Ft(kOracleTime + 1); }, {}, 0},
        {"upper bound at the stamp",
         [](CPrevVersionsDialog& d) { d.m_objectFilter = 0; d.m_useUpper = true; d.m_upper = Ft(kOracleTime); }, all, 29},
        {"upper bound before it",
         [](CPrevVersionsDialog& d) { d.m_objectFilter = 0; d.m_useUpper = true; d.m_upper = Ft(kOracleTime - 1); }, {}, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        // A new dialog for each case, so that no filter is carried over from the one before.
        CPrevVersionsDialog& d = Dialog(layer);
        c.set(d);
        const auto result = d.SearchRecords();
        std::set<int64_t> uids;
        for (const SRecord* r : d.GetRecords()) uids.insert(r->GetUid());
        EXPECT_EQ(uids, c.uids);
        EXPECT_EQ(d.GetRecords().size(), c.rows);
        if (c.uids.empty()) {
            EXPECT_EQ(result, CPrevVersionsDialog::ESearch::NothingFound);
            EXPECT_EQ(messages, QStringList{u"Ничего не найдено!"_s});
        } else {
            EXPECT_EQ(result, CPrevVersionsDialog::ESearch::Listed);
            EXPECT_TRUE(messages.isEmpty());
        }
    }
    // A list without a UID refuses before anything is read.
    CPrevVersionsDialog& d = Dialog(layer);
    // Fills the list first, so that the refusal below can be seen to leave the earlier 29 records
    // in place.
    d.m_objectFilter = 0;
    ASSERT_EQ(d.SearchRecords(), CPrevVersionsDialog::ESearch::Listed);
    messages.clear();
    d.m_objectFilter = 3;
    d.m_uidText = u" , "_s;
    EXPECT_EQ(d.SearchRecords(), CPrevVersionsDialog::ESearch::NoUids);
    EXPECT_EQ(messages, QStringList{u"Не задано ни одного идентификатора объекта!"_s});
    EXPECT_EQ(d.GetRecords().size(), 29u);
}

TEST_F(PrevVersionsLayerTest, UnknownRecordTypeReportsErrorAndKeepsWhatWasFound)
{
    const QString base = Path(u"broken"_s);
    // The script is run directly and not through Oracle, because the file has to be altered before
    // it is opened.
    ASSERT_EQ(QProcess::execute(u"python3"_s, {QStringLiteral(VELTA_TEST_DATA "/layers/make_layer.py"), base, u"basic"_s}), 0);
    QFile tab(base + u".geotab"_s);
    ASSERT_TRUE(tab.open(QIODevice::Append));
    // The size before the write is the offset at which the bogus record will start; the error must
    // name it in hexadecimal.
    const qint64 at = tab.size();
    uint8_t bogus[64] = {};
    // The first word repeats the 64 bytes actually written and the second is the type 7, so it is
    // the type that the scan stumbles over.
    layerfile::Put<uint32_t>(bogus, 64);
    layerfile::Put<uint32_t>(bogus + 4, 7);
    tab.write(reinterpret_cast<const char*>(bogus), 64);
    tab.close();
    CVectorGeoLayer* layer = Open(base);
    ASSERT_NE(layer, nullptr);
    CPrevVersionsDialog& d = Dialog(layer);
    d.m_objectFilter = 0;
    // An error in one file does not turn the search into a failure: the 29 good records are listed
    // and the error is kept beside them.
    EXPECT_EQ(d.SearchRecords(), CPrevVersionsDialog::ESearch::Listed);
    EXPECT_EQ(d.GetRecords().size(), 29u);
    ASSERT_EQ(d.GetScanErrors().size(), 1);
    const QString error = d.GetScanErrors().front();
    EXPECT_TRUE(error.contains(u".geotab"_s)) << error.toStdString();
    EXPECT_TRUE(error.contains(QString::number(at, 16), Qt::CaseInsensitive)) << error.toStdString();
    EXPECT_TRUE(error.contains(u"unknown record type"_s)) << error.toStdString();
}

TEST_F(PrevVersionsLayerTest, AttributeTextsPerTypeAndUnderTheirOwnDescription)
{
    CVectorGeoLayer* layer = Oracle(u"texts"_s);
    ASSERT_NE(layer, nullptr);
    CPrevVersionsDialog& d = Dialog(layer);
    d.m_objectFilter = 0;
    ASSERT_EQ(d.SearchRecords(), CPrevVersionsDialog::ESearch::Listed);
    // Gives the first attribute row of a uid, or -1 when there is none.
    auto rowOf = [&](int64_t uid) {
        const std::vector<int> rows = RowsWhere([uid](const SRecord* r) { return r->GetUid() == uid && r->IsAttributes(); });
        return rows.empty() ? -1 : rows.front();
    };
    QString big, area, date;
    CDataConverter::FormatInt64(1001 * int64_t(1000000000000), big, nullptr);
    CDataConverter::FormatDouble(1001 / 7.0, area, nullptr);
    const FILETIME ft = Ft(132000000000000000ULL + 1001);
    CDataConverter::FILETIMEToString(&ft, date, nullptr);
    EXPECT_EQ(d.GetCellText(rowOf(1001 + 2), 6, true).isEmpty(), false);
    // The expected number and date texts come from the same converter that the viewer is held to,
    // so the test fixes the layout of the line and not the number format.
    const QString t1003 = d.GetAttributesText(d.GetRecords()[size_t(rowOf(1003))], u", "_s);
    QString big3, area3, date3;
    CDataConverter::FormatInt64(1003 * int64_t(1000000000000), big3, nullptr);
    CDataConverter::FormatDouble(1003 / 7.0, area3, nullptr);
    const FILETIME ft3 = Ft(132000000000000000ULL + 1003);
    CDataConverter::FILETIMEToString(&ft3, date3, nullptr);
    // The values follow from the uid: -3 * 1003 = -3009, 1003 * 10^12 and 1003 / 7. Binary fields
    // show their name and type without a value, while texts stand in quotes.
    EXPECT_EQ(t1003, u"Номер (int32): -3009, Big (int64): %1, Area (double): %2, Date (filetime): %3, "
                     u"Name (str): \"Объект 1003\", Code (str): \"K1003\", Blob (bin), Fix (bin)"_s.arg(big3, area3, date3));
    // An empty text value shows its quotes.
    EXPECT_TRUE(d.GetAttributesText(d.GetRecords()[size_t(rowOf(1000))], u", "_s).contains(u"Name (str): \"\""_s));
    // Object 1018's row follows the first, two-field description.
    QString big18;
    CDataConverter::FormatInt64(1018 * int64_t(1000000000000), big18, nullptr);
    // A row is read under the description it was written with, so two fields appear here and not
    // eight. The cell joins them with a comma; the second check passes a line break as the
    // separator instead.
    EXPECT_EQ(d.GetCellText(rowOf(1018), 6, true), u"Номер (int32): -3054, Big (int64): %1"_s.arg(big18));
    EXPECT_EQ(d.GetAttributesText(d.GetRecords()[size_t(rowOf(1018))], u"\r\n"_s), u"Номер (int32): -3054\r\nBig (int64): %1"_s.arg(big18));
}

// A layer of three objects saved three times: 1 changed, 2 deleted, 3 kept.
class PrevVersionsHistoryTest : public PrevVersionsLayerTest {
protected:
    void SetUp() override
    {
        PrevVersionsLayerTest::SetUp();
        if (HasFatalFailure()) return;
        layer = Stored(u"history"_s, 3);
        ASSERT_NE(layer, nullptr);
        // Taken after Save has slept 2 ms and followed by another 2 ms, so this moment lies after
        // the stamps of the first save and before those of the changes.
        firstSave = plat::GetSystemTimeAsFileTime();
        QThread::msleep(2);
        // The three files are copied before any change, which keeps the first save as a reference
        // for the reconstruction test.
        for (const char16_t* ext : {u".geoind", u".geomap", u".geotab"})
            ASSERT_TRUE(QFile::copy(Path(u"history"_s) + QString::fromUtf16(ext), Path(u"copy"_s) + QString::fromUtf16(ext)));
        // Object 1 gets a line from 500, N = 50 and a new text; the save after it adds one
        // geometry and one attribute record.
        Change(layer, 1, 500, 50, u"второй"_s);
        ASSERT_NO_FATAL_FAILURE(Save(layer));
        // The deletion goes into a save of its own, so its two records carry later stamps than the
        // change.
        ASSERT_EQ(layer->DeleteRecord(layer->GetObjectById(2), nullptr, nullptr), nullptr);
        ASSERT_NO_FATAL_FAILURE(Save(layer));
    }
    CVectorGeoLayer* layer = nullptr;
    FILETIME firstSave{};
};

TEST_F(PrevVersionsHistoryTest, StoreWrittenHistoryIsListedInTimeOrder)
{
    CPrevVersionsDialog& d = Dialog(layer);
    d.m_objectFilter = 0;
    ASSERT_EQ(d.SearchRecords(), CPrevVersionsDialog::ESearch::Listed);
    const auto& records = d.GetRecords();
    ASSERT_EQ(records.size(), 10u);  // 3 + 3 first states, 1 + 1 changes, 1 + 1 deletions
    for (size_t i = 1; i < records.size(); ++i) {
        const SRecord* a = records[i - 1];
        const SRecord* b = records[i];
        // The sort key is time, then uid, then the attribute row before geometry, since false
        // sorts below true. Equal neighbours are allowed.
        const auto key = [](const SRecord* r) { return std::make_tuple(Tv(r->time), r->GetUid(), !r->IsAttributes()); };
        EXPECT_LE(key(a), key(b)) << "row " << i;
        EXPECT_EQ(b->GetAuthor(), CGisMain::GetProgId());
    }
    const std::vector<int> deletions = RowsWhere([](const SRecord* r) { return (r->flags & SRecord::DELETION) != 0; });
    ASSERT_EQ(deletions.size(), 2u);
    for (int row : deletions) {
        // Deletion records keep the uid, and column 5 says that a state from before the deletion
        // is there to go back to.
        EXPECT_EQ(records[size_t(row)]->GetUid(), 2);
        EXPECT_EQ(d.GetCellText(row, 4, false), u"Да"_s);
        EXPECT_EQ(d.GetCellText(row, 5, false), u"Есть"_s);
    }
    // This program's records and the upper bound at the first save.
    CPrevVersionsDialog& mine = Dialog(layer);
    // The second Dialog call has destroyed the first one, so d and records are not used from here
    // on.
    mine.m_objectFilter = 0;
    mine.m_authorFilter = 1;
    mine.m_useUpper = true;
    mine.m_upper = firstSave;
    ASSERT_EQ(mine.SearchRecords(), CPrevVersionsDialog::ESearch::Listed);
    // Three objects with one row and one geometry each; the change and the deletion lie past the
    // bound.
    EXPECT_EQ(mine.GetRecords().size(), 6u);
}

TEST_F(PrevVersionsHistoryTest, DeletedObjectComesBackUnderItsUidAndUndoRemovesIt)
{
    // A program that opens the saved layer: the deleted object is gone from it.
    CGeoLayersArray close;
    // Closed and opened again, so that the entry of the deleted object comes from the file and not
    // from what this session remembers.
    close.append(layer);
    ASSERT_TRUE(gis->DoCloseLayers(&close, false));
    layer = Open(Path(u"history"_s));
    ASSERT_NE(layer, nullptr);
    CVectorObjIndex* gone = layer->GetObjectById(2);
    // A missing entry and an entry without geometry or row both count as deleted.
    ASSERT_TRUE(!gone || !gone->HasGeometryOrAttributes());
    const int before = layer->GetNonDeletedObjectCount();

    CPrevVersionsDialog& d = Dialog(layer);
    d.m_objectFilter = 2;
    ASSERT_EQ(d.SearchRecords(), CPrevVersionsDialog::ESearch::Listed);
    // The deletion left one record for the geometry and one for the row; both are selected to get
    // the whole object back.
    ASSERT_EQ(d.GetRecords().size(), 2u);
    d.SetSelectedRows({0, 1});
    d.OnRestoreObjects();
    EXPECT_EQ(messages, QStringList{u"Вы уверены, что хотите восстановить выбранные состояния объектов?"_s});
    CVectorObject* back = Loaded(layer, 2);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->m_uid, 2);
    ASSERT_EQ(back->GetPrimitivesCount(), 1);
    // The deletion records were selected, yet the state from before them comes back: x = 2 * 10, N
    // = 2 and the first text.
    EXPECT_EQ(back->m_primitives[0].m_points[0].x, 20.0);
    ASSERT_NE(back->m_attributes, nullptr);
    EXPECT_EQ(back->m_attributes->GetInt(0), 2);
    EXPECT_EQ(back->m_attributes->GetString(1), u"первый 2"_s);
    EXPECT_EQ(layer->GetNonDeletedObjectCount(), before + 1);
    EXPECT_EQ(gis->GetUndo()->DescribeUndo().contains(u"Восстановление объектов"_s), true);

    // One undo step removes both parts, although two rows were restored.
    ASSERT_TRUE(gis->GetUndo()->DoUndo(gis.get(), true));
    CVectorObjIndex* after = layer->GetObjectById(2);
    EXPECT_TRUE(!after || !after->HasGeometryOrAttributes());
    EXPECT_EQ(layer->GetNonDeletedObjectCount(), before);

    // Answered No, nothing changes.
    answer = plat::IDNO;
    // The selection is still in place, so the answer No is what stops the restore.
    d.OnRestoreObjects();
    after = layer->GetObjectById(2);
    EXPECT_TRUE(!after || !after->HasGeometryOrAttributes());
}

TEST_F(PrevVersionsHistoryTest, LaterStateInTheListWinsAndTheLivePartKeepsItsRecordAsPrevious)
{
    CPrevVersionsDialog& d = Dialog(layer);
    d.m_objectFilter = 3;
    d.m_uidText = u"1"_s;
    ASSERT_EQ(d.SearchRecords(), CPrevVersionsDialog::ESearch::Listed);
    const std::vector<int> geometry = RowsWhere([](const SRecord* r) { return !r->IsAttributes(); });
    ASSERT_EQ(geometry.size(), 2u);
    // Read before anything is restored: it is the position of the record now in the file, which
    // the restored states must name as their predecessor.
    const int64_t current = layer->GetObjectById(1)->m_mapPosition;
    const int64_t older = d.GetRecords()[size_t(geometry[0])]->position;
    // Both states selected: rows go in list order, so the newer one, later in the list, wins.
    ASSERT_EQ(d.RestoreRows(geometry), nullptr);
    // The older state was applied first and the newer one over it, so the line starts at 500.
    CVectorObject* o = Loaded(layer, 1);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->m_primitives[0].m_points[0].x, 500.0);
    EXPECT_EQ(o->m_previous, current);
    // The older state alone.
    ASSERT_EQ(d.RestoreRows({geometry[0]}), nullptr);
    // Now the line of the first save is back, starting at 10, while m_previous still names the
    // latest saved record and not the one the points were read from. The history stays one chain,
    // with the restored state at its end.
    EXPECT_EQ(o->m_primitives[0].m_points[0].x, 10.0);
    EXPECT_EQ(o->m_previous, current);
    EXPECT_NE(older, current);
    // The attribute row of the first save, assigned with its stamp, then stamped now.
    const std::vector<int> rows = RowsWhere([](const SRecord* r) { return r->IsAttributes(); });
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_EQ(d.RestoreRows({rows[0]}), nullptr);
    EXPECT_EQ(o->m_attributes->GetInt(0), 1);
    EXPECT_EQ(o->m_attributes->GetString(1), u"первый 1"_s);
    // The attribute row follows the same rule through its own position, separately from the
    // geometry.
    EXPECT_EQ(o->m_attributes->m_previous, layer->GetObjectById(1)->m_tabPosition);
    // The modified flag marks the restored row for the next save.
    EXPECT_TRUE(layer->GetObjectById(1)->m_flags & VOI_TAB_MODIFIED);
    // Three undo steps take it back to the saved state.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(gis->GetUndo()->DoUndo(gis.get(), true));
    // Three RestoreRows calls made three steps; undone, they leave the values of the second save.
    o = Loaded(layer, 1);
    EXPECT_EQ(o->m_primitives[0].m_points[0].x, 500.0);
    EXPECT_EQ(o->m_attributes->GetInt(0), 50);
}

TEST_F(PrevVersionsHistoryTest, ReconstructionOfTheFirstSaveEqualsItsCopyOnceSaved)
{
    CPrevVersionsDialog& d = Dialog(layer);
    d.m_objectFilter = 0;
    d.m_useUpper = true;
    // With the bound at the first save the list holds one state of each part of each object, so
    // restoring every row rebuilds the layer as it was then.
    d.m_upper = firstSave;
    ASSERT_EQ(d.SearchRecords(), CPrevVersionsDialog::ESearch::Listed);
    std::vector<int> all(d.GetRecords().size());
    std::iota(all.begin(), all.end(), 0);
    ASSERT_EQ(d.RestoreRows(all), nullptr);
    Save(layer);
    // Both layers are read from disk for the comparison, so the save is tested and not just the
    // objects in memory.
    CGeoLayersArray close;
    close.append(layer);
    ASSERT_TRUE(gis->DoCloseLayers(&close, false));
    CVectorGeoLayer* again = Open(Path(u"history"_s));
    CVectorGeoLayer* copy = Open(Path(u"copy"_s));
    ASSERT_TRUE(again && copy);
    // Object 2, deleted by the third save, counts again.
    EXPECT_EQ(again->GetNonDeletedObjectCount(), 3);
    for (int64_t uid = 1; uid <= 3; ++uid) {
        SCOPED_TRACE(uid);
        CVectorObject* a = Loaded(again, uid);
        CVectorObject* b = Loaded(copy, uid);
        ASSERT_TRUE(a && b);
        EXPECT_TRUE(SamePoints(Points(a), Points(b)));
        ASSERT_TRUE(a->m_attributes && b->m_attributes);
        EXPECT_EQ(a->m_attributes->GetInt(0), b->m_attributes->GetInt(0));
        EXPECT_EQ(a->m_attributes->GetString(1), b->m_attributes->GetString(1));
    }
}

// ---- The dialog --------------------------------------------------------------------------

TEST_F(PrevVersionsHistoryTest, DialogControlsPreviewAndContextMenu)
{
    // This test works through the real window: controls are found by id, and the model and preview
    // must follow the clicks.
    CPrevVersionsDialog& d = Dialog(layer, true);
    QWidget* w = d.GetDialog();
    using uitest::Ctl;
    // No selection in the layer: the selected-objects filter is off and all objects are chosen.
    EXPECT_FALSE(Ctl<QRadioButton>(w, 11540)->isEnabled());
    // 11539 chooses all objects, 11540 the selected ones and 11543 a typed list of uids, which
    // enables the field 11542.
    EXPECT_TRUE(Ctl<QRadioButton>(w, 11539)->isChecked());
    EXPECT_FALSE(Ctl<QLineEdit>(w, 11542)->isEnabled());
    EXPECT_FALSE(Ctl<QWidget>(w, 11551)->isEnabled());
    EXPECT_FALSE(Ctl<QWidget>(w, 11111)->isEnabled());
    EXPECT_FALSE(Ctl<QCheckBox>(w, 11532)->isEnabled());
    EXPECT_TRUE(Ctl<QCheckBox>(w, 11532)->isChecked());
    EXPECT_TRUE(Ctl<QWidget>(w, 11552) && plat::GetWindowText(Ctl<QWidget>(w, 11552)).contains(layer->m_name));
    Ctl<QRadioButton>(w, 11543)->click();
    EXPECT_TRUE(Ctl<QLineEdit>(w, 11542)->isEnabled());
    Ctl<QRadioButton>(w, 11546)->click();
    // 11546 is the filter by a given author: the combo box 11551 and the control 11111 can be used
    // while it is chosen. 11544 turns them off again.
    EXPECT_TRUE(Ctl<QWidget>(w, 11551)->isEnabled());
    EXPECT_TRUE(Ctl<QWidget>(w, 11111)->isEnabled());
    Ctl<QRadioButton>(w, 11539)->click();
    Ctl<QRadioButton>(w, 11544)->click();
    EXPECT_FALSE(Ctl<QLineEdit>(w, 11542)->isEnabled());
    EXPECT_FALSE(Ctl<QWidget>(w, 11551)->isEnabled());

    // OK searches; the list shows the records.
    Ctl<QPushButton>(w, 1)->click();
    auto* list = Ctl<QTableView>(w, 11550);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->model()->rowCount(), 10);
    EXPECT_EQ(list->model()->columnCount(), 7);
    EXPECT_FALSE(Ctl<QPushButton>(w, 11472)->isEnabled());

    // Two geometry states of two objects preview; attribute rows do not.
    const std::vector<int> firstGeometry = RowsWhere([](const SRecord* r) { return !r->IsAttributes() && r->GetUid() <= 2 && !(r->flags & SRecord::DELETION) && !(r->flags & SRecord::HAS_PREVIOUS); });
    // The conditions leave the first states of objects 1 and 2: no deletion, and nothing before
    // them.
    ASSERT_EQ(firstGeometry.size(), 2u);
    d.SetSelectedRows(firstGeometry);
    EXPECT_EQ(d.GetPreviewCount(), 2);
    EXPECT_EQ(d.GetPreviewLayer()->GetNonDeletedObjectCount(), 2);
    EXPECT_TRUE(Ctl<QPushButton>(w, 11472)->isEnabled());
    const std::vector<int> attributes = RowsWhere([](const SRecord* r) { return r->IsAttributes(); });
    d.SetSelectedRows(attributes);
    // Selecting attribute rows alone also removes the two earlier objects from the preview layer.
    EXPECT_EQ(d.GetPreviewCount(), 0);
    EXPECT_EQ(d.GetPreviewLayer()->GetNonDeletedObjectCount(), 0);
    // Column 6 shows the text of a selected attribute row only.
    EXPECT_EQ(list->model()->index(attributes[0], 6).data().toString(), u"N (int32): 1, S (str): \"первый 1\""_s);
    // Clearing the selection empties the cell again and disables the button 11472.
    d.SetSelectedRows({});
    EXPECT_EQ(list->model()->index(attributes[0], 6).data().toString(), QString());
    EXPECT_FALSE(Ctl<QPushButton>(w, 11472)->isEnabled());

    // The context menu.
    const auto state = [&](UINT id) { return d.BuildContextMenu().GetMenuState(id, plat::MF_BYCOMMAND) & plat::MF_GRAYED; };
    // Five attribute rows are selected. 40313 and 40314 work on several rows, whereas 40315, 40317
    // and 40319 need a single one and are grayed.
    d.SetSelectedRows(attributes);
    EXPECT_FALSE(state(40313));
    EXPECT_FALSE(state(40314));
    EXPECT_TRUE(state(40315));
    EXPECT_TRUE(state(40317));
    EXPECT_TRUE(state(40319));
    d.RunContextCommand(40313);
    EXPECT_EQ(layer->GetSelectedObjectsCount(), 2);  // object 2 no longer exists
    // The command has given the layer a selection, so the filter that was disabled at the start
    // becomes available.
    EXPECT_TRUE(Ctl<QRadioButton>(w, 11540)->isEnabled());

    // The changed row of object 1: its previous version is selected alone.
    const std::vector<int> changed = RowsWhere([](const SRecord* r) { return r->IsAttributes() && r->GetUid() == 1 && (r->flags & SRecord::HAS_PREVIOUS); });
    ASSERT_EQ(changed.size(), 1u);
    d.SetSelectedRows(changed);
    // One row with a previous version meets the conditions of all three commands.
    EXPECT_FALSE(state(40315));
    EXPECT_FALSE(state(40317));
    EXPECT_FALSE(state(40319));
    messages.clear();
    d.RunContextCommand(40319);
    // 40319 shows the attributes through the message hook, one field to a line.
    EXPECT_EQ(messages, QStringList{u"N (int32): 50\r\nS (str): \"второй\""_s});
    d.RunContextCommand(40317);
    const std::vector<int> first = RowsWhere([](const SRecord* r) { return r->IsAttributes() && r->GetUid() == 1 && !(r->flags & SRecord::HAS_PREVIOUS); });
    // 40317 moves the selection to the earlier row and drops the row it started from.
    EXPECT_EQ(d.GetSelectedRows(), first);

    // 40315: this row's author, then a new search.
    d.RunContextCommand(40315);
    EXPECT_TRUE(Ctl<QRadioButton>(w, 11546)->isChecked());
    EXPECT_EQ(Ctl<QComboBox>(w, 11551)->currentText(), CPrevVersionsDialog::AuthorText(CGisMain::GetProgId()));
    // Lets the event loop run before the rows are counted, so that a search the command has put
    // off is done by then. All ten records have this author, so the count stays the same.
    uitest::Spin(50);
    EXPECT_EQ(list->model()->rowCount(), 10);
    // 40314: the distinct UIDs of the selection.
    d.SetSelectedRows(RowsWhere([](const SRecord* r) { return r->GetUid() != 3; }));
    // The eight selected rows name two objects, so each uid is written once: "1, 2".
    d.RunContextCommand(40314);
    EXPECT_TRUE(Ctl<QRadioButton>(w, 11543)->isChecked());
    EXPECT_EQ(Ctl<QLineEdit>(w, 11542)->text(), u"1, 2"_s);
    uitest::Spin(50);
    // Objects 1 and 2 have four records each; the two of object 3 fall away.
    EXPECT_EQ(list->model()->rowCount(), 8);
}

TEST_F(PrevVersionsHistoryTest, DialogBoundsAuthorTextAndPreviewPlace)
{
    CPrevVersionsDialog& d = Dialog(layer, true);
    QWidget* w = d.GetDialog();
    using uitest::Ctl;
    const uint64_t me = CGisMain::GetProgId();
    const QString mine = plat::GetWindowText(Ctl<QWidget>(w, 11545));
    // The label shows the low 32 bits of the program's id in decimal. The missing percent sign
    // shows that its placeholders were filled in.
    EXPECT_TRUE(mine.contains(QString::number(uint32_t(me)))) << mine.toStdString();
    EXPECT_FALSE(mine.contains(u'%'));
    auto* author = Ctl<QComboBox>(w, 11551);
    ASSERT_EQ(author->count(), 1);
    EXPECT_EQ(author->itemText(0), CPrevVersionsDialog::AuthorText(me));

    // The lower bound typed as local time is kept in UTC; with it only the later saves list.
    QWidget* lower = Ctl<QWidget>(w, 11549);
    ASSERT_NE(lower, nullptr);
    // The time control is made up of a check box that switches the bound on and an edit for its
    // value.
    auto* check = lower->findChild<QCheckBox*>();
    auto* edit = lower->findChild<QDateTimeEdit*>();
    ASSERT_TRUE(check && edit);
    EXPECT_EQ(edit->displayFormat(), u"yyyy.MM.dd - HH:mm:ss"_s);
    EXPECT_FALSE(edit->isEnabled());
    check->click();
    EXPECT_TRUE(edit->isEnabled());
    // Turns the FILETIME into Unix milliseconds and adds one second. The edit shows no fractions,
    // so without the extra second the bound could fall before firstSave.
    const QDateTime after = QDateTime::fromMSecsSinceEpoch(int64_t(Tv(firstSave) / 10000) - 11644473600000LL + 1000).toLocalTime();
    edit->setDateTime(after);
    Ctl<QPushButton>(w, 1)->click();
    EXPECT_TRUE(d.m_useLower);
    EXPECT_FALSE(d.m_useUpper);
    // The bound is cut to whole seconds: a time ending in 05.678 is kept as 05.000, in UTC.
    EXPECT_EQ(Tv(d.m_lower), uint64_t(after.toUTC().toMSecsSinceEpoch() / 1000 * 1000 + 11644473600000LL) * 10000);
    for (const SRecord* r : d.GetRecords()) EXPECT_GE(Tv(r->time), Tv(d.m_lower));

    // The preview map fills its placeholder, also after a resize.
    QWidget* frame = Ctl<QWidget>(w, 11553);
    ASSERT_TRUE(frame && d.GetPreviewMap()->GetSafeHwnd());
    // Map window and placeholder share the same parent coordinates, so equal rectangles mean that
    // the map covers it exactly.
    EXPECT_EQ(d.GetPreviewMap()->GetSafeHwnd()->geometry(), frame->geometry());
    w->resize(w->width() + 200, w->height() + 100);
    // Gives the resize time to reach the layout before the rectangles are compared again.
    uitest::Spin(20);
    EXPECT_EQ(d.GetPreviewMap()->GetSafeHwnd()->geometry(), frame->geometry());
    EXPECT_GT(Ctl<QWidget>(w, 11550)->width(), 804);
}

TEST_F(PrevVersionsLayerTest, ListingObjectsIsRefusedAbove1000Rows)
{
    // Kind 1 stores geometry without attribute rows, so 1001 objects make exactly 1001 records.
    CVectorGeoLayer* layer = Stored(u"many"_s, 1001, 1);
    ASSERT_NE(layer, nullptr);
    CPrevVersionsDialog& d = Dialog(layer);
    d.m_objectFilter = 0;
    ASSERT_EQ(d.SearchRecords(), CPrevVersionsDialog::ESearch::Listed);
    ASSERT_EQ(d.GetRecords().size(), 1001u);
    std::vector<int> rows(1001);
    std::iota(rows.begin(), rows.end(), 0);
    d.SetSelectedRows(rows);
    EXPECT_TRUE(d.BuildContextMenu().GetMenuState(40314, plat::MF_BYCOMMAND) & plat::MF_GRAYED);
    // Taking one row away leaves 1000, which is still allowed: the limit includes that number.
    rows.pop_back();
    d.SetSelectedRows(rows);
    EXPECT_FALSE(d.BuildContextMenu().GetMenuState(40314, plat::MF_BYCOMMAND) & plat::MF_GRAYED);
}

}  // namespace

namespace {

// Result of one run of the console tool: exit code and both output streams as text.
struct SToolRun {
    int code;
    QString out, err;
};

// Puts --history before the given arguments and waits up to 60 seconds. Each call is a process of
// its own, so what one run passes to the next goes through the layer files.
SToolRun RunTool(const QStringList& args)
{
    QProcess p;
    p.setProgram(QStringLiteral(VELTA_BIN_DIR "/velta-convert"));
    p.setArguments(QStringList{u"--history"_s} + args);
    p.start();
    p.waitForFinished(60000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

TEST_F(PrevVersionsLayerTest, ConsoleToolListsRefusesRestoresAndSaves)
{
    const QString base = Path(u"tool"_s);
    ASSERT_EQ(QProcess::execute(u"python3"_s, {QStringLiteral(VELTA_TEST_DATA "/layers/make_layer.py"), base, u"basic"_s}), 0);
    SToolRun r = RunTool({base, u"--objects"_s, u"uids:1012"_s});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // The tool prints the stamp as the plain 64-bit decimal number.
    const QString t = QString::number(kOracleTime);
    QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith(u"1012\tАтрибутика\t0x0000222200001111\t%1\t\tНет\tНомер (int32): -3036, Big (int64): "_s.arg(t)))
        << lines[0].toStdString();
    // The seven fields are the columns of the dialog, separated by tabs. The empty fifth means no
    // deletion, and the tab at the end precedes the attribute text that geometry lacks.
    EXPECT_EQ(lines[1], u"1012\tГеометрия\t0x0000222200001111\t%1\t\tНет\t"_s.arg(t));
    EXPECT_EQ(lines[2], u"1012\tГеометрия\t0x0000222200001111\t%1\t\tЕсть\t"_s.arg(t));
    // Bounds, nothing found, a refusal.
    EXPECT_EQ(RunTool({base, u"--objects"_s, u"all"_s, u"--to"_s, QString::number(kOracleTime - 1)}).out, QString());
    // An empty result is no error: the code is 0 and nothing is printed. A uid list without a
    // number is refused with code 1 and the dialog's message on the error stream.
    r = RunTool({base, u"--objects"_s, u"deleted"_s});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, QString());
    r = RunTool({base, u"--objects"_s, u"uids: ,"_s});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(u"Не задано ни одного идентификатора объекта!"_s));
    // One attribute and one geometry line for each of the two objects.
    EXPECT_EQ(RunTool({base, u"--select"_s, u"1003,1006"_s}).out.count(u'\n'), 4);
    // The older geometry state of 1012 restored and saved: the layer now holds it.
    r = RunTool({base, u"--objects"_s, u"uids:1012"_s, u"--restore"_s, u"1"_s, u"--save"_s});
    // Rows are numbered from 0 in the printed order, so 1 is the older geometry state, below the
    // attribute row. The layer is opened here after the tool has finished saving.
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    CVectorGeoLayer* layer = Open(base);
    ASSERT_NE(layer, nullptr);
    CVectorObject* o = Loaded(layer, 1012);
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(o->GetPrimitivesCount(), 1);
    // The older state of 1012 is a point, which shows that the restore reached the file.
    EXPECT_EQ(o->m_primitives[0].m_type, CVectorPrimitive::TYPE_POINT);
    lines = RunTool({base, u"--objects"_s, u"uids:1012"_s}).out.split(u'\n', Qt::SkipEmptyParts);
    // The restore added a record instead of changing one: the three old lines remain, and the new
    // state comes last with a previous version.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[3].startsWith(u"1012\tГеометрия\t"_s));
    EXPECT_TRUE(lines[3].endsWith(u"\t\tЕсть\t"_s));
    // Row 99 is outside the list, so the tool ends with code 1.
    r = RunTool({base, u"--restore"_s, u"99"_s});
    EXPECT_EQ(r.code, 1);
}

}  // namespace
