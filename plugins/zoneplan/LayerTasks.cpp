// Opening, creating and overwriting a type's layer, and the GML import into the types' layers.
#include "plugins/zoneplan/LayerTasks.h"

#include "core/GisMain.h"
#include "core/frames/GisFrame.h"
#include "exchange/GisDataExchange.h"
#include "geoops/Geos.h"
#include "layers/Value.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/MapLayer.h"
#include "mapview/PlainMap.h"
#include "model/primitives/VectorPrimitive.h"
#include "model/proj/GeoProjection.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"
#include "model/store/VectorStoreHooks.h"
#include "model/objects/VectorObject.h"
#include "modules/gdalbridge/GDAL_Bridge.h"
#include "platform/file/File.h"
#include "platform/ui/MessageBox.h"
#include "plugins/zoneplan/StyleTable.h"
#include "plugins/zoneplan/TPLayer.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The plug-in's own loader of the bridge module, alive while the plug-in's code is loaded.
CGdalBridgeLoader& BridgeLoader()
{
    // Built on the first call and then reused, so OnImport and ImportFile work through one loader.
    static CGdalBridgeLoader loader;
    return loader;
}

// Copies the text into a QString, so the result no longer depends on the bridge's buffer; null
// gives a null QString, which the callers treat as empty text.
QString FromBridge(const char16_t* text) { return text ? QString::fromUtf16(text) : QString(); }

// Prefers the active map frame, then takes the first map in frame order; null when no frame is a
// CPlainMap.
CPlainMap* FirstMap(CGisMain* gis)
{
    if (auto* map = dynamic_cast<CPlainMap*>(gis->GetActiveFrame(CGisFrame::TYPE_MAP))) return map;
    for (int i = 0; i < gis->GetFramesCount(); ++i)
        if (CGisFrame* f = gis->GetFrame(i); f && f->GetType() == CGisFrame::TYPE_MAP)
            if (auto* map = dynamic_cast<CPlainMap*>(f)) return map;
    return nullptr;
}

}  // namespace

// Keeps the pointers without copying what they point to, so the engine and the type list must
// outlive this object. The list is read anew by each operation; styles may be null, and imported
// objects are then left unstyled.
CTPLayerTasks::CTPLayerTasks(CGisMain* gis, const std::vector<TP_Layer*>* types, CTPStyleTable* styles)
    : m_gis(gis), m_types(types), m_styles(styles)
{
}

void CTPLayerTasks::ShowError(const QString& text)
{
    if (m_questions.showError) m_questions.showError(text);
    else plat::MessageBox(nullptr, text, u"Ошибка"_s, plat::MB_OK | plat::MB_ICONWARNING);
}

// Takes the folder from the first type that has a layer, so new layers land beside it.
// "/data/plan/Zones" gives "/data/plan/" with the closing slash; a path without a slash, or no
// layer at all, gives an empty string, which makes EnsureLayer ask for a folder.
QString CTPLayerTasks::GetLayersFolder()
{
    for (TP_Layer* type : *m_types)
        if (CVectorGeoLayer* layer = type->GetLayer()) {
            const QString base = layer->GetStoragePath();
            return base.left(base.lastIndexOf(u'/') + 1);
        }
    return QString();
}

// Showing the layer is best effort: without a layer, a map or a map entry it returns silently, and
// EnsureLayer still reports success.
void CTPLayerTasks::ShowOnMap(TP_Layer* type)
{
    CVectorGeoLayer* layer = type->GetLayer();
    if (!layer) return;
    CPlainMap* map = FirstMap(m_gis);
    if (!map) {
        m_gis->PerformUIMainFrameCommand(1, 1);
        // Looked up again because the frame command may have brought up a map; if there is still
        // none, the layer stays open but is not shown.
        map = FirstMap(m_gis);
    }
    if (!map) return;
    CVectorMapLayer* entry = CVectorMapLayer::sCreate(layer);
    if (!entry) return;
    entry->m_name = type->GetViewName();
    map->AddLayer(entry, true);
}

