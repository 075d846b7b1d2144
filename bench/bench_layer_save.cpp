// Writing and saving a new stored layer of N polygons (20 vertices, five columns) through the
// vector loader, against OGR writing the same features to FlatGeobuf in the same run.
//
//   bench_layer_save FOLDER [N]     N defaults to 1000000; prints the times and the ratios
//   bench_layer_save FOLDER N --packed
//                                   the packed save and FlatGeobuf without index only, best of
//                                   three rounds in turns; also the writing alone on both sides,
//                                   from objects and features already in memory
#include "core/GisMain.h"
#include "foundation/error/GisError.h"
#include "layers/VectorGeoLayer.h"
#include "model/attrs/Attributes.h"
#include "model/objects/VectorObject.h"
#include "model/store/VectorCache.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"

#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cpl_string.h>
#include <gdal.h>
#include <ogr_api.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Vertices without the closing one; MakeFeature repeats the first point for OGR.
constexpr int kVertices = 20;

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// The i-th feature: a 20-gon around a point of a grid, its five values.
void Ring(int64_t i, std::vector<double>& xs, std::vector<double>& ys)
{
    // A grid of 1000 cells to a row, 100 units apart: feature 2345 is centred at 34500, 200. The
    // radius of 40 keeps neighbours from touching.
    const double cx = double(i % 1000) * 100.0, cy = double(i / 1000) * 100.0;
    // The caller passes the same vectors each time, so after the first call this allocates
    // nothing.
    xs.resize(kVertices);
    ys.resize(kVertices);
    for (int k = 0; k < kVertices; ++k) {
        const double a = 2 * M_PI * k / kVertices;
        xs[size_t(k)] = cx + 40 * std::cos(a);
        ys[size_t(k)] = cy + 40 * std::sin(a);
    }
}
std::string Name(int64_t i) { return "Участок " + std::to_string(i); }
// In units of 100 ns; feature i lies i seconds later in both writers.
constexpr int64_t kBaseDate = 132000000000000000LL;  // FILETIME

