// The MIF road of the exchange hub: a MIF/MID pair into a new stored layer, and a vector layer
// out as a MIF/MID pair.
#include "exchange/GisDataExchange.h"

#include "core/GisMain.h"
#include "exchange/ExchangeParams.h"
#include "exchange/ExportFiles.h"
#include "exchange/mif/MapinfoInterchangeFormat.h"
#include "foundation/busy/BusyIndicator.h"
#include "foundation/error/GisError.h"
#include "foundation/resource/GRString.h"
#include "foundation/format/DataConverter.h"
#include "foundation/format/FormatValue.h"
#include "layers/VectorGeoLayer.h"
#include "model/attrs/Attributes.h"
#include "model/objects/VectorObject.h"
#include "model/primitives/TextLine.h"
#include "model/primitives/TextPrimitive.h"
#include "model/store/LayerFileFormat.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"
#include "model/store/VectorStoreHooks.h"
#include "platform/text/CodePage.h"
#include "platform/text/Format.h"
#include "platform/time/Time.h"
#include "raster/OpenGeoreferencingFile.h"
#include "render/VectorRendererGDIPlus.h"

#include <cmath>
#include <memory>
#include <new>

using namespace Qt::StringLiterals;
using CMif = CMapinfoInterchangeFormat;

namespace {

constexpr int64_t kUidBatch = 1000;
constexpr qsizetype kWriteBuffer = 0x100000;

// A MID value of a date, time or date-time column as a FILETIME.
FILETIME MidDateTime(int32_t type, const QString& value)
{
    SYSTEMTIME st{};
    st.wYear = 1601;
    st.wMonth = 1;
    st.wDay = 1;
    QString time;
    bool ok = true;
    if (type == CMif::COL_DATE || type == CMif::COL_DATETIME) {
        if (value.size() > 7) {
            st.wYear = WORD(value.left(4).toUInt(&ok));
            st.wMonth = ok ? WORD(value.mid(4, 2).toUInt(&ok)) : 0;
            st.wDay = ok ? WORD(value.mid(6, 2).toUInt(&ok)) : 0;
            time = value.mid(8);
        }
    } else {
        time = value;
    }
    if (ok && type != CMif::COL_DATE && time.size() > 8) {
        bool h = false, m = false, s = false, ms = false;
        st.wHour = WORD(time.left(2).toUInt(&h));
        st.wMinute = WORD(time.mid(2, 2).toUInt(&m));
        st.wSecond = WORD(time.mid(4, 2).toUInt(&s));
        st.wMilliseconds = WORD(time.mid(6, 3).toUInt(&ms));
        ok = h && m && s && ms;
    }
    FILETIME ft{};
    if (!ok || !plat::SystemTimeToFileTime(st, ft)) {
        // A value that names no time gives the first day of the count.
        SYSTEMTIME base{};
        base.wYear = 1601;
        base.wMonth = 1;
        base.wDay = 1;
        plat::SystemTimeToFileTime(base, ft);
    }
    return ft;
}

// The MID row of a MIF object into the attributes of its new entry.
CGisError* InsertAttr(const CMif& format, const CMif::CMifObject& mif, CVectorGeoLayer* layer, CVectorObjIndex* entry)
{
    const QList<QByteArray> values = format.SplitMidRow(mif.m_midRow);
    for (int i = 0; i < int(format.m_columns.size()); ++i) {
        QString text = i < values.size() ? format.DecodeText(values[i]) : QString();
        const int32_t type = format.m_columns[size_t(i)].m_type;
        // MapInfo writes logicals as T and F; the integer cell takes 1 and 0.
        if (type == CMif::COL_LOGICAL && text.size() == 1) {
            if (text.compare(u"T"_s, Qt::CaseInsensitive) == 0) text = u"1"_s;
            else if (text.compare(u"F"_s, Qt::CaseInsensitive) == 0) text = u"0"_s;
        }
        if (type == CMif::COL_DATE || type == CMif::COL_TIME || type == CMif::COL_DATETIME) {
            const FILETIME ft = MidDateTime(type, text);
            if (CGisError* e = layer->Update(entry, i, reinterpret_cast<const char*>(&ft), 8, nullptr, nullptr)) return e;
            continue;
        }
        bool suits = false;
        if (CGisError* e = layer->UpdateAttrValueAsString(entry, i, text, nullptr, &suits, nullptr)) return e;
        if (!suits) continue;
        if (CGisError* e = layer->UpdateAttrValueAsString(entry, i, text, nullptr, nullptr, nullptr)) return e;
    }
    return nullptr;
}

CAttrField MifColumnField(const CMif::SColumn& c, const QString& name, bool varChar)
{
    switch (c.m_type) {
    case CMif::COL_CHAR:
        return varChar ? CAttrField(ATTRTYPE_STRING, 0, name) : CAttrField(ATTRTYPE_FIXSTRING, uint32_t(2 * c.m_width), name);
    case CMif::COL_INTEGER:
    case CMif::COL_SMALLINT:
    case CMif::COL_LOGICAL: return CAttrField(ATTRTYPE_INT, 0, name);
    case CMif::COL_DECIMAL:
    case CMif::COL_FLOAT: return CAttrField(ATTRTYPE_DOUBLE, 0, name);
    default: return CAttrField(ATTRTYPE_DATETIME, 0, name);
    }
}

// One busy operation for the length of a scope.
struct SBusyScope {
    CBusyIndicator* busy;
    SBusyScope(CBusyIndicator* b, unsigned caption, unsigned text) : busy(b)
    {
        if (busy) busy->BeginOperation(caption, text);
    }
    SBusyScope(CBusyIndicator* b, const QString& caption, const QString& text) : busy(b), m_caption(caption), m_text(text)
    {
        if (busy) busy->BeginOperationUS(m_caption.utf16(), m_text.utf16());
    }
    ~SBusyScope()
    {
        if (busy) busy->EndOperation();
    }
    QString m_caption, m_text;
};

}  // namespace

