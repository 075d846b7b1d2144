// Changing the attribute structure of an open vector layer: every row is rebuilt for the new
// columns in a scratch layer first, and only when all were built are they put in place.
#include "core/GisMain.h"

#include "core/frames/GisFrame.h"
#include "core/layers/PanelHooks.h"
#include "foundation/busy/BusyIndicator.h"
#include "foundation/resource/GRString.h"
#include "layers/ModifyAttrStructure.h"
#include "layers/VectorGeoLayer.h"
#include "layers/VectorQueryLayer.h"
#include "model/attrs/Attributes.h"
#include "model/objects/VectorObject.h"
#include "model/store/LayerFileFormat.h"
#include "model/store/VectorCache.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"
#include "platform/file/File.h"
#include "platform/time/Time.h"
#include "platform/ui/MessageBox.h"

#include <QFileInfo>
#include <memory>
#include <new>

using namespace Qt::StringLiterals;

namespace {

// Creates layers from an edited structure and changes the columns of open ones. A layer without an
// attribute file gets one written and read back, then an empty row for each object. Otherwise each
// row is converted into a scratch layer while the real rows stay as they are, then all are swapped
// in together. A column map kept with the layer links the current columns to those in the file, so
// several changes can follow one another before a save. Afterwards dependent queries run again and
// frames and panels refresh.
constexpr UINT kBusyTitle = 10166;
constexpr UINT kBusyText = 10167;
constexpr uint32_t kBusyProgressMs = 250;

void endLoaderReadModes(CGisMain* gis)
{
    if (auto* loader = dynamic_cast<CVectorLoader*>(gis->GetVectorLoader())) loader->FinalizeLayerLoad();
}

// One row rebuilt for the new structure, waiting in the scratch layer.
struct SPendingRow {
    // Entry in the open layer; it stays in place and receives the new row.
    CVectorObjIndex* real;
    // Entry in the scratch layer, whose object owns the new row until the commit takes it.
    CVectorObjIndex* scratch;
};

}  // namespace

// Asks for one layer and then for its new structure; a cancel at either step, or no editor
// callback, changes nothing. Layers linked to a database are refused before the editor opens.
void CGisMain::ChangeLayerStructure(QWidget* parent)
{
    SChooseLayerParams params;
    params.m_multipleChoice = false;
    params.m_showRaster = false;
    params.m_showQuery = false;
    params.m_showReadOnly = false;
    CGeoLayersArray chosen;
    if (RunLayerChooser(parent, params, chosen) != plat::IDOK || chosen.isEmpty()) return;
    auto* layer = dynamic_cast<CVectorGeoLayer*>(chosen.first());
    if (!layer) return;
    if (layer->m_layerStorage && layer->m_layerStorage->m_dbLink) {
        plat::MessageBox(m_mainWindow,
                         u"Невозможно изменить в ГИС структуру слоя, связанного с базой данных! Изменять структуру "
                         u"такого слоя следует непосредственно в БД."_s,
                         QString(), plat::MB_OK | plat::MB_ICONERROR);
        return;
    }
    CModifyAttrStructure structure(layer);
    if (!m_structureEditor || m_structureEditor(parent, &structure) != plat::IDOK) return;
    // An error was logged and announced when it was reported.
    ModifyLayerStructure(layer, &structure);
}

// The loader takes a non-const storage pointer, hence the cast; this overload does not open the
// new layer.
CGisError* CGisMain::CreateNewLayer(const CVectorLayerStorage& storage, int kinds, const CGeoProjectionNamed* projection,
                                    CAttrsDescription* description)
{
    auto* loader = dynamic_cast<CVectorLoader*>(GetVectorLoader());
    if (!loader) return CGisError::Error(2, u"CGisMain::CreateNewLayer, no vector loader");
    return loader->CreateNewLayer(const_cast<CVectorLayerStorage*>(&storage), kinds, projection, description);
}