// Creates a layer, fills it with n objects and saves it. Returns the seconds for all of that and
// puts the part before the save into *writeTime, so the save alone is the difference.
double SaveOurs(const QString& base, int64_t n, bool packed, double* writeTime)
{
    CGisMain& gis = *CGisMain::GetGisMain();
    // The cache holds every object: the benchmark times the writer, not spills.
    CVectorCache cache(&gis, int64_t(1) << 36);
    CVectorLoader loader(&gis, &cache);
    // The application is lent a cache and loader that live on this stack frame, so they have to be
    // taken away again before the function returns.
    gis.SetVectorStore(&cache, &loader);
    CAttrsDescription columns;
    columns.AddField(CAttrField(ATTRTYPE_INT, 0, QStringLiteral("ID")));
    columns.AddField(CAttrField(ATTRTYPE_INT64, 0, QStringLiteral("CODE")));
    columns.AddField(CAttrField(ATTRTYPE_DOUBLE, 0, QStringLiteral("AREA")));
    columns.AddField(CAttrField(ATTRTYPE_STRING, 0, QStringLiteral("NAME")));
    columns.AddField(CAttrField(ATTRTYPE_DATETIME, 0, QStringLiteral("DATE")));
    columns.CountDispsAndSize();

    const double t0 = Now();
    // This storage object serves for creating the files. The layer gets a second one on the same
    // base name, through which it opens them.
    CVectorLayerStorageFile storage(base);
    storage.m_mapHeader.SetNextObjectId(1);
    storage.m_tabHeader.SetNextObjectId(1);
    if (CGisError* e = loader.CreateNewLayer(&storage, 3, nullptr, &columns)) {
        std::fprintf(stderr, "%s\n", e->m_text.toUtf8().constData());
        std::exit(1);
    }
    auto* layer = new CVectorGeoLayer(&gis);
    auto* s = new CVectorLayerStorageFile(base);
    layer->m_layerStorage = s;
    // Set on the layer's own storage before opening, so it is in place long before SaveLayer
    // writes records.
    if (packed) s->m_flags |= CVectorLayerStorageFile::FLAG_PACK_RECORDS;
    if (CGisError* e = loader.OpenLayer(layer)) {
        std::fprintf(stderr, "%s\n", e->m_text.toUtf8().constData());
        std::exit(1);
    }
    int64_t first = 0;
    // Reserves n UIDs in one call and gets the first of them, so the loop can number objects by
    // adding i.
    loader.GetNewObjectUID(layer, &first, n);
    std::vector<double> xs, ys;
    for (int64_t i = 0; i < n; ++i) {
        CVectorObject* o = layer->CreateNewObject(first + i, nullptr, 3);
        Ring(i, xs, ys);
        CVectorPrimitive p;
        p.m_type = CVectorPrimitive::TYPE_POLYGON;
        p.m_partSizes.push_back(kVertices);
        p.m_points.resize(kVertices);
        for (int k = 0; k < kVertices; ++k) p.m_points[size_t(k)] = {xs[size_t(k)], ys[size_t(k)], 0, 0};
        o->m_primitives.push_back(std::move(p));
        o->m_attributes->SetInt(0, int32_t(i));
        o->m_attributes->SetInt64(1, i * 1000003);
        o->m_attributes->SetDouble(2, 5000.0 + double(i % 97));
        o->m_attributes->SetString(3, QString::fromStdString(Name(i)));
        // Ten million units of 100 ns make one second per feature. The eight bytes go into the
        // cell as they are.
        const int64_t date = kBaseDate + i * 10000000LL;
        std::memcpy(o->m_attributes->GetCell(4), &date, 8);
        // Has to follow the primitives, because the entry's box is worked out from their points.
        o->m_entry->CalcMinMax();
        cache.AddObject(o, false);
    }
    const double t1 = Now();
    if (CGisError* e = loader.SaveLayer(layer)) {
        std::fprintf(stderr, "%s\n", e->m_text.toUtf8().constData());
        std::exit(1);
    }
    // Read before the layer is deleted, so freeing n objects is not counted as saving.
    const double t2 = Now();
    *writeTime = t1 - t0;
    // The layer goes while the cache and loader are still alive and known to the application.
    delete layer;
    gis.SetVectorStore(nullptr, nullptr);
    return t2 - t0;
}

// The order is that of the columns in SaveOurs, and MakeFeature sets the fields by these positions
// 0 to 4. Changing one means changing all three.
const std::pair<const char*, OGRFieldType> kFields[] = {
    {"ID", OFTInteger}, {"CODE", OFTInteger64}, {"AREA", OFTReal}, {"NAME", OFTString}, {"DATE", OFTDateTime}};

// The i-th feature of the layer whose fields are kFields.
OGRFeatureH MakeFeature(OGRFeatureDefnH defn, int64_t i, std::vector<double>& xs, std::vector<double>& ys)
{
    OGRFeatureH feature = OGR_F_Create(defn);
    Ring(i, xs, ys);
    OGRGeometryH ring = OGR_G_CreateGeometry(wkbLinearRing);
    // Runs one step further than the vertices: at k = 20 the remainder is 0, so the first point
    // closes the ring as the 21st.
    for (int k = 0; k <= kVertices; ++k) OGR_G_AddPoint_2D(ring, xs[size_t(k % kVertices)], ys[size_t(k % kVertices)]);
    OGRGeometryH polygon = OGR_G_CreateGeometry(wkbPolygon);
    // The polygon takes over the ring, and the feature the polygon, so the caller has just the
    // feature to destroy.
    OGR_G_AddGeometryDirectly(polygon, ring);
    OGR_F_SetGeometryDirectly(feature, polygon);
    OGR_F_SetFieldInteger(feature, 0, int(i));
    OGR_F_SetFieldInteger64(feature, 1, i * 1000003);
    OGR_F_SetFieldDouble(feature, 2, 5000.0 + double(i % 97));
    OGR_F_SetFieldString(feature, 3, Name(i).c_str());
    // From 100 ns units to seconds, then from the FILETIME start of 1601 to the Unix start of
    // 1970, which are 11644473600 seconds apart. Feature 5 gives 13200000005 - 11644473600 =
    // 1555526405.
    const int64_t seconds = (kBaseDate + i * 10000000LL) / 10000000LL - 11644473600LL;
    const time_t t = time_t(seconds);
    struct tm tm {};
    gmtime_r(&t, &tm);
    // tm counts years from 1900 and months from 0, hence the two corrections. The last argument,
    // 100, marks the time as UTC, in line with gmtime_r.
    OGR_F_SetFieldDateTimeEx(feature, 4, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                             float(tm.tm_sec), 100);
    return feature;
}

