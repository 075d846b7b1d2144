// cadbridge: the CAD module of the exchange hub, on GDAL's DXF driver. Drawings are read through
// OGR's DXF reader (blocks inlined, arcs stepped by the request's segments per ellipse) and
// written by OGR's DXF writer (polygons as hatches, texts as MTEXT). DWG is not supported.
#include "CadGeometry.h"

#include "core/GisMain.h"
#include "exchange/TeighaTarget.h"
#include "foundation/error/GisError.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/MapLayer.h"
#include "model/attrs/AttrsDescription.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "model/store/VectorStoreHooks.h"
#include "platform/text/CodePage.h"
#include "render/VectorRendererGDIPlus.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Object identifiers are asked from the loader in blocks of this size, one block at a time per
// target layer.
constexpr int64_t kUidBatch = 1000;
constexpr char16_t kNoDwg[] = u"Формат DWG не поддерживается этой сборкой";

QByteArray PathBytes(const QString& path) { return QFile::encodeName(path); }

// One open or new drawing: the dataset read from, or the entities waiting to be saved.
struct SDrawing {
    // Set only by OpenDrawing. It tells the two kinds apart: listing and reading need it, while
    // adding layers and saving refuse a drawing that has it.
    GDALDataset* m_read = nullptr;
    struct SEntity {
        QString m_layer;
        std::unique_ptr<OGRGeometry> m_geometry;
        std::string m_style;
    };
    // Filled by AddMapLayer in call order and written in that order by SaveDrawing.
    std::vector<SEntity> m_entities;
    ~SDrawing()
    {
        if (m_read) GDALClose(m_read);
    }
};

// Sets a configuration option for a scope and puts the old value back.
struct SConfigScope {
    std::string m_key;
    std::string m_old;
    // Tells an option that was unset from one set to an empty text, so the destructor can unset it
    // again by passing null.
    bool m_had;
    SConfigScope(const char* key, const std::string& value) : m_key(key)
    {
        const char* old = CPLGetConfigOption(key, nullptr);
        m_had = old != nullptr;
        // The old value is copied before the new one is set, as GDAL's pointer need not outlive
        // the change.
        if (old) m_old = old;
        CPLSetConfigOption(key, value.c_str());
    }
    ~SConfigScope() { CPLSetConfigOption(m_key.c_str(), m_had ? m_old.c_str() : nullptr); }
};

// Keeps the open drawings and hands out their addresses as handles. Initialize has to run first,
// since it registers the drivers. A drawing is then either opened, listed and read, or created,
// given map layers and saved; CloseDrawing ends both. Methods returning a bool or a handle leave
// their reason in m_lastError, the others also return it as a CGisError.
class CCadBridge : public CTeighaTarget {
public:
    explicit CCadBridge(CGisMain* gis) : m_gis(gis) {}

    void Initialize() override { GDALAllRegister(); }
    // Closes drawings the caller left open and deletes the object itself, so neither the pointer
    // nor any handle may be used afterwards.
    void Release() override
    {
        for (SDrawing* d : m_drawings) delete d;
        m_drawings.clear();
        delete this;
    }
    void GetLastErrorText(QString& text) override { text = m_lastError; }

    bool CloseDrawing(intptr_t handle) override
    {
        SDrawing* d = Find(handle);
        if (!d) return Fail(u"cadbridge: неизвестный чертёж"_s), false;
        m_drawings.erase(d);
        delete d;
        return true;
    }

    intptr_t OpenDrawing(const QString& path) override
    {
        // DWG is refused by the file's suffix, in any letter case, before GDAL looks at it.
        if (QFileInfo(path).suffix().compare(u"dwg"_s, Qt::CaseInsensitive) == 0) return Fail(QString::fromUtf16(kNoDwg)), 0;
        // Only the DXF driver may try the file, so another vector format is not opened by
        // accident.
        const char* const drivers[] = {"DXF", nullptr};
        // Clears messages of earlier calls, so the text reported below belongs to this open.
        CPLErrorReset();
        // The driver takes the code page from the drawing's header ($DWGCODEPAGE).
        GDALDataset* ds = GDALDataset::FromHandle(
            GDALOpenEx(PathBytes(path).constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers, nullptr, nullptr));
        if (!ds || ds->GetLayerCount() < 1) {
            if (ds) GDALClose(ds);
            return Fail(u"cadbridge: не удалось открыть чертёж \"%1\": %2"_s.arg(path, QString::fromUtf8(CPLGetLastErrorMsg()))),
                   0;
        }
        auto* d = new SDrawing;
        d->m_read = ds;
        m_drawings.insert(d);
        return reinterpret_cast<intptr_t>(d);
    }

