// The search panel against SQLite on the same rows.
//
//   bench_search --check LAYER [--case] [--whole] [--any] [--split] [--where attributes|texts|both] QUERY
//       opens the stored layer, runs the real panel offscreen set by control id and prints the
//       object id of every found item in list order, then "found N"
//   bench_search [ROWS...]
//       (default 1000000) writes a stored layer of ROWS rows (an integer and three text columns
//       of words from a fixed vocabulary) and the same rows into SQLite without indexes; five
//       searches run through the panel, cold (the layer just opened) and warm (its rows loaded),
//       and as LIKE queries in SQLite, best of three. Prints our busy time (the slices' work),
//       our wall time, SQLite's time, SQLite/ours-busy and whether both found the same rows.
#include "core/GisMain.h"
#include "core/settings/GisSettings.h"
#include "foundation/error/GisError.h"
#include "foundation/resource/ResourceModule.h"
#include "layers/VectorGeoLayer.h"
#include "model/attrs/Attributes.h"
#include "model/objects/VectorObject.h"
#include "model/store/VectorCache.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"
#include "panels/search/SearchDlg.h"
#include "platform/ui/MessageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <sqlite3.h>
#include <vector>

namespace {

// Milliseconds from the steady clock, which a change of the system time cannot move. The starting
// point is arbitrary, so only the difference of two calls means anything.
double Now()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A null pointer is success. Anything else prints its text and ends the process with code 1, so
// callers can go on without testing the result.
void Check(CGisError* e)
{
    if (e) {
        std::fprintf(stderr, "error: %s\n", e->m_text.toUtf8().constData());
        std::exit(1);
    }
}

// SQLITE_ROW and SQLITE_DONE pass as well as SQLITE_OK, because sqlite3_step reports success with
// those two codes. This lets one check serve exec, prepare and step.
void Sql(int rc, sqlite3* db)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
}

// The panel with the work of its slices timed.
class CTimedSearch : public CSearchDlg {
public:
    using CSearchDlg::CSearchDlg;
    // Milliseconds summed over the life of the panel and never reset. RunPanel makes a new panel
    // for each search, so the sum belongs to that search alone.
    double m_busy = 0;

protected:
    // The base handler runs between two clock readings, so the time the event loop waits between
    // timer events stays out of m_busy. Work the panel does outside this handler is not counted
    // either.
    void OnTimer(uintptr_t id) override
    {
        const double t0 = Now();
        CSearchDlg::OnTimer(id);
        m_busy += Now() - t0;
    }
};

// The benchmark table fills this by position: case, whole, any, split, where, query. A new or
// moved field changes the meaning of those rows.
struct SOptions {
    bool matchCase = false, whole = false, any = false, split = false;
    // Index of the entry in the panel's combo box: 0 for attributes, 1 for texts, 2 for both.
    int where = 2;
    QString query;
};

// One finished search. The ids stand in the order of the panel's list, so they must be sorted
// before they are compared with SQLite's; both times are in milliseconds.
struct SRun {
    std::vector<int64_t> ids;
    double busy = 0, wall = 0;
};

// The dialog's widgets carry their decimal control id as object name, so 11213 is looked up as
// "11213". A widget of another type under that name also counts as missing. The process ends in
// that case, and callers never get null.
template <class T>
T* Control(CSearchDlg& panel, int id)
{
    T* w = panel.GetDialog()->findChild<T*>(QString::number(id));
    if (!w) {
        std::fprintf(stderr, "no control %d\n", id);
        std::exit(1);
    }
    return w;
}