void CGisDataExchange::DropNewLayer(CGisMain* gis, CVectorGeoLayer* layer, const QString& base)
{
    if (layer) {
        if (auto* loader = dynamic_cast<CVectorLoader*>(gis->GetVectorLoader())) loader->FinalizeLayerLoad();
        gis->RemoveLayer(layer);
        delete layer;
    }
    CVectorLoader::DeleteLayerFileSet(base);
}

// ---- Import --------------------------------------------------------------------------------

CGisError* CGisDataExchange::ImportLayerFromMif_Version2(CVectorLayerStorage* storage, const QString& mifPath,
                                                         const SImportParams* params, CVectorGeoLayer** out)
{
    if (out) *out = nullptr;
    SImportParams defaults;
    if (!params) params = &defaults;
    auto* fileStorage = dynamic_cast<CVectorLayerStorageFile*>(storage);
    auto* loader = dynamic_cast<CVectorLoader*>(m_gis ? m_gis->GetVectorLoader() : nullptr);
    if (!fileStorage || !loader) return CGisError::Error(3, u"CGisDataExchange::ImportLayerFromMif_Version2, no layer store");
    const QString base = fileStorage->GetStoragePath();
    CVectorGeoLayer* layer = nullptr;
    // A failure after the layer was made takes it away again: no half layer stays behind.
    auto fail = [&](CGisError* e) {
        if (layer || plat::FileExists(base + u".geoind"_s)) DropNewLayer(m_gis, layer, base);
        return e;
    };
    try {
        CMif format(0x100000, 0x100000);
        const QString message = format.StartReadFile(mifPath);
        if (!message.isEmpty()) return CGisError::Error(3, u"%s", message);
        double factor = 1;
        if (format.m_projection.m_present && !format.m_projection.m_earth)
            factor = CDataConverter::GetUnitFactor(format.m_projection.m_units);

        CAttrsDescription description;
        for (const CMif::SColumn& c : format.m_columns)
            description.AddField(MifColumnField(c, format.DecodeText(c.m_name), params->m_mifVarWChar));
        description.CountDispsAndSize();
        CGeoProjectionNamed projection;
        format.m_projection.ConvertToGisProj(&projection);
        const bool hasColumns = !format.m_columns.empty();
        if (CGisError* e = loader->CreateNewLayer(storage, hasColumns ? 3 : 1, &projection, &description)) return e;
        if (CGisError* e = m_gis->OpenVectorLayer(*storage, &layer)) return fail(e);
        if (!layer) return fail(CGisError::Error(2, u"CGisDataExchange::ImportLayerFromMif_Version2, no layer"));

        CVectorRendererGDIPlus renderer;
        CVectorCacheBase* cache = m_gis->GetVectorCache();
        SBusyScope busy(m_gis->GetBusyIndicator(), 10121u, 10282u);
        int lastPercent = -1;
        int64_t nextUid = 0, left = 0;
        for (;;) {
            std::unique_ptr<CMif::CMifObject> mif(format.ReadMifObject(true, false));
            if (!mif) break;
            if (mif->m_type == CMif::CMifObject::TYPE_NONE && !mif->m_hasRow) continue;
            const int parts = (mif->m_type != CMif::CMifObject::TYPE_NONE ? CVectorObject::PART_MAP : 0) |
                              (mif->m_hasRow && hasColumns ? CVectorObject::PART_TAB : 0);
            if (!parts) continue;
            if (left == 0) {
                if (CGisError* e = loader->GetNewObjectUID(layer, &nextUid, kUidBatch)) return fail(e);
                left = kUidBatch;
            }
            const int64_t uid = nextUid++;
            --left;
            CVectorObject* object = layer->CreateNewObject(uid, nullptr, parts);
            if (!object) return fail(CGisError::OutOfMemory());
            CVectorObjIndex* entry = object->m_entry;
            if (parts & CVectorObject::PART_MAP) {
                if (CGisError* e = mif->ConvertToVectorObject(object, &renderer, params)) return fail(e);
                if (factor != 1)
                    for (CVectorPrimitive& p : object->m_primitives)
                        p.ProcessPoints([factor](CVectorPoint& v) { v.x *= factor, v.y *= factor; }, &renderer);
            }
            if (parts & CVectorObject::PART_TAB)
                if (CGisError* e = InsertAttr(format, *mif, layer, entry)) return fail(e);
            // A record the store could not read back ends the import here rather than at the save.
            const int64_t mapSize = (parts & CVectorObject::PART_MAP) ? object->GetMapFileSize() : 0;
            const int64_t tabSize = object->m_attributes ? object->m_attributes->GetFileSize() : 0;
            if (mapSize > int64_t(layerfile::kMaxRecordSize) || tabSize > int64_t(layerfile::kMaxRecordSize))
                return fail(CGisError::Error(5, u"CGisDataExchange::ImportLayerFromMif_Version2, record of object %I64d too "
                                                u"large (%I64d bytes), layer %ls",
                                             uid, std::max(mapSize, tabSize), layer->m_name));
            mif.reset();
            entry->CalcMinMax();
            if (cache) cache->AddObject(object, true);
            const int percent = int(format.GetProgress() * 100);
            if (busy.busy && percent != lastPercent) {
                lastPercent = percent;
                busy.busy->OperationProgress(percent);
            }
        }
    } catch (const QString& message) {
        return fail(CGisError::Error(3, u"%s", message));
    } catch (const std::bad_alloc&) {
        return fail(CGisError::OutOfMemory());
    } catch (CGisError* e) {
        return fail(e);
    }
    if (out) *out = layer;
    return nullptr;
}

