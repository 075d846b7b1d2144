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
#include "layers/LayerBatchLoad.h"
#include "layers/VectorGeoLayer.h"
#include "model/attrs/Attributes.h"
#include "model/objects/VectorObject.h"
#include "model/index/VectorObjIndex.h"
#include "model/primitives/TextLine.h"
#include "model/primitives/TextPrimitive.h"
#include "model/primitives/VectorObjectStyle.h"
#include "model/store/LayerFileFormat.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"
#include "model/store/VectorStoreHooks.h"
#include "platform/text/CodePage.h"
#include "platform/text/Format.h"
#include "platform/time/Time.h"
#include "raster/OpenGeoreferencingFile.h"
#include "render/VectorRendererGDIPlus.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

using namespace Qt::StringLiterals;
using CMif = CMapinfoInterchangeFormat;

namespace {

// Object ids are reserved from the store in blocks of this size.
constexpr int64_t kUidBatch = 1000;
// Bytes gathered before a write; a buffer is tested after appending, so it can grow past this
// mark.
constexpr qsizetype kWriteBuffer = 0x100000;
// Rows whose records are read from the store in one go during export.
constexpr size_t kLoadBatch = 256;

// A MID value of a date, time or date-time column as a FILETIME.
FILETIME MidDateTime(int32_t type, const QString& value)
{
    // The start value is day zero of FILETIME, so a pure time column counts from zero: "143005250"
    // becomes 14:30:05.250 on that first day. An empty date keeps this start value too.
    SYSTEMTIME st{};
    st.wYear = 1601;
    st.wMonth = 1;
    st.wDay = 1;
    QString time;
    bool ok = true;
    if (type == CMif::COL_DATE || type == CMif::COL_DATETIME) {
        // Eight digits are needed: four for the year, two for the month, two for the day. Once one
        // part fails to parse, the parts after it become 0 and ok stays false, which leads to the
        // fallback below.
        if (value.size() > 7) {
            st.wYear = WORD(value.left(4).toUInt(&ok));
            st.wMonth = ok ? WORD(value.mid(4, 2).toUInt(&ok)) : 0;
            st.wDay = ok ? WORD(value.mid(6, 2).toUInt(&ok)) : 0;
            time = value.mid(8);
        }
    } else {
        time = value;
    }
    // A time needs nine digits, hhmmss and three of milliseconds. A shorter one is ignored and
    // leaves midnight.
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
    // Column i of the file is field i of the layer, because the import adds the fields in column
    // order. A row with too few values is filled up with empty texts, and surplus values are
    // ignored.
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
            // Date cells bypass the text conversion: the eight bytes of the FILETIME are stored
            // directly.
            const FILETIME ft = MidDateTime(type, text);
            if (CGisError* e = layer->Update(entry, i, reinterpret_cast<const char*>(&ft), 8, nullptr, nullptr)) return e;
            continue;
        }
        // The first call reports through suits whether the text fits the cell, and the second one
        // runs only if it does. An unsuitable value is passed over without an error, so one bad
        // cell does not stop the import.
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
        // Field lengths are in bytes and characters are UTF-16, so a Char(20) column becomes a
        // fixed string of 40 bytes. With varChar the width is dropped.
        // ExportLayerToMif_CreateColumnArray halves the length on the way back.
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
    // May be null, in which case the scope does nothing.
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
    // Kept as members so that the pointers handed to BeginOperationUS stay valid until the
    // operation ends.
    QString m_caption, m_text;
};

}  // namespace

