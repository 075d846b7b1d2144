// Sorting a stored layer by an int32, a double and a string column through CreateSortArray,
// against SQLite running "SELECT uid FROM t ORDER BY ..." over the same rows in a table
// without an index, in the same run.
//
//   bench_layer_sort BASE --make N        writes the layer BASE and the SQLite file BASE.sqlite
//   bench_layer_sort BASE [--cache BYTES] sorts each column, with a cache that holds the layer
//                                         and with a tenth of it (or the given limit only);
//                                         best of three, ours and SQLite in turn
//   bench_layer_sort BASE --column NAME [--desc] [--cache BYTES] --dump
//                                         prints the sorted UIDs one per line, rows lacking the
//                                         key's part at the end
#include "core/GisMain.h"
#include "foundation/error/GisError.h"
#include "layers/VectorGeoLayer.h"
#include "model/attrs/Attributes.h"
#include "model/objects/VectorObject.h"
#include "model/store/VectorCache.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"

#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <sqlite3.h>
#include <string>

namespace {

// Seconds on the steady clock, which isn't moved by changes of the system time. Its zero point is
// arbitrary, so a value means something only when subtracted from another.
double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Ends the process through std::exit, which doesn't unwind the stack: the caches, layers and
// SQLite handles that are locals of the callers are not destroyed.
[[noreturn]] void Fail(const QString& text)
{
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    std::exit(1);
}

// A null pointer is success here. A non-null error ends the run, so it isn't released.
void Check(CGisError* e)
{
    if (e) Fail(e->m_text);
}

// SQLITE_ROW and SQLITE_DONE are the normal results of a step, hence three accepted codes. The
// message belongs to the connection's latest failed call, so call this straight after the call it
// checks.
void CheckSql(int rc, sqlite3* db)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) Fail(QString::fromUtf8(sqlite3_errmsg(db)));
}

// The i-th row's values.
struct SRow {
    int32_t i;
    double d;
    std::string s;
};
// Takes three draws from the generator in the fixed order i, d, s. Changing the order or the
// number of draws changes the data of all later rows too.
SRow Row(std::mt19937_64& random)
{
    SRow r;
    // The remainder is 0 to 2000000, so i runs from -1000000 to 1000000. The cast comes before the
    // subtraction, which keeps the negative half out of unsigned arithmetic.
    r.i = int32_t(random() % 2000001) - 1000000;
    // Dividing by 7 gives most values a fraction: a remainder of 10000003 becomes 3 / 7, about
    // 0.428571. The range is about -1428571.4 to 1428571.4.
    r.d = double(int64_t(random() % 20000001) - 10000000) / 7.0;
    char text[32];
    // Zero padding to seven digits makes text order agree with number order: 0000042 sorts before
    // 0000100. In UTF-8 the text takes 22 bytes and the terminator, which fits the 32 of the
    // buffer.
    std::snprintf(text, sizeof text, "Участок %07u", unsigned(random() % 10000000));
    r.s = text;
    return r;
}