    // Collects layer names from the entities themselves, so a layer without entities is not
    // listed. Names are appended in order of first appearance, each once.
    bool ListLayers(intptr_t handle, std::vector<SAcadLayerInfo>* layers) override
    {
        SDrawing* d = Find(handle);
        if (!d || !d->m_read || !layers) return Fail(u"cadbridge: чертёж не открыт для чтения"_s), false;
        OGRLayer* entities = d->m_read->GetLayer(0);
        const int field = entities->GetLayerDefn()->GetFieldIndex("Layer");
        std::set<QString> seen;
        entities->ResetReading();
        // The loop below ends the same way at the end of the data and on a read error. Only the
        // error state tells them apart, so it is cleared here and checked afterwards.
        CPLErrorReset();
        for (auto& f : *entities) {
            const QString name = field >= 0 ? QString::fromUtf8(f->GetFieldAsString(field)) : QString();
            if (seen.insert(name).second) layers->push_back(SAcadLayerInfo{name});
        }
        if (CPLGetLastErrorType() >= CE_Failure) return Fail(u"cadbridge: "_s + QString::fromUtf8(CPLGetLastErrorMsg())), false;
        return true;
    }

    // ReadLayers fills columns by these exact names; a name changed here must be changed there
    // too.
    void GetAttrsDescription(CAttrsDescription* description) override
    {
        if (!description) return;
        description->AddField(CAttrField(ATTRTYPE_STRING, 0, u"Layer"_s));
        description->AddField(CAttrField(ATTRTYPE_STRING, 0, u"Text"_s));
    }

    CGisError* ReadLayers(intptr_t handle, SAcadImportParams* params) override;

    // The new drawing has no dataset, and that marks it as one for writing.
    intptr_t NewDrawing() override
    {
        auto* d = new (std::nothrow) SDrawing;
        if (!d) return Fail(u"cadbridge: недостаточно памяти"_s), 0;
        m_drawings.insert(d);
        return reinterpret_cast<intptr_t>(d);
    }

    CGisError* AddMapLayer(intptr_t handle, CMap* map, CMapLayer* layer, const SAcadExportParams* params) override;
    CGisError* SaveDrawing(intptr_t handle, const QString& path, int kind, int version) override;

private:
    CGisMain* m_gis;
    std::set<SDrawing*> m_drawings;
    QString m_lastError;
    // The note about raster layers is logged once per bridge object, not once per layer.
    bool m_rasterLogged = false;

    // The handle is only compared with the known addresses before use, so a closed or null one
    // gives null and is not dereferenced.
    SDrawing* Find(intptr_t handle) const
    {
        auto* d = reinterpret_cast<SDrawing*>(handle);
        return m_drawings.count(d) ? d : nullptr;
    }
    void Fail(const QString& text) { m_lastError = text; }
    // Keeps the text for GetLastErrorText and returns it as an error object; Fail does only the
    // first half.
    CGisError* Error(const QString& text)
    {
        m_lastError = text;
        return CGisError::Error(3, u"%s", text);
    }
};

