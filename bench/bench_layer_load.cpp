// Opening a stored layer and loading every object and row through the loader and the object
// cache, against OGR reading the same features (geometry and fields) from FlatGeobuf and from
// GeoPackage in the same run.
//
//   bench_layer_load BASE --make [N] [--packed]
//                                      writes BASE.geoind/.geomap/.geotab (N polygons of 20
//                                      vertices, five columns; geometry records packed where
//                                      that is smaller, as a packing save does) and BASE.fgb,
//                                      BASE.gpkg
//   bench_layer_load BASE              times the three readers, prints the ratios and peak memory
//   bench_layer_load BASE --ours       only the layer store, for profiling
//   bench_layer_load BASE --dump       one line per object in UID order: UID, primitives with
//                                      their part and vertex counts, box, attribute values
//   bench_layer_load BASE --history [N] a layer of N objects (default 100000) made at BASE and
//                                      saved three times, every geometry and row changed at each
//                                      save, its files copied after the first: the previous
//                                      versions search over the whole history, the first save's
//                                      state rebuilt (search up to it, every row restored), and
//                                      the copy opened and loaded; best of three
#include "core/GisMain.h"
#include "core/undo/Undo.h"
#include "foundation/base/GrowBuffer.h"
#include "foundation/error/GisError.h"
#include "foundation/lzw/LZWEncoder.h"
#include "layers/VectorGeoLayer.h"
#include "model/attrs/Attributes.h"
#include "model/objects/VectorObject.h"
#include "model/store/LayerFileFormat.h"
#include "model/store/VectorCache.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"
#include "panels/prevversions/PrevVersionsDialog.h"
#include "platform/time/Time.h"
#include "platform/ui/MessageBox.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>
#include <string>
#include <vector>

using namespace layerfile;