// A null result covers success, a cancelled editor and a structure with neither fields nor
// geometry; only *created tells them apart, as it is set just after a successful open.
CGisError* CGisMain::CreateNewLayer(const QString& path, CVectorGeoLayer** created)
{
    if (created) *created = nullptr;
    CModifyAttrStructure structure;
    if (!m_structureEditor || m_structureEditor(m_mainWindow, &structure) != plat::IDOK) return nullptr;
    // Bit 2 stands for fields and bit 1 for geometry: a structure with three fields and geometry
    // gives 3, one with fields alone gives 2, and 0 means there is nothing to create.
    const int kinds = (structure.GetFieldsCount() > 0 ? 2 : 0) | (structure.m_hasGeometry ? 1 : 0);
    if (kinds == 0) return nullptr;
    CAttrsDescription description;
    structure.CreateAttrDescription(&description);
    CVectorLayerStorageFile storage(path);
    if (CGisError* e = CreateNewLayer(storage, kinds, &structure.m_projection, &description)) return e;
    CVectorGeoLayer* layer = nullptr;
    // Opened through the normal path with a second storage object, so the new layer enters the
    // list like any other.
    if (CGisError* e = OpenVectorLayer(CVectorLayerStorageFile(path), &layer)) return e;
    if (created) *created = layer;
    return nullptr;
}

// A null argument or a read-only layer is refused before anything is touched. Otherwise the work
// goes to CreateLayerAttributeFile or RebuildLayerRows, depending on whether the storage already
// has an attribute file.
CGisError* CGisMain::ModifyLayerStructure(CVectorGeoLayer* layer, CModifyAttrStructure* structure)
{
    if (!layer || !structure) return CGisError::Error(3, u"CGisMain::ModifyLayerStructure, invalid param");
    if (layer->m_readOnly) return CGisError::Error(3, u"CGisMain::ModifyLayerStructure, слой \"%s\" readonly", layer->m_name);

    BeginLayerOperation();
    CBusyIndicator* busy = m_busyIndicator;
    if (busy) busy->BeginOperation(kBusyTitle, kBusyText, false, 0, m_mainWindow);
    CGisError* result = nullptr;
    // Running out of memory becomes an ordinary result here, so the busy indicator and the layer
    // operation below are still ended.
    try {
        auto* storage = dynamic_cast<CVectorLayerStorageFile*>(layer->m_layerStorage);
        if (!storage || layer->m_layerStorage->m_storageType != CVectorLayerStorage::STORAGE_FILE)
            result = CGisError::Error(7, u"CGisMain::ModifyLayerStructure, unsupported layer storage (%i)",
                                      layer->m_layerStorage ? layer->m_layerStorage->m_storageType : 0);
        else if (!storage->HasTab())
            result = CreateLayerAttributeFile(layer, storage, structure);
        else
            result = RebuildLayerRows(layer, structure);
    } catch (const std::bad_alloc&) {
        result = CGisError::OutOfMemory();
    }
    if (busy) busy->EndOperation();
    EndLayerOperation();
    endLoaderReadModes(this);
    // Set before the notifications, because InternalUpdateData shows the change mark to its
    // consumers and then clears it. The modification flag is not cleared by that pass.
    layer->m_changeMark |= CVectorGeoLayer::CHANGE_TAB;
    layer->m_modifiedFlags |= CVectorGeoLayer::CHANGE_TAB;
    layer->m_changeSource = nullptr;
    OnLayerAttrStructureChanged(layer, structure);
    OnAnyLayerModify();
    InternalUpdateData();
    return result;
}

