// Following other processes: records appended to ".geomap" and ".geotab" since the sizes this
// process remembers are read with pread and applied to the layer's index and objects. A log
// that shrank or holds a record that does not parse stops the following of the layer: its
// state and unsaved changes stay, and the user is told once.
#include "model/store/VectorLoader.h"

#include "core/GisMain.h"
#include "foundation/base/GrowBuffer.h"
#include "foundation/busy/BusyIndicator.h"
#include "foundation/busy/BusyScope.h"
#include "foundation/error/GisError.h"
#include "foundation/lzw/LZWDecoderAsm.h"
#include "layers/VectorGeoLayer.h"
#include "model/attrs/Attributes.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "model/store/LayerFileFormat.h"
#include "model/store/VectorCache.h"
#include "model/store/VectorLayerStorage.h"
#include "platform/ui/WinUser.h"
#include "render/styles/StyleCatalog.h"

#include <cmath>
#include <limits>
#include <new>

using namespace layerfile;

namespace {

// Joins the 32 low bits at offset 16 with the 24 low bits of the word at 20; the top byte of that
// word is not part of the position. Words 0x00000010 and 0x05000002 give 0x200000010.
int64_t IndexPositionOf(const uint8_t* record)
{
    return int64_t(Get<uint32_t>(record + 16)) | (int64_t(Get<uint32_t>(record + 20) & 0x00FFFFFFu) << 32);
}

// A deletion is a record with both words zero. The whole second word counts here, so a record
// whose position is 0 but whose top byte is set is still live.
bool IsLive(const uint8_t* record) { return Get<uint32_t>(record + 16) != 0 || Get<uint32_t>(record + 20) != 0; }

// Writes to the log and returns nothing: a conflict is no failure, and the callers go on with the
// next record.
void ReportConflict(CVectorGeoLayer* layer, int64_t uid, const char16_t* part)
{
    CGisError::Error(4,
                     u"CVectorLoader::UpdateLayer, %ls of object %I64d of layer %ls were changed by another process "
                     u"while they have unsaved changes here; the changes here are kept",
                     part, uid, layer->m_name);
}

}  // namespace

// Brings the layer up to what other processes have appended, geometry log first and then rows. An
// error ends the update, but what was applied before it stays applied and is reported in *updated,
// so a caller has to look at the bits even when an error comes back.
CGisError* CVectorLoader::UpdateLayer(CVectorGeoLayer* layer, int* updated)
{
    if (!layer || !updated) return CGisError::Error(3, u"CVectorLoader::UpdateLayer, layer == 0 || bUpdated == 0");
    if (!layer->m_layerStorage) return CGisError::Error(2, u"CVectorLoader::UpdateLayer, layer->m_layerStorage == 0");
    *updated = 0;
    auto* s = dynamic_cast<CVectorLayerStorageFile*>(layer->m_layerStorage);
    if (!s || layer->m_layerStorage->m_storageType != CVectorLayerStorage::STORAGE_FILE)
        return CGisError::Error(1001, u"CVectorLoader::UpdateLayer, storage: %i", layer->m_layerStorage->m_storageType);
    // Nothing to follow: success, with no bits set.
    if (s->IsTemporary() || s->m_followStopped) return nullptr;
    // The batch may list entries that the records remove.
    if (m_currentLayer == layer) m_nObjectsToLoad = m_nNextToLoad = m_nNextLoaded = m_nLoadedLeft = 0;

    CGisError* error = nullptr;
    bool structure = false;
    {
        CBusyScope busy(m_busy, 10119u, 10120u, false);
        try {
            // An object deleted elsewhere in both parts goes in two steps. The geometry log clears
            // its map position but keeps the entry, as it still has a row; the row log then finds
            // no geometry and removes the entry.
            if (s->HasMap()) error = UpdateLog(layer, s, true, updated, &structure);
            if (!error && s->HasTab()) error = UpdateLog(layer, s, false, updated, &structure);
        } catch (const std::bad_alloc&) {
            error = CGisError::OutOfMemory();
        }
    }
    // UpdateLog drops the mapping of a log that has grown, so a layer in read mode needs its
    // mappings made again before the next read.
    if (s->m_nReadMode) {
        // New mappings at the new sizes; the count stays.
        if (!s->BeginReadMode()) --s->m_nReadMode;
    }
    ReduceBuffersSize();
    // Told after both logs are applied and read mode is restored, so the receiver does not meet a
    // layer with its rows half replaced by this update.
    if (structure) {
        const SEngineHooks& hooks = EngineHooks();
        CGisMain* gis = m_gisMain ? m_gisMain : CGisMain::GetGisMain();
        if (hooks.attrStructureChanged) hooks.attrStructureChanged(layer);
        else if (gis) gis->OnLayerAttrStructureChanged(layer, nullptr);
    }
    return error;
}