// ---- Export --------------------------------------------------------------------------------

CGisError* CGisDataExchange::SExportFile::Flush()
{
    if (m_buffer.isEmpty()) return nullptr;
    const bool ok = m_file.WriteExact(m_buffer.constData(), m_buffer.size());
    m_buffer.clear();
    return ok ? nullptr : CGisError::Error(102, u"CGisDataExchange::fwrite_multibyteString, WriteFile");
}

CGisError* CGisDataExchange::fwrite_multibyteString(SExportFile& file, const QString& text)
{
    if (text.isEmpty()) return nullptr;
    QByteArray bytes = plat::ToAnsi(text);
    bytes.replace("\n", "\r\n");
    file.m_buffer += bytes;
    return file.m_buffer.size() >= kWriteBuffer ? file.Flush() : nullptr;
}

CGisError* CGisDataExchange::ExportLayerToMif_CreateColumnArray(CVectorGeoLayer* layer,
                                                               std::vector<SExportLayerToMif_Column>& columns,
                                                               bool recalculate, int* recordBytes)
{
    columns.clear();
    const CAttrsDescription& d = layer->m_attrDescription;
    for (int i = 0; i < d.GetFieldsCount(); ++i) {
        const CAttrField& f = d.GetField(i);
        SExportLayerToMif_Column c;
        c.m_column = i;
        c.m_type = int(f.m_type);
        const QString head = plat::Format(u"  %s ", f.m_name);
        switch (f.m_type) {
        case ATTRTYPE_INT:
        case ATTRTYPE_INT64: c.m_definition = head + u"Integer\n"_s; break;
        case ATTRTYPE_DOUBLE: c.m_definition = head + u"Float\n"_s; break;
        case ATTRTYPE_DATETIME: c.m_definition = head + u"DateTime\n"_s; break;
        case ATTRTYPE_STRING: c.m_width = recalculate ? 1 : 254; break;
        case ATTRTYPE_FIXSTRING: c.m_width = std::min(254, int(f.m_length / 2)); break;
        default: continue;
        }
        columns.push_back(c);
    }
    if (recalculate) {
        std::vector<CVectorObjIndex*> rows;
        layer->ForEachEntry([&](CVectorObjIndex* e) {
            if (e->HasAttributes()) rows.push_back(e);
        });
        for (CVectorObjIndex* e : rows)
            for (SExportLayerToMif_Column& c : columns) {
                if (c.m_type != ATTRTYPE_STRING) continue;
                bool isNull = true;
                QString text;
                if (CGisError* error = layer->GetAttrValueAsString(e, c.m_column, isNull, text, nullptr, 0)) return error;
                if (!isNull) c.m_width = std::min(254, std::max(c.m_width, int(text.size())));
            }
    }
    int bytes = 0;
    for (SExportLayerToMif_Column& c : columns) {
        const QString name = layer->m_attrDescription.GetField(c.m_column).m_name;
        if (c.m_type == ATTRTYPE_STRING || c.m_type == ATTRTYPE_FIXSTRING) {
            c.m_definition = plat::Format(u"  %s Char(%d)\n", name, c.m_width);
            bytes += c.m_width;
        } else {
            bytes += c.m_type == ATTRTYPE_INT || c.m_type == ATTRTYPE_INT64 ? 4 : 8;
        }
    }
    if (columns.empty()) {
        SExportLayerToMif_Column uid;
        uid.m_column = -1;
        uid.m_type = ATTRTYPE_INT64;
        uid.m_definition = u"uid integer\n"_s;
        columns.push_back(uid);
    }
    if (recordBytes) *recordBytes = bytes;
    return nullptr;
}