namespace {

// Vertices stored per polygon, with no closing repeat. The layer store keeps the ring open, while
// MakeOgr adds the first point again and so writes 21.
constexpr int kVertices = 20;
// Column names for MakeOgr, paired by index with its types array. The order has to stay the one of
// the AddField calls in MakeLayer, because both readers take column 0 as the integer that goes
// into the checksum.
const char* const kColumns[] = {"ID", "AREA", "NAME", "CODE", "DATE"};

// Seconds on the steady clock, which changes to the system time do not move. The value has no
// meaning by itself; callers subtract two readings.
double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Takes the peak resident size of this process from the kernel's status text. substr(6) cuts off
// "VmHWM:", and stol skips the blanks before the number and stops at the unit after it. Gives -1
// when the file or the line is not there.
long PeakKiB()
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Writing 5 to clear_refs makes the kernel set the peak resident size back to the present one, so
// a later PeakKiB tells about what ran in between. The write is not checked; if it fails, the
// older peak goes on being reported.
void ResetPeak()
{
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
}

// Feature i: a 20-vertex polygon around a grid cell, and its five values.
void Ring(int64_t i, double* xs, double* ys)
{
    // Cells lie 1000 to a row, 100 units apart, and i / 1000 is an integer division. Feature 2345
    // gets column 345 and row 2, so its centre is 7434500, 6100200.
    const double cx = 7400000.0 + double(i % 1000) * 100.0, cy = 6100000.0 + double(i / 1000) * 100.0;
    for (int k = 0; k < kVertices; ++k) {
        // The radius runs 30, 35, 40 and starts again, which makes the outline jagged. Its maximum
        // of 40 is under half the cell step, so neighbouring polygons do not touch. Vertex 0 lies
        // at angle 0, that is at cx + 30, cy.
        const double a = 2 * M_PI * k / kVertices, r = 30.0 + (k % 3) * 5.0;
        xs[k] = cx + r * std::cos(a);
        ys[k] = cy + r * std::sin(a);
    }
}
QString Name(int64_t i) { return QStringLiteral("Участок %1").arg(i); }
// Consecutive features are 10000000 units of 100 ns apart, which is one second. The sum is made in
// the low word alone, with unsigned arithmetic, and the high word is the same for each feature.
// Both writers take their dates from here.
FILETIME Date(int64_t i) { return {uint32_t(0xD53E8000u + uint32_t(i) * 10000000u), 0x01D9A000u}; }

// Ends the process with status 1 through std::exit, so destructors of the callers' local objects
// do not run.
void Die(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

// ---- The layer writer of the benchmark: header, record and slot layouts written directly,
// object and row bodies through the record codec.
void MakeLayer(const QString& base, int64_t n, bool packed)
{
    // The encoder and its output buffer are shared by the geometry records of the whole layer, so
    // packing does not need a new buffer for each object.
    CLZWEncoder encoder;
    CGrowBuffer* stream = new CGrowBuffer(0x10000, 0x10000);
    int64_t packedCount = 0;
    std::FILE* ind = std::fopen(QFile::encodeName(base + QStringLiteral(".geoind")).constData(), "wb");
    std::FILE* map = std::fopen(QFile::encodeName(base + QStringLiteral(".geomap")).constData(), "wb");
    std::FILE* tab = std::fopen(QFile::encodeName(base + QStringLiteral(".geotab")).constData(), "wb");
    if (!ind || !map || !tab) Die("cannot create the layer files");
    // One megabyte of buffer for each of the three files. They are static because they are large
    // for a stack, and because a buffer given to setvbuf has to live until the file is closed.
    // setvbuf also has to come before the first write.
    static char bufs[3][1 << 20];
    std::setvbuf(ind, bufs[0], _IOFBF, sizeof bufs[0]);
    std::setvbuf(map, bufs[1], _IOFBF, sizeof bufs[1]);
    std::setvbuf(tab, bufs[2], _IOFBF, sizeof bufs[2]);

    SIndexFileHeader ih;
    ih.Init();
    std::fwrite(ih.m_bytes, 1, sizeof ih.m_bytes, ind);
    const FILETIME now = plat::GetSystemTimeAsFileTime();
    SMapFileHeader mh;
    mh.Init();
    mh.SetCreateTime(now);
    mh.SetCreatorName(u"bench");
    // Objects get UIDs 1 to n, so n + 1 is the next free one. The table header below is given the
    // same value.
    mh.SetNextObjectId(n + 1);
    std::fwrite(mh.m_bytes, 1, sizeof mh.m_bytes, map);
    CGeoProjectionNamed proj;
    proj.InitFromEPSG(28407);
    uint8_t block[CGeoProjectionNamed::kFileSize];
    proj.SaveToBlock(block);
    std::fwrite(block, 1, sizeof block, map);
    // File positions are counted here and not asked from the file, so the header and projection
    // block just written have to end exactly at kMapFirstRecord. From here on mapPos grows by the
    // bytes of each record.
    int64_t mapPos = kMapFirstRecord;

    // This layer is never opened. It lends its attribute description and serves as the owner that
    // the object's constructor asks for.
    CVectorGeoLayer layer(nullptr);
    CAttrsDescription& d = layer.m_attrDescription;
    // The first argument is the column type: 1 is a 32-bit integer, 3 a double, 5 a string, 2 a
    // 64-bit integer and 4 a date, as the setters below and AttrText treat them.
    d.AddField(CAttrField(1, 0, QStringLiteral("ID"), QString(), 0));
    d.AddField(CAttrField(3, 0, QStringLiteral("AREA"), QString(), 0));
    d.AddField(CAttrField(5, 0, QStringLiteral("NAME"), QString(), 0));
    d.AddField(CAttrField(2, 0, QStringLiteral("CODE"), QString(), 0));
    d.AddField(CAttrField(4, 0, QStringLiteral("DATE"), QString(), 0));
    // Has to follow the last AddField and come before the record size is asked and a row is built
    // on the description.
    d.CountDispsAndSize();
    d.m_time = now;
    // The description record is written directly after the table header, and this position has to
    // say so.
    d.m_recordPosition = kTabHeaderSize;
    STabFileHeader th;
    th.Init();
    th.SetCreateTime(now);
    th.SetCreatorName(u"bench");
    th.SetNextObjectId(n + 1);
    std::fwrite(th.m_bytes, 1, sizeof th.m_bytes, tab);
    std::vector<char> rec(size_t(d.GetFileSize()), 0);
    d.WriteToFileFormat(rec.data(), int(rec.size()));
    std::fwrite(rec.data(), 1, rec.size(), tab);
    // Row records begin after the header and the description record, whose size depends on the
    // columns.
    int64_t tabPos = kTabHeaderSize + int64_t(rec.size());

    // One entry, one object and one row serve all n features, with their contents overwritten at
    // each pass, so the memory of the writer does not grow with n.
    CVectorObjIndex entry;
    CVectorObject* object = new CVectorObject(&entry, &layer);
    object->CreatePrimitives(1);
    CVectorPrimitive& poly = *object->GetPrimitive(0);
    poly.m_type = CVectorPrimitive::TYPE_POLYGON;
    poly.m_partSizes = {kVertices};
    poly.m_points.resize(kVertices);
    object->m_attributes = new CAttributes(&d);
    CAttributes& row = *object->m_attributes;
    double xs[kVertices], ys[kVertices];
    for (int64_t i = 0; i < n; ++i) {
        const int64_t uid = i + 1;
        entry.m_uid = object->m_uid = uid;
        // Slots are written in UID order with no gaps, so the position follows from i: UID 1 is
        // right behind the header, UID 3 two slots further.
        entry.m_indexPosition = kIndexHeaderSize + kSlotSize * i;
        object->m_modified = row.m_time = now;
        Ring(i, xs, ys);
        SIndexSlot slot;
        slot.m_uid = uid;
        // The box starts inside out, so the first vertex replaces all four limits and no special
        // case is needed for it.
        slot.m_xmin = slot.m_ymin = 1e300;
        slot.m_xmax = slot.m_ymax = -1e300;
        for (int k = 0; k < kVertices; ++k) {
            poly.m_points[size_t(k)] = CVectorPoint{xs[k], ys[k], 0, 0};
            slot.m_xmin = std::min(slot.m_xmin, xs[k]);
            slot.m_xmax = std::max(slot.m_xmax, xs[k]);
            slot.m_ymin = std::min(slot.m_ymin, ys[k]);
            slot.m_ymax = std::max(slot.m_ymax, ys[k]);
        }
        // The size is asked after the vertices are set, then assign clears the whole buffer, so a
        // byte that the codec leaves untouched is zero and not a rest of the previous record.
        const int msize = object->GetMapFileSize();
        rec.assign(size_t(msize), 0);
        object->WriteToFileFormat(rec.data(), msize);
        // The position goes into the slot before mapPos moves on, since it has to point to the
        // start of this record.
        slot.m_mapPosition = mapPos;
        int length = 0;
        // A zero result of Encode counts as success. The packed form, rounded up to four bytes and
        // with its 12-byte frame, must be smaller than the plain one. With msize 700, a length of
        // 501 gives 504 + 12 = 516 and is packed; a length of 690 gives 692 + 12 = 704 and the
        // plain record is written.
        if (packed && !encoder.Encode(reinterpret_cast<const BYTE*>(rec.data()), msize, stream, &length) &&
            (length + 3) / 4 * 4 + 12 < msize) {
            const uint32_t rounded = uint32_t((length + 3) / 4 * 4);
            uint8_t frame[12];
            // The frame holds three 32-bit words: the size of the whole record with the frame
            // itself, the mark of a packed record, and the size after unpacking.
            Put<uint32_t>(frame, rounded + 12);
            Put<uint32_t>(frame + 4, kMapPacked);
            Put<uint32_t>(frame + 8, uint32_t(msize));
            std::fwrite(frame, 1, sizeof frame, map);
            std::fwrite(stream->GetBuffer(), 1, size_t(length), map);
            const uint8_t zeros[4] = {};
            // Fills up to the rounded length with zero to three bytes. For a length of 501 it
            // writes three, for 504 none. The frame already counts them, so leaving them out would
            // shift the records that follow.
            std::fwrite(zeros, 1, rounded - uint32_t(length), map);
            mapPos += rounded + 12;
            ++packedCount;
        } else {
            std::fwrite(rec.data(), 1, rec.size(), map);
            mapPos += msize;
        }

        row.SetInt(0, int32_t(uid));
        row.SetDouble(1, 2500.0 + double(i % 97));
        row.SetString(2, Name(i));
        // The product passes the 32-bit range from UID 2148 on, so the column needs its 64-bit
        // type. uid is already an int64_t, which keeps the multiplication itself wide enough.
        row.SetInt64(3, uid * 1000003);
        const FILETIME date = Date(i);
        // A date cell is the eight raw bytes of a FILETIME. AttrText copies them out the same way.
        std::memcpy(row.GetCell(4), &date, 8);
        // Names differ in length, so the row size is asked again for each feature, after the cells
        // are filled.
        const int tsize = row.GetFileSize();
        rec.assign(size_t(tsize), 0);
        row.WriteToFileFormat(rec.data(), tsize, &entry);
        std::fwrite(rec.data(), 1, rec.size(), tab);
        slot.m_tabPosition = tabPos;
        tabPos += tsize;

        uint8_t s[kSlotSize];
        // The slot is encoded last, when the box and the positions of both records are known.
        slot.Encode(s);
        std::fwrite(s, 1, sizeof s, ind);
    }
    entry.Free();
    stream->Release();
    if (packed) std::printf("packed geometry records: %lld of %lld\n", (long long)packedCount, (long long)n);
    std::fclose(ind);
    std::fclose(map);
    std::fclose(tab);
}

// Writes the same n features through the OGR C interface, with Ring, Name and Date giving the same
// values as in MakeLayer. The driver name picks the format, and ext is added to the base name to
// make the path.
void MakeOgr(const QString& base, const char* driverName, const char* ext, int64_t n)
{
    GDALDriverH drv = GDALGetDriverByName(driverName);
    if (!drv) Die("no OGR driver");
    const QByteArray path = QFile::encodeName(base) + ext;
    // Removes the result of an earlier run, so that the driver creates a new file. That there may
    // be none to remove is no error.
    QFile::remove(QString::fromUtf8(path));
    GDALDatasetH ds = GDALCreate(drv, path.constData(), 0, 0, 0, GDT_Unknown, nullptr);
    if (!ds) Die("cannot create the OGR dataset");
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(srs, 28407);
    // Without an index the file holds features in the order they were written, and ReadOgr reads
    // the layer straight through without a spatial filter.
    const char* options[] = {"SPATIAL_INDEX=NO", nullptr};
    OGRLayerH layer = GDALDatasetCreateLayer(ds, "parcels", srs, wkbPolygon, const_cast<char**>(options));
    // The layer keeps its own hold on the reference system, so the handle made here is given up at
    // once.
    OSRDestroySpatialReference(srs);
    if (!layer) Die("cannot create the OGR layer");
    const OGRFieldType types[] = {OFTInteger, OFTReal, OFTString, OFTInteger64, OFTDateTime};
    for (int c = 0; c < 5; ++c) {
        OGRFieldDefnH f = OGR_Fld_Create(kColumns[c], types[c]);
        OGR_L_CreateField(layer, f, TRUE);
        OGR_Fld_Destroy(f);
    }
    // One transaction around all inserts spares GeoPackage a commit for each feature. The result
    // is not looked at, so a driver without transactions simply goes on.
    GDALDatasetStartTransaction(ds, TRUE);
    double xs[kVertices], ys[kVertices];
    for (int64_t i = 0; i < n; ++i) {
        OGRFeatureH f = OGR_F_Create(OGR_L_GetLayerDefn(layer));
        Ring(i, xs, ys);
        OGRGeometryH ring = OGR_G_CreateGeometry(wkbLinearRing);
        for (int k = 0; k < kVertices; ++k) OGR_G_AddPoint_2D(ring, xs[k], ys[k]);
        // OGC rings are closed, so the first vertex is added once more as the last.
        OGR_G_AddPoint_2D(ring, xs[0], ys[0]);
        OGRGeometryH poly = OGR_G_CreateGeometry(wkbPolygon);
        // The "Directly" calls hand over ownership: the ring goes to the polygon and the polygon
        // to the feature. Destroying the feature below frees all three, and freeing the ring or
        // polygon here would free them twice.
        OGR_G_AddGeometryDirectly(poly, ring);
        OGR_F_SetGeometryDirectly(f, poly);
        OGR_F_SetFieldInteger(f, 0, int(i + 1));
        OGR_F_SetFieldDouble(f, 1, 2500.0 + double(i % 97));
        OGR_F_SetFieldString(f, 2, Name(i).toUtf8().constData());
        OGR_F_SetFieldInteger64(f, 3, (i + 1) * 1000003);
        SYSTEMTIME st{};
        // OGR takes a date as separate calendar fields, so the FILETIME is split first.
        // Milliseconds go into the fraction of the seconds, and 100 is OGR's flag for UTC.
        plat::FileTimeToSystemTime(Date(i), st);
        OGR_F_SetFieldDateTimeEx(f, 4, st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                                 float(st.wSecond + st.wMilliseconds / 1000.0), 100);
        if (OGR_L_CreateFeature(layer, f) != OGRERR_NONE) Die("cannot write an OGR feature");
        OGR_F_Destroy(f);
    }
    GDALDatasetCommitTransaction(ds);
    // Closing the dataset writes out what the driver still holds, so it belongs to the writing
    // time that main prints.
    GDALClose(ds);
}

// ---- Readers ---------------------------------------------------------------------------

struct SResult {
    // The whole run of a reader, from before opening to after closing or freeing.
    double seconds = 0;
    int64_t features = 0;
    // The sum of each feature's first x and its integer column 0. Readers that saw the same
    // features arrive at the same figure, up to rounding from the order of the additions.
    double checksum = 0;
    // ReadOurs alone fills these and the heap figures below; for ReadOgr they stay zero. What
    // seconds has beyond their sum is the time for freeing.
    double openSeconds = 0, loadSeconds = 0;
    int64_t heapStart = 0, heapPeak = 0;  // bytes in use by malloc
    int64_t cacheAtPeak = 0;              // the cache's figure then
    int64_t heapOpen = 0;                 // in use once the layer is open
};

// uordblks counts blocks handed out from the arenas and hblkhd the large ones that malloc maps
// separately, so both are needed. File mappings made outside malloc are not in it, unlike in the
// resident size.
int64_t HeapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return int64_t(m.uordblks + m.hblkhd);
}

// Turns one cell into text for the dump by the type of its column. Doubles get 12 significant
// digits and dates keep their milliseconds. A type not listed is shown as the hex of its bytes, so
// a difference in it still shows in the output.
QString AttrText(const CAttributes* row, int c)
{
    const CAttrField& f = row->m_description->GetField(c);
    switch (f.m_type) {
    case 1: return QString::number(row->GetInt(c));
    case 2: return QString::number(row->GetInt64(c));
    case 3: return QString::number(row->GetDouble(c), 'g', 12);
    case 4: {
        FILETIME t;
        std::memcpy(&t, row->GetCell(c), 8);
        SYSTEMTIME s{};
        plat::FileTimeToSystemTime(t, s);
        return QString::asprintf("%04d.%02d.%02d %02d:%02d:%02d.%03d", s.wYear, s.wMonth, s.wDay, s.wHour, s.wMinute,
                                 s.wSecond, s.wMilliseconds);
    }
    case 5:
    case 6: return row->GetString(c);
    default: return QString::fromLatin1(row->GetBytes(c).toHex());
    }
}

// Opens the layer, queues each entry and then takes loaded objects in batches until none are left.
// It has a cache and loader of its own, so a repeated run does not find objects loaded by the last
// one. The number of entries goes to *entries, and with dump set each object is also printed.
SResult ReadOurs(const QString& base, bool dump, int64_t* entries)
{
    SResult r;
    r.heapStart = r.heapPeak = HeapInUse();
    const double t0 = Now();
    CVectorCache cache(nullptr, CVectorCache::kDefaultMaxSize);
    CVectorLoader loader(nullptr, &cache);
    {
        // The inner block destroys the layer while the cache and loader still exist, and before
        // the total time is taken.
        CVectorGeoLayer layer(nullptr);
        layer.m_layerStorage = new CVectorLayerStorageFile(base);
        if (CGisError* e = loader.OpenLayer(&layer)) Die(e->m_text.toUtf8().constData());
        r.openSeconds = Now() - t0;
        r.heapOpen = HeapInUse();
        // Loading is a fixed sequence: prepare for the layer, queue entries, call LoadObjects
        // until it gives none, then finalize.
        loader.PrepareForLayerLoad(&layer);
        int64_t count = 0;
        layer.ForEachEntry([&](CVectorObjIndex* e) {
            loader.AddObjectToLoad(e);
            ++count;
        });
        *entries = count;
        CVectorObjIndex** first = nullptr;
        int n = 0;
        for (;;) {
            // Gives the next batch through first and n, and n of zero ends the loop. The mask 3
            // asks for both geometry and row, which are both used below.
            if (CGisError* e = loader.LoadObjects(&first, &n, 3)) Die(e->m_text.toUtf8().constData());
            if (!n) break;
            // The heap is measured once per batch, so a short rise inside LoadObjects is not seen.
            // The cache's own figure is taken at the same moment, so that the two can be compared.
            if (const int64_t h = HeapInUse(); h > r.heapPeak) {
                r.heapPeak = h;
                r.cacheAtPeak = cache.GetCurrentSize();
            }
            for (int i = 0; i < n; ++i) {
                CVectorObjIndex* e = first[i];
                CVectorObject* o = e->m_object;
                ++r.features;
                // An object without primitives, or whose first one has no points, adds nothing.
                // The guards keep index 0 from being read in an empty array.
                if (o->GetPrimitivesCount()) r.checksum += o->GetPrimitive(0)->m_points.empty() ? 0 : o->GetPrimitive(0)->m_points[0].x;
                if (o->m_attributes && o->m_attributes->m_description->GetFieldsCount()) r.checksum += o->m_attributes->GetInt(0);
                if (!dump) continue;
                QString line = QString::number(e->m_uid);
                for (int p = 0; p < o->GetPrimitivesCount(); ++p) {
                    const CVectorPrimitive* prim = o->GetPrimitive(p);
                    line += QStringLiteral(" %1:%2/%3").arg(prim->m_type).arg(prim->GetPartCount()).arg(prim->GetPointCount());
                }
                // Twelve significant digits keep the box text short and stable enough to compare
                // two dumps line by line.
                line += QStringLiteral(" box=%1,%2,%3,%4")
                            .arg(e->m_xmin, 0, 'g', 12)
                            .arg(e->m_ymin, 0, 'g', 12)
                            .arg(e->m_xmax, 0, 'g', 12)
                            .arg(e->m_ymax, 0, 'g', 12);
                if (const CAttributes* row = o->m_attributes)
                    for (int c = 0; c < row->m_description->GetFieldsCount(); ++c) line += QStringLiteral(" | ") + AttrText(row, c);
                std::printf("%s\n", line.toUtf8().constData());
            }
        }
        loader.FinalizeLayerLoad();
        // Counted from the end of opening, so it covers queueing, loading and the loop over the
        // batches, but not the freeing below.
        r.loadSeconds = Now() - t0 - r.openSeconds;
        // The objects are taken out of the cache before their layer is destroyed. An entry need
        // not hold an object at this point, hence the test.
        layer.ForEachEntry([&](CVectorObjIndex* e) {
            if (e->m_object) cache.RemoveObject(e->m_object);
        });
    }
    // Taken after the block has closed, so freeing the objects and the layer is part of the total.
    r.seconds = Now() - t0;
    return r;
}

// Reads layer 0 from start to end and fetches the geometry and all five fields of each feature, to
// match what ReadOurs loads.
SResult ReadOgr(const QString& path)
{
    SResult r;
    const double t0 = Now();
    GDALDatasetH ds = GDALOpenEx(QFile::encodeName(path).constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr,
                                 nullptr, nullptr);
    if (!ds) Die("cannot open the OGR dataset");
    OGRLayerH layer = GDALDatasetGetLayer(ds, 0);
    OGR_L_ResetReading(layer);
    while (OGRFeatureH f = OGR_L_GetNextFeature(layer)) {
        ++r.features;
        // A reference into the feature, valid until the feature is destroyed and not to be freed
        // here.
        OGRGeometryH g = OGR_F_GetGeometryRef(f);
        OGRGeometryH ring = g ? OGR_G_GetGeometryRef(g, 0) : nullptr;
        if (ring && OGR_G_GetPointCount(ring)) r.checksum += OGR_G_GetX(ring, 0);
        r.checksum += OGR_F_GetFieldAsInteger(f, 0);
        // The values of the other columns are multiplied by zero: they are fetched, so their cost
        // is in the time, but the checksum stays comparable with that of ReadOurs.
        r.checksum += OGR_F_GetFieldAsDouble(f, 1) * 0;
        r.checksum += double(std::strlen(OGR_F_GetFieldAsString(f, 2))) * 0;
        r.checksum += double(OGR_F_GetFieldAsInteger64(f, 3)) * 0;
        int y, mo, d, h, mi, tz;
        float s;
        OGR_F_GetFieldAsDateTimeEx(f, 4, &y, &mo, &d, &h, &mi, &s, &tz);
        OGR_F_Destroy(f);
    }
    GDALClose(ds);
    r.seconds = Now() - t0;
    return r;
}

// ---- The previous versions viewer over a layer's history ---------------------------------

void ShapeObject(CVectorObject* o, int64_t i, double shift)
{
    // Replaces the whole geometry with the one polygon of feature i, moved by shift along x. The
    // old primitives go first, because the object may already hold a loaded polygon. The box is
    // worked out last, from the new points.
    double xs[kVertices], ys[kVertices];
    Ring(i, xs, ys);
    o->FreePrimitives();
    CVectorPrimitive p;
    p.m_type = CVectorPrimitive::TYPE_POLYGON;
    p.m_partSizes = {kVertices};
    for (int k = 0; k < kVertices; ++k) p.m_points.push_back(CVectorPoint{xs[k] + shift, ys[k], 0, 0});
    o->m_primitives.push_back(std::move(p));
    o->m_entry->CalcMinMax();
}

int HistoryBench(int argc, char** argv)
{
    // Qt reads the platform when the application object is made, so this has to come first. A
    // platform set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString base = QString::fromLocal8Bit(argv[1]);
    const int64_t n = argc > 3 ? std::atoll(argv[3]) : 100000;
    const QString copy = base + QStringLiteral("_first");
    // The data folder is pointed to a directory beside the layer before CGisMain is created, so
    // the run works with that directory and not with the user's own.
    QDir().mkpath(base + QStringLiteral("_home"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(base + QStringLiteral("_home")));
    CGisError::SetConsoleDescriptor(-1);
    // The undo step of so many objects goes over its budget: the warning is answered.
    plat::SetMessageBoxHook([](QWidget*, const QString&, const QString&, UINT) { return int(plat::IDOK); });
    CGisMain gis(CGisMain::EStartup::Bare);
    gis.LoadResourceModule();
    gis.CreateSettings();
    gis.CreateStandardStyleCatalog();
    gis.CreateVectorStore();
    CVectorLoader* loader = gis.GetVectorLoaderObject();
    CAttrsDescription d;
    d.AddField(CAttrField(ATTRTYPE_INT, 0, QStringLiteral("ID")));
    d.AddField(CAttrField(ATTRTYPE_STRING, 0, QStringLiteral("NAME")));
    d.CountDispsAndSize();
    CVectorLayerStorageFile storage(base);
    if (CGisError* e = loader->CreateNewLayer(&storage, 3, nullptr, &d)) Die(e->m_text.toUtf8().constData());
    CVectorGeoLayer* layer = nullptr;
    // Sets layer to a newly opened one. It is called again after each timed round, when the old
    // pointer is no longer to be used.
    auto open = [&] {
        if (CGisError* e = gis.OpenVectorLayer(CVectorLayerStorageFile(base), &layer); e || !layer) Die("cannot open the layer");
    };
    auto save = [&] {
        if (CGisError* e = loader->SaveLayer(layer)) Die(e->m_text.toUtf8().constData());
        loader->FinalizeLayerLoad();
    };
    open();
    double t = Now();
    for (int64_t i = 1; i <= n; ++i) {
        CVectorObject* o = layer->CreateNewObject(i, nullptr, 3);
        if (!o) Die("cannot create an object");
        ShapeObject(o, i, 0);
        o->m_attributes->SetInt(0, int(i));
        o->m_attributes->SetString(1, Name(i));
        gis.GetVectorCacheObject()->AddObject(o, true);
    }
    save();
    // Taken after the first save has returned and before the first change, so it divides that save
    // from the two later ones and can serve as the upper limit of the search.
    const FILETIME firstSave = plat::GetSystemTimeAsFileTime();
    // The files are copied while they hold one version of each object. ReadOurs later opens this
    // copy as the plain alternative to rebuilding that state from the history.
    for (const char* ext : {".geoind", ".geomap", ".geotab"}) {
        QFile::remove(copy + QString::fromLatin1(ext));
        if (!QFile::copy(base + QString::fromLatin1(ext), copy + QString::fromLatin1(ext))) Die("cannot copy the files");
    }
    for (int round = 1; round <= 2; ++round) {
        for (int64_t i = 1; i <= n; ++i) {
            CVectorObjIndex* e = layer->GetObjectById(i);
            // Both parts have to be in memory before they are changed. A result other than null is
            // an error, here and from the two Mark calls.
            if (!e || layer->LoadObject(e, 3)) Die("cannot load an object");
            CVectorObject* o = e->m_object;
            ShapeObject(o, i, round * 7.0);
            if (o->MarkMapAsModified(nullptr)) Die("cannot change an object");
            // Each round gives values that no other version has. With n = 100000, object 5 gets
            // 100005 and then 200005, and its polygon moves by 7 and then by 14.
            o->m_attributes->SetInt(0, int(i + round * n));
            o->m_attributes->SetString(1, Name(i + round * n));
            if (o->MarkTabAsModified(nullptr)) Die("cannot change a row");
        }
        save();
    }
    std::printf("history written: %lld objects, three saves, %.2f s\n", (long long)n, Now() - t);

    // The best times start far above any real one, so the first round replaces them.
    double search = 1e300, rebuild = 1e300, load = 1e300;
    size_t listed = 0, rebuilt = 0;
    int64_t entries = 0;
    for (int round = 0; round < 3; ++round) {
        {
            CPrevVersionsDialog dialog(nullptr, layer);
            // Answers yes to whatever the dialog asks, so that the run does not stop for a user.
            dialog.m_messageHook = [](const QString&, UINT) { return int(plat::IDYES); };
            dialog.m_objectFilter = 0;
            t = Now();
            dialog.SearchRecords();
            search = std::min(search, Now() - t);
            listed = dialog.GetRecords().size();
        }
        {
            CPrevVersionsDialog dialog(nullptr, layer);
            dialog.m_messageHook = [](const QString&, UINT) { return int(plat::IDYES); };
            dialog.m_objectFilter = 0;
            dialog.m_useUpper = true;
            dialog.m_upper = firstSave;
            t = Now();
            dialog.SearchRecords();
            // Chooses all rows that the search listed, by their indexes from 0 on.
            std::vector<int> rows(dialog.GetRecords().size());
            for (size_t i = 0; i < rows.size(); ++i) rows[i] = int(i);
            if (CGisError* e = dialog.RestoreRows(rows)) Die(e->m_text.toUtf8().constData());
            // The rebuilding time covers the search as well as the restoring, since both are
            // needed to get back to the first save.
            rebuild = std::min(rebuild, Now() - t);
            rebuilt = rows.size();
        }
        // Back to the saved layer for the next round (not timed).
        gis.GetUndo()->Purge();
        CGeoLayersArray layers;
        layers.append(layer);
        gis.DoCloseLayers(&layers, false);
        open();
        // Reads the copy through a separate cache and loader, so the layer open in the application
        // has no part in the time.
        const SResult ours = ReadOurs(copy, false, &entries);
        load = std::min(load, ours.seconds);
    }
    std::printf("(a) search over the whole history: %zu states in %.3f s\n", listed, search);
    std::printf("(b) first save rebuilt: %zu states searched and restored in %.3f s\n", rebuilt, rebuild);
    std::printf("(c) copy of the first save opened and loaded: %lld objects in %.3f s\n", (long long)entries, load);
    // A ratio above 1 means that the history was quicker than opening and loading the copied
    // files.
    std::printf("load / search = %.2f, load / reconstruction = %.2f\n", load / search, load / rebuild);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Decided before the application object is made: HistoryBench creates a QApplication of its
    // own, and a process may have just one at a time.
    if (argc > 2 && !std::strcmp(argv[2], "--history")) return HistoryBench(argc, argv);
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s BASE [--make [N]] [--dump]\n", argv[0]);
        return 2;
    }
    CGisError::SetConsoleDescriptor(-1);
    const QString base = QString::fromLocal8Bit(argv[1]);
    const bool make = argc > 2 && !std::strcmp(argv[2], "--make");
    const bool dump = argc > 2 && !std::strcmp(argv[2], "--dump");
    const bool oursOnly = argc > 2 && !std::strcmp(argv[2], "--ours");  // for profiling
    GDALAllRegister();
    if (make) {
        const int64_t n = argc > 3 ? std::atoll(argv[3]) : 1000000;
        // The packing switch is looked for in the fourth place, so N has to be given along with
        // it.
        const bool packed = argc > 4 && !std::strcmp(argv[4], "--packed");
        double t = Now();
        MakeLayer(base, n, packed);
        std::printf("layer written: %lld objects, %.2f s\n", (long long)n, Now() - t);
        t = Now();
        MakeOgr(base, "FlatGeobuf", ".fgb", n);
        std::printf("FlatGeobuf written: %.2f s\n", Now() - t);
        t = Now();
        MakeOgr(base, "GPKG", ".gpkg", n);
        std::printf("GeoPackage written: %.2f s\n", Now() - t);
        return 0;
    }
    int64_t entries = 0;
    if (dump) {
        ReadOurs(base, true, &entries);
        return 0;
    }
    // The peak up to now is kept for the printout, then reset. The second reading is close to the
    // present size and is what the peak of the first load is measured from.
    const long before = PeakKiB();
    ResetPeak();
    const long baseline = PeakKiB();
    SResult ours = ReadOurs(base, false, &entries);
    // Read before the OGR readers and the repeated rounds, so none of their memory is in the
    // figure.
    const long peak = PeakKiB();
    // Best of three rounds, the readers in turns, so that load from elsewhere on the machine and
    // the page cache treat them alike.
    const char* const exts[] = {".fgb", ".gpkg"};
    SResult ogr[2];
    for (int round = 0; round < 3; ++round) {
        // Round 0 uses the run made above for the memory figures, which gives the layer store
        // three runs like the others.
        if (round) {
            const SResult again = ReadOurs(base, false, &entries);
            // The result is replaced as a whole, so the printed open, load and heap figures come
            // from the same run as the best total.
            if (again.seconds < ours.seconds) ours = again;
        }
        for (int k = 0; k < 2; ++k) {
            const QString path = base + QString::fromLatin1(exts[k]);
            if (oursOnly || !QFile::exists(path)) continue;
            const SResult o = ReadOgr(path);
            // A feature count of zero means no result has been kept yet, so the first one is taken
            // whatever its time.
            if (!ogr[k].features || o.seconds < ogr[k].seconds) ogr[k] = o;
        }
    }
    std::printf("layer store: %lld objects in %.3f s (open %.3f, load %.3f, the rest freeing; checksum %.6g)\n",
                (long long)ours.features, ours.seconds, ours.openSeconds, ours.loadSeconds, ours.checksum);
    std::printf("  peak RSS %ld KiB over %ld KiB at start (was %ld; RSS also counts the mapped file windows)\n",
                peak - baseline, baseline, before);
    std::printf("  heap in use: peak %lld KiB over %lld KiB at start\n",
                (long long)((ours.heapPeak - ours.heapStart) / 1024), (long long)(ours.heapStart / 1024));
    std::printf("  the cache's figure at the peak: %lld KiB; the open layer: %lld KiB\n", (long long)(ours.cacheAtPeak / 1024),
                (long long)((ours.heapOpen - ours.heapStart) / 1024));
    // The limit to hold the heap peak against: the cache at its largest plus one index entry per
    // object, since entries stay in memory while objects come and go.
    std::printf("  budget: cache limit %lld KiB + %lld entries x %zu bytes = %lld KiB\n",
                (long long)(CVectorCache::kDefaultMaxSize / 1024), (long long)entries, sizeof(CVectorObjIndex),
                (long long)((CVectorCache::kDefaultMaxSize + entries * int64_t(sizeof(CVectorObjIndex))) / 1024));
    // A format whose file was missing or skipped has no features and is left out. A ratio above 1
    // means that the layer store was quicker.
    for (int k = 0; k < 2; ++k)
        if (ogr[k].features)
            std::printf("OGR %s: %lld features in %.3f s (checksum %.6g); ratio OGR / layer store = %.2f\n", exts[k],
                        (long long)ogr[k].features, ogr[k].seconds, ogr[k].checksum, ogr[k].seconds / ours.seconds);
    return 0;
}