// Ends the following of one layer and returns the error for the update. The cause is used for its
// text alone; the error returned has code 100 whatever the cause was.
CGisError* CVectorLoader::StopFollowing(CVectorGeoLayer* layer, CVectorLayerStorageFile* s, CGisError* why)
{
    // Set before the user is told: UpdateLayer returns early on this flag, so the message does not
    // come again, not even from an update that runs while the message is shown.
    s->m_followStopped = true;
    // Logged with the cause; the user hears of it once, by the layer's name.
    const QString cause = why ? why->m_text : QString();
    CGisError* error =
        CGisError::Error(100, u"CVectorLoader::UpdateLayer, layer %ls is no longer updated from its files: %ls", layer->m_name, cause);
    const SEngineHooks& hooks = EngineHooks();
    if (hooks.followStopped) {
        hooks.followStopped(layer);
    } else if (CGisMain* gis = m_gisMain ? m_gisMain : CGisMain::GetGisMain()) {
        gis->DisplayMessageBox(plat::MB_OK | plat::MB_ICONWARNING, 10437u, layer->m_name);
    }
    return error;
}

// Applies the complete records between the remembered size and the present end of one log. The
// remembered size moves on record by record, so it marks the first record not yet applied however
// the loop ends. Read errors and lack of memory leave the layer followed, and the next update
// starts again at that mark; a shrunken log or a bad record ends the following.
CGisError* CVectorLoader::UpdateLog(CVectorGeoLayer* layer, CVectorLayerStorageFile* s, bool map, int* updated,
                                    bool* structureChanged)
{
    const QString path = s->FilePath(map ? kMapExt : kTabExt);
    // A reference, so moving it below changes the size kept in the storage.
    int64_t& remembered = map ? s->m_mapFileSize : s->m_tabFileSize;
    plat::File own;
    plat::File* file = map ? &s->m_hMapFile : &s->m_hTabFile;
    if (!file->IsOpen()) {
        // Opened for this call alone, sharing read and write so that other processes can go on
        // appending.
        if (own.Open(path, plat::kFileRead, plat::kShareReadWrite, plat::FileCreate::OpenExisting) != plat::FileError::None)
            return CGisError::Error(101, u"CVectorLoader::UpdateLayer, %ls", path);
        file = &own;
    }
    const int64_t size = file->Size();
    // Records are appended, so a log only grows while it is followed; in a shorter one the
    // positions held in the index may no longer point at their records.
    if (size < remembered)
        return StopFollowing(layer, s, CGisError::ErrorNoLog(100, u"file (%ls) become smaller", path));
    if (size == remembered) return nullptr;
    // The mapping covered the old size; the header is read again, and the other copy takes
    // the next UID from it.
    if (map) {
        s->m_hMapMapping.reset();
        // A failed read returns before the remembered size changes, so the next update sees the
        // growth again.
        if (!file->ReadExactAt(0, s->m_mapHeader.m_bytes, kMapHeaderSize))
            return CGisError::Error(103, u"CVectorLoader::UpdateLayer, %ls", layer->m_name);
        s->m_tabHeader.SetNextObjectId(s->m_mapHeader.GetNextObjectId());
    } else {
        s->m_hTabMapping.reset();
        if (!file->ReadExactAt(0, s->m_tabHeader.m_bytes, kTabHeaderSize))
            return CGisError::Error(103, u"CVectorLoader::UpdateLayer, %ls", layer->m_name);
        s->m_mapHeader.SetNextObjectId(s->m_tabHeader.GetNextObjectId());
    }

    const ERecordLog log = map ? ERecordLog::Map : ERecordLog::Tab;
    int64_t position = remembered;
    // With 1000 remembered and a size of 1300, a record of 200 bytes is applied and the mark moves
    // to 1200. A next record of 160 bytes would end at 1360, so the loop stops and a later update
    // starts at 1200. Fewer than 8 bytes cannot hold a frame and wait in the same way.
    while (size - position >= 8) {
        uint8_t frame[8];
        if (!file->ReadExactAt(position, frame, 8)) return CGisError::Error(103, u"CVectorLoader::UpdateLayer, %ls", layer->m_name);
        const uint32_t recordSize = Get<uint32_t>(frame), type = Get<uint32_t>(frame + 4);
        // A frame sound but for its end is a record still being written: read at a later update.
        CGisError* bad = CheckRecordFrame(log, recordSize, type, position, INT64_MAX, u"CVectorLoader::UpdateLayer", path);
        if (bad) return StopFollowing(layer, s, bad);
        if (int64_t(recordSize) > size - position) break;
        // The record stays in this buffer while it is applied, which is why ApplyMapRecord unpacks
        // into the compression buffer instead.
        uint8_t* record = m_objectDataBuffer->AssureSize(int(recordSize), false);
        if (!record) return CGisError::OutOfMemory();
        if (!file->ReadExactAt(position, record, recordSize))
            return CGisError::Error(103, u"CVectorLoader::UpdateLayer, %ls", layer->m_name);
        CGisError* failed = map ? ApplyMapRecord(layer, s, record, recordSize, type, position)
                                : ApplyTabRecord(layer, record, recordSize, type, position, structureChanged);
        // The mark still stands at the failed record, which is therefore the first one read if the
        // layer goes on being followed.
        if (failed) {
            if (failed->m_code == 1) return failed;  // out of memory: tried again at the next update
            return StopFollowing(layer, s, failed);
        }
        position += recordSize;
        remembered = position;
        *updated |= map ? 1 : 2;
        if (CBusyIndicator* b = m_busy) b->OperationProgressAuto1();
    }
    // Also reached when an incomplete record ended the loop; the growth still to come shows in the
    // size, not in this time.
    file->GetLastWriteTime(map ? s->m_mapFileTime : s->m_tabFileTime);
    return nullptr;
}