CGisError* CGisDataExchange::ExportLayerToMif_ExportAttributes(CVectorGeoLayer* layer, CVectorObjIndex* row,
                                                               const std::vector<SExportLayerToMif_Column>& columns,
                                                               int count, SExportFile& mid)
{
    SFormatValue format;
    format.DateFormat = u"YYYYMMDDhhmmssttt"_s;
    QString line;
    for (size_t i = 0; i < columns.size(); ++i) {
        const SExportLayerToMif_Column& c = columns[i];
        if (i) line += u',';
        if (c.m_column < 0) {
            line += QString::number(row->m_uid);
            continue;
        }
        bool isNull = true;
        QString text;
        if (row->HasAttributes())
            if (CGisError* e = layer->GetAttrValueAsString(row, c.m_column, isNull, text, &format, 0)) return e;
        if (isNull) text.clear();
        text.replace(u'\n', u' ').replace(u'\r', u' ');
        if (c.m_type == ATTRTYPE_STRING || c.m_type == ATTRTYPE_FIXSTRING) {
            const qsizetype nul = text.indexOf(QChar(0));
            if (nul >= 0) text.truncate(nul);
            text.truncate(c.m_width);
            text.replace(u"\""_s, u"\"\""_s);
            text = u'"' + text + u'"';
        }
        line += text;
    }
    line += u'\n';
    for (int i = 0; i < std::max(1, count); ++i)
        if (CGisError* e = fwrite_multibyteString(mid, line)) return e;
    return nullptr;
}