// Returns at once when the type already has a layer; otherwise it finds the folder, settles what
// to do with existing files, then creates or opens the layer and shows it. False with an empty
// error means the user declined or a step failed without a text, so callers must not rely on the
// text to detect failure.
bool CTPLayerTasks::EnsureLayer(TP_Layer* type, const CGeoProjectionNamed* projection, QString& error)
{
    error.clear();
    if (!type) return false;
    if (type->GetLayer()) return true;
    QString folder = GetLayersFolder();
    if (folder.isEmpty()) {
        if (!m_questions.browseForFolder || !m_questions.browseForFolder(folder, error)) return false;
        // The paths below are joined by plain concatenation, so the folder must end with a slash.
        if (!folder.endsWith(u'/')) folder += u'/';
    }
    const QString path = folder + type->GetName();
    bool create = true;
    if (plat::FileExists(path + u".geoind"_s)) {
        // Without a question callback the answer counts as cancel, so existing files are never
        // overwritten unasked.
        const int answer = m_questions.askLayerExists ? m_questions.askLayerExists(type->GetName()) : ID_CANCEL;
        // A non-zero result from OpenVectorLayer is a failure. An opened layer must also pass the
        // type's check, whose text becomes the error; create is then cleared so that the files
        // just opened are not created anew.
        if (answer == ID_OPEN) {
            CVectorGeoLayer* layer = nullptr;
            if (m_gis->OpenVectorLayer(CVectorLayerStorageFile(path), &layer) || !layer) return false;
            if (!type->CheckLayer(layer)) {
                error = type->GetError();
                return false;
            }
            create = false;
        } else if (answer == ID_OVERWRITE) {
            // An open layer of those files is closed first (the engine asks to save it).
            for (int i = 0; i < m_gis->GetLayersCount(); ++i) {
                auto* open = dynamic_cast<CVectorGeoLayer*>(m_gis->GetLayer(i));
                if (!open || open->GetType() != CGeoLayer::TYPE_VECTOR || open->GetStoragePath() != path) continue;
                // A refused close ends the whole operation, because the files must not be replaced
                // under a layer that is still open.
                if (!m_gis->DoCloseLayer(open, true)) return false;
                // Leaving the loop right after the close also avoids going on with an index into a
                // list that has just changed.
                break;
            }
        } else if (answer == ID_CANCEL) {
            return false;
        } else {
            // Any other answer goes on without a layer: the function returns true, and
            // ImportGmlLayer then skips this type and lets the import continue.
            create = false;
        }
    }
    if (create && !type->CreateLayer(folder, projection)) return false;
    ShowOnMap(type);
    return true;
}

// Interactive import: asks for the file and the projection, then matches the file's layers to
// types by name, ignoring case. The first failure ends the run, but what was already imported
// stays. A failure that leaves the error empty, such as a cancelled question, shows no message.
void CTPLayerTasks::OnImport()
{
    QString path;
    if (!m_questions.askGmlFile || !m_questions.askGmlFile(path)) return;
    QString error;
    auto* bridge = static_cast<GDAL_Bridge*>(BridgeLoader().GetInstance(&error));
    int32_t count = 0;
    void* dataset = bridge ? bridge->OpenDataset(reinterpret_cast<const char16_t*>(path.utf16()), &count) : nullptr;
    if (bridge && !dataset) error = u"Не удалось открыть файл %1"_s.arg(path);
    if (dataset) {
        CGeoProjectionNamed chosen;
        // Declining the projection, or choosing one of type eNone, passes null on, and the
        // coordinates are then imported as they stand in the file.
        const bool use = m_questions.chooseProjection && m_questions.chooseProjection(chosen) &&
                         chosen.m_type != CGeoProjection::eNone;
        m_counts.clear();
        for (int32_t i = 0; i < count; ++i) {
            void* layer = bridge->GetLayer(dataset, i);
            const QString name = FromBridge(bridge->GetLayerName(layer));
            bool stopped = false;
            // The name is compared first, so the import runs for matching types alone; a file
            // layer without a matching type is passed over without an error.
            for (TP_Layer* type : *m_types)
                if (type->GetName().compare(name, Qt::CaseInsensitive) == 0 &&
                    !ImportGmlLayer(bridge, layer, type, error, use ? &chosen : nullptr)) {
                    stopped = true;
                    break;
                }
            if (stopped) break;
        }
        bridge->CloseDataset(dataset);
    }
    if (!error.isEmpty()) ShowError(error);
}