// Applies one geometry log record: a style catalog is read into the layer's catalog, an object
// record replaces, empties or removes the geometry of its entry. Unsaved geometry changes made
// here win over the record.
CGisError* CVectorLoader::ApplyMapRecord(CVectorGeoLayer* layer, CVectorLayerStorageFile* s, const uint8_t* record,
                                         uint32_t recordSize, uint32_t type, int64_t position)
{
    const QString path = s->FilePath(kMapExt);
    if (type == kMapStyleCatalog) {
        s->m_mapHeader.SetStyleCatalogPosition(position);
        const char* cursor = reinterpret_cast<const char*>(record);
        if (CStyleCatalog* catalog = layer->GetStyleCatalog())
            if (CGisError* e = catalog->ReadFromBuffer(cursor, cursor + recordSize)) return e;
        return nullptr;
    }
    const int64_t uid = Get<int64_t>(record + 8);
    CVectorObjIndex* entry = layer->GetObjectById(uid);
    // The entry keeps its old map position along with its unsaved change. Null is returned, so the
    // record counts as applied and is not offered again.
    if (entry && (entry->m_flags & (VOI_MAP_MODIFIED | VOI_MAP_SPILLED | VOI_MAP_DELETED))) {
        ReportConflict(layer, uid, u"geometry");
        return nullptr;
    }
    if (!entry) entry = layer->CreateObjectIndex(uid);
    if (!entry) return CGisError::OutOfMemory();
    // Out of the cache before its contents change; the last step adds it again if it still exists.
    if (entry->m_object) m_cache->RemoveObject(entry->m_object);
    // Bytes 16 to 23 of a packed record are compressed data, so the test for a deletion applies to
    // plain records alone.
    const bool live = type == kMapPacked || IsLive(record);
    CGisError* failed = nullptr;
    if (live) {
        entry->m_mapPosition = position;
        // The constructor attaches the new object to the entry, which is why the result is not
        // stored and entry->m_object is used below.
        if (!entry->m_object) new CVectorObject(entry, layer);
        const uint8_t* plain = record;
        uint32_t length = recordSize;
        if (type == kMapPacked) {
            const uint32_t unpacked = Get<uint32_t>(record + 8);
            // The unpacked size comes from the file and is checked before it sizes the buffer.
            // From here each step runs only if the ones before it succeeded, so the tail of the
            // function is reached in every case.
            failed = CheckPackedSize(unpacked, position, u"CVectorLoader::UpdateLayer", path);
            uint8_t* out = failed ? nullptr : m_objectCompressionBuffer->AssureSize(int(unpacked) + CLZWDecoderAsm::kOutputSlack, false);
            if (!failed && !out) failed = CGisError::OutOfMemory();
            CLZWDecoderAsm* decoder = failed ? nullptr : Decoder();
            if (!failed && !decoder) failed = CGisError::OutOfMemory();
            // The compressed bytes follow a frame of 12 bytes: a record of 512 bytes holds 500 of
            // them.
            if (!failed) failed = decoder->DecodeLZWStream(record + 12, 1, out, 0, unpacked, 0, int64_t(recordSize) - 12);
            if (!failed && (Get<uint32_t>(out) != unpacked || Get<uint32_t>(out + 4) != kMapObject))
                failed = CGisError::Error(100, u"CVectorLoader::UpdateLayer, damaged packed record @ 0x%I64X (file: %ls)", position,
                                          path);
            plain = out;
            length = unpacked;
        }
        if (!failed) {
            // Taken from the unpacked form, since the packed record has no readable index
            // position.
            entry->m_indexPosition = IndexPositionOf(plain);
            failed = entry->m_object->ReadFromFileFormat(reinterpret_cast<const char*>(plain), length, position);
        }
        if (!failed) {
            // The bounds follow from the new geometry, so they are computed once it has been read
            // in full.
            entry->CalcMinMax();
            entry->m_flags |= VOI_MAP_LOADED;
        } else {
            entry->m_flags &= ~VOI_MAP_LOADED;
        }
    } else if (entry->m_tabPosition) {
        // The geometry was deleted but the row remains, so the entry stays, with an empty box.
        entry->m_mapPosition = 0;
        entry->SetEmptyBox();
        if (entry->m_object) {
            entry->m_object->FreePrimitives();
            // Having no geometry is now the complete state, so the part counts as loaded.
            entry->m_flags |= VOI_MAP_LOADED;
        }
    } else {
        if (entry->m_flags & VOI_MAP_DELETED) --layer->m_deletedCount;
        layer->DeleteObjectIndex(entry);
        // Cleared so that the step below does not touch the removed entry.
        entry = nullptr;
    }
    if (entry && entry->m_object) m_cache->AddObject(entry->m_object, true);
    return failed;
}

