// SQL statements over a large and a small layer against SQLite on the same rows, kept in tables
// without indexes, in one run: a SELECT with a WHERE, a GROUP BY with count, sum and avg, and a
// join on an equality of unindexed columns. Best of three; prints both times and SQLite/ours.
//
//   bench_sql [ROWS]      the large layer's row count (default 1000000); the small one has 100
//   bench_sql --long      a SELECT over 8 rows whose select list is 25, 50 and 100 KB of
//                         parenthesised groups of 200 terms "(ID + ... + ID)" joined by " + ";
//                         best of seven; prints the times, SQLite/ours and the growth
//                         exponent of our time between 25 and 100 KB
//   bench_sql --update-field [ROWS]
//                         the field update of the large layer (default 1000000 rows) against
//                         SQLite's UPDATE in one transaction: a constant into I, the expression
//                         "I * 2 + D" into D, and the join on the small layer (S by I = I)
#include "core/GisMain.h"
#include "foundation/error/GisError.h"
#include "layers/VectorGeoLayer.h"
#include "layers/VectorQueryLayer.h"
#include "layers/sql/SQLEngine.h"
#include "model/attrs/Attributes.h"
#include "model/objects/VectorObject.h"
#include "model/store/VectorLayerStorage.h"
#include "panels/update/UpdateFieldDlg.h"
#include "platform/ui/MessageBox.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sqlite3.h>

namespace {

// Seconds as a double, from a clock that does not follow changes of the system time.
double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Marked as not returning, so a pointer tested with it may be used right after the test.
[[noreturn]] void Fail(const QString& text)
{
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    std::exit(1);
}

// A step that gives a row or reaches the end counts as success, like SQLITE_OK; for other codes
// the connection's last message ends the run.
void CheckSql(int rc, sqlite3* db)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) Fail(QString::fromUtf8(sqlite3_errmsg(db)));
}

// Rows held in memory: the storage of a layer that is never saved.
class CMemoryStorage : public CVectorLayerStorageFileDummy {
public:
    // The rows have attributes and no geometry, which is why their objects are created with
    // PART_TAB alone.
    bool HasMap() const override { return false; }
};

