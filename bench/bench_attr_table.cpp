// Attribute table against SQLite: layers of 10^4, 10^5 and 10^6 rows (int32, int64, double,
// date-time, text; point geometry) written by this run into the layer store and into SQLite,
// then the table window (offscreen, 1280 x 800) on the reopened layer: the first drawn screen,
// the End jump, 1000 pages drawn from the top, the same walk reading every visible cell as
// text, and SQLite reading the same rows and columns as text.
#include "core/GisMain.h"
#include "foundation/error/GisError.h"
#include "layers/VectorGeoLayer.h"
#include "model/attrs/Attributes.h"
#include "model/objects/VectorObject.h"
#include "model/store/VectorCache.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"
#include "panels/AttrBrowser.h"

#include <QApplication>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sqlite3.h>

namespace {

// Compares the attribute table with SQLite on equal data. For each layer size, Make writes n
// generated rows to a layer and to a SQLite file beside it, then Measure opens both again and
// times the table's drawing, jumps and cell reads and the matching SELECT. Each of the two
// installs its own cache and loader in the shared engine and takes them out before returning, and
// Make has to run first for a base path. Times are in milliseconds.
double Now()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Check(CGisError* e)
{
    if (e) {
        std::fprintf(stderr, "error: %s\n", e->m_text.toUtf8().constData());
        std::exit(1);
    }
}

// OK, DONE and ROW all pass, so one check serves exec, prepare and step; other codes end the
// process.
void Sql(int rc, sqlite3* db)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
}

