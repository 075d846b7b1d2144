#include "layers/RasterGeoLayer.h"

#include "foundation/error/GisError.h"
#include "foundation/xml/XmlNode.h"
#include "raster/RasterBase.h"

using namespace Qt::StringLiterals;

CRasterGeoLayer::CRasterGeoLayer(CGisMain* gis) : CGeoLayer(gis)
{
    m_type = TYPE_RASTER;
    m_readOnly = true;
}

CRasterGeoLayer::~CRasterGeoLayer()
{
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