// Draws each row once and puts the same values into a new layer and a new table of the same name.
// The layer is registered with the engine. The name goes into the SQL unquoted, so it must be a
// plain identifier such as "big".
CVectorGeoLayer* MakeLayer(CGisMain* gis, sqlite3* db, const QString& name, int rows, int groups, std::mt19937_64& random)
{
    auto* layer = new CVectorGeoLayer(gis);
    layer->m_name = name;
    layer->m_layerStorage = new CMemoryStorage;
    CAttrsDescription& d = layer->m_attrDescription;
    d.AddField(CAttrField(ATTRTYPE_INT, 0, QStringLiteral("I")));
    d.AddField(CAttrField(ATTRTYPE_DOUBLE, 0, QStringLiteral("D")));
    d.AddField(CAttrField(ATTRTYPE_STRING, 0, QStringLiteral("S")));
    d.AddField(CAttrField(ATTRTYPE_INT, 0, QStringLiteral("G")));
    // Called once all fields are added and before the first object is created, as the attributes
    // of an object depend on the finished description.
    d.CountDispsAndSize();
    gis->AddLayer(layer);
    if (CGisError* e = layer->InitExpression()) Fail(e->m_text);
    const QByteArray n = name.toUtf8();
    CheckSql(sqlite3_exec(db, ("CREATE TABLE " + n + " (I INTEGER, D REAL, S TEXT, G INTEGER)").constData(), nullptr, nullptr, nullptr), db);
    sqlite3_stmt* insert = nullptr;
    CheckSql(sqlite3_prepare_v2(db, ("INSERT INTO " + n + " VALUES (?, ?, ?, ?)").constData(), -1, &insert, nullptr), db);
    // One transaction for all rows; otherwise each insert would be a commit of its own.
    CheckSql(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    for (int r = 0; r < rows; ++r) {
        // The remainder is 0 to 2000000, so the value lies between -1000000 and 1000000, both
        // included.
        const int i = int(random() % 2000001) - 1000000;
        // The remainder is unsigned and is made signed before the subtraction; otherwise small
        // draws would wrap round to huge numbers. The result lies within about 1428571.43 either
        // side of zero, and the division by 7 gives most values a fraction.
        const double dv = double(int64_t(random() % 20000001) - 10000000) / 7.0;
        // The text needs 23 bytes: seven Cyrillic letters of two bytes each, a blank, seven digits
        // and the closing zero.
        char text[32];
        std::snprintf(text, sizeof text, "Участок %07u", unsigned(random() % 10000000));
        const int g = int(random() % unsigned(groups));
        // Object ids start at 1, one above the loop counter.
        CVectorObject* o = layer->CreateNewObject(r + 1, nullptr, CVectorObject::PART_TAB);
        if (!o) Fail(QStringLiteral("cannot create an object"));
        o->m_attributes->SetInt(0, i);
        o->m_attributes->SetDouble(1, dv);
        o->m_attributes->SetString(2, QString::fromUtf8(text));
        o->m_attributes->SetInt(3, g);
        sqlite3_bind_int(insert, 1, i);
        sqlite3_bind_double(insert, 2, dv);
        // The buffer is overwritten by the next row, so SQLite is told to take its own copy.
        sqlite3_bind_text(insert, 3, text, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 4, g);
        CheckSql(sqlite3_step(insert), db);
        sqlite3_reset(insert);
    }
    CheckSql(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_finalize(insert);
    return layer;
}

// Seconds for our statement (its result read cell by cell) and the row count.
double Ours(CGisMain* gis, const QString& sql, int* rows)
{
    const double start = Now();
    CSQLEngine engine;
    engine.SetParams(nullptr, false);
    // The INTO clause names the layer that receives the result, which is then fetched from the
    // engine by that name.
    if (CGisError* e = engine.Execute(sql + QStringLiteral(" INTO result"))) Fail(e->m_text);
    auto* q = CVectorQueryLayer::AsQuery(gis->GetLayerByName(QStringLiteral("result")));
    if (!q) Fail(QStringLiteral("no result"));
    *rows = 0;
    std::unique_ptr<CVectorGeoLayer::CIterator> it(q->CreateIterator());
    for (it->First(); it->IsValid(); it->Next()) {
        // Each cell is asked for as text, so values worked out only on demand are paid for within
        // the measured time. Theirs reads its cells as text for the same reason.
        for (int c = 0; c < q->GetAttrColumnsCount(); ++c) {
            bool isNull = true;
            QString text;
            if (CGisError* e = q->GetAttrValueAsStringByPosition(int(it->GetId()), c, isNull, text, nullptr, 0)) Fail(e->m_text);
        }
        ++*rows;
    }
    // Taken before the result is removed, so the cleaning up is not measured.
    const double seconds = Now() - start;
    // The result leaves the engine before it is deleted, and the next statement can use the name
    // again.
    gis->RemoveLayer(q);
    delete q;
    return seconds;
}

// The counterpart of Ours: seconds for preparing the statement, stepping through it and reading
// each cell as text. The texts are dropped; only the rows are counted.
double Theirs(sqlite3* db, const QString& sql, int* rows)
{
    const double start = Now();
    sqlite3_stmt* st = nullptr;
    CheckSql(sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr), db);
    *rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(st); ++c) sqlite3_column_text(st, c);
        ++*rows;
    }
    sqlite3_finalize(st);
    return Now() - start;
}