// Undoes a partly made import. The running load is finalized while the layer still exists, then
// the layer leaves the GIS and is deleted, and the files go last, when no layer object is using
// them. With a null layer only the files are removed.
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
    // Only a file-based storage with the standard loader is accepted, since the clean-up works on
    // the file set at the storage path.
    auto* fileStorage = dynamic_cast<CVectorLayerStorageFile*>(storage);
    auto* loader = dynamic_cast<CVectorLoader*>(m_gis ? m_gis->GetVectorLoader() : nullptr);
    if (!fileStorage || !loader) return CGisError::Error(3, u"CGisDataExchange::ImportLayerFromMif_Version2, no layer store");
    const QString base = fileStorage->GetStoragePath();
    CVectorGeoLayer* layer = nullptr;
    // A failure after the layer was made takes it away again: no half layer stays behind.
    auto fail = [&](CGisError* e) {
        // The file test covers the case where the layer was created on disk but could not be
        // opened, so that layer is still null.
        if (layer || plat::FileExists(base + u".geoind"_s)) DropNewLayer(m_gis, layer, base);
        return e;
    };
    try {
        CMif format(0x100000, 0x100000);
        // Opening reports failure by its returned message, an empty one meaning success. Errors
        // thrown as strings later are caught at the end of the function.
        const QString message = format.StartReadFile(mifPath);
        if (!message.isEmpty()) return CGisError::Error(3, u"%s", message);
        // Stays 1 for earth coordinate systems and for files that name no projection. For a
        // non-earth system the points are multiplied by it below: with a factor of 1000, x = 1.5
        // becomes 1500.
        double factor = 1;
        if (format.m_projection.m_present && !format.m_projection.m_earth)
            factor = CDataConverter::GetUnitFactor(format.m_projection.m_units);

        CAttrsDescription description;
        for (const CMif::SColumn& c : format.m_columns)
            description.AddField(MifColumnField(c, format.DecodeText(c.m_name), params->m_mifVarWChar));
        // Has to follow the last AddField and precede the creation of the layer, which takes the
        // finished description.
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
        // nextUid is the next free id and left the number still unused in the reserved block. The
        // first object and then each further thousandth one fetches a new block, so 2500 objects
        // need three requests.
        int64_t nextUid = 0, left = 0;
        for (;;) {
            std::unique_ptr<CMif::CMifObject> mif(format.ReadMifObject(true, false));
            if (!mif) break;
            if (mif->m_type == CMif::CMifObject::TYPE_NONE && !mif->m_hasRow) continue;
            // An object can have geometry, attributes or both. A row counts only if the file
            // declares columns, so an object without geometry in a file without columns is dropped
            // before it uses up an id.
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
            // The geometry and the attributes are checked separately against the limit, not their
            // sum.
            const int64_t tabSize = object->m_attributes ? object->m_attributes->GetFileSize() : 0;
            if (mapSize > int64_t(layerfile::kMaxRecordSize) || tabSize > int64_t(layerfile::kMaxRecordSize))
                return fail(CGisError::Error(5, u"CGisDataExchange::ImportLayerFromMif_Version2, record of object %I64d too "
                                                u"large (%I64d bytes), layer %ls",
                                             uid, std::max(mapSize, tabSize), layer->m_name));
            mif.reset();
            // The bounds are computed here because the coordinates are final only after the
            // conversion and the unit factor. The object enters the cache with its bounds in
            // place.
            entry->CalcMinMax();
            if (cache) cache->AddObject(object, true);
            // The indicator is called only when the whole percentage changes; starting from -1
            // makes the first value, even 0, count as a change.
            const int percent = int(format.GetProgress() * 100);
            if (busy.busy && percent != lastPercent) {
                lastPercent = percent;
                busy.busy->OperationProgress(percent);
            }
        }
    } catch (const QString& message) {
        // Parser messages, failed allocations and thrown errors take the same way out as returned
        // ones, so an exception removes the new layer as well.
        return fail(CGisError::Error(3, u"%s", message));
    } catch (const std::bad_alloc&) {
        return fail(CGisError::OutOfMemory());
    } catch (CGisError* e) {
        return fail(e);
    }
    // Set only on full success. The layer is open in the GIS from here on, whether or not the
    // caller asked for the pointer.
    if (out) *out = layer;
    return nullptr;
}

// ---- Export --------------------------------------------------------------------------------

CGisError* CGisDataExchange::SExportFile::Flush()
{
    // An empty buffer touches no file. The buffer is emptied even when the write fails, so a later
    // flush does not send the same bytes again.
    if (m_buffer.isEmpty()) return nullptr;
    const bool ok = m_file.WriteExact(m_buffer.constData(), m_buffer.size());
    m_buffer.resize(0);  // keeps its room
    return ok ? nullptr : CGisError::Error(102, u"CGisDataExchange::fwrite_multibyteString, WriteFile");
}

// Collects text and writes to disk only at the buffer limit, so the caller must flush once at the
// end. Lines must end in a bare "\n": a text already holding "\r\n" would come out with two
// carriage returns.
CGisError* CGisDataExchange::fwrite_multibyteString(SExportFile& file, const QString& text)
{
    if (text.isEmpty()) return nullptr;
    QByteArray bytes = plat::ToAnsi(text);
    bytes.replace("\n", "\r\n");
    file.m_buffer += bytes;
    return file.m_buffer.size() >= kWriteBuffer ? file.Flush() : nullptr;
}

// Builds the MIF column list in steps: pick the exportable fields, measure the strings if asked,
// then write the definitions that depend on a width. Fields of other types are left out, so an
// array position can differ from the field index; m_column keeps the real index.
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
        // A string field has no declared width, so it takes the limit of 254 unless the values are
        // measured. Measuring starts at 1, so a column without any text still gets Char(1).
        case ATTRTYPE_STRING: c.m_width = recalculate ? 1 : 254; break;
        // Bytes to characters: a length of 40 gives 20, while 600 gives 300 and is cut to 254.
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
                // Lengths 3, 40 and 300 lead to 254. Quotes are counted once here, since
                // CMifWriter::Row applies the width before it doubles them.
                if (!isNull) c.m_width = std::min(254, std::max(c.m_width, int(text.size())));
            }
    }
    // The record size counts one byte per string character, 4 for both integer types and 8 for the
    // rest: an integer, a double and a Char(20) give 32.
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
    // A layer with no exportable field still gets one column. The index -1 tells CMifWriter::Row
    // to write the object's uid, and this column is not included in recordBytes.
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

