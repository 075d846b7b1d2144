// A "Layer" element of a map's frame XML read into an entry of any registered class. A "Raster"
// reference resolves to one raster layer (without a reader), any other to one vector layer, so
// every entry kind's reader runs.
#include "core/GisFrameXMLParams.h"
#include "foundation/error/GisError.h"
#include "foundation/xml/XmlNode.h"
#include "layers/RasterGeoLayer.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/MapLayer.h"
#include "mapview/RasterMapLayer.h"
#include "mapview/ThematicMapLayer.h"
#include "model/store/VectorLayerStorage.h"

#include <QString>
#include <memory>

namespace {

CVectorGeoLayer* Layer()
{
    static CVectorGeoLayer* layer = [] {
        auto* l = new CVectorGeoLayer(nullptr);
        l->m_type = CGeoLayer::TYPE_VECTOR;
        l->m_name = QStringLiteral("parcels");
        return l;
    }();
    return layer;
}

CGeoLayer* OpenRaster(_tagXMLNode* node, SGisFrameXMLParams*)
{
    static CRasterGeoLayer* layer = [] {
        auto* l = new CRasterGeoLayer(nullptr);
        l->m_name = QStringLiteral("ortho");
        return l;
    }();
    const QString* type = node ? node->GetAttrValue(u"type") : nullptr;
    return type && *type == u"Raster" ? layer : nullptr;
}

CVectorLayerStorage* CreateStorage(_tagXMLNode* node, SGisFrameXMLParams* params)
{
    return CVectorLayerStorageFile::CreateFromXML(node, params);
}

CGisError* OpenLayer(CGisMain*, const CVectorLayerStorage&, CVectorGeoLayer** layer)
{
    *layer = Layer();
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        CGisError::SetConsoleDescriptor(-1);
        CGeoLayer::sm_openers.createStorageFromXML = CreateStorage;
        CGeoLayer::sm_openers.openVectorLayer = OpenLayer;
        CGeoLayer::sm_openers.openRasterFromXML = OpenRaster;
        return true;
    }();
    (void)ready;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    _tagXMLNode root;
    root.Load(QStringView(text));
    _tagXMLNode* element = root.m_name == u"Layer" ? &root : root.GetChild(u"Layer");
    if (!element) return 0;
    SGisFrameXMLParams params;
    std::unique_ptr<CMapLayer> entry(CMapLayer::CreateFromXML(element, &params));
    if (!entry) return 0;
    // What was read is written again and read back.
    _tagXMLNode again;
    again.m_name = QStringLiteral("Layer");
    entry->ExportAsXML(&again, &params);
    std::unique_ptr<CMapLayer> back(CMapLayer::CreateFromXML(&again, &params));
    std::unique_ptr<CMapLayer> copy(entry->Clone(nullptr));
    return 0;
}