// A select list of about `bytes` characters: groups of 200 terms of ID joined by " + " (SQLite
// refuses a single chain deeper than 1000 terms).
QString LongList(int bytes, int* groups)
{
    // A group is 999 characters long: "(ID", 199 times " + ID" and the closing bracket.
    QString group = QStringLiteral("(ID");
    for (int i = 1; i < 200; ++i) group += QStringLiteral(" + ID");
    group += u')';
    QString list = group;
    *groups = 1;
    // The 3 is the length of " + ". For 25 KB, or 25600 characters, the list ends with 25 groups
    // and 25047 characters, as another 1002 would pass the limit. One group is returned even if
    // bytes is smaller than that.
    while (list.size() + 3 + group.size() <= bytes) {
        list += QStringLiteral(" + ") + group;
        ++*groups;
    }
    return list;
}

// The first cell of our result and of SQLite's, as numbers.
double OursFirst(CGisMain* gis, const QString& sql)
{
    // Runs outside the timing, to check that both sides work out the same value before they are
    // compared for speed.
    CSQLEngine engine;
    engine.SetParams(nullptr, false);
    if (CGisError* e = engine.Execute(sql + QStringLiteral(" INTO result"))) Fail(e->m_text);
    auto* q = CVectorQueryLayer::AsQuery(gis->GetLayerByName(QStringLiteral("result")));
    if (!q) Fail(QStringLiteral("no result"));
    std::unique_ptr<CVectorGeoLayer::CIterator> it(q->CreateIterator());
    it->First();
    bool isNull = true;
    QString text;
    if (!it->IsValid() || q->GetAttrValueAsStringByPosition(int(it->GetId()), 0, isNull, text, nullptr, 0)) Fail(QStringLiteral("no cell"));
    gis->RemoveLayer(q);
    delete q;
    // The cell comes as text that may be formatted for reading, so the decimal comma becomes a
    // point and plain and non-breaking blanks between digits go: "5 000,5" is read as 5000.5.
    return text.replace(u',', u'.').remove(u' ').remove(QChar(0xA0)).toDouble();
}

double TheirsFirst(sqlite3* db, const QString& sql)
{
    sqlite3_stmt* st = nullptr;
    CheckSql(sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr), db);
    // With no row the value is NaN, which is unequal to every number, so the comparison in
    // LongStatements fails as it should.
    const double v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_double(st, 0) : std::nan("");
    sqlite3_finalize(st);
    return v;
}

// Works on a layer and a table of its own, both named t, with the single column ID holding 1 to 8.
// With so few rows, the length of the statement dominates the time.
int LongStatements(CGisMain* gis, sqlite3* db)
{
    auto* layer = new CVectorGeoLayer(gis);
    layer->m_name = QStringLiteral("t");
    layer->m_layerStorage = new CMemoryStorage;
    layer->m_attrDescription.AddField(CAttrField(ATTRTYPE_INT, 0, QStringLiteral("ID")));
    layer->m_attrDescription.CountDispsAndSize();
    gis->AddLayer(layer);
    if (CGisError* e = layer->InitExpression()) Fail(e->m_text);
    CheckSql(sqlite3_exec(db, "CREATE TABLE t (ID INTEGER)", nullptr, nullptr, nullptr), db);
    for (int r = 1; r <= 8; ++r) {
        CVectorObject* o = layer->CreateNewObject(r, nullptr, CVectorObject::PART_TAB);
        if (!o) Fail(QStringLiteral("cannot create an object"));
        o->m_attributes->SetInt(0, r);
        CheckSql(sqlite3_exec(db, ("INSERT INTO t VALUES (" + QByteArray::number(r) + ")").constData(), nullptr, nullptr, nullptr), db);
    }
    std::printf("%-6s %8s %10s %10s %8s %8s %8s\n", "KB", "groups", "ours s", "sqlite s", "rows", "sqlite", "ratio");
    double first = 0, last = 0, firstSize = 0, lastSize = 0;
    for (const int kb : {25, 50, 100}) {
        int groups = 0;
        const QString sql = QStringLiteral("SELECT ") + LongList(kb * 1024, &groups) + QStringLiteral(" FROM t");
        // Both sides give the same sum for the first row.
        const double ours1 = OursFirst(gis, sql), theirs1 = TheirsFirst(db, sql);
        // Exact comparison of doubles works here because the sums are small whole numbers. In the
        // first row ID is 1, so the 25 groups of 200 terms at 25 KB give 5000.
        if (ours1 != theirs1) Fail(QStringLiteral("results differ: %1 against %2").arg(ours1).arg(theirs1));
        double ours = 1e300, theirs = 1e300;
        int ourRows = 0, theirRows = 0;
        // Short runs: best of seven, alternately.
        for (int run = 0; run < 7; ++run) {
            ours = std::min(ours, Ours(gis, sql, &ourRows));
            theirs = std::min(theirs, Theirs(db, sql, &theirRows));
        }
        std::printf("%-6d %8d %10.4f %10.4f %8d %8d %8.3f\n", kb, groups, ours, theirs, ourRows, theirRows, theirs / ours);
        // Keeps the shortest list as the starting point for the growth; the line below is
        // overwritten each time and ends with the longest.
        if (kb == 25) first = ours, firstSize = double(sql.size());
        last = ours, lastSize = double(sql.size());
    }
    // The slope between the two ends on logarithmic scales. With a statement about four times as
    // long, four times the time gives 1, which is linear growth, and sixteen times gives 2, which
    // is quadratic.
    std::printf("growth exponent 25 to 100 KB: %.3f\n", std::log(last / first) / std::log(lastSize / firstSize));
    return 0;
}

}  // namespace