namespace {
// Geographic coordinates are written with 8 decimals and others with 5, in Number as in
// CMifWriter.
bool Geographic(const CVectorGeoLayer* layer) { return layer->m_projection.m_type == CGeoProjection::eGeographic; }

QString Number(const CVectorGeoLayer* layer, double v) { return QString::asprintf(Geographic(layer) ? "%.8f" : "%.5f", v); }

// A colour whose top byte is zero counts as not set: 0x00FF0000 is absent, 0xFFFF0000 is present.
bool Alpha(uint32_t argb) { return (argb >> 24) != 0; }

// "%.Nf" (0 < N < 10) as QString::asprintf writes it: the exact value rounded to N decimals, a tie
// away from zero, no sign on a zero; into buf (64 characters). -1 for NaN, the infinities and
// values of 2^53 and more, which the formatter writes.
int FixedText(char* buf, double v, int decimals)
{
    static constexpr uint64_t kScale[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
    const double a = std::fabs(v);
    // Written as a negated comparison so that NaN, for which every comparison is false, leaves
    // here too.
    if (!(a < 9007199254740992.0)) return -1;
    char* p = buf;
    // Covers negative zero as well; with 5 decimals the result is "0.00000", 7 characters.
    if (a == 0) {
        *p++ = '0';
        *p++ = '.';
        std::memset(p, '0', size_t(decimals));
        return 2 + decimals;
    }
    if (v < 0) *p++ = '-';
    uint64_t scaled;
    // The fast path works on the value as a whole number of its last decimals. 3.00042 with 5
    // decimals is 300042, which splits into 3 and 42; filling the fraction from the right supplies
    // the leading zeros and gives "3.00042".
    if (ScaledWhole(a, decimals, scaled, true)) {
        const uint64_t scale = kScale[decimals];
        p = std::to_chars(p, buf + 40, scaled / scale).ptr;
        *p++ = '.';
        uint64_t fraction = scaled % scale;
        for (int k = decimals - 1; k >= 0; --k, fraction /= 10) p[k] = char('0' + fraction % 10);
        return int(p + decimals - buf);
    }
    // A tie is a value of an odd multiple of 2^-(N+1): its digits end in a 5 just past the last kept.
    const double twice = std::ldexp(a, decimals + 1);
    if (twice != std::floor(twice) || std::fmod(twice, 2.0) != 1.0)
        return int(std::to_chars(p, buf + 64, a, std::chars_format::fixed, decimals).ptr - buf);
    // A tie is printed with one more decimal, which shows it exactly, and the final 5 is cut off
    // by the -1. The last kept digit is then raised: 0.25 with one decimal becomes "0.25", then
    // "0.2", then "0.3".
    char* end = std::to_chars(p, buf + 64, a, std::chars_format::fixed, decimals + 1).ptr - 1;
    char* q = end - 1;
    for (; q >= p && (*q == '9' || *q == '.'); --q)
        if (*q == '9') *q = '0';
    if (q >= p) {
        ++*q;
    } else {
        std::memmove(p + 1, p, size_t(end - p));
        *p = '1';
        ++end;
    }
    return int(end - buf);
}

void AppendInt(QByteArray& out, int64_t v)
{
    // The longest value, the smallest 64-bit integer, takes 20 characters with its sign.
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr - buf);
}

// Text as fwrite_multibyteString writes it: through the ANSI page, line ends as CR LF. Plain
// ASCII goes over as it is (every page keeps it).
void AppendText(QByteArray& out, QStringView text)
{
    const char16_t* s = text.utf16();
    const qsizetype n = text.size();
    bool plain = true, lines = false;
    for (qsizetype i = 0; i < n; ++i) {
        plain = plain && s[i] < 0x80;
        lines = lines || s[i] == u'\n';
    }
    // One pass decides the way: ASCII without line feeds is copied character by character straight
    // into the buffer, with no temporary. A single line feed or other character sends the whole
    // text through the conversion.
    if (plain && !lines) {
        const qsizetype at = out.size();
        out.resize(at + n);
        char* d = out.data() + at;
        for (qsizetype i = 0; i < n; ++i) d[i] = char(s[i]);
        return;
    }
    QByteArray bytes = plat::ToAnsi(text);
    bytes.replace("\n", "\r\n");
    out += bytes;
}

// The clauses of a text primitive, as one text.
QString TextClauses(const CVectorGeoLayer* layer, const CTextPrimitive* t)
{
    const CVectorPoint& a = t->m_anchor;
    const CVectorPoint& d = t->m_direction;
    // The distance from the anchor to the direction point is the text height, and its direction
    // gives the cosine and sine of the angle. When both points coincide the height is 0 and the
    // text counts as horizontal, which avoids a division by zero.
    const double h = std::hypot(d.x - a.x, d.y - a.y);
    const double c = h > 0 ? (d.x - a.x) / h : 1, s = h > 0 ? (d.y - a.y) / h : 0;
    QString text;
    double widest = 0;
    const int n = t->m_lines.GetSize();
    for (int i = 0; i < n; ++i) {
        // These are the two characters backslash and n, the line break notation inside a MIF
        // string. AppendText therefore does not turn them into a real line end.
        if (i) text += u"\\n"_s;
        text += t->m_lines[i]->m_text;
        widest = std::max(widest, t->m_lines[i]->m_width);
    }
    text.replace(u"\""_s, u"\"\""_s);
    // Line widths are stored relative to the height. With a height of 2, a widest line of 3.5 and
    // three lines, the box is 7 wide and 6 high.
    const double l = widest * h, H = n * h;
    double x = a.x, y = a.y;
    // The anchor is moved back along the text direction to the left edge of the box: by the full
    // width for right alignment, by half of it for centred text.
    if (t->m_textFlags & 0x20) {
        x -= l * c, y -= l * s;
    } else if (t->m_textFlags & 0x10) {
        x -= l / 2 * c, y -= l / 2 * s;
    }
    // The box is first put below the anchor and then raised along the normal of the text. For
    // horizontal text anchored at y = 20 with H = 6, the lower edge is 14 by default, 17 with flag
    // 0x40 and 20 with flag 0x80.
    y -= H;
    if (t->m_textFlags & 0x40) {
        x += H / 2 * -s, y += H / 2 * c;
    } else if (t->m_textFlags & 0x80) {
        x += H * -s, y += H * c;
    }
    // The low three bits and 0x200 go over unchanged, and the others are derived from the colours
    // and the spacing: flags of 3 with a shadow colour set give 35.
    int style = int(t->m_textFlags & 7) | int(t->m_textFlags & 0x200);
    if (Alpha(t->m_shadowColor)) style |= 32;
    if (t->m_charSpacing != 0) style |= 1024;
    if (Alpha(t->m_outlineColor)) style |= 256;
    QString out = u"Text\n   \""_s + text + u"\"\n   "_s + Number(layer, x) + u' ' + Number(layer, y) + u' ' +
                  Number(layer, x + l) + u' ' + Number(layer, y + H) + u"\n   Font(\""_s + t->m_fontFace + u'"' +
                  plat::Format(u", %d, 0, %d", style, int(t->m_fillColor & 0xFFFFFF));
    // The Font clause has room for one more colour. The background takes it if present, otherwise
    // the outline.
    if (Alpha(t->m_backgroundColor))
        out += plat::Format(u", %d)\n", int(t->m_backgroundColor & 0xFFFFFF));
    else if (Alpha(t->m_outlineColor))
        out += plat::Format(u", %d)\n", int(t->m_outlineColor & 0xFFFFFF));
    else
        out += u")\n"_s;
    // In degrees; a direction straight up gives 90. Horizontal text gets no Angle clause.
    const double angle = std::atan2(s, c) * 180.0 / M_PI;
    if (angle != 0) out += QString::asprintf("   Angle %.3f\n", angle);
    if (t->m_textFlags & 0x10)
        out += u"Justify Center\n"_s;
    else if (t->m_textFlags & 0x20)
        out += u"Justify Right\n"_s;
    return out;
}

// The objects of a layer into the MIF file and their rows into the MID file, each written as
// bytes into the file's buffer; the buffers and texts are kept from object to object.
class CMifWriter {
public:
    using SColumn = CGisDataExchange::SExportLayerToMif_Column;