namespace {
bool Geographic(const CVectorGeoLayer* layer) { return layer->m_projection.m_type == CGeoProjection::eGeographic; }

QString Coord(const CVectorGeoLayer* layer, double x, double y)
{
    return QString::asprintf(Geographic(layer) ? "%.8f %.8f\n" : "%.5f %.5f\n", x, y);
}

QString Number(const CVectorGeoLayer* layer, double v) { return QString::asprintf(Geographic(layer) ? "%.8f" : "%.5f", v); }

bool Alpha(uint32_t argb) { return (argb >> 24) != 0; }
}  // namespace

CGisError* CGisDataExchange::ExportLayerToMif_ExportPrimitive(CVectorGeoLayer* layer, const CVectorPrimitive* p,
                                                              SExportFile& mif, bool forceMultipoint)
{
    QString out;
    switch (p->m_type) {
    case CVectorPrimitive::TYPE_POINT: {
        const int n = p->GetPointCount() / 2;
        if (n <= 0) return nullptr;
        if (n == 1 && !forceMultipoint) {
            out = u"Point "_s + Coord(layer, p->m_points[0].x, p->m_points[0].y);
        } else {
            out = plat::Format(u"Multipoint %d\n", n);
            for (int i = 0; i < n; ++i) out += Coord(layer, p->m_points[size_t(2 * i)].x, p->m_points[size_t(2 * i)].y);
        }
        break;
    }
    case CVectorPrimitive::TYPE_POLYLINE: {
        const int parts = p->GetPartCount();
        if (parts == 1) {
            out = plat::Format(u"Pline %d\n", p->GetPointCount());
            for (const CVectorPoint& v : p->m_points) out += Coord(layer, v.x, v.y);
        } else {
            out = plat::Format(u"Pline Multiple %d\n", parts);
            for (int k = 0; k < parts; ++k) {
                const int start = p->GetPartStartPoint(k), n = p->GetPartSize(k);
                out += plat::Format(u"   %d\n", n);
                for (int i = 0; i < n; ++i) out += Coord(layer, p->m_points[size_t(start + i)].x, p->m_points[size_t(start + i)].y);
            }
        }
        break;
    }
    case CVectorPrimitive::TYPE_POLYGON: {
        const int parts = p->GetPartCount();
        out = plat::Format(u"Region %d\n", parts);
        for (int k = 0; k < parts; ++k) {
            const int start = p->GetPartStartPoint(k), n = p->GetPartSize(k);
            out += plat::Format(u"   %d\n", n + 1);
            for (int i = 0; i < n; ++i) out += Coord(layer, p->m_points[size_t(start + i)].x, p->m_points[size_t(start + i)].y);
            if (n > 0) out += Coord(layer, p->m_points[size_t(start)].x, p->m_points[size_t(start)].y);
        }
        break;
    }
    case CVectorPrimitive::TYPE_TEXT: {
        const CTextPrimitive* t = p->m_textPart.get();
        if (!t) return nullptr;
        const CVectorPoint& a = t->m_anchor;
        const CVectorPoint& d = t->m_direction;
        const double h = std::hypot(d.x - a.x, d.y - a.y);
        const double c = h > 0 ? (d.x - a.x) / h : 1, s = h > 0 ? (d.y - a.y) / h : 0;
        QString text;
        double widest = 0;
        const int n = t->m_lines.GetSize();
        for (int i = 0; i < n; ++i) {
            if (i) text += u"\\n"_s;
            text += t->m_lines[i]->m_text;
            widest = std::max(widest, t->m_lines[i]->m_width);
        }
        text.replace(u"\""_s, u"\"\""_s);
        const double l = widest * h, H = n * h;
        double x = a.x, y = a.y;
        if (t->m_textFlags & 0x20) {
            x -= l * c, y -= l * s;
        } else if (t->m_textFlags & 0x10) {
            x -= l / 2 * c, y -= l / 2 * s;
        }
        y -= H;
        if (t->m_textFlags & 0x40) {
            x += H / 2 * -s, y += H / 2 * c;
        } else if (t->m_textFlags & 0x80) {
            x += H * -s, y += H * c;
        }
        int style = int(t->m_textFlags & 7) | int(t->m_textFlags & 0x200);
        if (Alpha(t->m_shadowColor)) style |= 32;
        if (t->m_charSpacing != 0) style |= 1024;
        if (Alpha(t->m_outlineColor)) style |= 256;
        out = u"Text\n   \""_s + text + u"\"\n   "_s + Number(layer, x) + u' ' + Number(layer, y) + u' ' +
              Number(layer, x + l) + u' ' + Number(layer, y + H) + u"\n   Font(\""_s + t->m_fontFace + u'"' +
              plat::Format(u", %d, 0, %d", style, int(t->m_fillColor & 0xFFFFFF));
        if (Alpha(t->m_backgroundColor))
            out += plat::Format(u", %d)\n", int(t->m_backgroundColor & 0xFFFFFF));
        else if (Alpha(t->m_outlineColor))
            out += plat::Format(u", %d)\n", int(t->m_outlineColor & 0xFFFFFF));
        else
            out += u")\n"_s;
        const double angle = std::atan2(s, c) * 180.0 / M_PI;
        if (angle != 0) out += QString::asprintf("   Angle %.3f\n", angle);
        if (t->m_textFlags & 0x10)
            out += u"Justify Center\n"_s;
        else if (t->m_textFlags & 0x20)
            out += u"Justify Right\n"_s;
        break;
    }
    default: return nullptr;
    }
    return fwrite_multibyteString(mif, out);
}