// Goes once through the drawing's entities and turns each into an object of its target layer:
// geometry or label first, then an identifier, then the attribute values. Objects made before a
// failure are not taken back here.
CGisError* CCadBridge::ReadLayers(intptr_t handle, SAcadImportParams* params)
{
    SDrawing* d = Find(handle);
    if (!d || !d->m_read || !params) return Error(u"cadbridge: чертёж не открыт для чтения"_s);
    CVectorLoaderBase* loader = m_gis ? m_gis->GetVectorLoader() : nullptr;
    if (!loader) return Error(u"cadbridge: нет хранилища слоёв"_s);
    CVectorCacheBase* cache = m_gis->GetVectorCache();
    // Maps drawing layer names to target layers. A name requested twice keeps its first target,
    // and entries without a layer are passed over.
    std::map<QString, CVectorGeoLayer*> targets;
    for (const SAcadImportParams::SLayer& l : params->m_layers)
        if (l.m_layer) targets.emplace(l.m_name, l.m_layer);
    // Arcs, bulges and circles in as many steps per turn as the request asks.
    const int segments = params->m_segmentsPerEllipse > 0 ? params->m_segmentsPerEllipse : 64;
    // The option is an angle in degrees: 64 segments give 360 / 64 = 5.625. It has to stay set
    // during the whole loop, because arcs are stepped as the entities are read.
    SConfigScope step("OGR_ARC_STEPSIZE", CPLSPrintf("%.17g", 360.0 / segments));
    // The next free identifier and how many remain in the current block.
    struct SUids {
        int64_t next = 0, left = 0;
    };
    std::map<CVectorGeoLayer*, SUids> uids;
    CVectorRendererGDIPlus renderer;
    OGRLayer* entities = d->m_read->GetLayer(0);
    OGRFeatureDefn* defn = entities->GetLayerDefn();
    const int layerField = defn->GetFieldIndex("Layer"), textField = defn->GetFieldIndex("Text");
    const int classField = defn->GetFieldIndex("SubClasses");
    try {
        entities->ResetReading();
        CPLErrorReset();
        for (auto& f : *entities) {
            const QString name = layerField >= 0 ? QString::fromUtf8(f->GetFieldAsString(layerField)) : QString();
            // A single target layer takes every entity; without one, entities on layers that were
            // not requested are skipped.
            CVectorGeoLayer* target = params->m_singleLayer;
            if (!target) {
                const auto it = targets.find(name);
                if (it == targets.end()) continue;
                target = it->second;
            }
            const OGRGeometry* g = f->GetGeometryRef();
            if (!g) continue;
            std::vector<CVectorPrimitive> primitives;
            QString text;
            const cadbridge::SLabel label = cadbridge::ReadLabel(f->GetStyleString());
            // A label style counts only on a point. Any other entity goes through
            // AppendPrimitives, even if it has a label style.
            if (label.present && wkbFlatten(g->getGeometryType()) == wkbPoint) {
                cadbridge::SLabel l = label;
                // The Text field, when set, replaces the text read from the style string.
                if (textField >= 0 && f->IsFieldSetAndNotNull(textField)) l.text = QString::fromUtf8(f->GetFieldAsString(textField));
                text = l.text;
                const bool mtext = classField >= 0 && strstr(f->GetFieldAsString(classField), "AcDbMText") != nullptr;
                primitives.emplace_back();
                const OGRPoint* at = g->toPoint();
                if (CGisError* e = cadbridge::MakeText(at->getX(), at->getY(), l, mtext, &renderer, &primitives.back()))
                    return e;
            } else {
                cadbridge::AppendPrimitives(g, primitives);
            }
            // Leaves before an identifier is taken, so entities that yield nothing use none up.
            if (primitives.empty()) continue;
            SUids& u = uids[target];
            // The first entity of a target finds left at 0 and fetches 1000 identifiers; the
            // 1001st fetches the next block. The rest of the last block stays unused.
            if (u.left == 0) {
                if (CGisError* e = loader->GetNewObjectUID(target, &u.next, kUidBatch)) return e;
                u.left = kUidBatch;
            }
            const int64_t uid = u.next++;
            --u.left;
            const int columns = target->m_attrDescription.GetFieldsCount();
            // The attribute part is requested only when the target layer has columns.
            const int parts = CVectorObject::PART_MAP | (columns > 0 ? CVectorObject::PART_TAB : 0);
            CVectorObject* object = target->CreateNewObject(uid, nullptr, parts);
            if (!object) return CGisError::OutOfMemory();
            object->m_primitives = std::move(primitives);
            CVectorObjIndex* entry = object->m_entry;
            for (int i = 0; i < columns; ++i) {
                const QString& column = target->m_attrDescription.GetField(i).m_name;
                // Only the columns named Layer and Text get a value. Other columns, and empty
                // values, are left as the object was created.
                const QString value = column == u"Layer"_s ? name : column == u"Text"_s ? text : QString();
                if (value.isEmpty()) continue;
                if (CGisError* e = target->UpdateAttrValueAsString(entry, i, value, nullptr, nullptr, nullptr)) return e;
            }
            entry->CalcMinMax();
            // Handed over last, when primitives and attributes are complete; without a cache the
            // step is skipped.
            if (cache) cache->AddObject(object, true);
        }
        if (CPLGetLastErrorType() >= CE_Failure) return Error(u"cadbridge: "_s + QString::fromUtf8(CPLGetLastErrorMsg()));
    } catch (const std::bad_alloc&) {
        return CGisError::OutOfMemory();
    }
    return nullptr;
}