    CMifWriter(CVectorGeoLayer* layer, const std::vector<SColumn>& columns, CGisDataExchange::SExportFile& mif,
               CGisDataExchange::SExportFile& mid)
        : m_layer(layer), m_columns(columns), m_mif(mif), m_mid(mid), m_decimals(Geographic(layer) ? 8 : 5)
    {
        // Primitive chooses the clause by m_type, so the merge targets carry their kind from the
        // start; Object only replaces their points and part sizes.
        m_merged[0].m_type = CVectorPrimitive::TYPE_POLYGON;
        m_merged[1].m_type = CVectorPrimitive::TYPE_POLYLINE;
        m_merged[2].m_type = CVectorPrimitive::TYPE_POINT;
        // The same digit layout that MidDateTime reads on import, so exported dates can be read
        // back.
        m_format.DateFormat = u"YYYYMMDDhhmmssttt"_s;
        // The room beyond the limit takes what one object adds past it, which spares a
        // reallocation in the usual case.
        m_mif.m_buffer.reserve(kWriteBuffer + 0x10000);
        m_mid.m_buffer.reserve(kWriteBuffer + 0x10000);
    }

    // The object's clauses: its polygons, polylines and points merged by kind (a collection of
    // them where more than one kind), each with its style, then its texts; *count tells how many
    // MIF objects that made.
    CGisError* Object(const CVectorObject* object, int* count);
    // Stands in for a row that gave no MIF object, so that the MIF objects and the MID rows stay
    // in step.
    CGisError* None()
    {
        m_mif.m_buffer += "none\r\n";
        return Written(m_mif);
    }
    // The row's values, once for each of count objects (at least once).
    CGisError* Row(CVectorObjIndex* row, int count);

private:
    // Called after whole objects or rows, not after each coordinate.
    static CGisError* Written(CGisDataExchange::SExportFile& file)
    {
        return file.m_buffer.size() >= kWriteBuffer ? file.Flush() : nullptr;
    }
    void Coord(QByteArray& out, double x, double y) const
    {
        // Room for two numbers of up to 64 characters, the space and the line end.
        char buf[136];
        const int nx = FixedText(buf, x, m_decimals);
        // y is formatted one place beyond x, leaving the gap for the space. For "1.50000 2.50000"
        // both lengths are 7: the space is at 7, CR at 15, LF at 16, and 17 bytes are appended. If
        // either number is refused, the pair is written by the slower way below.
        const int ny = nx >= 0 ? FixedText(buf + nx + 1, y, m_decimals) : -1;
        if (ny < 0) {
            CGisDataExchange::ExportLayerToMif_AppendNumber(out, x, m_decimals);
            out += ' ';
            CGisDataExchange::ExportLayerToMif_AppendNumber(out, y, m_decimals);
            out += "\r\n";
            return;
        }
        buf[nx] = ' ';
        buf[nx + 1 + ny] = '\r';
        buf[nx + 2 + ny] = '\n';
        out.append(buf, nx + ny + 3);
    }
    void Head(QByteArray& out, const char* word, int64_t n) const
    {
        out += word;
        AppendInt(out, n);
        out += "\r\n";
    }
    void Primitive(const CVectorPrimitive& p, bool forceMultipoint);
    void Style(const CVectorObjectStyle& style, int part);
    // The cell's text as the layer's GetAttrValueAsString gives it, into m_text.
    CGisError* CellText(CVectorObjIndex* row, int column);

