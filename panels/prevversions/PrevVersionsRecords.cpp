// The previous versions viewer's work on the layer files: the two scans and their merge, the
// reading of one stored state, the attribute texts, the cell texts and the restore.
#include "panels/prevversions/PrevVersionsDialog.h"

#include "core/GisMain.h"
#include "core/undo/Undo.h"
#include "foundation/busy/BusyScope.h"
#include "foundation/error/GisError.h"
#include "foundation/format/DataConverter.h"
#include "foundation/lzw/LZWDecoderAsm.h"
#include "foundation/resource/GRString.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/PlainMap.h"
#include "model/attrs/Attributes.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "model/store/LayerFileFormat.h"
#include "model/store/RandomAccessFile.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"
#include "model/store/VectorStoreHooks.h"
#include "platform/text/Format.h"
#include "platform/ui/MessageBox.h"

#include <QDateTime>
#include <algorithm>
#include <QTimeZone>
#include <cstdlib>
#include <cstring>
#include <new>

using namespace layerfile;
using namespace Qt::StringLiterals;

namespace {

// Together with the 8-byte frame these give the smallest usable records, 52 and 56 bytes. The
// attribute row is longer because it also holds the position of its description, at byte 48 of the
// record.
constexpr int kMapFixed = 44;  // the object record after its frame
constexpr int kTabFixed = 48;  // the attribute row after its frame

// Null for a layer that is not kept in files; there are then no logs to read, and NewReader and
// SearchRecords stop on it.
CVectorLayerStorageFile* FileStorage(CVectorGeoLayer* layer)
{
    return layer ? dynamic_cast<CVectorLayerStorageFile*>(layer->m_layerStorage) : nullptr;
}

uint64_t TimeValue(const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// The record after its frame: UID, the two index-position words, stamp, previous position.
// Both index-position words 0: the record marks its object (or row) deleted.
bool IsDeletion(const uint8_t* fixed) { return Get<uint32_t>(fixed + 8) == 0 && Get<uint32_t>(fixed + 12) == 0; }

}  // namespace

int64_t CPrevVersionsDialog::SRecord::GetUid() const { return node ? node->uid : 0; }

// The state of one walk through a log. Two of them run side by side, and position is the start of
// the next record to read, whatever became of the one before.
struct CPrevVersionsDialog::SScan {
    CRandomAccessFile* file = nullptr;
    int64_t position = 0;
    bool map = true;
    bool done = false;
    uint64_t myAuthor = 0;
    uint64_t givenAuthor = 0;
    // A reference, so both scans share one variable. A record accepted from one log lets the other
    // skip the tree lookup when its next record has the same UID.
    CUidTree::SNode*& last;  // the node of the last accepted record of either log
};

// ---- Numbers and texts ------------------------------------------------------------------

uint64_t CPrevVersionsDialog::ParseNumber(const QString& text)
{
    const QByteArray bytes = text.trimmed().toLatin1();
    if (bytes.isEmpty()) return 0;
    const char* s = bytes.constData();
    // The base from the prefix as strtoll gives it; a negative number wraps as a 64-bit value.
    if (*s == '-') return uint64_t(std::strtoll(s, nullptr, 0));
    return std::strtoull(s, nullptr, 0);
}

// Blank pieces are skipped, but a piece without digits still counts as UID 0: "5, ,0x10,abc" gives
// 5, 16 and 0. An empty result therefore means that the text held nothing except commas and
// blanks.
std::vector<int64_t> CPrevVersionsDialog::ParseUidList(const QString& text)
{
    std::vector<int64_t> out;
    for (const QString& piece : text.split(u',')) {
        if (piece.trimmed().isEmpty()) continue;
        out.push_back(int64_t(ParseNumber(piece)));
    }
    return out;
}

// Sixteen hex digits with the prefix, so ParseNumber reads the text back to the same value. User 3
// and installation 0x12 give 0x0000000300000012.
QString CPrevVersionsDialog::AuthorText(uint64_t author) { return plat::Format(u"0x%016I64X", author); }

QString CPrevVersionsDialog::LocalTimeText(const FILETIME& time)
{
    const int64_t ms = int64_t(TimeValue(time) / 10000) - 11644473600000LL;
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toLocalTime();
    const QDate d = t.date();
    const QTime h = t.time();
    return plat::Format(u"%04i.%02i.%02i %02i:%02i:%02i.%03i", d.year(), d.month(), d.day(), h.hour(), h.minute(),
                        h.second(), h.msec());
}

int CPrevVersionsDialog::ShowMessage(const QString& text, UINT type)
{
    if (m_messageHook) return m_messageHook(text, type);
    return plat::MessageBox(GetDialog(), text, QString(), type);
}

// ---- Reading ----------------------------------------------------------------------------

CRandomAccessFile* CPrevVersionsDialog::NewReader(bool map) const
{
    CVectorLayerStorageFile* s = FileStorage(m_layer);
    if (!s) return nullptr;
    if (map)
        return new (std::nothrow) CRandomAccessFile(&s->m_hMapFile, s->m_hMapMapping.get(), s->m_mapFileSize,
                                                    s->FilePath(kMapExt), plat::kShareReadWrite);
    return new (std::nothrow) CRandomAccessFile(&s->m_hTabFile, s->m_hTabMapping.get(), s->m_tabFileSize,
                                                s->FilePath(kTabExt), plat::kShareReadWrite);
}

// Hands out a pointer into one of the dialog's two buffers: unpacked records in m_packedBuffer,
// plain ones in m_recordBuffer. The bytes are good until the next call that fills the same buffer.
// Failures are answered with false and no message, whether the frame is bad, the type is wrong or
// memory runs out.
bool CPrevVersionsDialog::ReadRecord(CRandomAccessFile& file, int64_t position, bool map, const uint8_t** record,
                                     uint32_t* size)
{
    static constexpr QStringView kWhere(u"CPrevVersionsDialog::LoadRecordState");
    CGisError* e = nullptr;
    const uint8_t* frame = file.PeekAt(position, 8, &e);
    if (!frame) return false;
    // The length and type are copied out before the second PeekAt, so nothing depends on the first
    // pointer afterwards. The frame is checked before its length is used to read the whole record.
    const uint32_t length = Get<uint32_t>(frame);
    const uint32_t type = Get<uint32_t>(frame + 4);
    if (CheckRecordFrame(map ? ERecordLog::Map : ERecordLog::Tab, length, type, position, file.GetFileSize(), kWhere,
                         file.GetFileName()))
        return false;
    const uint8_t* bytes = file.PeekAt(position, length, &e);
    if (!bytes) return false;
    if (map && type == kMapPacked) {
        // A packed record is its 8-byte frame, the 4-byte unpacked size and then the stream, hence
        // the offsets 8 and 12. The unpacked size is checked before memory is reserved for it.
        const uint32_t plain = Get<uint32_t>(bytes + 8);
        if (CheckPackedSize(plain, position, kWhere, file.GetFileName())) return false;
        if (!m_decoder) m_decoder.reset(new (std::nothrow) CLZWDecoderAsm);
        if (!m_decoder) return false;
        try {
            m_packedBuffer.resize(size_t(plain) + CLZWDecoderAsm::kOutputSlack);
        } catch (const std::bad_alloc&) {
            return false;
        }
        if (!m_decoder->DecodeQuiet(bytes + 12, int64_t(length) - 12, m_packedBuffer.data(), plain)) return false;
        // The unpacked bytes are a full object record with a frame of their own. Its length must
        // equal the announced size, and it must be a plain object, so callers can treat both kinds
        // alike.
        if (Get<uint32_t>(m_packedBuffer.data()) != plain || Get<uint32_t>(m_packedBuffer.data() + 4) != kMapObject)
            return false;
        *record = m_packedBuffer.data();
        *size = plain;
        return true;
    }
    if (type != (map ? uint32_t(kMapObject) : uint32_t(kTabRow))) return false;
    try {
        m_recordBuffer.assign(bytes, bytes + length);
    } catch (const std::bad_alloc&) {
        return false;
    }
    *record = m_recordBuffer.data();
    *size = length;
    return true;
}

// Keeps the last description read, since neighbouring rows often share one. The dialog owns it,
// and a call with another position destroys it, so rows built on it must be gone by then. A new
// description is built apart and swapped in after it has read well, so a failure leaves the kept
// one intact.
CAttrsDescription* CPrevVersionsDialog::DescriptionAt(CRandomAccessFile& file, int64_t position)
{
    if (m_description && position == m_descriptionPosition) return m_description.get();
    CGisError* e = nullptr;
    const uint8_t* frame = file.PeekAt(position, 8, &e);
    if (!frame) return nullptr;
    const uint32_t length = Get<uint32_t>(frame);
    const uint32_t type = Get<uint32_t>(frame + 4);
    if (type != kTabDescription ||
        CheckRecordFrame(ERecordLog::Tab, length, type, position, file.GetFileSize(), u"CPrevVersionsDialog::LoadRecordState",
                         file.GetFileName()))
        return nullptr;
    const uint8_t* bytes = file.PeekAt(position, length, &e);
    if (!bytes) return nullptr;
    auto description = std::make_unique<CAttrsDescription>();
    if (description->ReadFromFileFormat(reinterpret_cast<const char*>(bytes), length, position)) return nullptr;
    description->CountDispsAndSize();
    m_description = std::move(description);
    m_descriptionPosition = position;
    return m_description.get();
}

// On success position tells where the live state was found, which may be earlier than the record
// asked for. A deletion at 900 whose link says 500 gives the record at 500 if that one is live. A
// live record is returned at once.
bool CPrevVersionsDialog::ReadState(CRandomAccessFile& file, const SRecord* record, const uint8_t** bytes, uint32_t* size,
                                    int64_t* position)
{
    const bool map = !record->IsAttributes();
    *position = record->position;
    // A deletion record shows the last live state before it; the chain runs backwards only.
    for (int guard = 0;; ++guard) {
        if (!ReadRecord(file, *position, map, bytes, size)) return false;
        // Guards the fixed offsets that are read here and by the callers, such as the previous
        // link at 40 and the description position at 48.
        if (*size < 8 + uint32_t(map ? kMapFixed : kTabFixed)) return false;
        if (!IsDeletion(*bytes + 8)) return true;
        const int64_t previous = Get<int64_t>(*bytes + 40);
        // The link has to point strictly backwards, so a damaged chain cannot loop; a link of 0
        // means there is no earlier state. The counter additionally bounds how long a chain is
        // followed.
        if (previous <= 0 || previous >= *position || guard > 1000000) return false;
        *position = previous;
    }
}

// Fills either the geometry or the attribute row, depending on the record's log. For attributes
// the object must come without a row, because a new one is created here and left with the object.
// The row refers to the description kept by DescriptionAt, so it is meant for short-lived objects.
bool CPrevVersionsDialog::LoadRecordState(CVectorObject* object, CRandomAccessFile& file, const SRecord* record)
{
    if (!object || !record) return false;
    const bool map = !record->IsAttributes();
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    int64_t position = 0;
    if (!ReadState(file, record, &bytes, &size, &position)) return false;
    if (!map) {
        if (object->m_attributes) return false;
        CAttrsDescription* description = DescriptionAt(file, Get<int64_t>(bytes + 48));
        if (!description) return false;
        // The description read may have replaced the buffer's contents: read the row again.
        if (!ReadRecord(file, position, false, &bytes, &size)) return false;
        try {
            object->m_attributes = new CAttributes(description);
        } catch (const std::bad_alloc&) {
            return false;
        }
        // A row that does not read stays with the object, zeroed and marked unreadable.
        if (object->m_attributes->ReadFromFileFormat(reinterpret_cast<const char*>(bytes), size, nullptr, position)) return false;
        return true;
    }
    try {
        if (object->ReadFromFileFormat(reinterpret_cast<const char*>(bytes), size, position)) return false;
    } catch (const std::bad_alloc&) {
        object->FreePrimitives();
        return false;
    }
    // The stored record carries the UID of the original object. An object with an index entry
    // takes the entry's UID back, which preview objects with their invented UIDs depend on. The
    // text primitives and extent are then worked out again from the new geometry.
    if (object->m_entry) {
        object->m_uid = object->m_entry->m_uid;
        object->m_entry->CalcTextPrimitivesAndMinMax(m_previewMap ? m_previewMap->GetVectorRenderer() : nullptr);
    }
    return true;
}

// Gives text such as COUNT (int32): 5, NAME (str): "Elm" when the separator is a comma and a
// blank. Binary fields show their kind without the contents. The temporary object and the reader
// end with the inner block, before read mode is left.
QString CPrevVersionsDialog::GetAttributesText(const SRecord* record, const QString& sep)
{
    if (!record || !record->IsAttributes() || !m_layer) return QString();
    if (m_layer->m_layerStorage->BeginReadMode()) return QString();
    QString text;
    {
        std::unique_ptr<CRandomAccessFile> file(NewReader(false));
        CVectorObject object;
        if (file && LoadRecordState(&object, *file, record)) {
            const CAttributes* row = object.m_attributes;
            const CAttrsDescription* d = row->m_description;
            for (int i = 0; i < d->GetFieldsCount(); ++i) {
                const CAttrField& f = d->GetField(i);
                if (!text.isEmpty()) text += sep;
                text += f.m_name;
                QString value;
                switch (f.m_type) {
                case 0: text += u" (none)"_s; break;
                case ATTRTYPE_INT: text += u" (int32): "_s + QString::number(row->GetInt(i)); break;
                case ATTRTYPE_INT64:
                    CDataConverter::FormatInt64(row->GetInt64(i), value, nullptr);
                    text += u" (int64): "_s + value;
                    break;
                case ATTRTYPE_DOUBLE:
                    CDataConverter::FormatDouble(row->GetDouble(i), value, nullptr);
                    text += u" (double): "_s + value;
                    break;
                case ATTRTYPE_DATETIME: {
                    FILETIME t{};
                    // Copied byte by byte into a local, so the cell need not be aligned for a
                    // FILETIME.
                    std::memcpy(&t, row->GetCell(i), sizeof t);
                    CDataConverter::FILETIMEToString(&t, value, nullptr);
                    text += u" (filetime): "_s + value;
                    break;
                }
                case ATTRTYPE_STRING:
                case ATTRTYPE_FIXSTRING: text += u" (str): \""_s + row->GetString(i) + u'"'; break;
                case ATTRTYPE_BINARY:
                case ATTRTYPE_FIXBINARY: text += u" (bin)"_s; break;
                default: break;
                }
            }
        }
    }
    m_layer->m_layerStorage->EndReadMode();
    return text;
}

// ---- The search -------------------------------------------------------------------------

bool CPrevVersionsDialog::IsObjectAccepted(int64_t uid, bool deletion) const
{
    switch (m_objectFilter) {
    case 1: {
        CVectorObjIndex* e = m_layer->GetObjectById(uid);
        return e && e->HasGeometryOrAttributes() && e->IsSelected();
    }
    case 2: return deletion;
    case 3: return m_uidSet.Find(uid) != nullptr;
    default: return true;
    }
}

// The fixed part holds the UID at 0, two position words at 8 and 12, the time at 16, installation
// at 24, user at 28 and the previous link at 32. The filters run before the index is touched, so
// rejected records leave no node behind. Null means rejected or out of memory, and the scans then
// go on to the next record.
CPrevVersionsDialog::SRecord* CPrevVersionsDialog::Accept(SScan& scan, int64_t uid, const uint8_t* fixed, bool attributes,
                                                          int64_t position)
{
    const FILETIME time = GetFileTime(fixed + 16);
    const uint32_t installation = Get<uint32_t>(fixed + 24);
    const uint32_t user = Get<uint32_t>(fixed + 28);
    const uint64_t author = (uint64_t(user) << 32) | installation;
    if (m_authorFilter == 1 && author != scan.myAuthor) return nullptr;
    if (m_authorFilter == 2 && author != scan.givenAuthor) return nullptr;
    const bool deletion = IsDeletion(fixed);
    if (!IsObjectAccepted(uid, deletion)) return nullptr;
    // A time equal to a bound is inside the range.
    if (m_useUpper && TimeValue(time) > TimeValue(m_upper)) return nullptr;
    if (m_useLower && TimeValue(time) < TimeValue(m_lower)) return nullptr;
    // The two logs are read in step: the last node is often the one of this record.
    CUidTree::SNode* node = scan.last && scan.last->uid == uid ? scan.last : m_index.Insert(uid);
    if (!node) return nullptr;
    scan.last = node;
    constexpr int kRecordBlock = 4096;
    // Records are handed out from blocks of 4096, and the 4097th opens a new block. Index nodes,
    // next links and m_records point straight at them, so their addresses must not change; one
    // growing vector of records would move them.
    if (m_recordBlocks.empty() || m_usedInRecordBlock == kRecordBlock) {
        try {
            m_recordBlocks.emplace_back(new SRecord[kRecordBlock]);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        m_usedInRecordBlock = 0;
    }
    SRecord* r = &m_recordBlocks.back()[size_t(m_usedInRecordBlock++)];
    r->position = position;
    r->time = time;
    r->installation = installation;
    r->user = user;
    r->node = node;
    // The new record goes to the front of its object's chain. Within one log this puts later
    // positions first, and RunContextCommand walks the chain to find a previous version.
    r->next = static_cast<SRecord*>(node->head);
    node->head = r;
    r->flags = (attributes ? uint32_t(SRecord::ATTRIBUTES) : 0u) | (deletion ? uint32_t(SRecord::DELETION) : 0u) |
               (Get<int64_t>(fixed + 32) != 0 ? uint32_t(SRecord::HAS_PREVIOUS) : 0u);
    return r;
}

// Walks forward until a record passes the filters and returns it, with scan.position already
// behind it. Style catalogs are stepped over. Once the end or a bad frame is met, done is set and
// further calls return null at once.
CPrevVersionsDialog::SRecord* CPrevVersionsDialog::ScanMapFileRecords(SScan& scan)
{
    CRandomAccessFile& file = *scan.file;
    while (!scan.done) {
        CGisError* e = nullptr;
        const int64_t at = scan.position;
        if (at + 8 > file.GetFileSize()) break;
        // The frame and the fixed part in one read where the file holds them.
        const bool whole = at + 8 + kMapFixed <= file.GetFileSize();
        const uint8_t* frame = file.PeekAt(at, whole ? 8 + kMapFixed : 8, &e);
        if (!frame) break;
        const uint32_t size = Get<uint32_t>(frame);
        const uint32_t type = Get<uint32_t>(frame + 4);
        // A plain record that is plainly sound needs no further check.
        const bool sound = whole && type == kMapObject && size >= 8 + kMapFixed && size <= kMaxRecordSize && !(size & 3) &&
                           int64_t(size) <= file.GetFileSize() - at;
        // A record of a known type not yet whole in the file: the end of what can be read.
        if (!sound && (type == kMapObject || type == kMapPacked || type == kMapStyleCatalog) && size >= 8 && int64_t(size) > file.GetFileSize() - at) break;
        // A damaged frame ends the scan, because its length cannot be used to find the next
        // record. The text is kept for the caller, and the records accepted before it stay listed.
        if (CGisError* bad = sound ? nullptr : CheckRecordFrame(ERecordLog::Map, size, type, at, file.GetFileSize(),
                                              u"CPrevVersionsDialog::ScanMapFileRecords", file.GetFileName())) {
            m_scanErrors << bad->m_text;
            break;
        }
        scan.position = at + size;
        if (type == kMapStyleCatalog) continue;
        const uint8_t* fixed = nullptr;
        if (type == kMapPacked) {
            // A packed object record: its head is inside the packed stream.
            const uint8_t* record = nullptr;
            uint32_t plain = 0;
            if (!ReadRecord(file, at, true, &record, &plain) || plain < 8 + kMapFixed) {
                m_scanErrors << CGisError::Error(100, u"CPrevVersionsDialog::ScanMapFileRecords, damaged packed record @ 0x%I64X (file: %ls)",
                                                 at, file.GetFileName())
                                    ->m_text;
                break;
            }
            // This points into m_packedBuffer, which the next unpacking overwrites, so Accept
            // copies out what it needs. The listed position remains that of the packed record in
            // the log.
            fixed = record + 8;
        } else {
            fixed = frame + 8;
        }
        if (SRecord* r = Accept(scan, Get<int64_t>(fixed), fixed, false, at)) return r;
    }
    scan.done = true;
    return nullptr;
}

// The same walk over the attribute log, which has no packed records. Descriptions are stepped over
// here; DescriptionAt reads one when a row needs it, by the position stored in that row.
CPrevVersionsDialog::SRecord* CPrevVersionsDialog::ScanTabFileRecords(SScan& scan)
{
    CRandomAccessFile& file = *scan.file;
    while (!scan.done) {
        CGisError* e = nullptr;
        const int64_t at = scan.position;
        if (at + 8 > file.GetFileSize()) break;
        // The frame and the fixed part in one read where the file holds them.
        const bool whole = at + 8 + kTabFixed <= file.GetFileSize();
        const uint8_t* frame = file.PeekAt(at, whole ? 8 + kTabFixed : 8, &e);
        if (!frame) break;
        const uint32_t size = Get<uint32_t>(frame);
        const uint32_t type = Get<uint32_t>(frame + 4);
        // A plain record that is plainly sound needs no further check.
        const bool sound = whole && type == kTabRow && size >= 8 + kTabFixed && size <= kMaxRecordSize && !(size & 3) &&
                           int64_t(size) <= file.GetFileSize() - at;
        // A record of a known type not yet whole in the file: the end of what can be read.
        if (!sound && (type == kTabRow || type == kTabDescription) && size >= 8 && int64_t(size) > file.GetFileSize() - at) break;
        if (CGisError* bad = sound ? nullptr : CheckRecordFrame(ERecordLog::Tab, size, type, at, file.GetFileSize(),
                                              u"CPrevVersionsDialog::ScanTabFileRecords", file.GetFileName())) {
            m_scanErrors << bad->m_text;
            break;
        }
        scan.position = at + size;
        if (type == kTabDescription) continue;
        const uint8_t* fixed = frame + 8;
        if (SRecord* r = Accept(scan, Get<int64_t>(fixed), fixed, true, at)) return r;
    }
    scan.done = true;
    return nullptr;
}

// The index nodes, the records and the list point at one another, so they are emptied together. No
// record or node pointer from an earlier search may be used after this.
void CPrevVersionsDialog::FreeRecords()
{
    m_records.clear();
    m_index.Clear();
    m_recordBlocks.clear();
    m_usedInRecordBlock = 0;
}

// Reads both logs from their start and merges the accepted records into one list. A missing UID
// list or a failed read mode returns before anything is freed, so the previous list stays on view.
// It works on the members as they stand; the caller has to bring them up to date from the
// controls.
CPrevVersionsDialog::ESearch CPrevVersionsDialog::SearchRecords()
{
    m_uidSet.Clear();
    if (m_objectFilter == 3) {
        for (int64_t uid : ParseUidList(m_uidText)) m_uidSet.Insert(uid);
        if (m_uidSet.IsEmpty()) {
            ShowMessage(CGRString(IDS_NO_UIDS), plat::MB_OK | plat::MB_ICONERROR);
            return ESearch::NoUids;
        }
    }
    CUidTree::SNode* last = nullptr;
    SScan map{.last = last}, tab{.last = last};
    map.myAuthor = tab.myAuthor = CGisMain::GetProgId();
    map.givenAuthor = tab.givenAuthor = m_authorFilter == 2 ? ParseNumber(m_authorText) : 0;
    CVectorLayerStorageFile* storage = FileStorage(m_layer);
    if (!storage || storage->BeginReadMode()) return ESearch::NoReadMode;
    std::vector<SRecord*> found;
    {
        CBusyScope busy(m_gis ? m_gis->GetBusyIndicator() : nullptr, IDS_ANALYSING, IDS_RECORDS_PROGRESS);
        // Clearing the selection fires the handler that updates cells and preview, and that
        // handler needs the old records, so this has to come before FreeRecords.
        if (m_model) SetSelectedRows({});
        FreeRecords();
        m_scanErrors.clear();
        UpdatePreview();
        std::unique_ptr<CRandomAccessFile> mapFile(storage->HasMap() ? NewReader(true) : nullptr);
        std::unique_ptr<CRandomAccessFile> tabFile(storage->HasTab() ? NewReader(false) : nullptr);
        map.file = mapFile.get();
        map.done = !map.file;
        // Object records begin behind the header and the projection data, whose size varies from
        // layer to layer.
        map.position = kMapHeaderSize + storage->m_mapHeader.GetProjectionSize();
        tab.file = tabFile.get();
        tab.done = !tab.file;
        tab.map = false;
        tab.position = kTabHeaderSize;
        SRecord* a = map.done ? nullptr : ScanMapFileRecords(map);
        SRecord* b = tab.done ? nullptr : ScanTabFileRecords(tab);
        // A two-way merge with one record of each log waiting: the earlier one is taken and its
        // log is read on. At equal times the attribute row goes first if its UID is not greater.
        // Objects 5 and 6 saved at one moment give attributes 5, geometry 5, attributes 6,
        // geometry 6, which keeps the states of one object together.
        while (a || b) {
            bool takeTab = !a;
            if (a && b) {
                const uint64_t ta = TimeValue(a->time), tb = TimeValue(b->time);
                takeTab = tb < ta || (tb == ta && b->GetUid() <= a->GetUid());
            }
            try {
                found.push_back(takeTab ? b : a);
            } catch (const std::bad_alloc&) {
                break;
            }
            busy.Step();
            if (takeTab) b = ScanTabFileRecords(tab);
            else a = ScanMapFileRecords(map);
        }
    }
    storage->EndReadMode();
    m_records = std::move(found);
    if (m_model) ResetListModel();
    // Shown after read mode has ended. With a message hook installed no error box appears, and the
    // caller can use GetScanErrors instead.
    for (const QString& error : m_scanErrors)
        if (m_gis && !m_messageHook) m_gis->DisplayError(CGisError::Error(100, u"%ls", error));
    if (m_records.empty()) {
        ShowMessage(CGRString(IDS_NOTHING_FOUND), plat::MB_OK | plat::MB_ICONINFORMATION);
        return ESearch::NothingFound;
    }
    return ESearch::Listed;
}

QString CPrevVersionsDialog::GetCellText(int row, int column, bool selected)
{
    // The table may ask for a row while the list is being replaced, so a row outside it yields
    // empty text.
    if (row < 0 || row >= int(m_records.size())) return QString();
    const SRecord* r = m_records[size_t(row)];
    switch (column) {
    case 0: return QString::number(r->GetUid());
    case 1: return CGRString(r->IsAttributes() ? IDS_ATTRIBUTES : IDS_GEOMETRY);
    case 2: return AuthorText(r->GetAuthor());
    case 3: return LocalTimeText(r->time);
    case 4: return (r->flags & SRecord::DELETION) ? QString(CGRString(IDS_YES)) : QString();
    case 5: return CGRString((r->flags & SRecord::HAS_PREVIOUS) ? IDS_PRESENT : IDS_ABSENT);
    case 6: return selected && r->IsAttributes() ? GetAttributesText(r, u", "_s) : QString();
    default: return QString();
    }
}

// ---- The restore ------------------------------------------------------------------------

CGisError* CPrevVersionsDialog::RestoreRows(const std::vector<int>& rows)
{
    if (!m_layer) return nullptr;
    CVectorCacheBase* cache = m_gis ? m_gis->GetVectorCache() : nullptr;
    CVectorRenderer* renderer = m_previewMap ? m_previewMap->GetVectorRenderer() : nullptr;
    auto* step = CUndoInstance::sCreateUndoInstance(CGRString(IDS_RESTORING), false);
    CGisError* error = nullptr;
    CBusyScope busy(m_gis ? m_gis->GetBusyIndicator() : nullptr, IDS_RESTORING, IDS_RECORDS_PROGRESS);
    if ((error = m_layer->BeginReadMode())) {
        CUndoInstance::sDeleteUndoInstance(step);
        return error;
    }
    std::unique_ptr<CRandomAccessFile> mapFile(NewReader(true));
    std::unique_ptr<CRandomAccessFile> tabFile(NewReader(false));
    // The live objects the rows change, loaded in one batch ahead of the loop.
    if (CVectorLoader* loader = m_gis ? m_gis->GetVectorLoaderObject() : nullptr) {
        std::vector<CVectorObjIndex*> entries;
        for (int row : rows) {
            if (row < 0 || row >= int(m_records.size())) continue;
            CVectorObjIndex* e = m_layer->GetObjectById(m_records[size_t(row)]->GetUid());
            // Deleted or empty objects have no stored part to fetch, and those with both parts in
            // memory need no loading.
            if (!e || (e->m_flags & (VOI_MAP_DELETED | VOI_TAB_DELETED | VOI_FREE)) || !e->HasGeometryOrAttributes()) continue;
            if ((e->m_flags & (VOI_MAP_LOADED | VOI_TAB_LOADED)) == (VOI_MAP_LOADED | VOI_TAB_LOADED)) continue;
            entries.push_back(e);
        }
        // In memory order: the request list keeps runs of equal steps short.
        std::sort(entries.begin(), entries.end());
        // One object can stand behind several rows, and it is requested once.
        entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
        loader->PrepareForLayerLoad(m_layer);
        int queued = 0;
        for (CVectorObjIndex* e : entries)
            if (!loader->AddObjectToLoad(e)) ++queued;
        CVectorObjIndex** first = nullptr;
        // LoadObjects reports its batch through n, and 0 ends the loop. An error here just ends
        // the batch: objects still missing are loaded one by one by LoadObjectNoSkip below, which
        // does report failures.
        for (int n = 1; queued && n;)
            if (loader->LoadObjects(&first, &n, CVectorLoader::LOAD_MAP | CVectorLoader::LOAD_TAB)) break;
        loader->FinalizeLayerLoad();
    }
    try {
        for (const int& row : rows) {
            if (row < 0 || row >= int(m_records.size())) continue;
            const SRecord* r = m_records[size_t(row)];
            const bool tab = r->IsAttributes();
            const int part = tab ? CVectorObject::PART_TAB : CVectorObject::PART_MAP;
            const int64_t uid = r->GetUid();
            CVectorObjIndex* entry = m_layer->GetObjectById(uid);
            enum { CHANGED, PART_ADDED, CREATED } kind = CHANGED;
            CVectorObject* object = nullptr;
            int64_t keptPrevious = 0;
            bool keepPrevious = false;
            if (entry && (tab ? entry->HasAttributesNoSkip() : entry->HasGeometryNoSkip())) {
                // The parts the object has are loaded together, beyond the one being restored: a
                // geometry row for an object that also has attributes asks for both.
                int live = part;
                if (entry->HasGeometryNoSkip()) live |= CVectorObject::PART_MAP;
                if (entry->HasAttributesNoSkip()) live |= CVectorObject::PART_TAB;
                if ((error = m_layer->LoadObjectNoSkip(entry, live))) break;
                object = entry->m_object;
                if (!object) {
                    error = CGisError::Error(2, u"CPrevVersionsDialog::OnRestoreObjects, cannot load object %I64i", uid);
                    break;
                }
                // The part that changes, as it stands; a step over its budget records no more (it
                // is kept as incomplete).
                if (step->CanAddElement()) step->AddEntireObjectBefore(object, part, nullptr);
                if (cache) cache->RemoveObject(object);
                // Unsaved edits already made the stored record the previous version.
                if (entry->m_flags & (tab ? VOI_TAB_MODIFIED : VOI_MAP_MODIFIED)) {
                    // Suppose the layer's stored record is at 500 and the object has unsaved
                    // edits, so its link says 500. The restored state brings its own link, say
                    // 200, and would cut 500 out of the chain. The link is therefore remembered
                    // here and put back after the state is read.
                    keepPrevious = true;
                    keptPrevious = tab ? object->m_attributes->m_previous : object->m_previous;
                }
            } else if (entry) {
                kind = PART_ADDED;
                // Must be worked out before the flags change below, because adding the part makes
                // the object count as live again. It decides whether the layer's number of deleted
                // objects goes down.
                const bool wasDeleted = !entry->HasGeometryNoSkip() && !entry->HasAttributesNoSkip();
                if (!entry->m_object) entry->m_object = new CVectorObject(entry, m_layer);
                object = entry->m_object;
                if (cache) cache->RemoveObject(object);
                if (tab) {
                    delete object->m_attributes;
                    object->m_attributes = new CAttributes(&m_layer->m_attrDescription);
                    entry->m_flags = (entry->m_flags & ~(VOI_TAB_DELETED | VOI_TAB_SPILLED)) | VOI_TAB_LOADED | VOI_TAB_MODIFIED;
                    // The part now exists in memory alone, so it has no position in the log; the
                    // modified flag marks it as still to be stored.
                    entry->m_tabPosition = -1;
                } else {
                    object->FreePrimitives();
                    entry->m_flags = (entry->m_flags & ~(VOI_MAP_DELETED | VOI_MAP_SPILLED)) | VOI_MAP_LOADED | VOI_MAP_MODIFIED;
                    entry->m_mapPosition = -1;
                }
                if (wasDeleted && m_layer->m_deletedCount > 0) --m_layer->m_deletedCount;
            } else {
                kind = CREATED;
                object = m_layer->CreateNewObject(uid, nullptr, part);
                if (!object) {
                    QString text = CGRString(IDS_CANNOT_CREATE);
                    if (text.isEmpty()) text = u"CPrevVersionsDialog::OnRestoreObjects, cannot create object %I64i"_s;
                    error = CGisError::ErrorText(2, plat::Format(text, uid));
                    break;
                }
                entry = object->m_entry;
                // The stored state brings its own previous-version link.
                entry->m_flags |= tab ? VOI_TAB_MODIFIED : VOI_MAP_MODIFIED;
            }
            CRandomAccessFile* file = tab ? tabFile.get() : mapFile.get();
            const uint8_t* bytes = nullptr;
            uint32_t size = 0;
            int64_t at = 0;
            // The quick way for attributes: the row must use the layer's description and have been
            // stored under that same description record. The tests run left to right, and
            // ReadState has to succeed before byte 48 of its result is looked at.
            if (tab && file && object->m_attributes && object->m_attributes->m_description == &m_layer->m_attrDescription &&
                ReadState(*file, r, &bytes, &size, &at) && Get<int64_t>(bytes + 48) == m_layer->m_attrDescription.m_recordPosition) {
                // A row stored under the layer's own description is read straight into its row.
                CAttributes* target = object->m_attributes;
                target->m_unreadable = false;
                if (target->ReadFromFileFormat(reinterpret_cast<const char*>(bytes), size, nullptr, at))
                    target->m_unreadable = false;  // the state could not be read: the row stays empty
                if (keepPrevious) target->m_previous = keptPrevious;
                error = object->MarkTabAsModified(nullptr);
            } else if (tab) {
                // A row stored under another description is first read into a temporary object and
                // then converted to the layer's fields. The conversion is followed by copying the
                // stamp and the previous link one by one, so the restored row carries those of its
                // old state.
                CVectorObject stored;
                if (file && LoadRecordState(&stored, *file, r)) {
                    if (!object->m_attributes) object->m_attributes = new CAttributes(&m_layer->m_attrDescription);
                    CAttributes* target = object->m_attributes;
                    target->m_unreadable = false;
                    target->AssignWithConversion(stored.m_attributes, nullptr);
                    target->m_time = stored.m_attributes->m_time;
                    target->m_installation = stored.m_attributes->m_installation;
                    target->m_userId = stored.m_attributes->m_userId;
                    target->m_previous = stored.m_attributes->m_previous;
                }
                if (keepPrevious) object->m_attributes->m_previous = keptPrevious;
                error = object->MarkTabAsModified(nullptr);
            } else {
                // If the read fails, the UID is taken from the entry again, so the object and its
                // index entry still agree.
                if (file && !LoadRecordState(object, *file, r)) object->m_uid = entry->m_uid;
                if (keepPrevious) object->m_previous = keptPrevious;
                error = object->MarkMapAsModified(nullptr);
                entry->CalcTextPrimitivesAndMinMax(renderer);
            }
            // Put back after its contents are final. This and the undo record below also happen
            // when marking the object failed, so a change already made can still be undone; the
            // error is looked at afterwards.
            if (cache) cache->AddObject(object, false);
            if (kind == CHANGED) step->SetEnitreObjectAfter(object);
            else if (!step->CanAddElement()) step->m_recordingFailed = true;
            else if (kind == PART_ADDED) step->AddChangeProperties(object, true, part, nullptr);
            else step->AddEntireObjectAfterCreate(object, part, m_layer, nullptr);
            if (error) break;
            busy.Step();
            // A step bound to go well over its budget is given up early: it would be dropped
            // whole once over it, after copying every object.
            const size_t done = size_t(&row - rows.data()) + 1;
            if (done % 1024 == 0 && step->m_memory > 0 &&
                double(step->m_memory) / double(done) * double(rows.size()) > 2.0 * kUndoMemoryLimit)
                step->SetOverBudget();
        }
    } catch (const std::bad_alloc&) {
        error = CGisError::OutOfMemory();
    }
    // Reached after success and after errors inside the loop alike. The step goes to the undo list
    // even when the work stopped halfway, so the finished part can be taken back.
    m_layer->EndReadMode();
    if (m_gis && m_gis->GetUndo()) m_gis->GetUndo()->AddUndo(step);
    else CUndoInstance::sDeleteUndoInstance(step);
    return error;
}