CGisError* CGisDataExchange::ExportLayerToMif_ExportCollection(CVectorGeoLayer* layer, const CVectorObject* object,
                                                               SExportFile& mif, int* count)
{
    *count = 0;
    CVectorPrimitive polygon, polyline, points;
    polygon.m_type = CVectorPrimitive::TYPE_POLYGON;
    polyline.m_type = CVectorPrimitive::TYPE_POLYLINE;
    points.m_type = CVectorPrimitive::TYPE_POINT;
    std::vector<const CVectorPrimitive*> texts;
    for (const CVectorPrimitive& p : object->m_primitives) {
        CVectorPrimitive* into = p.m_type == CVectorPrimitive::TYPE_POLYGON    ? &polygon
                                 : p.m_type == CVectorPrimitive::TYPE_POLYLINE ? &polyline
                                 : p.m_type == CVectorPrimitive::TYPE_POINT    ? &points
                                                                               : nullptr;
        if (p.m_type == CVectorPrimitive::TYPE_TEXT) texts.push_back(&p);
        if (!into) continue;
        into->m_points.insert(into->m_points.end(), p.m_points.begin(), p.m_points.end());
        into->m_partSizes.insert(into->m_partSizes.end(), p.m_partSizes.begin(), p.m_partSizes.end());
    }
    const bool hasPolygon = !polygon.m_partSizes.empty(), hasPolyline = !polyline.m_partSizes.empty();
    const bool hasPoints = points.GetPointCount() >= 2;
    const int kinds = int(hasPolygon) + int(hasPolyline) + int(hasPoints);
    if (kinds > 1)
        if (CGisError* e = fwrite_multibyteString(mif, plat::Format(u"Collection %d\n", kinds))) return e;
    auto styled = [&](const CVectorPrimitive& p, int part, bool multi) -> CGisError* {
        if (CGisError* e = ExportLayerToMif_ExportPrimitive(layer, &p, mif, multi)) return e;
        const QString style = ExportLayerToMif_ExportStyle(&object->m_style, part);
        return style.isEmpty() ? nullptr : fwrite_multibyteString(mif, style.endsWith(u'\n') ? style : style + u'\n');
    };
    if (hasPolygon)
        if (CGisError* e = styled(polygon, STYLE_POLYGON, false)) return e;
    if (hasPolyline)
        if (CGisError* e = styled(polyline, STYLE_LINE, false)) return e;
    if (hasPoints)
        if (CGisError* e = styled(points, STYLE_POINT, kinds > 1 || points.GetPointCount() > 2)) return e;
    if (kinds) *count = 1;
    for (const CVectorPrimitive* t : texts) {
        if (CGisError* e = ExportLayerToMif_ExportPrimitive(layer, t, mif, false)) return e;
        ++*count;
    }
    return nullptr;
}