// Applies one row log record. A description replaces the layer's attribute structure and drops the
// rows in memory; a row record replaces or removes the row of its entry, unless that row has
// unsaved changes here.
CGisError* CVectorLoader::ApplyTabRecord(CVectorGeoLayer* layer, const uint8_t* record, uint32_t recordSize, uint32_t type,
                                         int64_t position, bool* structureChanged)
{
    const char* bytes = reinterpret_cast<const char*>(record);
    if (type == kTabDescription) {
        // The rows in memory belong to the old structure; those that follow are read anew.
        bool dropped = false;
        // The entries are gathered first, so the index is not being walked while they and their
        // objects change.
        std::vector<CVectorObjIndex*> entries;
        layer->ForEachEntry([&](CVectorObjIndex* e) { entries.push_back(e); });
        for (CVectorObjIndex* e : entries) {
            // Remembered for the message below, as the flags are cleared in this loop.
            dropped |= (e->m_flags & (VOI_TAB_MODIFIED | VOI_TAB_SPILLED)) != 0;
            if (CVectorObject* object = e->m_object; object && object->m_attributes) {
                m_cache->RemoveObject(object);
                delete object->m_attributes;
                object->m_attributes = nullptr;
                // An object with loaded geometry goes back to the cache without its row; one that
                // held nothing but the row is freed and its entry's pointer cleared.
                if (e->m_flags & VOI_MAP_LOADED) {
                    m_cache->AddObject(object, false);
                } else {
                    delete object;
                    e->m_object = nullptr;
                }
            }
            e->m_flags &= ~(VOI_TAB_LOADED | VOI_TAB_MODIFIED | VOI_TAB_SPILLED | VOI_TAB_DELETED);
            // Positions of rows under the old structure are dropped; a row record later in the log
            // sets the position again.
            e->m_tabPosition = 0;
        }
        if (dropped)
            CGisError::Error(4, u"CVectorLoader::UpdateLayer, another process changed the attribute structure of layer %ls; "
                                u"attribute changes not saved here are lost",
                             layer->m_name);
        // Zero switches off the conversion branch below, so no row is read by the earlier stored
        // structure any more.
        layer->m_storedAttrDescription.m_recordPosition = 0;
        if (CGisError* e = layer->m_attrDescription.ReadFromFileFormat(bytes, recordSize, position)) return e;
        // Row records name their description by its position, so this value decides which later
        // rows are read directly.
        layer->m_attrDescription.m_recordPosition = position;
        layer->m_attrDescription.m_modified = 0;
        *structureChanged = true;
        return nullptr;
    }
    const int64_t uid = Get<int64_t>(record + 8);
    CVectorObjIndex* entry = layer->GetObjectById(uid);
    if (entry && (entry->m_flags & (VOI_TAB_MODIFIED | VOI_TAB_SPILLED | VOI_TAB_DELETED))) {
        ReportConflict(layer, uid, u"attributes");
        return nullptr;
    }
    if (!entry) entry = layer->CreateObjectIndex(uid);
    if (!entry) return CGisError::OutOfMemory();
    if (entry->m_object) m_cache->RemoveObject(entry->m_object);
    CGisError* failed = nullptr;
    if (IsLive(record)) {
        entry->m_indexPosition = IndexPositionOf(record);
        entry->m_tabPosition = position;
        // A new object attaches itself to the entry in its constructor, as in ApplyMapRecord.
        CVectorObject* object = entry->m_object ? entry->m_object : new CVectorObject(entry, layer);
        if (!object->m_attributes) object->m_attributes = new CAttributes(&layer->m_attrDescription);
        // With the current description at 4096 and the stored one at 512, a row naming 4096 is
        // read directly, one naming 512 is read by the old structure and converted, and one naming
        // 9000 is marked unreadable.
        const int64_t description = CAttributes::GetRecordDescriptionPosition(bytes, recordSize);
        // An earlier record of this object may have set the mark; the new record is judged afresh.
        object->m_attributes->m_unreadable = false;
        if (description == layer->m_attrDescription.m_recordPosition) {
            failed = object->m_attributes->ReadFromFileFormat(bytes, recordSize, object, position);
        } else if (layer->m_storedAttrDescription.m_recordPosition &&
                   description == layer->m_storedAttrDescription.m_recordPosition) {
            CAttributes old(&layer->m_storedAttrDescription);
            failed = old.ReadFromFileFormat(bytes, recordSize, object, position);
            if (!failed) {
                object->m_attributes->AssignWithConversion(&old, &layer->m_storedColumnMap);
                // The converted row differs from the one in the file, so it counts as an unsaved
                // change. Until it is saved, another record for this row is reported as a conflict
                // and skipped.
                entry->m_flags |= VOI_TAB_MODIFIED;
            }
        } else {
            // Logged but not returned as a failure: the layer goes on being followed, with this
            // one row marked.
            CGisError::Error(100, u"CVectorLoader::UpdateLayer, attempt to load unknown attributes, layer %ls at %08I64X",
                             layer->m_name, position);
            object->m_attributes->m_unreadable = true;
        }
        entry->m_flags |= VOI_TAB_LOADED;
    } else if (entry->m_mapPosition) {
        // The row was deleted but the geometry remains, so the entry stays; with an object in
        // memory, having no row counts as loaded.
        entry->m_tabPosition = 0;
        if (entry->m_object) {
            delete entry->m_object->m_attributes;
            entry->m_object->m_attributes = nullptr;
            entry->m_flags |= VOI_TAB_LOADED;
        }
    } else {
        if (entry->m_flags & VOI_TAB_DELETED) --layer->m_deletedCount;
        // Neither part is left, so the entry goes; its object left the cache above.
        layer->DeleteObjectIndex(entry);
        entry = nullptr;
    }
    if (entry && entry->m_object) m_cache->AddObject(entry->m_object, true);
    return failed;
}
