/*
 * Converts between ESRI shapefile sets and vector layers in both directions. Import walks the .shx
 * entries, checks and decodes the record each one points to, and reads the .dbf in step, since
 * only row order ties attributes to shapes. Export plans the table columns, then routes each
 * primitive to one of three sets by its kind; a set is opened at its first primitive and buffers
 * its records. Headers get their lengths and bounds when a set is closed, and only then are the
 * temporary files committed to their final names.
 */
#include "exchange/shp/SHPExchange.h"

#include "core/GisMain.h"
#include "exchange/ExchangeParams.h"
#include "exchange/ExportFiles.h"
#include "exchange/GisDataExchange.h"
#include "foundation/error/GisError.h"
#include "geoops/GeoOperations.h"
#include "layers/Value.h"
#include "layers/VectorGeoLayer.h"
#include "model/attrs/AttrsDescription.h"
#include "model/objects/VectorObject.h"
#include "model/primitives/VectorPrimitive.h"
#include "model/store/LayerFileFormat.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"
#include "platform/text/CodePage.h"

#include <QFileInfo>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

using namespace Qt::StringLiterals;

// Get and Append copy raw bytes without swapping, so on a big-endian machine the numbers would
// come out reversed.
static_assert(std::endian::native == std::endian::little, "shapefile contents are copied as little-endian");