// A FlatGeobuf file of the given features, or (none given) of n features made one by one while
// writing; the seconds from the driver's dataset to the data on disk.
double SaveOgr(const std::string& path, int64_t n, bool spatialIndex, const std::vector<OGRFeatureH>* made = nullptr)
{
    const double t0 = Now();
    GDALDriverH driver = GDALGetDriverByName("FlatGeobuf");
    if (!driver) {
        std::fprintf(stderr, "no FlatGeobuf driver\n");
        std::exit(1);
    }
    GDALDatasetH ds = GDALCreate(driver, path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    // A name and value list that the caller owns, so it is freed once the layer has been created.
    char** options = CSLSetNameValue(nullptr, "SPATIAL_INDEX", spatialIndex ? "YES" : "NO");
    OGRLayerH layer = GDALDatasetCreateLayer(ds, "bench", nullptr, wkbPolygon, options);
    CSLDestroy(options);
    for (const auto& [name, type] : kFields) {
        OGRFieldDefnH f = OGR_Fld_Create(name, type);
        OGR_L_CreateField(layer, f, TRUE);
        OGR_Fld_Destroy(f);
    }
    OGRFeatureDefnH defn = OGR_L_GetLayerDefn(layer);
    std::vector<double> xs, ys;
    for (int64_t i = 0; i < n; ++i) {
        // Features made ahead belong to the caller and are needed again in the next round; those
        // made here are destroyed after writing. If made is given, it must hold at least n
        // features.
        OGRFeatureH feature = made ? (*made)[size_t(i)] : MakeFeature(defn, i, xs, ys);
        if (OGR_L_CreateFeature(layer, feature) != OGRERR_NONE) std::exit(1);
        if (!made) OGR_F_Destroy(feature);
    }
    // The driver finishes the file on closing, so this has to stay inside the timed part.
    GDALClose(ds);
    // Both writers end with their data on disk.
    if (FILE* f = std::fopen(path.c_str(), "r+")) {
        // Syncing through a new descriptor works because it is the file's data that is flushed,
        // whichever descriptor wrote it. If the file cannot be reopened, the step is passed over.
        fdatasync(fileno(f));
        std::fclose(f);
    }
    return Now() - t0;
}

// n features made ahead, in memory, on a definition of their own with the layer's fields.
struct SMadeFeatures {
    // The definition is reference counted. It starts with no references, so the constructor takes
    // one, and each feature holds another for as long as it lives.
    OGRFeatureDefnH defn = nullptr;
    std::vector<OGRFeatureH> features;
    explicit SMadeFeatures(int64_t n)
    {
        defn = OGR_FD_Create("bench");
        OGR_FD_Reference(defn);
        OGR_FD_SetGeomType(defn, wkbPolygon);
        for (const auto& [name, type] : kFields) {
            OGRFieldDefnH f = OGR_Fld_Create(name, type);
            OGR_FD_AddFieldDefn(defn, f);
            OGR_Fld_Destroy(f);
        }
        std::vector<double> xs, ys;
        features.reserve(size_t(n));
        for (int64_t i = 0; i < n; ++i) features.push_back(MakeFeature(defn, i, xs, ys));
    }
    ~SMadeFeatures()
    {
        // The features go first, then the struct's own reference, which as the last one frees the
        // definition.
        for (OGRFeatureH f : features) OGR_F_Destroy(f);
        OGR_FD_Release(defn);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_layer_save FOLDER [N]\n");
        return 1;
    }
    CGisError::SetConsoleDescriptor(-1);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const int64_t n = argc > 2 ? std::atoll(argv[2]) : 1000000;
    QDir().mkpath(folder);
    // Has to exist before SaveOurs runs, which gets it through GetGisMain.
    CGisMain gis;
    GDALAllRegister();
    double write = 0, writePacked = 0;
    // The switch is looked for in the third place, so N has to be given with it.
    if (argc > 3 && !std::strcmp(argv[3], "--packed")) {
        // Also the writing alone: our save of the objects just made against OGR writing features
        // made before its clock starts. Each best of three, the rounds in turns.
        const SMadeFeatures made(n);
        double best = 0, bestOgr = 0, bestWrite = 0, bestSave = 0, bestOgrWrite = 0;
        for (int round = 0; round < 3; ++round) {
            const double t = SaveOurs(folder + QStringLiteral("/bench_packed"), n, true, &writePacked);
            const double o = SaveOgr((folder + QStringLiteral("/bench_noindex.fgb")).toStdString(), n, false);
            const double ow = SaveOgr((folder + QStringLiteral("/bench_noindex.fgb")).toStdString(), n, false, &made.features);
            // bestWrite is kept from the round with the best total, so the printed parts add up to
            // that total.
            if (!round || t < best) {
                best = t;
                bestWrite = writePacked;
            }
            // The best save is looked for separately and may come from another round. With 5.0 s
            // of which 3.0 making, then 5.2 s of which 3.6, the best total stays 5.0 but the best
            // save is 1.6, not 2.0.
            if (!round || t - writePacked < bestSave) bestSave = t - writePacked;
            if (!round || o < bestOgr) bestOgr = o;
            if (!round || ow < bestOgrWrite) bestOgrWrite = ow;
        }
        std::printf("%lld polygons of %d vertices, five columns\n", (long long)n, kVertices);
        std::printf("layer store packed %.3f s (objects made %.3f s, save %.3f s; best save %.3f s)\n", best, bestWrite,
                    best - bestWrite, bestSave);
        std::printf("OGR FlatGeobuf     %.3f s (SPATIAL_INDEX=NO; writing features made before: %.3f s)\n", bestOgr,
                    bestOgrWrite);
        // Above 1 the layer store was quicker. The second ratio sets save against writing alone,
        // without the making of objects or features on either side.
        std::printf("ratio OGR/ours packed: %.2f (no index); writing alone: %.2f\n", bestOgr / best, bestOgrWrite / bestSave);
        return 0;
    }
    // Without the switch each variant runs once, so these times are not the best of several
    // rounds.
    const double ours = SaveOurs(folder + QStringLiteral("/bench"), n, false, &write);
    const double oursPacked = SaveOurs(folder + QStringLiteral("/bench_packed"), n, true, &writePacked);
    const double ogrIndexed = SaveOgr((folder + QStringLiteral("/bench.fgb")).toStdString(), n, true);
    const double ogrPlain = SaveOgr((folder + QStringLiteral("/bench_noindex.fgb")).toStdString(), n, false);
    std::printf("%lld polygons of %d vertices, five columns\n", (long long)n, kVertices);
    std::printf("layer store        %.3f s (objects made %.3f s, save %.3f s)\n", ours, write, ours - write);
    std::printf("layer store packed %.3f s (objects made %.3f s, save %.3f s)\n", oursPacked, writePacked,
                oursPacked - writePacked);
    std::printf("OGR FlatGeobuf     %.3f s (spatial index, the driver's default)\n", ogrIndexed);
    std::printf("OGR FlatGeobuf     %.3f s (SPATIAL_INDEX=NO)\n", ogrPlain);
    std::printf("ratio OGR/ours: %.2f (indexed), %.2f (no index); packed: %.2f, %.2f\n", ogrIndexed / ours, ogrPlain / ours,
                ogrIndexed / oursPacked, ogrPlain / oursPacked);
    return 0;
}
