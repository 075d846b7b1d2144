// Copying selected objects onto the engine clipboard and pasting them into target layers.
#include "core/clipboard/ClipboardState.h"
#include "core/plugins/PluginInfo2.h"
#include "layers/VectorQueryLayer.h"
#include "core/undo/Undo.h"
#include "foundation/busy/BusyScope.h"
#include "foundation/resource/GRString.h"
#include "layers/VectorGeoLayer.h"
#include "model/attrs/Attributes.h"
#include "model/codec/RecordBytes.h"
#include "model/objects/VectorObject.h"
#include "model/proj/VectorTransformer.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorStoreHooks.h"
#include "platform/ui/MessageBox.h"
#include "render/VectorRendererGDIPlus.h"
#include "render/styles/StyleCatalog.h"
#include "render/styles/VectorObjectStyleAdvanced.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

using namespace Qt::StringLiterals;

namespace {

// Pasted objects take their ids from reservations of at most this many at a time.
constexpr int64_t kUidBatch = 1024;
// An entry with one of these flags is copied without its geometry; kNoRowFlags does the same for
// its attribute row.
constexpr uint32_t kNoGeometryFlags = VOI_SKIPPED | VOI_FREE | VOI_MAP_DELETED;
constexpr uint32_t kNoRowFlags = VOI_SKIPPED | VOI_FREE | VOI_TAB_DELETED;

// Thrown in the paste when the stream is short or malformed. It carries no text; the catch at the
// end turns it into one engine error.
struct SInvalidData {};

// Appends one 32-bit word to the open stream. The copy uses it for the object count and, as 0, for
// an absent record.
void PutU32(CGisMain* gis, uint32_t v)
{
    char* out = nullptr;
    gis->ClipboardAddDataThrow(4, &out);
    recbytes::Put<uint32_t>(out, v);
}

}  // namespace

// Writes one block per layer: its description, its style catalog, an object count, a geometry and
// a row record per object, then 12 zero bytes. ClipboardPasteObjects reads the same order, so both
// must change together. A null or empty list returns true and leaves the clipboard alone.
bool CGisMain::ClipboardCopyObjects(std::vector<CVectorGeoLayer*>* layers)
{
    if (!layers || layers->empty()) return true;
    CBusyScope busy(m_busyIndicator, 10123u, 10124u);
    CGisError* error = nullptr;
    try {
        if ((error = ClipboardOpenForWrite(1, 1))) throw error;
        for (CVectorGeoLayer* layer : *layers) {
            if (!layer) continue;
            CVectorGeoLayer* described = layer;
            if (layer->GetType() == CGeoLayer::TYPE_QUERY) {
                // A query layer is described by the layer it serves, while its objects are still
                // loaded through the query. Without such a layer it is left out.
                described = CVectorQueryLayer::ServedLayer(layer);
                if (!described || described == layer) continue;
            }
            char* out = nullptr;
            ClipboardAddDataThrow(described->GetClipboardDescriptionSize(), &out);
            described->WriteClipboardDescription(out);
            CStyleCatalog* catalog = described->GetStyleCatalog();
            const int64_t catalogSize = catalog->GetFileSize();
            // Stream requests take an int size, so a larger catalog cannot be written in one
            // piece.
            if (catalogSize > INT32_MAX) throw CGisError::OutOfMemory();
            ClipboardAddDataThrow(int(catalogSize), &out);
            catalog->WriteToBuffer(out);

            // A query's selection as objects of its primary base layer, which describes it.
            if (CVectorQueryLayer* query = CVectorQueryLayer::AsQuery(layer)) query->UpdateSelectedObjectsList(true);
            else layer->UpdateSelectedObjectsList();
            // The loop runs over a copy of the selection, so it stays valid if m_selection changes
            // while objects are loaded.
            const std::vector<CVectorObjIndex*> selected = layer->m_selection;
            PutU32(this, uint32_t(selected.size()));
            for (CVectorObjIndex* entry : selected) {
                // A zero position means the entry has no stored geometry; the row test below works
                // the same way with the table position.
                const bool geometry = entry->m_mapPosition != 0 && !(entry->m_flags & kNoGeometryFlags);
                const bool row = entry->m_tabPosition != 0 && !(entry->m_flags & kNoRowFlags);
                // Bit 1 is geometry and bit 2 is the row, so an object with both gives 3. The
                // paste uses the same bits.
                const int parts = (geometry ? 1 : 0) | (row ? 2 : 0);
                // Two empty records would end the object list early: such an object is not
                // written at all (the count stays an upper bound).
                if (!parts) continue;
                if (CGisError* e = layer->LoadObject(entry, parts)) throw e;
                CVectorObject* object = entry->m_object;
                if (!object) continue;
                if (geometry) {
                    const int size = object->GetMapFileSize();
                    ClipboardAddDataThrow(size, &out);
                    object->WriteToFileFormat(out, size);
                } else {
                    // A size word of 0 stands for the absent geometry. The reader takes records in
                    // pairs, so leaving the word out would make it read the row as geometry.
                    PutU32(this, 0);
                }
                if (row && object->m_attributes) {
                    const int size = object->m_attributes->GetFileSize();
                    ClipboardAddDataThrow(size, &out);
                    object->m_attributes->WriteToFileFormat(out, size, entry);
                } else {
                    PutU32(this, 0);
                }
                busy.Step();
            }
            // The first 8 bytes are two empty records, which end the object list. The paste reads
            // the last 4 separately after its object loop.
            ClipboardAddDataThrow(12, &out);
            std::memset(out, 0, 12);
        }
        ClipboardClose();
        return true;
    } catch (CGisError* e) {
        error = e;
    } catch (const std::bad_alloc&) {
        error = CGisError::OutOfMemory();
    }
    // A copy that failed half-way puts nothing on the clipboard.
    m_clipboard->m_mode = 0;
    // The mode was reset by hand because ClipboardClose, in write mode, would publish the partial
    // stream. The spill file is closed before it is deleted.
    m_clipboard->m_spill.Close();
    if (!m_clipboardSpillPath.isEmpty()) plat::DeleteFile(m_clipboardSpillPath);
    m_clipboardSpillPath.clear();
    DisplayError(error);
    return false;
}