namespace {

// Import reserves object identifiers in blocks of 100 instead of asking the loader for each
// object.
constexpr int64_t kUidBatch = 100;
// Both buffers are written out once either holds 1 MiB. This is a threshold and not a cap, because
// a record is appended whole.
constexpr qsizetype kWriteBuffer = 0x100000;

// Shapefiles keep record numbers, offsets and lengths big-endian and the other numbers
// little-endian, hence this pair beside Get and Append. Bytes 00 00 00 32 (hex) read as 50. The
// shifts are done unsigned to keep the top bit out of signed arithmetic.
int32_t BigEndian(const uint8_t* p) { return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]); }
void PutBigEndian(uint8_t* p, int32_t v)
{
    p[0] = uint8_t(uint32_t(v) >> 24), p[1] = uint8_t(uint32_t(v) >> 16), p[2] = uint8_t(uint32_t(v) >> 8), p[3] = uint8_t(v);
}
// Copies instead of casting the pointer, because fields are not aligned: the x of a point record
// starts at byte 4. The caller must have checked that sizeof(T) bytes are there.
template <class T>
T Get(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class T>
void Append(QByteArray& out, T v)
{
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// The record's m value as the vertex word: truncated toward zero, "no data" and the
// unrepresentable as 0.
int64_t MeasureWord(double m)
{
    // The limit lies just below 2^63, about 9.223e18, so the cast cannot overflow. 12.9 gives 12,
    // -12.9 gives -12, and NaN gives 0.
    if (!std::isfinite(m) || std::fabs(m) >= 9.2e18) return 0;
    return int64_t(std::trunc(m));
}

// The Z types carry heights and, optionally, measures after them; the M types carry measures only.
bool IsZType(int t) { return t == 11 || t == 13 || t == 15 || t == 18; }
bool IsMType(int t) { return t == 21 || t == 23 || t == 25 || t == 28; }

// A path with its extension dropped.
QString WithoutExtension(const QString& path)
{
    const qsizetype dot = path.lastIndexOf(u'.');
    // A dot inside a directory name does not count: "a.b/c" is returned unchanged, "a/b.shp"
    // becomes "a/b".
    return dot > path.lastIndexOf(u'/') ? path.left(dot) : path;
}

// The file beside base with the extension in lower or upper case.
QString Beside(const QString& base, const QString& extension)
{
    // The lower-case name wins when both exist. An empty result means that neither was found.
    const QString lower = base + extension;
    if (plat::FileExists(lower)) return lower;
    const QString upper = base + extension.toUpper();
    return plat::FileExists(upper) ? upper : QString();
}

}  // namespace

// Reverses four bytes in place: 01 02 03 04 becomes 04 03 02 01. The pointer must refer to four
// writable bytes.
void CSHPExchange::RevertBytes(void* int32)
{
    auto* p = static_cast<uint8_t*>(int32);
    std::swap(p[0], p[3]);
    std::swap(p[1], p[2]);
}

// ---- Reading -------------------------------------------------------------------------------

CGisError* CSHPExchange::ReadObject(const uint8_t* content, int64_t size, CValue* value, bool* damaged)
{
    // Decodes one record's content, the bytes after its 8-byte record header. The value is filled,
    // or stays null with damaged false when the shape has nothing to import, or stays null with
    // damaged true when the sizes do not fit. Damage is not returned as an error, so the caller
    // can go on with the next record.
    value->Free();
    if (damaged) *damaged = false;
    auto bad = [&]() -> CGisError* {
        if (damaged) *damaged = true;
        return nullptr;
    };
    if (size < 4) return bad();
    const int type = Get<int32_t>(content);
    const bool z = IsZType(type), m = IsMType(type);
    CVectorPrimitive p;
    switch (type) {
    case 1:
    case 11:
    case 21: {
        // A plain point takes 20 bytes: 4 for the type and two doubles. Type 11 must also hold the
        // height, up to byte 28, while its measure up to byte 36 may be absent.
        if (size < 20) return bad();
        CVectorPoint v;
        v.x = Get<double>(content + 4);
        v.y = Get<double>(content + 12);
        if (type == 11) {
            if (size < 28) return bad();
            v.z = Get<double>(content + 20);
            if (size >= 36) v.value = MeasureWord(Get<double>(content + 28));
        } else if (type == 21 && size >= 28) {
            v.value = MeasureWord(Get<double>(content + 20));
        }
        p.m_type = CVectorPrimitive::TYPE_POINT;
        // A point is kept as two vertices, the position and a copy moved by 1 in x: (10, 5) is
        // stored as (10, 5), (11, 5). BuildContent relies on this pairing and writes only every
        // second vertex.
        CVectorPoint d = v;
        d.x += 1;
        p.m_points = {v, d};
        break;
    }
    case 8:
    case 18:
    case 28: {
        // The fixed part is 40 bytes: type 4, bounding box 32, point count 4.
        if (size < 40) return bad();
        const int32_t n = Get<int32_t>(content + 36);
        // Three points need 40 + 48 = 88 bytes. The test runs in 64 bits and also bounds the
        // allocation below, so a false count cannot ask for more points than the record has room
        // for.
        if (n < 0 || 40 + 16 * int64_t(n) > size) return bad();
        int64_t at = 40 + 16 * int64_t(n);
        const uint8_t* zs = nullptr;
        const uint8_t* ms = nullptr;
        // The height block is 16 bytes of range, which are skipped, and then one double per point.
        // For three points it runs from byte 88 to byte 128. A Z record without it is damaged.
        if (z) {
            if (at + 16 + 8 * int64_t(n) > size) return bad();
            zs = content + at + 16;
            at += 16 + 8 * int64_t(n);
        }
        // Measures are optional: when the record ends before a full block, ms stays null and the
        // shape is still accepted.
        if ((z || m) && at + 16 + 8 * int64_t(n) <= size) ms = content + at + 16;
        // An empty shape gives a null value without being damaged. This stands after the size
        // checks, so a cut-off record is still reported.
        if (n == 0) return nullptr;
        p.m_type = CVectorPrimitive::TYPE_POINT;
        p.m_points.resize(size_t(2 * n));
        for (int32_t i = 0; i < n; ++i) {
            CVectorPoint v;
            v.x = Get<double>(content + 40 + 16 * int64_t(i));
            v.y = Get<double>(content + 48 + 16 * int64_t(i));
            if (zs) v.z = Get<double>(zs + 8 * int64_t(i));
            if (ms) v.value = MeasureWord(Get<double>(ms + 8 * int64_t(i)));
            CVectorPoint d = v;
            d.x += 1;
            p.m_points[size_t(2 * i)] = v;
            p.m_points[size_t(2 * i + 1)] = d;
        }
        break;
    }
    case 3:
    case 13:
    case 23:
    case 5:
    case 15:
    case 25: {
        // The fixed part is 44 bytes: type 4, bounding box 32, part count 4, point count 4. The
        // part starts follow, then the points.
        if (size < 44) return bad();
        const int32_t parts = Get<int32_t>(content + 36), n = Get<int32_t>(content + 40);
        if (parts < 0 || n < 0) return bad();
        const int64_t pointsAt = 44 + 4 * int64_t(parts);
        int64_t at = pointsAt + 16 * int64_t(n);
        if (at > size) return bad();
        // The first part must start at 0 and each later one beyond the one before, all below n;
        // offset 40 + 4 * k reads the previous start. With n = 12, starts 0, 5, 9 pass and 0, 5, 5
        // do not. Thus each part has at least one point and the copying below stays inside the
        // checked range.
        for (int32_t k = 0; k < parts; ++k) {
            const int32_t s = Get<int32_t>(content + 44 + 4 * int64_t(k));
            if (s >= n || (k == 0 ? s != 0 : s <= Get<int32_t>(content + 40 + 4 * int64_t(k)))) return bad();
        }
        const uint8_t* zs = nullptr;
        const uint8_t* ms = nullptr;
        if (z) {
            if (at + 16 + 8 * int64_t(n) > size) return bad();
            zs = content + at + 16;
            at += 16 + 8 * int64_t(n);
        }
        if ((z || m) && at + 16 + 8 * int64_t(n) <= size) ms = content + at + 16;
        if (parts == 0 || n == 0) return nullptr;
        const bool polygon = type == 5 || type == 15 || type == 25;
        p.m_type = polygon ? CVectorPrimitive::TYPE_POLYGON : CVectorPrimitive::TYPE_POLYLINE;
        for (int32_t k = 0; k < parts; ++k) {
            const int32_t s = Get<int32_t>(content + 44 + 4 * int64_t(k));
            // A part ends where the next one starts, and the last part ends at n.
            const int32_t e = k + 1 < parts ? Get<int32_t>(content + 48 + 4 * int64_t(k)) : n;
            // Rings are kept open: a closing point equal to the first is dropped.
            int32_t count = e - s;
            // Only x and y are compared. A ring stored as A B C D A is kept as four vertices, and
            // BuildContent adds the closing one again on export.
            if (polygon && count >= 2) {
                const uint8_t* first = content + pointsAt + 16 * int64_t(s);
                const uint8_t* last = content + pointsAt + 16 * int64_t(e - 1);
                if (Get<double>(first) == Get<double>(last) && Get<double>(first + 8) == Get<double>(last + 8)) --count;
            }
            if (count <= 0) continue;
            p.m_partSizes.push_back(count);
            for (int32_t i = s; i < s + count; ++i) {
                CVectorPoint v;
                v.x = Get<double>(content + pointsAt + 16 * int64_t(i));
                v.y = Get<double>(content + pointsAt + 8 + 16 * int64_t(i));
                if (zs) v.z = Get<double>(zs + 8 * int64_t(i));
                if (ms) v.value = MeasureWord(Get<double>(ms + 8 * int64_t(i)));
                p.m_points.push_back(v);
            }
        }
        if (p.m_partSizes.empty()) return nullptr;
        break;
    }
    default: return nullptr;  // null shapes, multipatches and unknown types
    }
    // The object is made without a projection; Shp2Layer applies the one chosen for the import
    // afterwards.
    const CGeoProjectionNamed none;
    return value->Init(&p, &none, nullptr);
}

// Loads the record that an index entry points to and decodes it. A bad range, a short read and
// damaged content all set broken and return null, so the caller counts the record and moves on.
// The content buffer is the caller's and is reused from record to record.
CGisError* CSHPExchange::ReadIndexedRecord(plat::File& shp, int64_t shpSize, const uint8_t entry[8],
                                           std::vector<uint8_t>& content, CValue* value, bool* broken)
{
    value->Free();
    // Offsets and lengths are stored in 16-bit words, so an entry of 50 and 64 means byte 100 and
    // 128 bytes of content. A valid record starts after the 100-byte file header and ends within
    // the file, which also bounds the resize below.
    const int64_t offset = 2 * int64_t(BigEndian(entry)), length = 2 * int64_t(BigEndian(entry + 4));
    *broken = offset < 100 || length < 4 || offset + 8 + length > shpSize;
    if (*broken) return nullptr;
    content.resize(size_t(length));
    *broken = !shp.ReadExactAt(offset + 8, content.data(), length);
    if (*broken) return nullptr;
    return ReadObject(content.data(), length, value, broken);
}

// Imports a shapefile set into a new layer. The layer is created only when the first record yields
// an object, so a set of nothing but empty records succeeds with a null result. Damaged records
// are skipped and counted; other errors end the import and drop the layer built so far.
CGisError* CSHPExchange::Shp2Layer(const QString& source, const QString& target, const SImportParams* params,
                                   CVectorGeoLayer** out)
{
    if (out) *out = nullptr;
    SImportParams defaults;
    if (!params) params = &defaults;
    auto* loader = dynamic_cast<CVectorLoader*>(m_gis ? m_gis->GetVectorLoader() : nullptr);
    if (!loader) return CGisError::Error(3, u"SHPExchange::Shp2Layer, no layer store");
    const QString base = WithoutExtension(source);
    CVectorGeoLayer* layer = nullptr;
    // The store can exist on disk while layer is still null, when creating it worked but opening
    // it did not, so the index file is looked for as well.
    auto fail = [&](CGisError* e) {
        if (layer || plat::FileExists(target + u".geoind"_s)) CGisDataExchange::DropNewLayer(m_gis, layer, target);
        return e;
    };
    try {
        const QString dbfPath = Beside(base, u".dbf"_s);
        // The table is optional and its absence gives a layer without columns. The .shx is
        // required, because records are found only through it.
        const bool hasTable = !dbfPath.isEmpty();
        CDbfSupport table;
        if (hasTable) {
            if (!params->m_dbfNative)
                CGisError::Info(u"SHPExchange::Shp2Layer, таблица %s читается собственным модулем dBASE", dbfPath);
            if (!table.StartReadFile(dbfPath)) return CGisError::Error(3, u"%s", table.GetLastErrorText());
        }
        plat::File shp, shx;
        uint8_t header[100];
        if (shp.Open(source, plat::kFileRead, plat::kShareWrite, plat::FileCreate::OpenExisting) != plat::FileError::None)
            return CGisError::Error(101, u"%s", source);
        // The 100 header bytes must be present, but their contents are not used.
        if (!shp.ReadExact(header, sizeof header)) return CGisError::Error(103, u"%s", source);
        QString shxPath = Beside(base, u".shx"_s);
        // When neither spelling exists the lower-case name is used, so that the open below fails
        // with a path to report.
        if (shxPath.isEmpty()) shxPath = base + u".shx"_s;
        if (shx.Open(shxPath, plat::kFileRead, plat::kShareWrite, plat::FileCreate::OpenExisting) != plat::FileError::None)
            return CGisError::Error(101, u"%s", shxPath);
        // Reading the header also leaves the file position at the first index entry, where the
        // loop starts.
        if (!shx.ReadExact(header, sizeof header)) return CGisError::Error(103, u"%s", shxPath);
        const int64_t shpSize = shp.Size();

        CAttrsDescription description;
        std::vector<int> columnOfField;
        // columnOfField gives the layer column for each table field; a negative number marks a
        // field that has none and is passed over when cells are copied.
        if (hasTable) table.FillAttrsDescription(&description, &columnOfField);
        const bool hasColumns = description.GetFieldsCount() > 0;
        int64_t nextUid = 0, left = 0, damaged = 0;
        std::vector<uint8_t> content;
        // The row of a record that gives no object is read and dropped.
        auto nextRow = [&](const char** row) -> CGisError* {
            *row = hasTable ? table.ReadRecord() : nullptr;
            // A null row without an error text means the table has run out. The remaining objects
            // are then inserted without attributes.
            if (!*row && !table.GetLastErrorText().isEmpty()) return CGisError::Error(3, u"%s", table.GetLastErrorText());
            return nullptr;
        };
        uint8_t entry[8];
        // Each entry is 8 bytes. A shorter rest at the end of the index ends the loop.
        while (shx.Read(entry, 8) == 8) {
            const char* row = nullptr;
            CValue value;
            bool broken = false;
            if (CGisError* e = ReadIndexedRecord(shp, shpSize, entry, content, &value, &broken)) return fail(e);
            if (broken) ++damaged;
            if (value.IsNull()) {
                // The row has to be consumed even though no object comes of it. If record 3 is
                // empty and row 3 were left unread, record 4 would receive the attributes of
                // record 3.
                if (CGisError* e = nextRow(&row)) return fail(e);
                continue;
            }
            if (!layer) {
                CVectorLayerStorageFile storage(target);
                if (CGisError* e = loader->CreateNewLayer(&storage, hasColumns ? 3 : 1, &params->m_shapeProjection,
                                                          hasColumns ? &description : nullptr))
                    return fail(e);
                if (CGisError* e = m_gis->OpenVectorLayer(storage, &layer)) return fail(e);
                if (!layer) return fail(CGisError::Error(2, u"SHPExchange::Shp2Layer, no layer"));
            }
            value.objChangeProjection(&params->m_shapeProjection);
            // A new block is fetched only when the last is used up. The number then advances with
            // each object, whether or not its insert succeeds, because a failed insert ends the
            // import.
            if (left == 0) {
                if (CGisError* e = loader->GetNewObjectUID(layer, &nextUid, kUidBatch)) return fail(e);
                left = kUidBatch;
            }
            const int64_t uid = nextUid++;
            --left;
            if (CGisError* e = nextRow(&row)) return fail(e);
            CVectorObjIndex* index = nullptr;
            if (CGisError* e = layer->InsertGeoObject(&value, row && hasColumns, nullptr, &index, uid)) return fail(e);
            if (row && index)
                for (int f = 0; f < int(columnOfField.size()); ++f) {
                    if (columnOfField[size_t(f)] < 0) continue;
                    CValue cell;
                    table.ConvertToCValue(row, f, &cell);
                    // A null cell is not written, so the column keeps what the insert gave it.
                    if (cell.IsNull()) continue;
                    if (CGisError* e = layer->Update(index, columnOfField[size_t(f)], &cell, nullptr, nullptr)) return fail(e);
                }
            const CVectorObject* object = index ? index->m_object : nullptr;
            // The size can be judged only once the object is built. One record above the limit
            // ends the whole import, and the new layer is dropped with it.
            const int64_t mapSize = object ? object->GetMapFileSize() : 0;
            if (mapSize > int64_t(layerfile::kMaxRecordSize))
                return fail(CGisError::Error(5, u"SHPExchange::Shp2Layer, record of object %I64d too large (%I64d bytes), "
                                                u"layer %ls",
                                             uid, mapSize, layer->m_name));
        }
        if (damaged)
            CGisError::Info(u"SHPExchange::Shp2Layer, %s: пропущено повреждённых записей: %I64d", source, damaged);
    } catch (const std::bad_alloc&) {
        return fail(CGisError::OutOfMemory());
    } catch (CGisError* e) {
        // Errors thrown as pointers by the calls above are turned into the ordinary return value
        // here, after the same cleanup.
        return fail(e);
    }
    // The layer is handed out only on full success; on each failing path the caller keeps the null
    // set at the start.
    if (out) *out = layer;
    return nullptr;
}

// ---- Writing -------------------------------------------------------------------------------

int CSHPExchange::GetShapeType(int primitiveType, const SExportParams* options)
{
    // Points are written as multipoints, type 8, or 18 with heights. Polygons become multipatches,
    // type 31, when that is asked for, even if heights are requested too. Null options give the
    // plain types, and an unknown primitive gives 0.
    const bool z = options && options->m_withZ;
    switch (primitiveType) {
    case CVectorPrimitive::TYPE_POINT: return z ? 18 : 8;
    case CVectorPrimitive::TYPE_POLYLINE: return z ? 13 : 3;
    case CVectorPrimitive::TYPE_POLYGON: return options && options->m_multipatch ? 31 : z ? 15 : 5;
    default: return 0;
    }
}

// Builds the record content of one primitive and reports its bounds: xy as min x, min y, max x,
// max y, and zm as min z, max z, min m, max m. An empty result means there are too few vertices,
// and the bounds are then left alone. For multipatches ExportPrimitive keeps the bounds and
// replaces the bytes.
QByteArray CSHPExchange::BuildContent(const CVectorPrimitive* p, int shapeType, bool withZ, double xy[4], double zm[4])
{
    const bool points = p->m_type == CVectorPrimitive::TYPE_POINT;
    const bool polygon = p->m_type == CVectorPrimitive::TYPE_POLYGON;
    // Step 2 passes over the shifted copy that follows each point position; otherwise the box
    // would reach 1 too far in x.
    const int step = points ? 2 : 1;
    const int stored = p->GetPointCount();
    if (stored < step) return {};
    // Bounds over the positions (points) or all stored vertices.
    bool first = true;
    for (int i = 0; i < stored; i += step) {
        const CVectorPoint& v = p->m_points[size_t(i)];
        const double m = double(v.value);
        // The first vertex sets all bounds, so the caller's initial zeros cannot widen them.
        if (first) {
            xy[0] = xy[2] = v.x, xy[1] = xy[3] = v.y, zm[0] = zm[1] = v.z, zm[2] = zm[3] = m;
            first = false;
        }
        xy[0] = std::min(xy[0], v.x), xy[1] = std::min(xy[1], v.y), xy[2] = std::max(xy[2], v.x), xy[3] = std::max(xy[3], v.y);
        zm[0] = std::min(zm[0], v.z), zm[1] = std::max(zm[1], v.z), zm[2] = std::min(zm[2], m), zm[3] = std::max(zm[3], m);
    }
    // The vertices as written: positions, or rings closed and oriented by nesting (outer rings
    // clockwise, holes counter-clockwise).
    std::vector<CVectorPoint> out;
    std::vector<int32_t> starts;
    if (points) {
        for (int i = 0; i < stored; i += 2) out.push_back(p->m_points[size_t(i)]);
    } else {
        const int parts = p->GetPartCount();
        for (int k = 0; k < parts; ++k) {
            const int s = p->GetPartStartPoint(k), n = p->GetPartSize(k);
            if (n <= 0) continue;
            // Starts count the vertices as written, not as stored, since closing a ring adds one:
            // two rings of four vertices start at 0 and 5.
            starts.push_back(int32_t(out.size()));
            const CVectorPoint* ring = &p->m_points[size_t(s)];
            if (!polygon) {
                out.insert(out.end(), ring, ring + n);
                continue;
            }
            // Counts the other rings that contain this ring's first vertex. A ring within one
            // outer ring has depth 1 and is a hole; an island inside that hole has depth 2 and is
            // an outer ring again. Rings of fewer than three vertices enclose nothing and are not
            // counted.
            int depth = 0;
            for (int j = 0; j < parts; ++j) {
                if (j == k || p->GetPartSize(j) < 3) continue;
                const CVectorPoint* other = &p->m_points[size_t(p->GetPartStartPoint(j))];
                if (CVectorPrimitive::IsPointInsideContour(other, p->GetPartSize(j), ring[0]) == POINT_INSIDE) ++depth;
            }
            const bool clockwise = depth % 2 == 0;
            const size_t at = out.size();
            out.insert(out.end(), ring, ring + n);
            // The reversal leaves the first vertex in place: A B C D becomes A D C B, and the
            // closing vertex added next makes it A D C B A.
            if (n >= 3 && CVectorPrimitive::GetContourOrientation(ring, n) != clockwise)
                std::reverse(out.begin() + qsizetype(at) + 1, out.end());
            out.push_back(out[at]);
        }
    }
    const int32_t n = int32_t(out.size());
    QByteArray c;
    // Each vertex may need 32 bytes for x, y, z and m, and the last 32 are the two ranges. Without
    // heights this reserves more than is used.
    c.reserve(int(44 + 4 * starts.size() + 32 * out.size() + 32));
    Append<int32_t>(c, shapeType);
    for (int i = 0; i < 4; ++i) Append<double>(c, xy[i]);
    // A multipoint has only a point count, whereas lines and polygons put the part count before it
    // and the part starts after it. ReadObject expects the same order.
    if (points) {
        Append<int32_t>(c, n);
    } else {
        Append<int32_t>(c, int32_t(starts.size()));
        Append<int32_t>(c, n);
        for (int32_t s : starts) Append<int32_t>(c, s);
    }
    for (const CVectorPoint& v : out) Append<double>(c, v.x), Append<double>(c, v.y);
    // Each block is a range followed by one value per vertex, heights first and measures second.
    if (withZ) {
        Append<double>(c, zm[0]), Append<double>(c, zm[1]);
        for (const CVectorPoint& v : out) Append<double>(c, v.z);
        Append<double>(c, zm[2]), Append<double>(c, zm[3]);
        for (const CVectorPoint& v : out) Append<double>(c, double(v.value));
    }
    return c;
}

// Builds a type 31 record from a polygon. Content stays empty when the union leaves no contours,
// and the caller then writes no record.
CGisError* CSHPExchange::BuildMultipatch(const CVectorPrimitive* p, QByteArray* content)
{
    content->clear();
    // The polygon cleaned by a union with itself: outer contours first, then the holes.
    CGeoOperations operations(1e-4);
    // The operation gets a copy, so the layer's own primitive cannot be changed by it.
    CVectorPrimitive copy = *p;
    operations.AddVectorPrimitive(&copy, 1, nullptr);
    if (CGisError* e = operations.DoGeoOperation(1, 0)) return e;
    std::vector<CVectorPoint> points;
    std::vector<int32_t> starts, types;
    for (int k = 0; k < operations.GetContoursCount(); ++k) {
        const int n = operations.GetPointsCountInContour(k);
        if (n <= 0) continue;
        std::vector<CVectorPoint> ring(static_cast<size_t>(n));
        operations.FillPoints(k, ring.data());
        // Multipatch rings must be closed, so the first vertex is repeated unless the contour
        // already ends on it. Only x and y decide.
        if (ring.front().x != ring.back().x || ring.front().y != ring.back().y) ring.push_back(ring.front());
        starts.push_back(int32_t(points.size()));
        // In the multipatch part types 2 is an outer ring and 3 an inner ring.
        types.push_back(operations.ContIsHole(k) ? 3 : 2);
        points.insert(points.end(), ring.begin(), ring.end());
    }
    if (points.empty()) return nullptr;
    // The box is computed anew from the resulting contours, since the union can change the
    // vertices.
    double box[4] = {points[0].x, points[0].y, points[0].x, points[0].y};
    double z[2] = {points[0].z, points[0].z}, m[2] = {double(points[0].value), double(points[0].value)};
    for (const CVectorPoint& v : points) {
        box[0] = std::min(box[0], v.x), box[1] = std::min(box[1], v.y), box[2] = std::max(box[2], v.x), box[3] = std::max(box[3], v.y);
        z[0] = std::min(z[0], v.z), z[1] = std::max(z[1], v.z);
        m[0] = std::min(m[0], double(v.value)), m[1] = std::max(m[1], double(v.value));
    }
    QByteArray& c = *content;
    Append<int32_t>(c, 31);
    for (double b : box) Append<double>(c, b);
    Append<int32_t>(c, int32_t(starts.size()));
    Append<int32_t>(c, int32_t(points.size()));
    for (int32_t s : starts) Append<int32_t>(c, s);
    // A multipatch has one type per part between the part starts and the points. The z and m
    // blocks at the end are written whatever m_withZ says.
    for (int32_t t : types) Append<int32_t>(c, t);
    for (const CVectorPoint& v : points) Append<double>(c, v.x), Append<double>(c, v.y);
    Append<double>(c, z[0]), Append<double>(c, z[1]);
    for (const CVectorPoint& v : points) Append<double>(c, v.z);
    Append<double>(c, m[0]), Append<double>(c, m[1]);
    for (const CVectorPoint& v : points) Append<double>(c, double(v.value));
    return nullptr;
}

// Opens the temporary files of one set and writes provisional headers. It acts only once per set:
// later calls return null at once, so a set that was refused stays closed and ExportPrimitive
// passes over its primitives. Callers therefore have to look at m_open as well as at the error.
CGisError* SHPExchange::SShapeFile::CreateFile(const QString& base, const void* opts, CGisDataExchange* hub, int32_t* policy)
{
    (void)opts;
    if (!m_firstAttempt) return nullptr;
    m_firstAttempt = false;
    QString path = base + u".shp"_s;
    if (hub) {
        int32_t none = 0;
        path = hub->CorrectFileNameForLayer(path, 3, policy ? policy : &none);
        // An empty path from the hub leaves this set unwritten without making it an error.
        if (path.isEmpty()) return nullptr;
    }
    // The hub may have returned a different name, so the base for all three files is taken from
    // its answer.
    const QString b = path.endsWith(u".shp"_s, Qt::CaseInsensitive) ? path.left(path.size() - 4) : path;
    // The set goes under temporary names beside the target; the files there stay until the
    // whole export is written.
    if (!m_files) return CGisError::Error(3, u"SHPExchange::SShapeFile::CreateFile, %s", b);
    if (m_files->Create(b + u".shp"_s, &m_shp).isEmpty()) return CGisError::Error(104, u"%s", b);
    if (m_files->Create(b + u".shx"_s, &m_shx).isEmpty()) {
        m_shp.Close();
        return CGisError::Error(104, u"%s", b);
    }
    const QString dbf = b + u".dbf"_s;
    QString dbfTemp;
    if (m_dbf) {
        // Only the name is needed here; the table module opens the file itself in StartWriteFile.
        dbfTemp = m_files->Create(dbf, nullptr);
        if (dbfTemp.isEmpty()) {
            m_shp.Close(), m_shx.Close();
            return CGisError::Error(104, u"%s", dbf);
        }
    } else {
        // Without a table, an old .dbf at the target would be taken as the rows of the new shapes,
        // so it is marked to go when the export is committed.
        m_files->RemoveOnCommit(dbf);
    }
    m_open = true;
    m_path = b;
    // The header holds the file code 9994 big-endian at byte 0, the version at 28 and the shape
    // type at 32, both little-endian. The length at 24 and the bounds from 36 stay zero until
    // Close knows them.
    std::memset(m_header, 0, sizeof m_header);
    PutBigEndian(m_header, 9994);
    const int32_t version = 1000;
    std::memcpy(m_header + 28, &version, 4);
    std::memcpy(m_header + 32, &m_shapeType, 4);
    if (!m_shp.WriteExact(m_header, 100) || !m_shx.WriteExact(m_header, 100))
        return CGisError::Error(102, u"SHPExchange::SShapeFile::CreateFile, %s", b);
    // The first record follows the 100-byte header, and record numbers start at 1.
    m_nextOffset = 100;
    m_nextRecord = 1;
    if (m_dbf && !m_dbf->StartWriteFile(dbfTemp, dbf)) return CGisError::Error(3, u"%s", m_dbf->GetLastErrorText());
    return nullptr;
}

// Adds one record to both buffers and one row to the table. These must stay in step, because shape
// and row are matched by position alone. A set that is not open ignores the call.
CGisError* SHPExchange::SShapeFile::WritePrim(const QByteArray& content, const double xy[4], const double zm[4])
{
    if (!m_open) return nullptr;
    // The first record sets the bounds outright, so starting values cannot get into them.
    if (m_nextRecord == 1) {
        m_xMin = xy[0], m_yMin = xy[1], m_xMax = xy[2], m_yMax = xy[3];
        m_zMin = zm[0], m_zMax = zm[1], m_mMin = zm[2], m_mMax = zm[3];
    } else {
        m_xMin = std::min(m_xMin, xy[0]), m_yMin = std::min(m_yMin, xy[1]);
        m_xMax = std::max(m_xMax, xy[2]), m_yMax = std::max(m_yMax, xy[3]);
        m_zMin = std::min(m_zMin, zm[0]), m_zMax = std::max(m_zMax, zm[1]);
        m_mMin = std::min(m_mMin, zm[2]), m_mMax = std::max(m_mMax, zm[3]);
    }
    // Lengths are in 16-bit words and leave out the 8-byte record header: 128 bytes of content are
    // written as 64.
    const int32_t words = int32_t(content.size() / 2);
    uint8_t head[8], index[8];
    PutBigEndian(head, m_nextRecord);
    PutBigEndian(head + 4, words);
    // The index holds the record's offset in words too, so the first record, at byte 100, gets 50.
    PutBigEndian(index, int32_t(m_nextOffset / 2));
    PutBigEndian(index + 4, words);
    m_shpBuffer.append(reinterpret_cast<const char*>(head), 8);
    m_shpBuffer.append(content);
    m_shxBuffer.append(reinterpret_cast<const char*>(index), 8);
    if (m_shpBuffer.size() >= kWriteBuffer || m_shxBuffer.size() >= kWriteBuffer)
        if (CGisError* e = Flush()) return e;
    // The next record starts after the content and the record header: 100 + 128 + 8 = 236.
    m_nextOffset += content.size() + 8;
    ++m_nextRecord;
    if (m_dbf) {
        if (m_row)
            for (size_t i = 0; i < m_row->size() && i < m_dbf->m_fields.size(); ++i) m_dbf->UpdateRecord(int(i), &(*m_row)[i]);
        if (!m_dbf->WriteRecord()) return CGisError::Error(3, u"%s", m_dbf->GetLastErrorText());
    }
    return nullptr;
}

// Writes both buffers and empties them even after a failure, so the same bytes are not written
// twice. A set whose flush failed is incomplete and has to be discarded.
CGisError* SHPExchange::SShapeFile::Flush()
{
    const bool shpWritten = m_shp.WriteExact(m_shpBuffer.constData(), m_shpBuffer.size());
    const bool shxWritten = m_shx.WriteExact(m_shxBuffer.constData(), m_shxBuffer.size());
    m_shpBuffer.clear();
    m_shxBuffer.clear();
    if (!shpWritten) return CGisError::Error(102, u"SHPExchange::SShapeFile::WritePrim, %s", m_path + u".shp"_s);
    if (!shxWritten) return CGisError::Error(102, u"SHPExchange::SShapeFile::WritePrim, %s", m_path + u".shx"_s);
    return nullptr;
}

// Writes what is still buffered and then the final headers, which need the totals of all records.
// The handles are closed whether or not this worked, and a set that was never opened counts as
// success.
CGisError* SHPExchange::SShapeFile::Close()
{
    if (!m_open) return nullptr;
    CGisError* e = Flush();
    if (!e) {
        // These eight doubles are in header order and fill bytes 36 to 99 exactly.
        const double bounds[8] = {m_xMin, m_yMin, m_xMax, m_yMax, m_zMin, m_zMax, m_mMin, m_mMax};
        std::memcpy(m_header + 36, bounds, sizeof bounds);
        uint8_t shxHeader[100];
        // The two headers differ only in their length field, so the copy is made before either
        // length is entered.
        std::memcpy(shxHeader, m_header, 100);
        PutBigEndian(m_header + 24, int32_t(m_nextOffset / 2));
        // An index entry takes 8 bytes and m_nextRecord is one past the last record: three records
        // give 100 + 24 = 124 bytes, stored as 62 words.
        PutBigEndian(shxHeader + 24, int32_t((100 + 8 * int64_t(m_nextRecord - 1)) / 2));
        if (!m_shp.WriteExactAt(0, m_header, 100))
            e = CGisError::Error(102, u"%s", m_path + u".shp"_s);
        else if (!m_shx.WriteExactAt(0, shxHeader, 100))
            e = CGisError::Error(102, u"%s", m_path + u".shx"_s);
    }
    Discard();
    return e;
}

// Drops the buffered records and closes both handles without finishing the headers. The temporary
// files themselves are left to m_files.
void SHPExchange::SShapeFile::Discard()
{
    m_shpBuffer.clear();
    m_shxBuffer.clear();
    m_shp.Close();
    m_shx.Close();
    m_open = false;
}

// Sends one primitive to the set of its kind and opens that set on first use, so a kind that does
// not occur produces no files. Null is also returned for primitives that are passed over: unknown
// types, too few vertices, or a set that was refused.
CGisError* CSHPExchange::ExportPrimitive(const CVectorPrimitive* p, const SExportParams* options, const QString& base)
{
    SHPExchange::SShapeFile* set = nullptr;
    QString suffix;
    switch (p->m_type) {
    case CVectorPrimitive::TYPE_POINT: set = &m_points, suffix = u"_points"_s; break;
    case CVectorPrimitive::TYPE_POLYLINE: set = &m_polylines, suffix = u"_polylines"_s; break;
    case CVectorPrimitive::TYPE_POLYGON: set = &m_polygons, suffix = u"_polygons"_s; break;
    default: return nullptr;
    }
    // Tested before the set is opened, so that a primitive too short to write does not create an
    // empty set. A point needs its pair of vertices.
    if (p->GetPointCount() < (p->m_type == CVectorPrimitive::TYPE_POINT ? 2 : 1)) return nullptr;
    const int shapeType = GetShapeType(p->m_type, options);
    if (!set->m_open) {
        set->m_shapeType = shapeType;
        if (CGisError* e = set->CreateFile(base + suffix, options, options->m_hub, options->m_overwritePolicy)) return e;
        if (!set->m_open) return nullptr;
    }
    double xy[4] = {}, zm[4] = {};
    // Called for multipatches as well, because WritePrim needs the bounds it reports for the file
    // header.
    QByteArray content = BuildContent(p, shapeType, options->m_withZ, xy, zm);
    if (content.isEmpty()) return nullptr;
    if (shapeType == 31)
        if (CGisError* e = BuildMultipatch(p, &content)) return e;
    if (content.isEmpty()) return nullptr;
    return set->WritePrim(content, xy, zm);
}

// Exports a layer to as many as three sets, named after the target with _points, _polylines and
// _polygons. It plans the table fields, widens them to fit the data, writes the objects, and then
// finishes the tables and the sets.
CGisError* CSHPExchange::Layer2SHP(CVectorGeoLayer* layer, const QString& target, const SExportParams* options)
{
    if (!layer) return CGisError::Error(3, u"SHPExchange::Layer2SHP, layer == 0");
    SExportParams defaults;
    if (!options) options = &defaults;
    if (!options->m_ownDbf)
        CGisError::Info(u"SHPExchange::Layer2SHP, таблицы %s пишутся собственным модулем dBASE", target);
    const QString base = target.endsWith(u".shp"_s, Qt::CaseInsensitive) ? target.left(target.size() - 4) : target;
    SHPExchange::SShapeFile* sets[3] = {&m_polygons, &m_polylines, &m_points};
    // The sets need the file group before the first primitive, as CreateFile refuses to work
    // without it.
    for (auto* s : sets) s->m_files = &m_files;
    // Every set is finished and the files put in place only when all of it was written; after a
    // failure the files at the target stay and the first error is returned.
    auto closeAll = [&](CGisError* e) {
        for (auto* s : sets) {
            // The first error carries on through the loop: once one set fails to close, the
            // remaining ones are only discarded and the commit is not reached.
            if (!e)
                e = s->Close();
            else
                s->Discard();
        }
        if (!e) e = m_files.Commit();
        m_files.Abort();
        return e;
    };
    try {
        // The planned columns and their fields.
        std::vector<SDbfField> plan;
        std::vector<CDbfSupport::SFiled> fields;
        std::vector<int> types;
        const int n = std::min(layer->GetAttrColumnsCount(), 255);
        int geometry = -1;
        for (int i = 0; i < layer->GetAttrColumnsCount(); ++i)
            if (layer->GetAttrColumnType(i) == int(ATTRTYPE_GEOOBJ)) {
                geometry = i;
                break;
            }
        std::vector<QByteArray> used;
        // Makes a field name unique within the 10 bytes that dBASE allows, ignoring case. A second
        // "POPULATION" becomes "POPULATI_1", and the number 10 gives "POPULAT_10": the stem is
        // shortened to make room for the suffix.
        auto distinct = [&](QByteArray name) {
            name.truncate(10);
            auto taken = [&](const QByteArray& c) {
                for (const QByteArray& u : used)
                    if (u.compare(c, Qt::CaseInsensitive) == 0) return true;
                return false;
            };
            QByteArray candidate = name;
            for (int k = 1; taken(candidate); ++k) {
                const QByteArray suffix = '_' + QByteArray::number(k);
                candidate = name.left(10 - suffix.size()) + suffix;
            }
            used.push_back(candidate);
            return candidate;
        };
        for (int i = 0; i < n; ++i) {
            const int type = layer->GetAttrColumnType(i);
            CDbfSupport::SFiled f;
            switch (type) {
            case ATTRTYPE_INT: f.SetType('N', 12, 0); break;
            case ATTRTYPE_INT64: f.SetType('N', 21, 0); break;
            case ATTRTYPE_DOUBLE: f.SetType('N', 11, 3); break;
            case ATTRTYPE_DATETIME: f.SetType('D', 8, 0); break;
            // Text fields start at width 1 and double fields at 11; the pass over the rows below
            // widens them as needed.
            case ATTRTYPE_STRING: f.SetType('C', 1, 0); break;
            case ATTRTYPE_FIXSTRING: {
                // The column size is in bytes at two per character: 40 gives a width of 20, 600
                // would give 300 and is held to 254, and 0 still gives 1.
                const int chars = layer->GetAttrColumnSize(i) / 2;
                f.SetType('C', std::max(1, chars < 255 ? chars : 254), 0);
                break;
            }
            // Geometry goes to the .shp and gets no table field. plan, fields and types are filled
            // together, so one index serves all three.
            case ATTRTYPE_GEOOBJ: continue;
            default: f.SetType('C', 10, 0); break;
            }
            const QString name = layer->GetAttrColumnName(i);
            f.SetName(distinct(plat::ToAnsi(name)).constData());
            plan.push_back(SDbfField{name, type == ATTRTYPE_STRING || type == ATTRTYPE_FIXSTRING ? 2 : 1, f.GetLenght(), i});
            fields.push_back(f);
            types.push_back(type);
        }
        // With no column to write, the table gets a single uid field. Column -1 tells the value
        // loop below to take the object's identifier instead of an attribute.
        if (plan.empty()) {
            CDbfSupport::SFiled f;
            f.SetType('N', 21, 0);
            f.SetName("uid");
            plan.push_back(SDbfField{u"uid"_s, 1, 21, -1});
            fields.push_back(f);
            types.push_back(ATTRTYPE_INT64);
        }
        if (geometry < 0) return nullptr;

        std::vector<CVectorObjIndex*> rows;
        layer->ForEachEntry([&](CVectorObjIndex* e) {
            if (e->HasGeometry() && (!options->m_selectedOnly || e->IsSelected())) rows.push_back(e);
        });
        // One pass widens the text fields to their longest value and the double fields to their
        // widest number.
        bool widen = false;
        for (int t : types) widen = widen || t == ATTRTYPE_STRING || t == ATTRTYPE_DOUBLE;
        // Field widths are fixed once a table has been started, so the values are read in a pass
        // of their own before writing. It is left out when no text or double column could grow.
        if (widen)
            for (CVectorObjIndex* row : rows) {
                if (!row->HasAttributes()) continue;
                if (CGisError* e = layer->LoadObject(row, CVectorObject::PART_TAB)) return e;
                for (size_t i = 0; i < plan.size(); ++i) {
                    bool isNull = true;
                    if (types[i] == ATTRTYPE_STRING) {
                        QString text;
                        if (CGisError* e = layer->GetAttrValueAsString(row, plan[i].m_column, isNull, text, nullptr, 0)) return e;
                        // Width grows to the longest text but not above 254, the limit of a
                        // character field.
                        if (!isNull && text.size() > fields[i].GetLenght())
                            fields[i].SetType('C', int(std::min<qsizetype>(254, text.size())), 0);
                    } else if (types[i] == ATTRTYPE_DOUBLE) {
                        CValue v;
                        if (CGisError* e = layer->GetAttrValue(row, plan[i].m_column, isNull, &v)) return e;
                        // Measured with the three decimals used for writing: -12345678.500 takes
                        // 13 characters, so a field of width 11 grows to 13.
                        const qsizetype w = isNull ? 0 : CDbfSupport::FormatNumber(v.GetAsDouble(), 254, 3).size();
                        if (w > fields[i].GetLenght()) fields[i].SetType('N', int(w), 3);
                    }
                }
            }
        // Each set has its own table with the same fields, because its rows must match its own
        // records. This must come before the first ExportPrimitive, since CreateFile looks at
        // m_dbf to decide whether to make a .dbf.
        for (int k = 0; k < 3; ++k) {
            m_tables[k] = std::make_unique<CDbfSupport>();
            m_tables[k]->m_fields = fields;
            sets[k]->m_dbf = m_tables[k].get();
        }
        std::vector<CValue> values(plan.size());
        // All sets read their rows from this one vector, which is refilled for each object before
        // its primitives are exported.
        for (auto* s : sets) s->m_row = &values;
        for (CVectorObjIndex* row : rows) {
            if (CGisError* e = layer->LoadObject(row, CVectorObject::PART_MAP)) return closeAll(e);
            const CVectorObject* object = row->m_object;
            if (!object || object->m_primitives.empty()) continue;
            if (row->HasAttributes())
                if (CGisError* e = layer->LoadObject(row, CVectorObject::PART_TAB)) return closeAll(e);
            for (size_t i = 0; i < plan.size(); ++i) {
                // Clears what the previous object left, so an object without attributes writes
                // empty cells and not its neighbour's values.
                values[i].Free();
                if (plan[i].m_column < 0) {
                    values[i].Init(int64_t(row->m_uid));
                    continue;
                }
                if (!row->HasAttributes()) continue;
                bool isNull = true;
                if (CGisError* e = layer->GetAttrValue(row, plan[i].m_column, isNull, &values[i])) return closeAll(e);
                if (isNull) values[i].Free();
            }
            // Each primitive becomes a record of its own with the same attribute row: an object
            // with one polygon and two lines gives one polygon record and two line records.
            for (const CVectorPrimitive& p : row->m_object->m_primitives)
                if (CGisError* e = ExportPrimitive(&p, options, base)) return closeAll(e);
        }
        int64_t blanked = 0;
        for (int k = 0; k < 3; ++k) {
            // The tables are finished before closeAll, because its commit puts the files in place.
            if (!m_tables[k]->EndWriteFile()) return closeAll(CGisError::Error(3, u"%s", m_tables[k]->GetLastErrorText()));
            blanked += m_tables[k]->BlankedCells();
        }
        if (blanked)
            CGisError::Info(u"SHPExchange::Layer2SHP, %s: числа, не поместившиеся в поля, оставлены пустыми: %I64d", base,
                            blanked);
    } catch (const std::bad_alloc&) {
        return closeAll(CGisError::OutOfMemory());
    } catch (CGisError* e) {
        return closeAll(e);
    }
    return closeAll(nullptr);
}

// Connects both directions to the exchange hub through its static function members. Each call
// creates a fresh CSHPExchange, so open sets and first-attempt marks do not carry over from one
// export to the next.
void CSHPExchange::InstallHooks()
{
    CGisDataExchange::sm_shp2Layer = [](CGisMain* gis, const QString& source, const QString& target,
                                        const SImportParams* params, CVectorGeoLayer** out) {
        CSHPExchange exchange(gis);
        return exchange.Shp2Layer(source, target, params, out);
    };
    CGisDataExchange::sm_layer2Shp = [](CVectorGeoLayer* layer, const QString& target, const ::SExportParams* params,
                                        CGisDataExchange* hub) {
        // Export runs without an engine pointer: Layer2SHP works through the layer itself and does
        // not use m_gis.
        CSHPExchange exchange(nullptr);
        // The hub's ::SExportParams and this exporter's SExportParams are different types, so the
        // settings are carried over one by one. Null params leave heights and the selection filter
        // off.
        SExportParams options;
        options.m_withZ = params && params->m_zAndTag;
        options.m_selectedOnly = params && params->m_selectedOnly;
        options.m_hub = hub;
        // One policy variable serves all three sets of the export. Without params it is this
        // local, which lives until Layer2SHP has returned.
        int32_t policy = 0;
        options.m_overwritePolicy = params ? const_cast<int32_t*>(&params->m_overwritePolicy) : &policy;
        return exchange.Layer2SHP(layer, target, &options);
    };
}
