/*
 * Connects an image reader to the layer interface: opening fills the layer through
 * COpenGeoreferencingFile, bounds are asked of the reader, and a saved reference leads back to an
 * open layer. OpenRaster records the path only on success, and the reference is later written from
 * that path.
 */
#include "layers/RasterGeoLayer.h"

#include "foundation/error/GisError.h"
#include "foundation/xml/XmlNode.h"
#include "core/GisMain.h"
#include "raster/OpenGeoreferencingFile.h"
#include "raster/RasterBase.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

CRasterGeoLayer::CRasterGeoLayer(CGisMain* gis) : CGeoLayer(gis)
{
    m_type = TYPE_RASTER;
    m_readOnly = true;
}

CRasterGeoLayer::~CRasterGeoLayer()
{
    // The member is cleared before the delete, so code reached from the reader's destructor
    // through this layer finds null instead of a half-destroyed reader.
    CRasterBase* raster = m_pRaster;
    m_pRaster = nullptr;
    delete raster;
}

CGisError* CRasterGeoLayer::CalcBounds(CVectorPoint& min, CVectorPoint& max)
{
    min.z = 0;
    max.z = 0;
    if (!m_pRaster || !m_pRaster->IsOpen()) return CGisError::Error(7, u"CRasterGeoLayer::CalcBounds raster not open");
    return m_pRaster->CalcBounds(min, max);
}

void CRasterGeoLayer::AppendXMLForReference(_tagXMLNode* node, SGisFrameXMLParams* params)
{
    if (!node) return;
    node->AppendAttr(u"type"_s, u"Raster"_s);
    node->AppendChild(u"FileName"_s, MakeReferencePath(params, m_sourceFileName));
}

CGisError* CRasterGeoLayer::OpenRaster(const QString& path)
{
    if (CGisError* e = COpenGeoreferencingFile::OpenRasterFile(path, this, true)) return e;
    // completeBaseName drops only the last suffix: "map.v2.tif" gives "map.v2".
    const QString base = QFileInfo(path).completeBaseName();
    CGisMain* gis = m_gisMain ? m_gisMain : CGisMain::GetGisMain();
    m_name = gis ? gis->CreateUniqueLayerName(base) : base;
    m_sourceFileName = path;
    return nullptr;
}

CGeoLayer* CRasterGeoLayer::OpenFromXML(_tagXMLNode* node, SGisFrameXMLParams* params)
{
    const QString* type = node ? node->GetAttrValue(u"type") : nullptr;
    if (!type || *type != u"Raster"_s) return nullptr;
    const QString* stored = node->GetChildValue(u"FileName");
    CGisMain* gis = CGisMain::GetGisMain();
    if (!stored || !gis) return nullptr;
    CRasterGeoLayer* layer = nullptr;
    if (gis->OpenRasterLayer(ResolveReferencePath(params, *stored), &layer)) return nullptr;
    return layer;
}