// Turns a vector layer's objects into entities that wait in the drawing; nothing is written until
// SaveDrawing. Several calls add up, so one drawing can hold many map layers.
CGisError* CCadBridge::AddMapLayer(intptr_t handle, CMap*, CMapLayer* mapLayer, const SAcadExportParams* params)
{
    SDrawing* d = Find(handle);
    if (!d || d->m_read) return Error(u"cadbridge: чертёж не создан для записи"_s);
    if (!mapLayer || !mapLayer->m_layer) return Error(u"cadbridge: слой не задан"_s);
    auto* layer = dynamic_cast<CVectorGeoLayer*>(mapLayer->m_layer);
    if (!layer) {
        // Rasters do not go into drawings in this build.
        if (!m_rasterLogged) CGisError::Info(u"cadbridge: растровый слой \"%s\" в чертёж не записывается", mapLayer->m_layer->m_name);
        m_rasterLogged = true;
        // A raster counts as success, so it does not stop the export of the other layers.
        return nullptr;
    }
    const bool selectedOnly = params && params->m_selectedOnly;
    // Rows are gathered first and loaded afterwards, so LoadObject does not run inside the walk
    // over the entries.
    std::vector<CVectorObjIndex*> rows;
    layer->ForEachEntry([&](CVectorObjIndex* e) {
        if (e->HasGeometry() && (!selectedOnly || e->IsSelected())) rows.push_back(e);
    });
    try {
        for (CVectorObjIndex* row : rows) {
            if (CGisError* e = layer->LoadObject(row, CVectorObject::PART_MAP)) return e;
            // A row may have no object even after a load without an error; it is skipped.
            if (!row->m_object) continue;
            for (const CVectorPrimitive& p : row->m_object->m_primitives) {
                // Each primitive becomes an entity of its own, so an object of three primitives
                // gives up to three entities, all on the drawing layer named after the map layer.
                SDrawing::SEntity entity;
                entity.m_geometry = cadbridge::PrimitiveGeometry(p, &entity.m_style);
                if (!entity.m_geometry) continue;
                entity.m_layer = layer->m_name;
                d->m_entities.push_back(std::move(entity));
            }
        }
    } catch (const std::bad_alloc&) {
        return CGisError::OutOfMemory();
    }
    return nullptr;
}