    CVectorGeoLayer* m_layer;
    // The columns and both files are held by reference and must outlive the writer.
    const std::vector<SColumn>& m_columns;
    CGisDataExchange::SExportFile& m_mif;
    CGisDataExchange::SExportFile& m_mid;
    const int m_decimals;
    // Merge targets reused from object to object, so their vectors keep their memory.
    CVectorPrimitive m_merged[3];
    std::vector<const CVectorPrimitive*> m_texts;
    // The style clauses last written for each part, with the style they came from.
    struct SStyleClauses {
        bool known = false;
        CVectorObjectStyle style;
        QByteArray bytes;
    } m_styles[3];
    SFormatValue m_format;
    QString m_text;
    QByteArray m_row;
};

void CMifWriter::Primitive(const CVectorPrimitive& p, bool forceMultipoint)
{
    QByteArray& out = m_mif.m_buffer;
    const std::vector<CVectorPoint>& v = p.m_points;
    switch (p.m_type) {
    case CVectorPrimitive::TYPE_POINT: {
        // Points are stored in pairs, and the first of each pair is the position that is written.
        // A lone point becomes "Point" unless the caller demands the multipoint form.
        const int n = p.GetPointCount() / 2;
        if (n <= 0) return;
        if (n == 1 && !forceMultipoint) {
            out += "Point ";
            Coord(out, v[0].x, v[0].y);
        } else {
            Head(out, "Multipoint ", n);
            for (int i = 0; i < n; ++i) Coord(out, v[size_t(2 * i)].x, v[size_t(2 * i)].y);
        }
        break;
    }
    case CVectorPrimitive::TYPE_POLYLINE: {
        const int parts = p.GetPartCount();
        if (parts == 1) {
            Head(out, "Pline ", p.GetPointCount());
            for (const CVectorPoint& q : v) Coord(out, q.x, q.y);
        } else {
            Head(out, "Pline Multiple ", parts);
            // start is the sum of the sizes of the parts before k: parts of 3, 4 and 2 points
            // begin at 0, 3 and 7. The size is added before k moves on, so the order in the loop
            // header matters.
            for (int k = 0, start = 0; k < parts; start += p.m_partSizes[size_t(k)], ++k) {
                const int n = p.m_partSizes[size_t(k)];
                Head(out, "   ", n);
                for (int i = 0; i < n; ++i) Coord(out, v[size_t(start + i)].x, v[size_t(start + i)].y);
            }
        }
        break;
    }
    case CVectorPrimitive::TYPE_POLYGON: {
        const int parts = p.GetPartCount();
        Head(out, "Region ", parts);
        for (int k = 0, start = 0; k < parts; start += p.m_partSizes[size_t(k)], ++k) {
            const int n = p.m_partSizes[size_t(k)];
            // The store leaves out the closing point of a ring, so the first point is repeated at
            // the end and counted in the heading: a square of 4 points is announced as 5.
            Head(out, "   ", int64_t(n) + 1);
            for (int i = 0; i < n; ++i) Coord(out, v[size_t(start + i)].x, v[size_t(start + i)].y);
            if (n > 0) Coord(out, v[size_t(start)].x, v[size_t(start)].y);
        }
        break;
    }
    default: break;
    }
}

void CMifWriter::Style(const CVectorObjectStyle& style, int part)
{
    // Each part has its own slot, since the same style gives different clauses for polygons, lines
    // and points.
    SStyleClauses& last = m_styles[part == CGisDataExchange::STYLE_POLYGON ? 0 : part == CGisDataExchange::STYLE_LINE ? 1 : 2];
    // Objects of a layer mostly share their style: its clauses are made once.
    if (!last.known || std::memcmp(&last.style, &style, sizeof style) != 0) {
        const QString clauses = CGisDataExchange::ExportLayerToMif_ExportStyle(&style, part);
        last.bytes.resize(0);
        AppendText(last.bytes, clauses);
        // Ends the clauses with a line break where they lack one, so that the next object starts
        // on its own line.
        if (!clauses.isEmpty() && !clauses.endsWith(u'\n')) last.bytes += "\r\n";
        // A byte copy matches the byte comparison above: it carries any padding along, so an
        // unchanged style compares equal next time.
        std::memcpy(static_cast<void*>(&last.style), &style, sizeof style);
        last.known = true;
    }
    m_mif.m_buffer += last.bytes;
}

CGisError* CMifWriter::Object(const CVectorObject* object, int* count)
{
    *count = 0;
    // The primitives of each kind (polygons, polylines, points) as one: the object's own where it
    // has one of the kind, else their parts and points merged in order.
    const CVectorPrimitive* kind[3] = {};
    int seen[3] = {};
    m_texts.clear();
    for (const CVectorPrimitive& p : object->m_primitives) {
        const int k = p.m_type == CVectorPrimitive::TYPE_POLYGON    ? 0
                      : p.m_type == CVectorPrimitive::TYPE_POLYLINE ? 1
                      : p.m_type == CVectorPrimitive::TYPE_POINT    ? 2
                                                                    : -1;
        if (p.m_type == CVectorPrimitive::TYPE_TEXT) m_texts.push_back(&p);
        if (k < 0) continue;
        // The first primitive of a kind is only pointed at, which costs no copy in the common
        // case. The second one copies the first into the merge target, replacing what an earlier
        // object left there, and then this and later ones are appended.
        if (++seen[k] == 1) {
            kind[k] = &p;
            continue;
        }
        CVectorPrimitive& into = m_merged[k];
        if (seen[k] == 2) {
            into.m_points.assign(kind[k]->m_points.begin(), kind[k]->m_points.end());
            into.m_partSizes.assign(kind[k]->m_partSizes.begin(), kind[k]->m_partSizes.end());
            kind[k] = &into;
        }
        into.m_points.insert(into.m_points.end(), p.m_points.begin(), p.m_points.end());
        into.m_partSizes.insert(into.m_partSizes.end(), p.m_partSizes.begin(), p.m_partSizes.end());
    }
    // Empty primitives must not be counted, because the number after "Collection" has to equal the
    // clauses that follow. One position takes two stored points, hence the minimum of 2.
    const bool hasPolygon = kind[0] && !kind[0]->m_partSizes.empty();
    const bool hasPolyline = kind[1] && !kind[1]->m_partSizes.empty();
    const bool hasPoints = kind[2] && kind[2]->GetPointCount() >= 2;
    const int kinds = int(hasPolygon) + int(hasPolyline) + int(hasPoints);
    if (kinds > 1) Head(m_mif.m_buffer, "Collection ", kinds);
    if (hasPolygon) {
        Primitive(*kind[0], false);
        Style(object->m_style, CGisDataExchange::STYLE_POLYGON);
    }
    if (hasPolyline) {
        Primitive(*kind[1], false);
        Style(object->m_style, CGisDataExchange::STYLE_LINE);
    }
    if (hasPoints) {
        // Inside a collection even a single point is written as Multipoint; outside, only more
        // than one pair of points is.
        Primitive(*kind[2], kinds > 1 || kind[2]->GetPointCount() > 2);
        Style(object->m_style, CGisDataExchange::STYLE_POINT);
    }
    // All shapes together form one MIF object, and each text adds another: a polygon, some points
    // and two texts make 3. CMifWriter::Row repeats the MID row that many times.
    if (kinds) *count = 1;
    for (const CVectorPrimitive* t : m_texts) {
        if (t->m_textPart) AppendText(m_mif.m_buffer, TextClauses(m_layer, t->m_textPart.get()));
        ++*count;
    }
    return Written(m_mif);
}

CGisError* CMifWriter::CellText(CVectorObjIndex* row, int column)
{
    // Reads the cells from the loaded record directly, without going through the layer. If the
    // attributes are not loaded, attrs is null and the default branch asks the layer instead.
    const CAttributes* attrs = (row->m_flags & VOI_TAB_LOADED) && row->m_object ? row->m_object->m_attributes : nullptr;
    const int type = attrs && attrs->m_description && column < attrs->m_description->GetFieldsCount()
                         ? int(attrs->m_description->GetField(column).m_type)
                         : -1;
    // A record that is present but cannot be used gives an empty cell and no error, so the export
    // goes on.
    if (attrs && (!attrs->m_row || !attrs->m_description || attrs->m_unreadable || type < 0)) {
        m_text.resize(0);
        return nullptr;
    }
    switch (attrs ? type : -1) {
    case 0: m_text.resize(0); return nullptr;
    case ATTRTYPE_INT: CDataConverter::FormatInt(attrs->GetInt(column), m_text, &m_format); return nullptr;
    case ATTRTYPE_INT64: CDataConverter::FormatInt64(attrs->GetInt64(column), m_text, &m_format); return nullptr;
    case ATTRTYPE_DOUBLE: CDataConverter::FormatDouble(attrs->GetDouble(column), m_text, &m_format); return nullptr;
    case ATTRTYPE_DATETIME: {
        const FILETIME ft = FILETIME::from(uint64_t(attrs->GetInt64(column)));
        CDataConverter::FILETIMEToString(&ft, m_text, &m_format);
        return nullptr;
    }
    case ATTRTYPE_STRING:
    case ATTRTYPE_FIXSTRING: {
        // The characters as the row's GetString copies them (a fixed string up to its first zero).
        const bool fixed = type == ATTRTYPE_FIXSTRING;
        // Both lengths are in bytes and are halved to UTF-16 characters. A fixed string is copied
        // in full and then cut at its first zero, as its cell can be longer than its text.
        const qsizetype n = fixed ? qsizetype(attrs->m_description->GetField(column).m_length / 2)
                                  : qsizetype(attrs->GetVariableLength(column) / 2);
        m_text.resize(n);
        if (n) std::memcpy(m_text.data(), fixed ? attrs->GetCell(column) : attrs->GetVariableData(column), size_t(n) * 2);
        if (fixed) {
            const qsizetype zero = m_text.indexOf(QChar(0));
            if (zero >= 0) m_text.truncate(zero);
        }
        return nullptr;
    }
    default: {
        bool isNull = true;
        CGisError* e = m_layer->GetAttrValueAsString(row, column, isNull, m_text, &m_format, 0);
        if (!e && isNull) m_text.resize(0);
        return e;
    }
    }
}

// Builds the row once and appends it as often as the geometry made MIF objects, since the two
// files are matched by position. With a count of 0 it is written once, beside the "none" of the
// MIF file.
CGisError* CMifWriter::Row(CVectorObjIndex* row, int count)
{
    m_row.resize(0);
    for (size_t i = 0; i < m_columns.size(); ++i) {
        const SColumn& c = m_columns[i];
        if (i) m_row += ',';
        if (c.m_column < 0) {
            AppendInt(m_row, row->m_uid);
            continue;
        }
        // Cleared for each cell, so a row without attributes gives "" in text columns and nothing
        // between the commas in the others.
        m_text.resize(0);
        if (row->HasAttributes())
            if (CGisError* e = CellText(row, c.m_column)) return e;
        // A MID row is a single line, so line breaks inside a value become spaces, one for one,
        // which leaves the length unchanged.
        char16_t* d = reinterpret_cast<char16_t*>(m_text.data());
        for (qsizetype k = 0; k < m_text.size(); ++k)
            if (d[k] == u'\n' || d[k] == u'\r') d[k] = u' ';
        if (c.m_type == ATTRTYPE_STRING || c.m_type == ATTRTYPE_FIXSTRING) {
            // The order matters: the text is cut to the column width first and its quotes are
            // doubled afterwards, so a doubled quote is never split. With a width of 5, ab"cdef
            // becomes ab"cd and then ab""cd.
            const qsizetype nul = m_text.indexOf(QChar(0));
            if (nul >= 0) m_text.truncate(nul);
            m_text.truncate(c.m_width);
            if (m_text.contains(u'"')) m_text.replace(u"\""_s, u"\"\""_s);
            m_row += '"';
            AppendText(m_row, m_text);
            m_row += '"';
        } else {
            AppendText(m_row, m_text);
        }
    }
    m_row += "\r\n";
    for (int i = 0; i < std::max(1, count); ++i) {
        m_mid.m_buffer += m_row;
        if (CGisError* e = Written(m_mid)) return e;
    }
    return nullptr;
}

}  // namespace