// Both stores are filled in one loop from the same variables. The object id first + k is also the
// SQLite key, so ORDER BY uid in Measure returns rows as written.
void Make(CGisMain& gis, const QString& base, int64_t n)
{
    CVectorCache cache(&gis, int64_t(1) << 36);
    CVectorLoader loader(&gis, &cache);
    gis.SetVectorStore(&cache, &loader);
    CAttrsDescription columns;
    columns.AddField(CAttrField(ATTRTYPE_INT, 0, QStringLiteral("I")));
    columns.AddField(CAttrField(ATTRTYPE_INT64, 0, QStringLiteral("L")));
    columns.AddField(CAttrField(ATTRTYPE_DOUBLE, 0, QStringLiteral("D")));
    columns.AddField(CAttrField(ATTRTYPE_DATETIME, 0, QStringLiteral("T")));
    columns.AddField(CAttrField(ATTRTYPE_STRING, 0, QStringLiteral("S")));
    columns.CountDispsAndSize();
    {
        CVectorLayerStorageFile storage(base);
        storage.m_mapHeader.SetNextObjectId(1);
        storage.m_tabHeader.SetNextObjectId(1);
        Check(loader.CreateNewLayer(&storage, 3, nullptr, &columns));
    }
    auto layer = std::make_unique<CVectorGeoLayer>(&gis);
    layer->m_layerStorage = new CVectorLayerStorageFile(base);
    Check(loader.OpenLayer(layer.get()));
    int64_t first = 0;
    Check(loader.GetNewObjectUID(layer.get(), &first, n));
    sqlite3* db = nullptr;
    sqlite3_open((base + QStringLiteral(".sqlite")).toUtf8().constData(), &db);
    // BEGIN opens one transaction for all the inserts, ended by COMMIT below; otherwise SQLite
    // would commit after every row.
    Sql(sqlite3_exec(db, "CREATE TABLE t(uid INTEGER PRIMARY KEY, i INTEGER, l INTEGER, d REAL, t INTEGER, s TEXT); BEGIN",
                     nullptr, nullptr, nullptr),
        db);
    sqlite3_stmt* ins = nullptr;
    Sql(sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?,?,?)", -1, &ins, nullptr), db);
    for (int64_t k = 0; k < n; ++k) {
        CVectorObject* o = layer->CreateNewObject(first + k, nullptr, 3);
        CVectorPrimitive p;
        p.m_type = CVectorPrimitive::TYPE_POINT;
        p.m_partSizes.push_back(1);
        p.m_points.push_back({double(k % 1000), double(k / 1000), 0, 0});
        o->m_primitives.push_back(std::move(p));
        // The remainder is 0 to 2000002, so i lies within -1000000 to 1000002. For k = 253 the
        // product 2003507 leaves 3504, giving -996496.
        const int32_t i = int32_t(k * 7919 % 2000003) - 1000000;
        const int64_t l = k * 1000003;
        const double d = double(k) / 7.0;
        // A step of 10^7 ticks of 100 ns puts the rows one second apart.
        const int64_t t = 132000000000000000LL + k * 10000000LL;  // FILETIME
        const QString s = QStringLiteral("Участок %1").arg(k, 7, 10, QLatin1Char('0'));
        o->m_attributes->SetInt(0, i);
        o->m_attributes->SetInt64(1, l);
        o->m_attributes->SetDouble(2, d);
        o->m_attributes->SetInt64(3, t);
        o->m_attributes->SetString(4, s);
        o->m_entry->CalcMinMax();
        cache.AddObject(o, false);
        const QByteArray su = s.toUtf8();
        sqlite3_bind_int64(ins, 1, first + k);
        sqlite3_bind_int(ins, 2, i);
        sqlite3_bind_int64(ins, 3, l);
        sqlite3_bind_double(ins, 4, d);
        sqlite3_bind_int64(ins, 5, t);
        // TRANSIENT makes SQLite copy the text, since su is gone at the end of this pass.
        sqlite3_bind_text(ins, 6, su.constData(), int(su.size()), SQLITE_TRANSIENT);
        Sql(sqlite3_step(ins), db);
        sqlite3_reset(ins);
    }
    // sqlite3_close refuses to close while a statement is still open.
    sqlite3_finalize(ins);
    Sql(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
    Check(loader.SaveLayer(layer.get()));
    loader.FinalizeLayerLoad();
    // The layer goes while the loader and cache still exist, and the engine drops its pointers
    // before those locals leave scope.
    layer.reset();
    gis.SetVectorStore(nullptr, nullptr);
}

struct SResult {
    double first = 0, end = 0, scroll = 0, reads = 0, sqlite = 0;
    int64_t cells = 0;
};

SResult Measure(CGisMain& gis, const QString& base, int pages)
{
    SResult r;
    CVectorCache cache(&gis, int64_t(1) << 36);
    CVectorLoader loader(&gis, &cache);
    gis.SetVectorStore(&cache, &loader);
    auto layer = std::make_unique<CVectorGeoLayer>(&gis);
    layer->m_layerStorage = new CVectorLayerStorageFile(base);
    Check(loader.OpenLayer(layer.get()));
    QWidget parent;
    {
        // The first-screen time covers making the browser, binding the layer, creating the window
        // and laying it out at full size.
        double t0 = Now();
        CAttrBrowser b(&gis);
        b.SetLayer(layer.get());
        b.CreateFrameWindow(&parent);
        b.m_widget->resize(1280, 800);
        parent.resize(1280, 800);
        b.OnResize();
        r.first = Now() - t0;
        t0 = Now();
        b.OnKeyDown(Qt::Key_End, Qt::NoModifier);
        r.end = Now() - t0;
        b.OnKeyDown(Qt::Key_Home, Qt::NoModifier);
        t0 = Now();
        // The number of calls is fixed even when the layer is shorter: with 10000 rows and 1000
        // pages, more than 10 rows to a page runs past the end. The two read walks stop at the
        // last row instead.
        for (int k = 0; k < pages; ++k) b.ScrollRows(CAttrBrowser::SCROLL_PAGE_DOWN, 0, true);
        r.scroll = Now() - t0;
        // The same walk reading every visible cell as text.
        b.OnKeyDown(Qt::Key_Home, Qt::NoModifier);
        const int rows = b.m_visibleRows;
        // Indexes 0 to columns - 1 are read below, so the field left out is the last in m_fields.
        const int columns = int(b.GetSettings()->m_fields.size()) - 1;  // without "_obj"
        t0 = Now();
        // Setting up the iterator is inside the timed span, just as preparing the SELECT is on the
        // SQLite side.
        CAttrBrowser::CBrowserIterator c(&b);
        for (int k = 0; k < pages * rows && !c.IsEnd(); ++k, c.Next())
            for (int col = 0; col < columns; ++col) {
                bool isNull = false;
                QString text;
                c.GetValueString(col, isNull, text, &b.GetSettings()->m_fields[size_t(col)]->format, 4096);
                r.cells += text.size() > 0;
            }
        r.reads = Now() - t0;
        // SQLite: the same rows and columns as text.
        sqlite3* db = nullptr;
        sqlite3_open_v2((base + QStringLiteral(".sqlite")).toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        t0 = Now();
        sqlite3_stmt* sel = nullptr;
        Sql(sqlite3_prepare_v2(db, "SELECT i, l, d, t, s FROM t ORDER BY uid LIMIT ?", -1, &sel, nullptr), db);
        sqlite3_bind_int64(sel, 1, int64_t(pages) * rows);
        int64_t cells = 0;
        while (sqlite3_step(sel) == SQLITE_ROW)
            for (int col = 0; col < 5; ++col) {
                // SQLite turns numbers into text here, inside the timed span. A NULL value gives a
                // null pointer, so that is tested first.
                const unsigned char* text = sqlite3_column_text(sel, col);
                cells += text && text[0];
            }
        sqlite3_finalize(sel);
        r.sqlite = Now() - t0;
        sqlite3_close(db);
        if (cells == 0) std::fprintf(stderr, "no SQLite cells\n");
    }
    loader.FinalizeLayerLoad();
    layer.reset();
    gis.SetVectorStore(nullptr, nullptr);
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform when the application object is made, so this comes before it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    CGisError::SetConsoleDescriptor(-1);
    CGisMain gis(CGisMain::EStartup::Bare);
    QTemporaryDir dir;
    std::vector<int64_t> sizes = {10000, 100000, 1000000};
    // One size replaces the whole list; it is then both first and last, so the growth line shows
    // 1.00x.
    if (argc > 1) sizes = {std::atoll(argv[1])};
    std::printf("rows first_screen_ms end_ms scroll_ms reads_ms sqlite_ms ratio(sqlite/reads)\n");
    double firstSmall = 0, endSmall = 0, firstBig = 0, endBig = 0;
    for (int64_t n : sizes) {
        const QString base = dir.filePath(QStringLiteral("t%1").arg(n));
        Make(gis, base, n);
        const SResult r = Measure(gis, base, 1000);
        // A ratio above 1 means SQLite took longer than the table's reads.
        std::printf("%lld %.1f %.1f %.1f %.1f %.1f %.2f\n", (long long)n, r.first, r.end, r.scroll, r.reads, r.sqlite,
                    r.sqlite / r.reads);
        std::fflush(stdout);
        if (n == sizes.front()) firstSmall = r.first, endSmall = r.end;
        firstBig = r.first, endBig = r.end;
    }
    // Last size against first: a factor near 1 means the time hardly depends on the row count.
    std::printf("growth %lld -> %lld: first screen %.2fx, End %.2fx\n", (long long)sizes.front(), (long long)sizes.back(),
                firstBig / firstSmall, endBig / endSmall);
    return 0;
}