CGisError* CGisDataExchange::ExportLayerToMif(CVectorGeoLayer* layer, const QString& path, const SExportParams* params)
{
    if (!layer) return CGisError::Error(3, u"CGisDataExchange::ExportLayerToMif, layer == 0");
    SExportParams defaults;
    if (!params) params = &defaults;
    QString base = path;
    if (base.endsWith(u".mif"_s, Qt::CaseInsensitive)) base.chop(4);
    const QString mifPath = base + u".mif"_s, midPath = base + u".mid"_s;
    SExportFile mif, mid;
    // Both files are written under temporary names and replace the pair at the target together.
    CExportFiles files;
    auto fail = [&](CGisError* e) {
        mif.m_file.Close();
        mid.m_file.Close();
        files.Abort();
        return e;
    };
    SBusyScope busy(layer->m_gisMain ? layer->m_gisMain->GetBusyIndicator() : nullptr,
                    CGRString(40092u) + u" \""_s + layer->m_name + u'"', CGRString(40093u));
    try {
        if (files.Create(mifPath, &mif.m_file).isEmpty())
            return fail(CGisError::Error(104, u"CGisDataExchange::ExportLayerToMif, cant't create file \"%s\"", mifPath));
        if (files.Create(midPath, &mid.m_file).isEmpty())
            return fail(CGisError::Error(104, u"CGisDataExchange::ExportLayerToMif, cant't create file \"%s\"", midPath));

        std::vector<SExportLayerToMif_Column> columns;
        if (CGisError* e = ExportLayerToMif_CreateColumnArray(layer, columns, params->m_recalcTextWidths)) return fail(e);
        QString coordSys;
        if (CGisError* e = COpenGeoreferencingFile::MI_ConvertProjectionToString(coordSys, &layer->m_projection, layer,
                                                                                  params))
            return fail(e);
        QString header = u"Version   300\nCharset \"WindowsCyrillic\"\nDelimiter \",\"\n"_s + coordSys + u'\n' +
                         plat::Format(u"Columns %d\n", int(columns.size()));
        for (const SExportLayerToMif_Column& c : columns) header += c.m_definition;
        header += u"Data\n"_s;
        if (CGisError* e = fwrite_multibyteString(mif, header)) return fail(e);

        std::vector<CVectorObjIndex*> rows;
        layer->ForEachEntry([&](CVectorObjIndex* e) {
            if (e->HasGeometryOrAttributes() && (!params->m_selectedOnly || e->IsSelected())) rows.push_back(e);
        });
        const bool hasObjects = layer->HasObjectColumn();
        for (CVectorObjIndex* row : rows) {
            int count = 0;
            if (hasObjects && row->HasGeometry()) {
                if (CGisError* e = layer->LoadObject(row, CVectorObject::PART_MAP)) return fail(e);
                if (row->m_object)
                    if (CGisError* e = ExportLayerToMif_ExportCollection(layer, row->m_object, mif, &count)) return fail(e);
            }
            if (count == 0)
                if (CGisError* e = fwrite_multibyteString(mif, u"none\n"_s)) return fail(e);
            if (row->HasAttributes())
                if (CGisError* e = layer->LoadObject(row, CVectorObject::PART_TAB)) return fail(e);
            if (CGisError* e = ExportLayerToMif_ExportAttributes(layer, row, columns, count, mid)) return fail(e);
            if (busy.busy) busy.busy->OperationProgressAuto1();
        }
        if (CGisError* e = mif.Flush()) return fail(e);
        if (CGisError* e = mid.Flush()) return fail(e);
    } catch (const std::bad_alloc&) {
        return fail(CGisError::OutOfMemory());
    } catch (CGisError* e) {
        return fail(e);
    }
    mif.m_file.Close();
    mid.m_file.Close();
    return files.Commit();
}