void CGisDataExchange::ExportLayerToMif_AppendNumber(QByteArray& out, double value, int decimals)
{
    // Keeps the count within what FixedText accepts and makes it a single digit for the format
    // string below.
    decimals = std::clamp(decimals, 1, 9);
    char buf[64];
    const int n = FixedText(buf, value, decimals);
    const char format[] = {'%', '.', char('0' + decimals), 'f', 0};
    if (n >= 0) out.append(buf, n);
    else out += QString::asprintf(format, value).toLatin1();
}

CGisError* CGisDataExchange::ExportLayerToMif(CVectorGeoLayer* layer, const QString& path, const SExportParams* params)
{
    if (!layer) return CGisError::Error(3, u"CGisDataExchange::ExportLayerToMif, layer == 0");
    SExportParams defaults;
    if (!params) params = &defaults;
    QString base = path;
    // "roads" and "roads.MIF" name the same pair, roads.mif and roads.mid.
    if (base.endsWith(u".mif"_s, Qt::CaseInsensitive)) base.chop(4);
    const QString mifPath = base + u".mif"_s, midPath = base + u".mid"_s;
    SExportFile mif, mid;
    // Both files are written under temporary names and replace the pair at the target together.
    CExportFiles files;
    // Used for errors after this point: both files are closed before the temporary ones are
    // dropped, and a pair already at the target stays as it was.
    auto fail = [&](CGisError* e) {
        mif.m_file.Close();
        mid.m_file.Close();
        files.Abort();
        return e;
    };
    SBusyScope busy(layer->m_gisMain ? layer->m_gisMain->GetBusyIndicator() : nullptr,
                    CGRString(40092u) + u" \""_s + layer->m_name + u'"', CGRString(40093u));
    try {
        // Create returns an empty name on failure.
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
        // The delimiter named here must stay the comma that CMifWriter::Row puts between values.
        QString header = u"Version   300\nCharset \"WindowsCyrillic\"\nDelimiter \",\"\n"_s + coordSys + u'\n' +
                         plat::Format(u"Columns %d\n", int(columns.size()));
        for (const SExportLayerToMif_Column& c : columns) header += c.m_definition;
        header += u"Data\n"_s;
        if (CGisError* e = fwrite_multibyteString(mif, header)) return fail(e);

        std::vector<CVectorObjIndex*> rows;
        layer->ForEachEntry([&](CVectorObjIndex* e) {
            // Entries with neither geometry nor attributes are left out, and with m_selectedOnly
            // those not selected as well. This list fixes the order that both files share.
            if (e->HasGeometryOrAttributes() && (!params->m_selectedOnly || e->IsSelected())) rows.push_back(e);
        });
        const bool hasObjects = layer->HasObjectColumn();
        CMifWriter writer(layer, columns, mif, mid);
        // May be null; the rows are then loaded one by one below.
        CVectorLoader* loader = LayerBatchLoader(layer);
        std::vector<CVectorObjIndex*> maps, tabs;
        for (size_t i = 0; i < rows.size(); ++i) {
            // The records of the next rows are read together; a row that fails there fails again
            // below, which reports it.
            if (loader && i % kLoadBatch == 0) {
                maps.clear();
                tabs.clear();
                // The last batch is shorter: 600 rows are read as 256, 256 and 88.
                for (size_t k = i; k < std::min(rows.size(), i + kLoadBatch); ++k) {
                    if (hasObjects && rows[k]->HasGeometry()) maps.push_back(rows[k]);
                    if (rows[k]->HasAttributes()) tabs.push_back(rows[k]);
                }
                loader->LoadEntriesTogether(layer, maps.data(), maps.size(), CVectorLoader::LOAD_MAP);
                loader->LoadEntriesTogether(layer, tabs.data(), tabs.size(), CVectorLoader::LOAD_TAB);
            }
            CVectorObjIndex* row = rows[i];
            int count = 0;
            if (hasObjects && row->HasGeometry()) {
                if (CGisError* e = layer->LoadObject(row, CVectorObject::PART_MAP)) return fail(e);
                // An entry can still have no object after loading; count then stays 0 and "none"
                // is written for it.
                if (row->m_object)
                    if (CGisError* e = writer.Object(row->m_object, &count)) return fail(e);
            }
            if (count == 0)
                if (CGisError* e = writer.None()) return fail(e);
            // Must come before writer.Row, which takes the cells from the loaded record.
            if (row->HasAttributes())
                if (CGisError* e = layer->LoadObject(row, CVectorObject::PART_TAB)) return fail(e);
            if (CGisError* e = writer.Row(row, count)) return fail(e);
            if (busy.busy) busy.busy->OperationProgressAuto1();
        }
        // Writes what stayed below the buffer limit; without this the tail of each file would be
        // missing.
        if (CGisError* e = mif.Flush()) return fail(e);
        if (CGisError* e = mid.Flush()) return fail(e);
    } catch (const std::bad_alloc&) {
        return fail(CGisError::OutOfMemory());
    } catch (CGisError* e) {
        return fail(e);
    }
    // Both files are closed before Commit puts them in place of the old pair, and its result is
    // the result of the export.
    mif.m_file.Close();
    mid.m_file.Close();
    return files.Commit();
}