// The same import without questions about file or projection: the caller supplies both and gets
// the error text back instead of a message box. EnsureLayer can still ask about folders and
// existing files.
bool CTPLayerTasks::ImportFile(const QString& path, const CGeoProjectionNamed* projection, QString& error)
{
    error.clear();
    m_counts.clear();
    auto* bridge = static_cast<GDAL_Bridge*>(BridgeLoader().GetInstance(&error));
    if (!bridge) return false;
    int32_t count = 0;
    void* dataset = bridge->OpenDataset(reinterpret_cast<const char16_t*>(path.utf16()), &count);
    if (!dataset) {
        error = u"Не удалось открыть файл %1"_s.arg(path);
        return false;
    }
    bool ok = true;
    for (int32_t i = 0; i < count && ok; ++i) {
        void* layer = bridge->GetLayer(dataset, i);
        const QString name = FromBridge(bridge->GetLayerName(layer));
        for (TP_Layer* type : *m_types)
            if (type->GetName().compare(name, Qt::CaseInsensitive) == 0 &&
                !ImportGmlLayer(bridge, layer, type, error, projection)) {
                ok = false;
                break;
            }
    }
    // Reached after success and failure alike, since the loops above leave by flag and break
    // rather than by return.
    bridge->CloseDataset(dataset);
    return ok;
}

