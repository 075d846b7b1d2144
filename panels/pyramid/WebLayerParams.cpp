/*
 * Moves the parameters of a pyramid build between the record, an XML tree and a file. SaveLoadXML
 * lists the child names once and serves both directions, so what is written under a name is read
 * back under it. ToXML and FromXML wrap it with a new root or a reset record, and the two file
 * methods hold the tree just for the length of the call.
 */
#include "panels/pyramid/WebLayerParams.h"

#include "foundation/xml/XmlNode.h"

#include <memory>

using namespace Qt::StringLiterals;

void SWebLayerParams::SaveLoadXML(_tagXMLNode* element, bool save)
{
    if (!element) return;
    element->LoadSaveChildValue(u"LayerName", LayerName, save);
    element->LoadSaveChildValue(u"Description", Description, save);
    element->LoadSaveChildValue(u"TargetFileName", TargetFileName, save);
    element->LoadSaveChildValue(u"IconFileName", IconFileName, save);
    // Saving creates the child, loading looks for it: when it is missing the projection keeps its
    // present value, which after FromXML is the default one.
    if (save) Projection.ExportAsXML(element->AppendChild(u"Projection"_s));
    else if (const _tagXMLNode* p = element->GetChild(u"Projection")) Projection.ImportFromXML(p);
    element->LoadSaveChildValue(u"TopLeftPoint", TopLeftPoint, save);
    element->LoadSaveChildValue(u"WidthHeight", WidthHeight, save);
    element->LoadSaveChildValue(u"PyramidLevels", PyramidLevels, save);
    element->LoadSaveChildValue(u"TileSize", TileSize, save);
    element->LoadSaveChildValue(u"TileType", TileType, save);
    element->LoadSaveChildValue(u"JpegQuality", JpegQuality, save);
    element->LoadSaveChildValue(u"Flags", Flags, save);
    // On load a missing "View" gives null and skips the whole block, so the four view values stay
    // as they were.
    if (_tagXMLNode* view = save ? element->AppendChild(u"View"_s) : element->GetChild(u"View")) {
        view->LoadSaveChildValue(u"InitialCenterPoint", InitialCenterPoint, save);
        view->LoadSaveChildValue(u"InitialScale", InitialScale, save);
        view->LoadSaveChildValue(u"MinimalScale", MinimalScale, save);
        view->LoadSaveChildValue(u"MaximalScale", MaximalScale, save);
    }
    element->LoadSaveChildValue(u"FrameGuid", FrameGuid, save);
    element->LoadSaveChildValue(u"FrameFileName", FrameFileName, save);
    element->LoadSaveChildValue(u"DrawBufferSize", DrawBufferSize, save);
    element->LoadSaveChildValue(u"DrawMethod", DrawMethod, save);
}

_tagXMLNode* SWebLayerParams::ToXML() const
{
    _tagXMLNode* root = _tagXMLNode::CreateNode(u"PYLayerParams"_s);
    // The shared routine is non-const because loading assigns the fields; with save set it is used
    // here to write them out.
    const_cast<SWebLayerParams*>(this)->SaveLoadXML(root, true);
    return root;
}

void SWebLayerParams::FromXML(const _tagXMLNode* element)
{
    *this = SWebLayerParams();
    SaveLoadXML(const_cast<_tagXMLNode*>(element), false);
}

bool SWebLayerParams::SaveToFile(const QString& path) const
{
    std::unique_ptr<_tagXMLNode> root(ToXML());
    return root->SaveToFile(path);
}

bool SWebLayerParams::LoadFromFile(const QString& path)
{
    std::unique_ptr<_tagXMLNode> root(_tagXMLNode::LoadFromFile(path));
    if (!root) return false;
    FromXML(root.get());
    return true;
}