// One search through the panel over the engine's open layers.
SRun RunPanel(CGisMain& gis, const SOptions& o)
{
    // Declared before the panel, so it is destroyed after it and the parent outlives the panel.
    QWidget host;
    CTimedSearch panel(&gis, &host);
    if (!panel.Create(&host) || !panel.GetDialog()) {
        std::fprintf(stderr, "the panel was not made\n");
        std::exit(1);
    }
    Control<QComboBox>(panel, 11213)->setEditText(o.query);
    Control<QComboBox>(panel, 11218)->setCurrentIndex(o.any ? 1 : 0);
    // The box has the opposite sense of the option: checked asks for all words within one value,
    // cleared lets them be spread over the values of an object.
    Control<QCheckBox>(panel, 11226)->setChecked(!o.split);
    Control<QCheckBox>(panel, 11562)->setChecked(o.matchCase);
    Control<QCheckBox>(panel, 11595)->setChecked(o.whole);
    Control<QComboBox>(panel, 11219)->setCurrentIndex(o.where);
    // A click emits the clicked signal as a user's press would; setChecked would change the state
    // without it.
    Control<QRadioButton>(panel, 11215)->click();
    SRun run;
    // The clock starts before the click, so whatever the button's handler does at once is part of
    // the wall time.
    const double t0 = Now();
    Control<QAbstractButton>(panel, 11222)->click();
    QEventLoop loop;
    QTimer poll;
    // The end of the search is noticed by polling, so the wall time is coarse by about the 5 ms
    // interval: a search ending 1 ms after a poll is seen roughly 4 ms late. The busy time does
    // not suffer from this.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!panel.IsSearching()) loop.quit();
    });
    poll.start(5);
    // The loop delivers the timer events that drive the search. It is entered only while a search
    // is running, so one that ended within the click goes straight to reading the list.
    if (panel.IsSearching()) loop.exec();
    run.wall = Now() - t0;
    run.busy = panel.m_busy;
    QTreeWidget* list = Control<QTreeWidget>(panel, 11221);
    // The list is a tree of two levels: the top items are groups and their children the found
    // objects, with the object id as text in column 0. The group rows themselves are not counted.
    for (int g = 0; g < list->topLevelItemCount(); ++g)
        for (int i = 0; i < list->topLevelItem(g)->childCount(); ++i)
            run.ids.push_back(list->topLevelItem(g)->child(i)->text(0).toLongLong());
    return run;
}

// The loader is built on a pointer to the cache, so the cache has to live longer. Members are
// destroyed in reverse order, which keeps this true even without CloseLayer.
struct SStore {
    std::unique_ptr<CVectorCache> cache;
    std::unique_ptr<CVectorLoader> loader;
};

// Makes a new cache and loader, registers them with the engine and then opens the layer through
// them. The caller gets a raw pointer and must hand it to CloseLayer together with the same store.
CVectorGeoLayer* OpenLayer(CGisMain& gis, SStore& store, const QString& base)
{
    // The shift needs a 64-bit operand: 1 << 36 is 68,719,476,736 and does not fit an int.
    store.cache = std::make_unique<CVectorCache>(&gis, int64_t(1) << 36);
    store.loader = std::make_unique<CVectorLoader>(&gis, store.cache.get());
    gis.SetVectorStore(store.cache.get(), store.loader.get());
    auto* layer = new CVectorGeoLayer(&gis);
    layer->m_layerStorage = new CVectorLayerStorageFile(base);
    Check(store.loader->OpenLayer(layer));
    // The layer is named after the last part of the path, so "/data/roads" becomes "roads".
    layer->m_name = QFileInfo(base).fileName();
    gis.AddLayer(layer);
    return layer;
}

// Takes down what OpenLayer set up. The layer leaves the engine before it is deleted, and the
// engine drops its pointers to the store before the loader and then the cache are freed.
void CloseLayer(CGisMain& gis, SStore& store, CVectorGeoLayer* layer)
{
    gis.RemoveLayer(layer);
    store.loader->FinalizeLayerLoad();
    delete layer;
    gis.SetVectorStore(nullptr, nullptr);
    store.loader.reset();
    store.cache.reset();
}

// Arguments are read from the third on, since the second is "--check". The first one that is no
// option is the layer and a later one the query; the last query wins, so a query of several words
// must be quoted in the shell.
int RunCheck(CGisMain& gis, int argc, char** argv)
{
    SOptions o;
    QString path;
    for (int i = 2; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == QStringLiteral("--case")) o.matchCase = true;
        else if (a == QStringLiteral("--whole")) o.whole = true;
        else if (a == QStringLiteral("--any")) o.any = true;
        else if (a == QStringLiteral("--split")) o.split = true;
        else if (a == QStringLiteral("--where") && i + 1 < argc) {
            const QString w = QString::fromLocal8Bit(argv[++i]);
            // Any word other than "attributes" or "texts" means both.
            o.where = w == QStringLiteral("attributes") ? 0 : w == QStringLiteral("texts") ? 1 : 2;
        } else if (path.isEmpty()) path = a;
        else o.query = a;
    }
    if (path.isEmpty()) {
        std::fprintf(stderr, "usage: bench_search --check LAYER [--case] [--whole] [--any] [--split] "
                             "[--where attributes|texts|both] QUERY\n");
        return 2;
    }
    // The storage wants the common base name of the layer's files, so the path of any one of them
    // will do: "roads.geotab" is cut to "roads". A path without a known ending is used as it is.
    QString base = path;
    for (const char* ext : {".geoind", ".geomap", ".geotab"})
        if (base.endsWith(QLatin1String(ext))) base.chop(int(std::strlen(ext)));
    SStore store;
    CVectorGeoLayer* layer = OpenLayer(gis, store, base);
    const SRun run = RunPanel(gis, o);
    for (int64_t id : run.ids) std::printf("%lld\n", (long long)id);
    std::printf("found %zu\n", run.ids.size());
    CloseLayer(gis, store, layer);
    return 0;
}