// A layer without ".geotab": the file is written with the new description, read back into the
// storage, and every object gets an empty row stored at the next save. The layer changes only
// once the file exists and was read back.
CGisError* CGisMain::CreateLayerAttributeFile(CVectorGeoLayer* layer, CVectorLayerStorageFile* storage,
                                               CModifyAttrStructure* structure)
{
    auto* loader = dynamic_cast<CVectorLoader*>(GetVectorLoader());
    if (!loader) return CGisError::Error(2, u"CGisMain::ModifyLayerStructure, no vector loader");
    CAttrsDescription description;
    structure->CreateAttrDescription(&description);
    const QString tabPath = storage->FilePath(layerfile::kTabExt);
    // The header also stores the next object id, taken from the map header, so both files continue
    // the same numbering.
    if (CGisError* e = loader->WriteTabHeader(storage->m_path, &description, storage->m_mapHeader.GetNextObjectId()))
        return CGisError::Error(e->m_code ? e->m_code : 102, u"CGisMain::ModifyLayerStructure, cannot write %s: %s",
                                tabPath, e->m_text);

    plat::File file;
    STabFileHeader header;
    uint8_t record[CAttrsDescription::kRecordHeader];
    FILETIME time{};
    int64_t size = -1;
    bool read = file.Open(tabPath, plat::kFileRead, plat::kShareRead, plat::FileCreate::OpenExisting) == plat::FileError::None;
    // Each condition relies on the one before: the header is tested only after it was read, and
    // the description record is read only from a position above zero. The first failure skips the
    // rest.
    read = read && (size = file.Size()) > 0 && file.GetLastWriteTime(time) &&
           file.ReadExactAt(0, header.m_bytes, sizeof header.m_bytes) && header.HasMagic() &&
           header.GetDescriptionPosition() > 0 &&
           file.ReadExactAt(header.GetDescriptionPosition(), record, sizeof record);
    file.Close();
    if (!read) return CGisError::Error(103, u"CGisMain::ModifyLayerStructure, cannot read back %s", tabPath);

    // First change to the storage and the layer; all error returns lie above it.
    storage->m_tabFileSize = size;
    storage->m_tabFileTime = time;
    storage->m_tabHeader = header;
    layer->m_attrDescription = description;
    CAttrsDescription& d = layer->m_attrDescription;
    // Position, time and the two ids come from the record on disk, at bytes 8, 16 and 20, so the
    // description in memory matches the file. It is therefore marked as unmodified.
    d.m_recordPosition = header.GetDescriptionPosition();
    d.m_time = layerfile::GetFileTime(record + 8);
    d.m_installation = layerfile::Get<uint32_t>(record + 16);
    d.m_userId = layerfile::Get<uint32_t>(record + 20);
    d.m_modified = 0;

    auto* cache = dynamic_cast<CVectorCache*>(GetVectorCache());
    // Collected first, so that objects are created and the cache is changed outside the layer's
    // own walk.
    std::vector<CVectorObjIndex*> entries;
    layer->ForEachEntry([&](CVectorObjIndex* e) {
        if (!(e->m_flags & VOI_FREE)) entries.push_back(e);
    });
    for (CVectorObjIndex* e : entries) {
        CVectorObject* object = e->m_object;
        const bool fresh = !object;
        // An entry without a loaded object gets a new one, linked both ways: the object knows its
        // entry, and the entry points back to it.
        if (fresh) {
            object = new CVectorObject(e, layer);
            object->m_uid = e->m_uid;
            e->m_object = object;
        }
        delete object->m_attributes;
        // The row points to the layer's own description, not to the local copy, which is gone
        // after the return.
        object->m_attributes = new CAttributes(&layer->m_attrDescription);
        e->m_flags |= VOI_TAB_LOADED;
        object->MarkTabAsModified(nullptr);
        // -1 marks a row that has no place in the file yet; 0 would read as no row at all, and
        // RebuildLayerRows would pass over it.
        e->m_tabPosition = -1;
        if (cache) {
            // A new object has to be added to the cache, while one that existed before is only
            // reported as changed.
            if (fresh) cache->AddObject(object, true);
            else cache->ObjectChanged(object);
        }
    }
    return nullptr;
}