// Writes each generated row to both stores in the same pass, so the layer and the SQLite table
// hold equal keys under equal UIDs.
void Make(const QString& base, int64_t n)
{
    CGisMain& gis = *CGisMain::GetGisMain();
    CVectorCache cache(&gis, int64_t(1) << 36);
    CVectorLoader loader(&gis, &cache);
    // The registered cache and loader are locals of this function, so the registration has to be
    // cleared before it returns.
    gis.SetVectorStore(&cache, &loader);
    CAttrsDescription columns;
    columns.AddField(CAttrField(ATTRTYPE_INT, 0, QStringLiteral("I")));
    columns.AddField(CAttrField(ATTRTYPE_DOUBLE, 0, QStringLiteral("D")));
    columns.AddField(CAttrField(ATTRTYPE_STRING, 0, QStringLiteral("S")));
    columns.CountDispsAndSize();
    // A leftover .sqlite file would make CREATE TABLE fail, since the table would already exist.
    // Files that aren't there are no error, so the results are ignored.
    for (const char* ext : {".geomap", ".geotab", ".geoidx", ".metadata", ".sqlite"}) QFile::remove(base + QString::fromLatin1(ext));
    {
        // The braces end this storage object's life before the layer below opens the same base
        // through a storage object of its own.
        CVectorLayerStorageFile storage(base);
        storage.m_mapHeader.SetNextObjectId(1);
        storage.m_tabHeader.SetNextObjectId(1);
        Check(loader.CreateNewLayer(&storage, 3, nullptr, &columns));
    }
    auto layer = std::make_unique<CVectorGeoLayer>(&gis);
    layer->m_layerStorage = new CVectorLayerStorageFile(base);
    Check(loader.OpenLayer(layer.get()));
    int64_t first = 0;
    // Asks for n UIDs in one call; the loop then numbers the rows first + k, and SQLite gets the
    // same numbers.
    Check(loader.GetNewObjectUID(layer.get(), &first, n));

    sqlite3* db = nullptr;
    if (sqlite3_open((base + QStringLiteral(".sqlite")).toUtf8().constData(), &db) != SQLITE_OK) Fail(QStringLiteral("sqlite open"));
    // BEGIN puts all the inserts into one transaction, closed by COMMIT after the loop. Without it
    // SQLite would commit each row by itself, which is far slower.
    CheckSql(sqlite3_exec(db, "CREATE TABLE t(uid INTEGER, i INTEGER, d REAL, s TEXT); BEGIN", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* insert = nullptr;
    CheckSql(sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?)", -1, &insert, nullptr), db);

    // The seed is fixed and the generator's sequence is set by the C++ standard, so equal N gives
    // equal rows, and a larger N begins with the rows of a smaller one.
    std::mt19937_64 random(26);
    for (int64_t k = 0; k < n; ++k) {
        const SRow r = Row(random);
        CVectorObject* o = layer->CreateNewObject(first + k, nullptr, 3);
        if (!o) Fail(QStringLiteral("object not made"));
        CVectorPrimitive p;
        p.m_type = CVectorPrimitive::TYPE_POINT;
        p.m_partSizes.push_back(1);
        // Places the points on a grid 1000 wide: k = 2345 gives x = 345, y = 2. Both are integer
        // operations, so no two rows share a point.
        p.m_points.push_back({double(k % 1000), double(k / 1000), 0, 0});
        o->m_primitives.push_back(std::move(p));
        // Attribute positions count from 0 in the order of the AddField calls above, while the
        // SQLite parameters below count from 1.
        o->m_attributes->SetInt(0, r.i);
        o->m_attributes->SetDouble(1, r.d);
        o->m_attributes->SetString(2, QString::fromStdString(r.s));
        o->m_entry->CalcMinMax();
        cache.AddObject(o, false);
        sqlite3_bind_int64(insert, 1, first + k);
        sqlite3_bind_int(insert, 2, r.i);
        sqlite3_bind_double(insert, 3, r.d);
        // SQLITE_TRANSIENT makes SQLite take its own copy of the text, so the binding doesn't
        // depend on the life of r, which ends with this pass.
        sqlite3_bind_text(insert, 4, r.s.c_str(), int(r.s.size()), SQLITE_TRANSIENT);
        CheckSql(sqlite3_step(insert), db);
        // A stepped statement must be reset before it can be bound and run again. The old bindings
        // stay, but all four are replaced in the next pass.
        sqlite3_reset(insert);
    }
    // The statement has to go before the connection: sqlite3_close refuses to close while a
    // prepared statement is still open.
    sqlite3_finalize(insert);
    CheckSql(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
    Check(loader.SaveLayer(layer.get()));
    // The layer is destroyed while the cache and loader are still registered, and the registration
    // is cleared last, before those two locals disappear.
    loader.FinalizeLayerLoad();
    layer.reset();
    gis.SetVectorStore(nullptr, nullptr);
    std::printf("%lld rows written to %s and %s.sqlite\n", (long long)n, base.toUtf8().constData(), base.toUtf8().constData());
}

// Opens the layer afresh under the cache limit and sorts it; the time includes reading the
// objects. Returns the seconds; the rows when wanted.
double SortOurs(const QString& base, const QString& column, bool descending, int64_t cacheBytes,
                std::vector<int64_t>* uids, int64_t* cacheUsed)
{
    CGisMain& gis = *CGisMain::GetGisMain();
    // A new cache for each call, so one timed sort doesn't profit from objects cached by the one
    // before. The operating system may still hold the file's pages.
    CVectorCache cache(&gis, cacheBytes);
    CVectorLoader loader(&gis, &cache);
    gis.SetVectorStore(&cache, &loader);
    auto layer = std::make_unique<CVectorGeoLayer>(&gis);
    layer->m_layerStorage = new CVectorLayerStorageFile(base);
    Check(loader.OpenLayer(layer.get()));
    const int key = layer->GetAttrColumnNumberByName(column);
    if (key < 0) Fail(QStringLiteral("no column ") + column);
    // The clock starts after the layer is opened and the column looked up, and stops before the
    // UIDs are copied out.
    const double t0 = Now();
    CVectorObjIndex** rows = nullptr;
    int count = 0, capacity = 0;
    Check(layer->CreateSortArray(&rows, &count, &capacity, 1024, descending, key, nullptr, nullptr));
    const double t = Now() - t0;
    if (uids) {
        uids->clear();
        // The array holds pointers to index entries, so the UIDs are copied before the layer is
        // torn down. The delete[] below frees the array of pointers, not the entries.
        for (int k = 0; k < count; ++k) uids->push_back(rows[k]->m_uid);
    }
    // Read while the layer is still open; main derives its cache limits from this number.
    if (cacheUsed) *cacheUsed = cache.GetCurrentSize();
    delete[] rows;
    loader.FinalizeLayerLoad();
    layer.reset();
    gis.SetVectorStore(nullptr, nullptr);
    return t;
}

double SortSqlite(const QString& base, const char* column, int64_t* rowsRead)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((base + QStringLiteral(".sqlite")).toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        Fail(QStringLiteral("sqlite open"));
    // A column name can't be a bound parameter: ORDER BY ? would sort by a constant. The text is
    // therefore joined in, and main passes just the literals i, d and s.
    const std::string sql = std::string("SELECT uid FROM t ORDER BY ") + column;
    // Without an index SQLite does the sort inside the first step, so the timed span runs from
    // preparing the statement to finalizing it.
    const double t0 = Now();
    sqlite3_stmt* select = nullptr;
    CheckSql(sqlite3_prepare_v2(db, sql.c_str(), -1, &select, nullptr), db);
    // Adding up the UIDs makes the loop fetch the column of each row. The sum doesn't alter the
    // reported count, because sum & 0 is 0.
    int64_t n = 0, sum = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
        sum += sqlite3_column_int64(select, 0);
        ++n;
    }
    sqlite3_finalize(select);
    const double t = Now() - t0;
    sqlite3_close(db);
    *rowsRead = n + (sum & 0);
    return t;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_layer_sort BASE --make N | [--cache BYTES] | --column NAME [--desc] [--cache BYTES] --dump\n");
        return 1;
    }
    CGisError::SetConsoleDescriptor(-1);
    const QString base = QString::fromLocal8Bit(argv[1]);
    // -1 stands for "not given". The tests below ask for values above 0, so a zero has the same
    // effect as leaving the option out.
    int64_t make = -1, cacheBytes = -1;
    QString column;
    bool descending = false, dump = false;
    for (int k = 2; k < argc; ++k) {
        const std::string a = argv[k];
        // An option that needs a value but comes last fails the k + 1 < argc test and ends up as
        // an unknown argument. The ++k steps over the value.
        if (a == "--make" && k + 1 < argc) make = std::atoll(argv[++k]);
        else if (a == "--cache" && k + 1 < argc) cacheBytes = std::atoll(argv[++k]);
        else if (a == "--column" && k + 1 < argc) column = QString::fromLocal8Bit(argv[++k]);
        else if (a == "--desc") descending = true;
        else if (a == "--dump") dump = true;
        else Fail(QStringLiteral("unknown argument ") + QString::fromStdString(a));
    }
    // Make and SortOurs reach the program object through GetGisMain and dereference the result, so
    // this object has to exist before either is called.
    CGisMain gis;
    if (make > 0) {
        Make(base, make);
        return 0;
    }
    // The --column and --desc options take effect in this branch alone; the benchmark below sorts
    // I, D and S, all ascending.
    if (dump) {
        if (column.isEmpty()) Fail(QStringLiteral("--dump needs --column"));
        std::vector<int64_t> uids;
        SortOurs(base, column, descending, cacheBytes > 0 ? cacheBytes : int64_t(1) << 36, &uids, nullptr);
        for (int64_t u : uids) std::printf("%lld\n", (long long)u);
        return 0;
    }
    // The cache that holds the layer: what one sort with no limit keeps.
    int64_t full = 0;
    SortOurs(base, QStringLiteral("I"), false, int64_t(1) << 36, nullptr, &full);
    std::vector<int64_t> limits;
    // With full = 800000000 the limits are 900000000, an eighth more than the layer needs, and
    // 80000000, a tenth.
    if (cacheBytes > 0) limits = {cacheBytes};
    else limits = {full + full / 8, full / 10};
    std::printf("layer %s, cache holding it: %lld bytes\n", base.toUtf8().constData(), (long long)full);
    {
        // Where /proc doesn't exist the open fails and the line is left out. The file's text ends
        // in a newline, so the format has none.
        QFile load(QStringLiteral("/proc/loadavg"));
        if (load.open(QIODevice::ReadOnly)) std::printf("machine load: %s", load.readAll().constData());
    }
    for (int64_t limit : limits) {
        std::printf("cache %lld bytes\n", (long long)limit);
        for (const char* c : {"I", "D", "S"}) {
            // Best of three, ours and SQLite in turn.
            int64_t n = 0;
            double ours = 1e30, lite = 1e30;
            for (int round = 0; round < 3; ++round) {
                ours = std::min(ours, SortOurs(base, QString::fromLatin1(c), false, limit, nullptr, nullptr));
                // c is a plain char pointer, so it is compared through std::string to compare the
                // text and not the address. A ratio above 1 in the line printed below means ours
                // was faster: 0.9 s against 0.6 s gives 1.50.
                lite = std::min(lite, SortSqlite(base, c == std::string("I") ? "i" : c == std::string("D") ? "d" : "s", &n));
            }
            std::printf("  column %s: ours %.3f s, SQLite %.3f s (%lld rows), ratio SQLite/ours %.2f\n", c, ours, lite,
                        (long long)n, lite / ours);
        }
    }
    return 0;
}