// Writes the waiting entities to a temporary DXF file and renames it over the target, so a failed
// save leaves an existing drawing untouched. Only kind 1 is written; the version is logged and has
// no other effect.
CGisError* CCadBridge::SaveDrawing(intptr_t handle, const QString& path, int kind, int version)
{
    SDrawing* d = Find(handle);
    if (!d || d->m_read) return Error(u"cadbridge: чертёж не создан для записи"_s);
    if (kind == 3) return Error(QString::fromUtf16(kNoDwg));
    if (kind != 1) return Error(u"cadbridge: неизвестный формат чертежа %1"_s.arg(kind));
    CGisError::Info(u"cadbridge: чертёж \"%s\" записывается в единственной версии DXF драйвера GDAL (запрошена %d)", path,
                    version);
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("DXF");
    if (!driver) return Error(u"cadbridge: драйвер DXF не найден"_s);
    // The driver's header template with the code page the layer names are written in.
    QTemporaryDir scratch;
    const char* templatePath = CPLFindFile("GDAL", "header.dxf");
    QFile header(templatePath ? QString::fromUtf8(templatePath) : QString());
    if (!scratch.isValid() || !header.open(QIODevice::ReadOnly)) return Error(u"cadbridge: нет шаблона заголовка DXF"_s);
    QByteArray headerText = header.readAll();
    // The header's code page must agree with the 1251 bytes put into the Layer field below, or
    // readers would show wrong letters in Cyrillic layer names.
    headerText.replace("ANSI_1252", "ANSI_1251");
    const QString headerPath = scratch.filePath(u"header.dxf"_s);
    QFile ownHeader(headerPath);
    if (!ownHeader.open(QIODevice::WriteOnly) || ownHeader.write(headerText) != headerText.size())
        return Error(u"cadbridge: не удалось записать шаблон заголовка DXF"_s);
    // Closed before the driver reads it, so that all buffered bytes are in the file.
    ownHeader.close();

    // Lies beside the target, so the rename stays within one folder. For plan.dxf and process 123
    // it is plan.dxf.~cad123.dxf.
    const QString temp = path + u".~cad%1.dxf"_s.arg(getpid());
    CPLStringList options;
    options.SetNameValue("HEADER", PathBytes(headerPath).constData());
    CPLErrorReset();
    GDALDataset* ds = driver->Create(PathBytes(temp).constData(), 0, 0, 0, GDT_Unknown, options.List());
    // Removes the temporary file and its .tmp neighbour, then reports. It may be called only once
    // the dataset is closed or was never created.
    auto failSave = [&](const QString& what) {
        QFile::remove(temp);
        QFile::remove(temp + u".tmp"_s);
        return Error(u"cadbridge: не удалось записать чертёж \"%1\": %2"_s.arg(path, what));
    };
    if (!ds) return failSave(QString::fromUtf8(CPLGetLastErrorMsg()));
    OGRLayer* entities = ds->CreateLayer("entities", nullptr, wkbUnknown, nullptr);
    bool ok = entities != nullptr;
    if (ok) {
        OGRFeatureDefn* defn = entities->GetLayerDefn();
        const int layerField = defn->GetFieldIndex("Layer");
        for (SDrawing::SEntity& entity : d->m_entities) {
            OGRFeature f(defn);
            if (layerField >= 0) f.SetField(layerField, plat::EncodeCodePage(entity.m_layer, 1251).constData());
            // SetGeometry stores a copy, so the drawing keeps its entities and can be saved again.
            f.SetGeometry(entity.m_geometry.get());
            if (!entity.m_style.empty()) f.SetStyleString(entity.m_style.c_str());
            if (entities->CreateFeature(&f) != OGRERR_NONE) {
                ok = false;
                break;
            }
        }
    }
    // Taken before the reset, because closing the dataset can fail with a message of its own and
    // the earlier one comes first in the report.
    const QString message = QString::fromUtf8(CPLGetLastErrorMsg());
    CPLErrorReset();
    // The DXF driver puts the final file together on closing, so a write error may appear only
    // here, in the error state checked next.
    GDALClose(ds);
    ok = ok && CPLGetLastErrorType() < CE_Failure;
    if (!ok) return failSave(message.isEmpty() ? QString::fromUtf8(CPLGetLastErrorMsg()) : message);
    // On POSIX systems the rename replaces an existing file in one step.
    if (std::rename(PathBytes(temp).constData(), PathBytes(path).constData()) != 0) return failSave(u"rename"_s);
    return nullptr;
}

}  // namespace

// The module's entry point. Gives null when memory is short; otherwise the caller owns the object
// and ends it with Release, not delete.
extern "C" __attribute__((visibility("default"))) CTeighaTarget* T_GetTeighaTarget(CGisMain* gis)
{
    return new (std::nothrow) CCadBridge(gis);
}