// Pastes each block into the layer of targets that has the same storage as the block's source, or
// else into target. A block with neither is read through and dropped. Returns true also when the
// data was valid but nothing could be pasted; the user then gets a message.
bool CGisMain::ClipboardPasteObjects(CVectorGeoLayer* target, std::vector<CVectorGeoLayer*>* targets)
{
    if (!IsClipboardFormatAvailable() || (!target && (!targets || targets->empty()))) {
        DisplayMessageBox(plat::MB_ICONERROR, 10144);
        return false;
    }
    // The old selection goes first because each pasted object is selected below, which leaves just
    // the pasted objects selected.
    ClearSelection(this);
    CBusyScope busy(m_busyIndicator, 10123u, 10124u);
    // One undo step collects the objects of all blocks, so the whole paste is undone at once.
    std::unique_ptr<CUndoInstance> step(CUndoInstance::sCreateUndoInstance(CGRString(10219), false));
    int pasted = 0;
    CGisError* error = nullptr;
    std::unique_ptr<CVectorRenderer> renderer;
    try {
        if (!step) throw CGisError::OutOfMemory();
        CClipboardHeader header;
        if ((error = ClipboardOpenForRead(&header))) throw error;
        // These are the kind and flags that ClipboardCopyObjects passes to ClipboardOpenForWrite.
        if (header.m_kind != 1 || header.m_flags != 1) throw SInvalidData{};

        // Checks the length against the rest of the stream before reading. The pointer leads into
        // stream memory that a later read may reuse, so callers use or copy the bytes first.
        auto need = [&](int64_t n) {
            if (n < 0 || n > ClipboardRemaining()) throw SInvalidData{};
            const char* p = ClipboardGetData(int(n));
            if (!p) throw SInvalidData{};
            return p;
        };
        auto u32 = [&] { return recbytes::Get<uint32_t>(need(4)); };
        // A self-sized record (its first u32 is its size); empty for a size word of 0.
        auto record = [&](uint32_t minimum) {
            const uint32_t size = u32();
            QByteArray bytes;
            if (size == 0) return bytes;
            // The minimum keeps size - 4 from wrapping and guarantees the bytes that callers read
            // at fixed offsets. The size word is already consumed, so only size - 4 bytes must
            // remain.
            if (size < minimum || int64_t(size) - 4 > ClipboardRemaining()) throw SInvalidData{};
            bytes.resize(qsizetype(size));
            // The size word is put back in front, since the decoders expect the whole record. A
            // size of 20 reads 16 more bytes and returns 20.
            recbytes::Put<uint32_t>(bytes.data(), size);
            std::memcpy(bytes.data() + 4, need(int64_t(size) - 4), size - 4);
            return bytes;
        };

        // The loop ends when fewer than 8 bytes are left, because ClipboardGetData then returns
        // null.
        while (const char* tag = ClipboardGetData(8)) {
            if (std::memcmp(tag, "GisLayer", 8) != 0) throw SInvalidData{};
            CVectorGeoLayer* blockTarget = target;
            CVectorGeoLayer* source = nullptr;
            // A word of 1 means that a storage description follows. With another value the block
            // has no known source and goes to target.
            if (u32() == 1) {
                const QByteArray d = record(12);
                // The word at offset 8 may not exceed the bytes after offset 12: in a record of 40
                // bytes it can be at most 28. The empty test comes first because an empty record
                // has no such word.
                if (d.isEmpty() || recbytes::Get<uint32_t>(d.constData() + 8) > uint32_t(d.size() - 12))
                    throw SInvalidData{};
                // The description is passed without its leading size word.
                std::unique_ptr<CVectorLayerStorage> storage(CVectorLayerStorage::CreateFromClipboardDescription(d.constData() + 4));
                if (storage) {
                    CVectorGeoLayer* match = nullptr;
                    if (targets)
                        for (CVectorGeoLayer* l : *targets)
                            if (l && l->GetType() == CGeoLayer::TYPE_VECTOR && !l->m_readOnly && l->m_layerStorage &&
                                *storage == *l->m_layerStorage) {
                                match = l;
                                break;
                            }
                    if (match) {
                        // The block returns to its own source layer, so its styles need no
                        // translation below.
                        blockTarget = source = match;
                    } else {
                        // No target matched, so the open layers are searched for the source. It
                        // does not change where the block goes; it only tells later whether target
                        // is itself the source.
                        for (CGeoLayer* l : m_layers)
                            if (l->GetType() == CGeoLayer::TYPE_VECTOR)
                                if (auto* v = dynamic_cast<CVectorGeoLayer*>(l); v && v->m_layerStorage && *storage == *v->m_layerStorage) {
                                    source = v;
                                    break;
                                }
                    }
                }
            }
            const uint32_t csSize = u32();
            // The bytes are decoded before the next read, so they need no copy.
            const char* cs = need(csSize);
            CGeoProjectionNamed blockCs;
            // The coordinate system counts only if its size is exact, it loads and it has a type.
            // Otherwise the coordinates are pasted unchanged.
            const bool haveCs = csSize == uint32_t(CGeoProjectionNamed::kFileSize) &&
                                blockCs.LoadFromBlock(reinterpret_cast<const uint8_t*>(cs), csSize) &&
                                blockCs.m_type != CGeoProjection::eNone;
            std::unique_ptr<CVectorTransformerAdvanced> transformer;
            // Reprojection needs a known system on both sides and a difference between them. The
            // renderer is created with the first transformer and shared by later blocks, since
            // laying out texts needs it.
            if (blockTarget && haveCs && blockTarget->m_projection.m_type != CGeoProjection::eNone &&
                blockCs != blockTarget->m_projection) {
                transformer = std::make_unique<CVectorTransformerAdvanced>();
                if (CGisError* e = transformer->SetSourceCS(&blockCs)) throw e;
                if (CGisError* e = transformer->SetDestanationCS(&blockTarget->m_projection)) throw e;
                if (!renderer) renderer.reset(new CVectorRendererGDIPlus);
            }

            CAttrsDescription blockStructure;
            const QByteArray structureRecord = record(8);
            // The structure is required even if the block has no target: later parts can be
            // reached only by reading through it.
            if (structureRecord.isEmpty()) throw SInvalidData{};
            if (CGisError* e = blockStructure.ReadFromFileFormat(structureRecord.constData(), structureRecord.size()))
                throw e;
            // Equal structures let rows be swapped in whole; otherwise values are converted column
            // by column.
            const bool sameStructure = blockTarget && blockStructure == blockTarget->m_attrDescription;

            // The scratch layer stands for the block's source and holds its style catalog.
            CVectorGeoLayer scratch(this);
            const QByteArray catalogRecord = record(8);
            if (catalogRecord.isEmpty()) throw SInvalidData{};
            {
                const char* cursor = catalogRecord.constData();
                CGisError* e = scratch.GetStyleCatalog()->ReadFromBuffer(cursor, cursor + catalogRecord.size());
                if (e && !scratch.GetStyleCatalog()->HasOnlyElementErrors()) throw e;
            }

            // Every object takes at least its two size words.
            const uint32_t count = u32();
            if (int64_t(count) > ClipboardRemaining() / 8) throw SInvalidData{};
            // Ids are reserved from the block's own target layer, so a reservation is not carried
            // over to the next block.
            int64_t nextId = 0, reserved = 0;
            int inBlock = 0;
            // Same bits as parts: what the target's storage can hold. For a target with a table
            // but no map this is 2, and geometry is dropped.
            const int available = !blockTarget || !blockTarget->m_layerStorage ? 0
                                  : (blockTarget->m_layerStorage->HasMap() ? 1 : 0) |
                                        (blockTarget->m_layerStorage->HasTab() ? 2 : 0);
            while (true) {
                // Both records are read before any decision, so a skipped object still leaves the
                // stream at the next pair.
                const QByteArray geometry = record(8);
                const QByteArray row = record(8);
                if (geometry.isEmpty() && row.isEmpty()) break;
                if (!blockTarget) continue;
                const int parts = ((geometry.isEmpty() ? 0 : 1) | (row.isEmpty() ? 0 : 2)) & available;
                if (!parts) continue;
                // The records are decoded into temporary objects first, so malformed data throws
                // before an id is taken or an object is created in the target.
                std::unique_ptr<CVectorObject> read(new CVectorObject);
                if (parts & 1)
                    if (CGisError* e = read->ReadFromFileFormat(geometry.constData(), geometry.size())) throw e;
                std::unique_ptr<CAttributes> values;
                if (parts & 2) {
                    values = std::make_unique<CAttributes>(&blockStructure);
                    if (CGisError* e = values->ReadFromFileFormat(row.constData(), row.size(), nullptr)) throw e;
                }
                if (reserved == 0) {
                    // For a count of 3000 with every object pasted, the batches are 1024, 1024 and
                    // 952. The lower limit of 1 keeps the request valid when the list holds more
                    // objects than its count says.
                    const int64_t batch = std::clamp<int64_t>(int64_t(count) - inBlock, 1, kUidBatch);
                    CVectorLoaderBase* loader = m_vectorLoader;
                    if (!loader) throw CGisError::Error(2, u"CGisMain::ClipboardPasteObjects, no vector loader");
                    if (CGisError* e = loader->GetNewObjectUID(blockTarget, &nextId, batch)) throw e;
                    reserved = batch;
                }
                const int64_t id = nextId++;
                --reserved;
                CVectorObject* object = blockTarget->CreateNewObject(id, this, parts);
                if (!object)
                    throw CGisError::Error(2, u"CGisMain::ClipboardPasteObjects, cannot create object with id = %I64i", id);
                if (parts & 1) {
                    object->m_primitives = std::move(read->m_primitives);
                    object->m_style = read->m_style;
                }
                if ((parts & 2) && object->m_attributes) {
                    if (sameStructure) {
                        // Same layout: the row's bytes (and its variable blocks) move over.
                        std::swap(object->m_attributes->m_row, values->m_row);
                    } else {
                        // For each target field in order, the map holds the column of the same
                        // name in the block's structure.
                        std::vector<int> map;
                        for (const CAttrField& f : blockTarget->m_attrDescription.m_fields)
                            map.push_back(blockStructure.GetColumnNumberByName(f.m_name));
                        object->m_attributes->AssignWithConversion(values.get(), &map);
                    }
                }
                if (transformer) object->ProcessByTransformer(transformer.get(), renderer.get());
                // The style refers to the block's catalog. If the target is not the source layer,
                // the styles used are gathered through the scratch catalog and applied to the
                // target's own.
                if ((parts & 1) && blockTarget != source) {
                    CVectorObjectStyleAdvanced style;
                    style.AddPrimitivesStyle(object->m_primitives.data(), object->GetPrimitivesCount(), object->m_style,
                                             scratch.GetStyleCatalog());
                    style.ApplyStyle(&object->m_style, int(style.m_parts), blockTarget->GetStyleCatalog());
                }
                // The object is recorded after its geometry, row and style are final, and before
                // it is cached and selected.
                step->AddEntireObjectAfterCreate(object, parts, blockTarget, nullptr);
                // Reprojected texts are laid out again before their box counts.
                if (transformer) object->m_entry->CalcTextPrimitivesAndMinMax(renderer.get());
                else object->m_entry->CalcMinMax();
                if (m_vectorCache) m_vectorCache->AddObject(object, true);
                blockTarget->SelectObject(object->m_entry, true, this);
                ++pasted;
                ++inBlock;
            }
            // The remaining 4 of the 12 zero bytes that close a block; without this the next tag
            // would be read 4 bytes early.
            need(4);
        }
        // The plug-ins are called from a copy of the list, so a callback may change m_plugins.
        // They get the step while it is still owned here.
        if (pasted)
            for (CPluginInfo2* p : std::vector<CPluginInfo2*>(m_plugins)) p->OnObjectChanged(0x70000002, this, 12, step.get());
        // The history takes the step and the local pointer becomes null, so an exception after
        // this point cannot add it a second time.
        m_undo->AddUndo(step.release());
        ClipboardClose();
        if (pasted) {
            InternalUpdateData();
            return true;
        }
        DisplayMessageBox(plat::MB_ICONERROR, 10144);
        return true;
    } catch (const SInvalidData&) {
        error = CGisError::Error(2, u"CPlainMap::DoPaste, invalid clipboard data");
    } catch (CGisError* e) {
        error = e;
    } catch (const std::bad_alloc&) {
        error = CGisError::OutOfMemory();
    }
    // What was pasted stays; its step stays in the history so that it can be undone.
    if (pasted && step) m_undo->AddUndo(step.release());
    // Closes the stream in read mode, which leaves the clipboard's contents as they were.
    ClipboardClose();
    // The objects pasted before the error remain, so the data is updated for them too.
    if (pasted) InternalUpdateData();
    DisplayError(error);
    return false;
}
