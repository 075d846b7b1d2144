/*
 * Gives layers their identity and handles their references in a workspace file. Paths below the
 * workspace folder are stored relative to it and resolved against it on opening, so the folder can
 * be moved as a whole. Opening tries the vector layer first, then the installed raster and query
 * openers.
 */
#include "layers/GeoLayer.h"

#include "core/GisFrameXMLParams.h"
#include "core/GisMain.h"
#include "foundation/xml/XmlNode.h"
#include "layers/VectorGeoLayer.h"
#include "platform/path/Path.h"

using namespace Qt::StringLiterals;

CGeoLayer::SReferenceOpeners CGeoLayer::sm_openers;

CGeoLayer::CGeoLayer(CGisMain* gis) : m_gisMain(gis)
{
    // Without any CGisMain the layer gets no UID here.
    if (!m_gisMain) m_gisMain = CGisMain::GetGisMain();
    if (m_gisMain) m_uid = m_gisMain->GetInternalUID();
}

void CGeoLayer::ExportAsXMLForReference(_tagXMLNode* node, SGisFrameXMLParams* params)
{
    if (!node) return;
    node->AppendChild(u"Name"_s, m_name);
    AppendXMLForReference(node, params);
}

namespace {

// The folder of the workspace file (with its trailing separator) when the workspace path is
// full; empty otherwise.
QString WorkspaceFolder(const SGisFrameXMLParams* params)
{
    if (!params) return QString();
    const QString w = plat::FromStoredPath(params->m_workspacePath);
    if (!plat::IsFullPath(w)) return QString();
    const qsizetype slash = w.lastIndexOf(u'/');
    return slash < 0 ? QString() : w.left(slash + 1);
}

}  // namespace

QString CGeoLayer::MakeReferencePath(const SGisFrameXMLParams* params, const QString& path)
{
    const QString d = WorkspaceFolder(params);
    const QString p = plat::FromStoredPath(path);
    // With the workspace in /data/maps/, the path /data/maps/roads/r.shp becomes roads/r.shp. The
    // folder's trailing separator keeps /data/maps2/ from matching; other paths return unchanged.
    if (!d.isEmpty() && plat::IsFullPath(p) && d.size() < p.size() && p.startsWith(d)) return p.mid(d.size());
    return path;
}

QString CGeoLayer::ResolveReferencePath(const SGisFrameXMLParams* params, const QString& stored)
{
    const QString d = WorkspaceFolder(params);
    const QString p = plat::FromStoredPath(stored);
    // Reverses MakeReferencePath; a full path is not joined to the folder.
    if (!d.isEmpty() && !plat::IsFullPath(p)) return d + p;
    return p;
}

CGeoLayer* CGeoLayer::OpenFromXML(_tagXMLNode* node, SGisFrameXMLParams* params)
{
    if (!node) return nullptr;
    CGeoLayer* layer = CVectorGeoLayer::OpenFromXML(node, params);
    // The first opener that returns a layer wins, and openers not installed are skipped.
    if (!layer && sm_openers.openRasterFromXML) layer = sm_openers.openRasterFromXML(node, params);
    if (!layer && sm_openers.openQueryFromXML) layer = sm_openers.openQueryFromXML(node, params);
    if (!layer) return nullptr;
    if (params) {
        const QString* stored = node->GetChildValue(u"Name");
        // Maps the stored name to the opened layer's name when they differ.
        if (stored && *stored != layer->m_name) params->m_layerNames.insert(*stored, layer->m_name);
    }
    return layer;
}