// Appends the features of one file layer to the type's layer. It gathers the ids already present,
// then for each feature skips known ids, converts the geometry, inserts the object, fills its
// attributes and applies its style. A failure stops the loop but does not undo the objects
// inserted before it.
bool CTPLayerTasks::ImportGmlLayer(GDAL_Bridge* bridge, void* gmlLayer, TP_Layer* type, QString& error,
                                   const CGeoProjectionNamed* projection)
{
    if (!EnsureLayer(type, projection, error)) return false;
    CVectorGeoLayer* layer = type->GetLayer();
    // No layer after a successful EnsureLayer means the user chose to skip this type, which is not
    // an error.
    if (!layer) return true;
    const QString gmlName = FromBridge(bridge->GetLayerName(gmlLayer));

    // Known ids, upper case; empty ids are never known.
    QSet<QString> known;
    known.reserve(layer->GetNonDeletedObjectCount() + 16);
    if (const int column = layer->GetAttrColumnNumberByName(u"GLOBALID"_s); column >= 0) {
        auto remember = [&](CVectorObjIndex* e) {
            // Ids are compared in upper case, so "ab-1" in the layer matches "AB-1" in the file.
            const QString id = layer->AttrGetAsString(e, column).toUpper();
            if (!id.isEmpty()) known.insert(id);
        };
        // Rows not in memory are read in the loader's batches.
        auto* batches = dynamic_cast<CVectorLoader*>(m_gis->GetVectorLoader());
        std::vector<CVectorObjIndex*> later;
        if (batches) batches->PrepareForLayerLoad(layer);
        // Entries whose table part is in memory are read at once. The others are queued, and a
        // true result from AddObjectToLoad means the entry was not queued, so it is read directly.
        layer->ForEachEntry([&](CVectorObjIndex* e) {
            if (!e->HasAttributes()) return;
            if (batches && !(e->m_object && (e->m_flags & VOI_TAB_LOADED)) && !batches->AddObjectToLoad(e))
                later.push_back(e);
            else
                remember(e);
        });
        size_t taken = 0;
        // Each batch may bring fewer entries than were queued, so the loop counts them; an error
        // or an empty batch ends it, which also prevents endless looping.
        while (batches && taken < later.size()) {
            CVectorObjIndex** first = nullptr;
            int brought = 0;
            if (batches->LoadObjects(&first, &brought, CVectorObject::PART_TAB) || brought <= 0) break;
            for (int i = 0; i < brought; ++i) remember(first[i]);
            taken += size_t(brought);
        }
        if (batches) batches->FinalizeLayerLoad();
        // What a batch did not bring loads by itself (an id read twice changes nothing).
        if (taken < later.size())
            for (CVectorObjIndex* e : later) remember(e);
    }

    // A null target switches off the reprojection for the whole layer.
    void* target = projection ? projection->GDAL_CreateSpatialReference() : nullptr;
    void* lastSource = nullptr;
    void* transformation = nullptr;
    CGeos geos;
    std::vector<CVectorPrimitive> primitives;
    CGeos::FillPrimListParams params;
    params.step = 100.0;

    // Attribute position and layer column of each field name (ignoring case), as found.
    struct SField {
        QString name;
        int32_t type = 0;
        bool set = false;
    };
    std::vector<SField> fields;
    QHash<QString, std::pair<int, int>> columnOf;
    // Returns the attribute's position in the type and its column in the layer, which may differ:
    // the position picks the option bit, the column receives the value. Misses are cached as -1,
    // -1 too, so unknown fields are searched for once.
    auto columnFor = [&](const QString& name) {
        auto it = columnOf.find(name);
        if (it != columnOf.end()) return *it;
        std::pair<int, int> found{-1, -1};
        for (size_t k = 0; k < type->m_attributes.size(); ++k)
            if (type->m_attributes[k]->m_name.compare(name, Qt::CaseInsensitive) == 0) {
                found = {int(k), layer->GetAttrColumnNumberByName(type->m_attributes[k]->m_name)};
                break;
            }
        columnOf.insert(name, found);
        return found;
    };
    // The mask of enabled attributes sits in the column right after the attributes: with 12
    // attributes, columns 0 to 11 hold values and column 12 the mask.
    const int optionsColumn = int(type->m_attributes.size());

    // New UIDs are reserved in growing blocks: each reservation is written to the layer's files.
    CVectorLoaderBase* loader = m_gis->GetVectorLoader();
    int64_t nextUid = 0, uidsLeft = 0, block = 64;
    // Hands out UIDs from the reserved block and reserves again when it is used up: 64 first, then
    // 128, doubling up to 16384. The 65th object thus triggers the second reservation. False means
    // no loader or a failed reservation.
    auto newUid = [&](int64_t& uid) {
        if (uidsLeft == 0) {
            if (!loader || loader->GetNewObjectUID(layer, &nextUid, block)) return false;
            uidsLeft = block;
            block = std::min<int64_t>(block * 2, 16384);
        }
        uid = nextUid++;
        --uidsLeft;
        return true;
    };

    int64_t read = 0, added = 0;
    bool ok = true;
    // Sets the error with the number of the feature reached and of objects inserted. The failing
    // feature is already counted as read: failing on the 5th after 3 inserts reports 5 and 3.
    auto stop = [&] {
        error = u"Импорт слоя %1 остановлен на объекте %2, импортировано объектов: %3"_s.arg(type->GetName())
                    .arg(read)
                    .arg(added);
        ok = false;
    };
    // Recorded before the first insert, so a layer whose import stops halfway still counts as
    // touched.
    m_touched.insert(layer->m_uid);
    // Starts from the first feature again, which matters when two types match the same file layer
    // and it is read twice.
    bridge->ResetReading(gmlLayer);
    while (void* feature = bridge->GetNextFeature(gmlLayer, nullptr)) {
        ++read;
        const int32_t fieldCount = bridge->GetFieldCount(feature);
        // The vector outlives the feature, so the names kept in it can be reused; a negative count
        // is treated as no fields.
        fields.resize(size_t(std::max(fieldCount, 0)));
        int globalId = -1;
        bool failed = false;
        for (int32_t j = 0; j < fieldCount; ++j) {
            const char16_t* name = nullptr;
            SField& f = fields[size_t(j)];
            if (bridge->GetFieldInfo(feature, j, &name, &f.type, &f.set) != 0) {
                failed = true;
                break;
            }
            // Field names repeat from feature to feature: the text is taken only when it changes.
            if (!name || QStringView(name) != QStringView(f.name)) f.name = FromBridge(name);
            if (globalId < 0 && f.name.compare(u"GLOBALID"_s, Qt::CaseInsensitive) == 0) globalId = j;
        }
        if (failed) {
            stop();
            break;
        }
        QString id, idText;
        if (globalId >= 0) {
            idText = FromBridge(bridge->GetFieldAsString(feature, globalId));
            id = idText.toUpper();
            // A known id means the object is already there: it counts as read but not as added,
            // and the existing object is not updated.
            if (!id.isEmpty() && known.contains(id)) continue;
        }

        void* geometry = bridge->GetGeometry(feature);
        if (!geometry) continue;
        if (target) {
            void* source = bridge->GetGeometrySpatialRef(geometry);
            // The transformation is rebuilt when the source pointer changes, so consecutive
            // features sharing a spatial reference reuse one.
            if (source != lastSource) {
                bridge->DestroyCoordinateTransformation(transformation);
                transformation = source ? bridge->NewCoordinateTransformation(source, target) : nullptr;
                lastSource = source;
            }
        }
        void* clone = nullptr;
        if (transformation) {
            // The transformation changes the geometry in place, so it works on a clone and leaves
            // the feature's own geometry as read.
            clone = bridge->CloneGeometry(geometry);
            if (!clone || bridge->TransformGeometry(clone, transformation) != 0) {
                bridge->DestroyGeometry(clone);
                stop();
                break;
            }
        }
        CGeosGeom converted(&geos, static_cast<GEOSGeom_t*>(bridge->GeometryToGEOS(clone ? clone : geometry, geos.Context())));
        bridge->DestroyGeometry(clone);
        primitives.clear();
        if (!geos.FillPrimList(primitives, converted.G(), &params)) {
            stop();
            break;
        }
        if (primitives.empty()) continue;
        // These pointers refer into primitives, so they are taken once it is filled; growing it
        // afterwards could move the elements.
        std::vector<CVectorPrimitive*> list;
        list.reserve(primitives.size());
        for (CVectorPrimitive& p : primitives) list.push_back(&p);
        CValue value;
        CVectorObjIndex* entry = nullptr;
        int64_t uid = -1;
        // The order matters: a UID is drawn after the value has been built, and the insert needs
        // both. Init and InsertGeoObject report failure by a non-zero result, newUid by false.
        if (value.Init(&list, nullptr, nullptr) || !newUid(uid) || layer->InsertGeoObject(&value, true, nullptr, &entry, uid) ||
            !entry) {
            stop();
            break;
        }
        ++added;
        int64_t options = 0;
        bool optionsChanged = false;
        for (int32_t j = 0; j < fieldCount; ++j) {
            const SField& f = fields[size_t(j)];
            // A field the feature leaves unset is not written and does not switch its attribute
            // on.
            if (!f.set) continue;
            const auto [position, column] = columnFor(f.name);
            if (position < 0 || column < 0) continue;
            // Numbers go into number columns as numbers (what their text would give).
            const uint32_t columnType = layer->m_attrDescription.GetField(column).m_type;
            if (j == globalId) {
                // The id is stored as spelled in the file; the upper-case form serves for
                // comparison alone.
                layer->AttrSetAsString(entry, column, idText, nullptr, nullptr);
            } else if ((f.type == GDAL_Bridge::eFieldInteger || f.type == GDAL_Bridge::eFieldInteger64) &&
                       (columnType == ATTRTYPE_INT64 ||
                        (columnType == ATTRTYPE_INT && f.type == GDAL_Bridge::eFieldInteger))) {
                layer->AttrSetAsInt64(entry, column, bridge->GetFieldAsInteger64(feature, j), nullptr, nullptr);
            } else if (f.type == GDAL_Bridge::eFieldReal && columnType == ATTRTYPE_DOUBLE) {
                CValue number;
                number.Init(bridge->GetFieldAsDouble(feature, j));
                layer->Update(entry, column, &number, nullptr, nullptr);
            } else {
                layer->AttrSetAsString(entry, column, FromBridge(bridge->GetFieldAsString(feature, j)), nullptr, nullptr);
            }
            if (!optionsChanged) {
                // The starting mask is read from the new object once, before the first bit is
                // added; if it cannot be read, it starts at 0.
                if (!type->GetEnabledFiledsValue(entry, options)) options = 0;
                optionsChanged = true;
            }
            // Each stored attribute sets the bit of its position: positions 0 and 3 add 1 and 8,
            // giving 9. Positions from 64 up have no bit, and the unsigned shift keeps position 63
            // well defined.
            if (position < 64) options |= int64_t(uint64_t(1) << position);
            // Added once the id is written, so a later feature in the same file with that id is
            // skipped as well.
            if (j == globalId && !id.isEmpty()) known.insert(id);
        }
        if (optionsChanged) layer->AttrSetAsInt64(entry, optionsColumn, options, nullptr, nullptr);
        // Comes after the attributes and the mask, so a style that depends on them sees the final
        // values.
        if (m_styles) m_styles->ApplyStyle(type, entry);
    }
    // The loop leaves by break, never by return, so this cleanup and the count below also happen
    // when the import was stopped.
    bridge->DestroyCoordinateTransformation(transformation);
    bridge->DestroySpatialRef(target);
    m_counts.push_back({gmlName, type->GetName(), read, added});
    return ok;
}