// Works in two stages. Until the commit an error return leaves the layer's rows and description as
// they were; after it there is no error return. Everything that may fail, such as loading,
// conversion and allocating objects, therefore belongs in the first stage.
CGisError* CGisMain::RebuildLayerRows(CVectorGeoLayer* layer, CModifyAttrStructure* structure)
{
    // For each new column, the number of the current column it takes its values from; a negative
    // number marks a column without a source.
    std::vector<int> numbers;
    structure->CreateSourceColumnNumbersArray(numbers);
    // The column map always refers to the description stored in the file.
    CAttrsDescription stored;
    std::vector<int> columnMap;
    // Position 0 means no earlier change is waiting to be saved, so the current description is the
    // one in the file and the numbers already are the map.
    if (layer->m_storedAttrDescription.m_recordPosition == 0) {
        stored = layer->m_attrDescription;
        columnMap = numbers;
    } else {
        stored = layer->m_storedAttrDescription;
        // Chains this change onto earlier ones. If the file has columns A, B, C and the first
        // change dropped A, the stored map is {1, 2}. New numbers {1, -1, 0} then give {2, -1, 1}:
        // C, a new column, B.
        for (int n : numbers)
            columnMap.push_back(n >= 0 && n < int(layer->m_storedColumnMap.size()) ? layer->m_storedColumnMap[size_t(n)] : -1);
    }

    auto scratch = std::make_unique<CVectorGeoLayer>(this);
    scratch->m_layerStorage = new CVectorLayerStorageFileDummy;
    CAttrsDescription& newDescription = scratch->m_attrDescription;
    structure->CreateAttrDescription(&newDescription);
    newDescription.m_recordPosition = layer->m_attrDescription.m_recordPosition;

    // Build: every new row in the scratch layer; the real rows are only read.
    std::vector<SPendingRow> pending;
    std::vector<CVectorObjIndex*> entries;
    // Takes every entry that has a row, on disk or only in memory, and also deleted rows, which
    // must follow the new structure as well.
    layer->ForEachEntry([&](CVectorObjIndex* e) {
        if (e->m_tabPosition != 0 && !(e->m_flags & VOI_FREE)) entries.push_back(e);
    });
    pending.reserve(entries.size());
    for (CVectorObjIndex* e : entries) {
        const bool deleted = (e->m_flags & VOI_TAB_DELETED) != 0;
        // Rows not in memory are read from the file first. Deleted ones need no values and are
        // converted from null if they are not loaded.
        if (!deleted && !(e->m_flags & VOI_TAB_LOADED)) {
            if (CGisError* error = layer->LoadObject(e, CVectorObject::PART_TAB)) return error;
        }
        const CAttributes* old = (e->m_flags & VOI_TAB_LOADED) && e->m_object ? e->m_object->m_attributes : nullptr;
        if (!deleted && !old)
            return CGisError::Error(2, u"CGisMain::ModifyLayerStructure, cannot load attributes of object %I64i", e->m_uid);
        // Such a row cannot be converted, so the whole change stops here instead of losing its
        // values.
        if (old && old->m_unreadable)
            return CGisError::Error(4, u"CGisMain::ModifyLayerStructure, attributes of object %I64i were stored with "
                                       u"another attribute structure",
                                    e->m_uid);
        CVectorObject* created = scratch->CreateNewObject(e->m_uid, nullptr, CVectorObject::PART_TAB);
        if (!created || !created->m_attributes)
            return CGisError::Error(2, u"CGisMain::ModifyLayerStructure, cannot create new object with id = %I64i", e->m_uid);
        CAttributes* row = created->m_attributes;
        row->AssignWithConversion(old, &numbers);
        // Keeps the place of the row last written to the file. An unmodified row at 4096 stores
        // 4096; the commit sets its position to -1, so a second change must copy 4096 from the old
        // row, not take the -1.
        row->m_previous = (e->m_flags & VOI_TAB_MODIFIED) && old ? old->m_previous : e->m_tabPosition;
        created->m_entry->m_flags |= e->m_flags & VOI_TAB_DELETED;
        pending.push_back({e, created->m_entry});
        if (m_busyIndicator) m_busyIndicator->OperationProgressAuto1();
    }

    // Objects for entries whose object the cache let go, made before anything changes.
    std::vector<std::unique_ptr<CVectorObject>> spares(pending.size());
    for (size_t i = 0; i < pending.size(); ++i)
        if (!pending[i].real->m_object) spares[i] = std::make_unique<CVectorObject>(nullptr, layer);

    // Commit: nothing below can fail. Old rows go while their description still describes them;
    // the cache is not purged before every row is in place.
    auto* cache = dynamic_cast<CVectorCache*>(GetVectorCache());
    for (const SPendingRow& p : pending) {
        CVectorObject* object = p.real->m_object;
        if (!object) continue;
        // Out of the cache while it has no row; the loop below adds it again with the new one.
        if (cache && cache->IsObjectInCache(object)) cache->RemoveObject(object);
        delete object->m_attributes;
        object->m_attributes = nullptr;
    }
    // Copied into the layer's existing description object, because the new rows will point to it
    // and the scratch layer ends with this function.
    layer->m_attrDescription = newDescription;
    layer->m_attrDescription.m_modified = 1;
    // The file still holds the old columns, so their description and the map to them are kept for
    // rows read later and for the next change.
    layer->m_storedAttrDescription = stored;
    layer->m_storedColumnMap = columnMap;
    uint32_t lastPost = plat::GetTickCount();
    int count = 0;
    for (size_t i = 0; i < pending.size(); ++i) {
        const SPendingRow& p = pending[i];
        CVectorObject* object = p.real->m_object;
        if (!object) {
            // Taken from the spares made above, so the commit does not have to allocate an object.
            object = spares[i].release();
            object->m_entry = p.real;
            object->m_uid = p.real->m_uid;
            p.real->m_object = object;
        }
        CAttributes* row = p.scratch->m_object->m_attributes;
        // Cleared so that the scratch layer does not delete the row that now belongs to the real
        // object.
        p.scratch->m_object->m_attributes = nullptr;
        // The row was built against the scratch layer's description, which is about to disappear.
        row->m_description = &layer->m_attrDescription;
        object->m_attributes = row;
        p.real->m_tabPosition = -1;
        // The deleted mark is cleared and then taken back from the scratch entry, so a deleted row
        // stays deleted while it is also marked as loaded and modified.
        p.real->m_flags = (p.real->m_flags & ~(VOI_TAB_DELETED | VOI_TAB_SPILLED)) | VOI_TAB_LOADED | VOI_TAB_MODIFIED |
                          (p.scratch->m_flags & VOI_TAB_DELETED);
        if (cache) cache->AddObject(object, false);
        ++count;
        // Reports at most once per 250 ms. Unsigned subtraction survives a wrap of the tick
        // counter: from 0xFFFFFFF0 to 0x000000F0 it gives 256.
        if (m_busyIndicator && plat::GetTickCount() - lastPost >= kBusyProgressMs) {
            m_busyIndicator->SendMessage(WM_BUSY_INDICATOR, 4, LPARAM(count));
            lastPost = plat::GetTickCount();
        }
    }
    if (cache) cache->Purge();
    return nullptr;
}

// Queries are found by the layer's name. With a null layer that search is skipped, but frames and
// the panel are still refreshed.
void CGisMain::OnLayerAttrStructureChanged(CVectorGeoLayer* layer, CModifyAttrStructure* structure)
{
    (void)structure;
    // Query layers over the layer run again; those that cannot (a selection query has no SQL
    // text) are closed.
    CGeoLayersArray failed;
    if (layer)
        for (CGeoLayer* l : std::vector<CGeoLayer*>(m_layers))
            if (CVectorQueryLayer* q = CVectorQueryLayer::AsQuery(l); q && q->IsDependentS(layer->m_name))
                if (q->RemakeQueryLayer()) failed.Add(q);
    // Done after the loop, so no query is deleted while the others are being run again, and before
    // the frames are told, so they no longer meet the closed ones.
    DoCloseLayers(&failed, true);
    for (CGisFrame* f : std::vector<CGisFrame*>(m_frames)) f->OnLayerModifyStructure(layer);
    if (m_objectAttrsPanel) {
        // The old rows go first because they were built for the previous columns; the update then
        // fills the panel again.
        m_objectAttrsPanel->DropRows();
        m_objectAttrsPanel->InternalUpdateData();
    }
}