// ---- The benchmark ------------------------------------------------------------------------------

const char* const kWords[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel",
                              "india", "juliet", "kilo", "lima", "mike", "november", "oscar", "papa",
                              "quebec", "romeo", "sierra", "tango", "uniform", "victor", "whiskey", "xray",
                              "yankee", "zulu", "amber", "basalt", "cobalt", "dune", "ember", "flint"};
// The vocabulary has 32 words, so the remainder taken in Make gives indexes 0 to 31.
constexpr int kWordCount = int(std::size(kWords));

// Writes one set of generated rows twice, to the stored layer and to SQLite, under the same ids.
// The cache and loader are local here, so the layer has to be opened again by the searches, which
// is what makes a first search cold.
void Make(CGisMain& gis, const QString& base, int64_t n)
{
    CVectorCache cache(&gis, int64_t(1) << 36);
    CVectorLoader loader(&gis, &cache);
    gis.SetVectorStore(&cache, &loader);
    CAttrsDescription columns;
    columns.AddField(CAttrField(ATTRTYPE_INT, 0, QStringLiteral("N")));
    columns.AddField(CAttrField(ATTRTYPE_STRING, 0, QStringLiteral("A")));
    columns.AddField(CAttrField(ATTRTYPE_STRING, 0, QStringLiteral("B")));
    columns.AddField(CAttrField(ATTRTYPE_STRING, 0, QStringLiteral("C")));
    {
        // The empty layer is written in a scope of its own, so this storage object is gone before
        // a second one opens the same files below.
        CVectorLayerStorageFile storage(base);
        storage.m_mapHeader.SetNextObjectId(1);
        storage.m_tabHeader.SetNextObjectId(1);
        Check(loader.CreateNewLayer(&storage, 3, nullptr, &columns));
    }
    auto layer = std::make_unique<CVectorGeoLayer>(&gis);
    layer->m_layerStorage = new CVectorLayerStorageFile(base);
    Check(loader.OpenLayer(layer.get()));
    int64_t first = 0;
    // Reserves n consecutive ids in one call; row k then takes first + k in both stores.
    Check(loader.GetNewObjectUID(layer.get(), &first, n));
    sqlite3* db = nullptr;
    sqlite3_open((base + QStringLiteral(".sqlite")).toUtf8().constData(), &db);
    // The BEGIN puts all inserts into one transaction. Without it SQLite would commit each row
    // separately, and filling a million rows would take far longer.
    Sql(sqlite3_exec(db, "CREATE TABLE t(uid INTEGER, n INTEGER, a TEXT, b TEXT, c TEXT); BEGIN", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* ins = nullptr;
    Sql(sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?,?)", -1, &ins, nullptr), db);
    // A fixed start for the xorshift generator below. It must not be zero, as zero shifts to zero
    // for ever. Because each call of Make starts from it, a table of 1000 rows equals the first
    // 1000 rows of a larger one.
    uint64_t seed = 88172645463325252ull;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    // Joins the drawn words with single blanks and none at the ends. The whole-word statements
    // rely on this: they add a blank on both sides and look for "% echo %". A word may be drawn
    // twice for one value.
    auto words = [&](int count) {
        QString s;
        for (int k = 0; k < count; ++k) {
            if (k) s += QLatin1Char(' ');
            s += QLatin1String(kWords[next() % kWordCount]);
        }
        return s;
    };
    for (int64_t k = 0; k < n; ++k) {
        CVectorObject* o = layer->CreateNewObject(first + k, nullptr, 3);
        CVectorPrimitive p;
        p.m_type = CVectorPrimitive::TYPE_POINT;
        // Rows are laid out on a grid 1000 wide: row 2345 gets the points (345, 2) and (346, 2).
        // Both divisions are done on integers, before the conversion to double.
        p.m_points = {{double(k % 1000), double(k / 1000), 0, 0}, {double(k % 1000) + 1, double(k / 1000), 0, 0}};
        o->m_primitives.push_back(std::move(p));
        const QString a = words(2), b = words(3), c = words(4);
        o->m_attributes->SetInt(0, int32_t(k));
        o->m_attributes->SetString(1, a);
        o->m_attributes->SetString(2, b);
        o->m_attributes->SetString(3, c);
        o->m_entry->CalcMinMax();
        cache.AddObject(o, false);
        // The layer's object id is stored as uid, so the results of both sides can be compared as
        // plain lists of ids.
        sqlite3_bind_int64(ins, 1, first + k);
        sqlite3_bind_int(ins, 2, int(k));
        const QByteArray au = a.toUtf8(), bu = b.toUtf8(), cu = c.toUtf8();
        sqlite3_bind_text(ins, 3, au.constData(), int(au.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 4, bu.constData(), int(bu.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 5, cu.constData(), int(cu.size()), SQLITE_TRANSIENT);
        Sql(sqlite3_step(ins), db);
        // A stepped statement has to be reset before new values can be bound to it.
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    Sql(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
    Check(loader.SaveLayer(layer.get()));
    loader.FinalizeLayerLoad();
    // The layer goes first, while the cache and loader it was opened with still exist.
    layer.reset();
    // The engine holds pointers to two locals of this function, so they must be cleared before it
    // returns.
    gis.SetVectorStore(nullptr, nullptr);
}

// A search and the SQLite statement finding the same rows (LIKE ignores the case of Latin
// letters, as the panel does; the whole-word form pads the value with blanks).
struct SSearch {
    const char* name;
    SOptions options;
    // Must give the uid in its first column and sort by it, since the ids are compared with a
    // sorted list.
    const char* sql;
};

// Each round prepares, runs and reads the whole statement, so preparing is part of the time. The
// ids returned are those of the last round, and the shortest time in milliseconds goes to best.
std::vector<int64_t> RunSqlite(const QString& base, const char* sql, double* best)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2((base + QStringLiteral(".sqlite")).toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    std::vector<int64_t> ids;
    *best = 1e300;
    for (int round = 0; round < 3; ++round) {
        ids.clear();
        const double t0 = Now();
        sqlite3_stmt* st = nullptr;
        Sql(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), db);
        while (sqlite3_step(st) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(st, 0));
        sqlite3_finalize(st);
        *best = std::min(*best, Now() - t0);
    }
    sqlite3_close(db);
    return ids;
}

int RunBenchmark(CGisMain& gis, int argc, char** argv)
{
    std::vector<int64_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoll(argv[i]));
    if (sizes.empty()) sizes = {1000000};
    // The directory and all layers and databases in it are removed when this object is destroyed.
    QTemporaryDir dir;
    // All five searches look at attributes only, to match the SQL. The statements leave out the
    // integer column n, which cannot change the result: its digits never contain one of the words.
    const SSearch searches[] = {
        {"one word", {false, false, false, false, 0, QStringLiteral("quebec")},
         "SELECT uid FROM t WHERE a LIKE '%quebec%' OR b LIKE '%quebec%' OR c LIKE '%quebec%' ORDER BY uid"},
        {"two words, one value", {false, false, false, false, 0, QStringLiteral("zulu tango")},
         "SELECT uid FROM t WHERE (a LIKE '%zulu%' AND a LIKE '%tango%') OR (b LIKE '%zulu%' AND b LIKE '%tango%') OR "
         "(c LIKE '%zulu%' AND c LIKE '%tango%') ORDER BY uid"},
        {"two words, across values", {false, false, false, true, 0, QStringLiteral("zulu tango")},
         "SELECT uid FROM t WHERE (a LIKE '%zulu%' OR b LIKE '%zulu%' OR c LIKE '%zulu%') AND "
         "(a LIKE '%tango%' OR b LIKE '%tango%' OR c LIKE '%tango%') ORDER BY uid"},
        {"any of two words", {false, false, true, false, 0, QStringLiteral("amber flint")},
         "SELECT uid FROM t WHERE a LIKE '%amber%' OR b LIKE '%amber%' OR c LIKE '%amber%' OR a LIKE '%flint%' OR "
         "b LIKE '%flint%' OR c LIKE '%flint%' ORDER BY uid"},
        {"whole word", {false, true, false, false, 0, QStringLiteral("echo")},
         "SELECT uid FROM t WHERE ' ' || a || ' ' LIKE '% echo %' OR ' ' || b || ' ' LIKE '% echo %' OR "
         "' ' || c || ' ' LIKE '% echo %' ORDER BY uid"},
    };
    std::printf("rows search found cold_busy_ms cold_wall_ms warm_busy_ms warm_wall_ms sqlite_ms "
                "ratio_cold(sqlite/busy) ratio_warm(sqlite/busy) same\n");
    for (int64_t n : sizes) {
        const QString base = dir.filePath(QStringLiteral("words%1").arg(n));
        Make(gis, base, n);
        for (const SSearch& s : searches) {
            // A new store for each search, so that rows loaded by the search before cannot warm up
            // the cold run.
            SStore store;
            CVectorGeoLayer* layer = OpenLayer(gis, store, base);
            const SRun cold = RunPanel(gis, s.options);
            // Three warm runs in all, of which the one with the least busy time is kept whole. Its
            // wall time comes from that same run and need not be the shortest of the three.
            SRun warm = RunPanel(gis, s.options);
            for (int round = 1; round < 3; ++round) {
                SRun again = RunPanel(gis, s.options);
                if (again.busy < warm.busy) warm = again;
            }
            CloseLayer(gis, store, layer);
            double sqliteMs = 0;
            const std::vector<int64_t> expected = RunSqlite(base, s.sql, &sqliteMs);
            std::vector<int64_t> a = cold.ids, b = warm.ids;
            // The panel's order is that of its list, while SQLite sorts by uid. An id found twice
            // stays twice after sorting and makes the comparison fail.
            std::sort(a.begin(), a.end());
            std::sort(b.begin(), b.end());
            const bool same = a == expected && b == expected;
            // The count printed is SQLite's. A ratio above 1 means the panel needed less time: 200
            // ms against 50 ms busy prints 4.00.
            std::printf("%lld \"%s\" %zu %.1f %.1f %.1f %.1f %.1f %.2f %.2f %s\n", (long long)n, s.name, expected.size(),
                        cold.busy, cold.wall, warm.busy, warm.wall, sqliteMs, sqliteMs / cold.busy, sqliteMs / warm.busy,
                        same ? "yes" : "NO");
            std::fflush(stdout);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform plugin when QApplication is constructed, so this must come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    CGisError::SetConsoleDescriptor(-1);
    QString why;
    const QString dirPath = QCoreApplication::applicationDirPath();
    std::unique_ptr<CResourceModule> lookpack;
    // The first candidate that exists and loads is taken; one that exists but does not load is
    // passed over for the next. The text in why stays empty when no file was there to try.
    for (const QString& p : {dirPath + QStringLiteral("/../bin/lookpack.so"), dirPath + QStringLiteral("/lookpack.so")})
        if (QFileInfo::exists(p) && (lookpack = CResourceModule::Load(p, &why))) break;
    if (!lookpack) {
        std::fprintf(stderr, "the resource module lookpack.so was not found beside bin/: %s\n", why.toUtf8().constData());
        return 1;
    }
    CResourceModule::SetDefault(lookpack.get());
    // Messages of the panel go to the console.
    plat::SetMessageBoxHook([](QWidget*, const QString& text, const QString&, UINT) {
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
        // Answers as if OK had been pressed, so no message waits for a user who cannot see it.
        return int(plat::IDOK);
    });
    int rc = 0;
    {
        // The inner scope destroys the engine while the resource module is still loaded and set as
        // default.
        CGisMain gis(CGisMain::EStartup::Bare);
        gis.CreateSettings();
        rc = argc > 1 && std::strcmp(argv[1], "--check") == 0 ? RunCheck(gis, argc, argv) : RunBenchmark(gis, argc, argv);
    }
    // The default is a plain pointer to the module that lookpack owns, so it is cleared before
    // lookpack frees it on return.
    CResourceModule::SetDefault(nullptr);
    return rc;
}