// Expects the layers and tables "big" and "small" made by MakeLayer and changes big on both sides.
// Nothing is restored between runs or cases, so each one starts from the rows the last one left.
int UpdateField(CGisMain* gis, sqlite3* db)
{
    auto* big = dynamic_cast<CVectorGeoLayer*>(gis->GetLayerByName(QStringLiteral("big")));
    auto* small = dynamic_cast<CVectorGeoLayer*>(gis->GetLayerByName(QStringLiteral("small")));
    if (!big || !small) Fail(QStringLiteral("no layers"));
    const struct {
        const char* name;
        SUpdateFieldWork work;
        const char* theirs;
    } cases[] = {
        {"const", {.target = big, .column = 0, .mode = 0, .text = QStringLiteral("7")}, "UPDATE big SET I = 7"},
        {"expr", {.target = big, .column = 1, .mode = 1, .text = QStringLiteral("I * 2 + D")}, "UPDATE big SET D = I * 2 + D"},
        {"join", {.target = big, .column = 2, .mode = 2, .source = small, .targetKey = 0, .sourceKey = 0, .sourceValue = 2},
         "UPDATE big SET S = COALESCE((SELECT S FROM small WHERE small.I = big.I ORDER BY rowid LIMIT 1), S)"},
    };
    std::printf("%-6s %10s %10s %10s %8s\n", "mode", "ours s", "sqlite s", "written", "ratio");
    for (const auto& c : cases) {
        double ours = 1e300, theirs = 1e300;
        int written = 0;
        for (int run = 0; run < 3; ++run) {
            double start = Now();
            const SUpdateFieldOutcome out = UpdateLayerField(c.work);
            ours = std::min(ours, Now() - start);
            // A message in the outcome means that the update failed.
            if (!out.message.isEmpty()) Fail(out.message);
            written = out.written;
            start = Now();
            // The transaction is opened and committed within the measured time, so SQLite's cost
            // of writing the change is included.
            CheckSql(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
            CheckSql(sqlite3_exec(db, c.theirs, nullptr, nullptr, nullptr), db);
            CheckSql(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
            theirs = std::min(theirs, Now() - start);
        }
        std::printf("%-6s %10.4f %10.4f %10d %8.3f\n", c.name, ours, theirs, written, theirs / ours);
    }
    return 0;
}

int main(int argc, char** argv)
{
    // The field update's undo step may be too large to keep; the history says so in a box.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    plat::SetMessageBoxHook([](QWidget*, const QString& text, const QString&, UINT) {
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
        return int(plat::IDOK);
    });
    const bool longStatements = argc > 1 && std::strcmp(argv[1], "--long") == 0;
    const bool updateField = argc > 1 && std::strcmp(argv[1], "--update-field") == 0;
    // With "--update-field" the row count moves one argument to the right.
    const int rowsArg = updateField ? 2 : 1;
    // The 1 only gets "--long" past the test below; that mode makes its own eight rows. Text that
    // is not a number becomes 0 and leads to the usage message.
    const int rows = longStatements ? 1 : argc > rowsArg ? std::atoi(argv[rowsArg]) : 1000000;
    if (rows <= 0) Fail(QStringLiteral("usage: bench_sql [ROWS] | bench_sql --long | bench_sql --update-field [ROWS]"));
    // Set before the engine is created, so that data it looks up under this variable goes to the
    // temporary folder and not to the user's own.
    qputenv("XDG_DATA_HOME", QFile::encodeName(QDir::tempPath() + QStringLiteral("/velta-bench-sql")));
    CGisError::SetConsoleDescriptor(-1);
    CGisMain gis(CGisMain::EStartup::Bare);
    const QString file = QDir::tempPath() + QStringLiteral("/velta-bench-sql.sqlite");
    // A file left by a run that was broken off would still hold the tables, and CREATE TABLE would
    // fail.
    QFile::remove(file);
    sqlite3* db = nullptr;
    CheckSql(sqlite3_open(file.toUtf8().constData(), &db), db);
    if (longStatements) {
        const int code = LongStatements(&gis, db);
        sqlite3_close(db);
        QFile::remove(file);
        return code;
    }
    // The fixed seed gives the same rows in every run with the same count. Both layers draw from
    // this one generator, so the rows of small also depend on how many were drawn for big.
    std::mt19937_64 random(28);
    MakeLayer(&gis, db, QStringLiteral("big"), rows, 100, random);
    // The 100 keys here come from the same 2000001 values as those of big, so with a million rows
    // in big the join finds about 50 pairs.
    MakeLayer(&gis, db, QStringLiteral("small"), 100, 100, random);
    if (updateField) {
        const int code = UpdateField(&gis, db);
        sqlite3_close(db);
        QFile::remove(file);
        return code;
    }

    const struct {
        const char* name;
        const char* ours;
        const char* theirs;
    } cases[] = {
        {"scan", "SELECT I, D, S FROM big WHERE I > 500000 AND D < 0", "SELECT I, D, S FROM big WHERE I > 500000 AND D < 0"},
        {"group", "SELECT G, count(I), sum(D), avg(D) FROM big GROUP BY G", "SELECT G, count(I), sum(D), avg(D) FROM big GROUP BY G"},
        {"join", "SELECT big.I, small.S FROM big JOIN small ON big.I = small.I", "SELECT big.I, small.S FROM big JOIN small ON big.I = small.I"},
    };
    std::printf("%-6s %10s %10s %8s %8s %8s\n", "case", "ours s", "sqlite s", "rows", "sqlite", "ratio");
    for (const auto& c : cases) {
        double ours = 1e300, theirs = 1e300;
        int ourRows = 0, theirRows = 0;
        for (int run = 0; run < 3; ++run) {
            // The two sides take turns, so a slow spell of the machine is less likely to fall on
            // one of them alone.
            ours = std::min(ours, Ours(&gis, QString::fromUtf8(c.ours), &ourRows));
            theirs = std::min(theirs, Theirs(db, QString::fromUtf8(c.theirs), &theirRows));
        }
        // Both row counts are printed side by side for the reader to compare; the program does not
        // stop when they differ. A ratio above 1 means our side was faster.
        std::printf("%-6s %10.4f %10.4f %8d %8d %8.3f\n", c.name, ours, theirs, ourRows, theirRows, theirs / ours);
    }
    sqlite3_close(db);
    QFile::remove(file);
    return 0;
}
