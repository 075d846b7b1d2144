// The editing lines of the map-input script mode, and the save that ends a script:
//   target K          the layer of LAYER argument K (from 0) becomes the target layer
//   kind K            the new-object kind (1 point ... 6 text) for the next mode 4
//   set GROUP NAME V  a map setting by its XML group and name, given as its XML text; then
//                     ApplySettings (e.g. "set General SnapMode 2")
//   select K UID      selects that object of argument K's layer and redraws the overlays
//   undo | redo       the engine's history
#pragma once
#include "core/GisMain.h"
#include "core/settings/MapSettings.h"
#include "core/undo/Undo.h"
#include "foundation/xml/XmlNode.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/PlainMap.h"
#include "model/store/VectorLoader.h"

#include <QString>
#include <QStringList>
#include <algorithm>
#include <memory>
#include <vector>

namespace mapscript {

// True when the line is one of the editing lines; error tells why one of them could not run.
inline bool RunEditLine(CPlainMap& map, CGisMain& gis, const QStringList& t,
                        const std::vector<CVectorGeoLayer*>& arguments, QString& error)
{
    if (t.isEmpty()) return false;
    const QString& cmd = t[0];
    auto argument = [&](int i) -> CVectorGeoLayer* {
        bool ok = false;
        const int k = i < t.size() ? t[i].toInt(&ok) : -1;
        if (!ok || k < 0 || k >= int(arguments.size())) return nullptr;
        return arguments[size_t(k)];
    };
    if (cmd == u"target") {
        CVectorGeoLayer* layer = t.size() == 2 ? argument(1) : nullptr;
        if (!layer) error = QStringLiteral("target K");
        else map.SetTargetLayer(layer->m_uid);
    } else if (cmd == u"kind") {
        bool ok = false;
        const int kind = t.size() == 2 ? t[1].toInt(&ok) : 0;
        if (!ok || kind < 1 || kind > 6) error = QStringLiteral("kind 1..6");
        else map.SetNewObjectKind(kind);
    } else if (cmd == u"set") {
        CMapSettings* s = map.GetMapSettings();
        if (t.size() < 4 || !s) {
            error = QStringLiteral("set GROUP NAME VALUE");
            return true;
        }
        _tagXMLNode root;
        s->ExportAsXML(&root);
        _tagXMLNode* group = root.GetChild(t[1]);
        if (!group) {
            error = QStringLiteral("no settings group ") + t[1];
            return true;
        }
        const QString value = t.mid(3).join(u' ');
        if (_tagXMLNode* item = group->GetChild(t[2])) item->m_value = value;
        else group->AppendChild(t[2], value);
        s->ImportFromXML(&root);
        map.ApplySettings(s, true);
    } else if (cmd == u"select") {
        CVectorGeoLayer* layer = t.size() == 3 ? argument(1) : nullptr;
        bool ok = false;
        const int64_t uid = t.size() == 3 ? t[2].toLongLong(&ok) : 0;
        CVectorObjIndex* entry = layer && ok ? layer->GetObjectById(uid) : nullptr;
        if (!entry) {
            error = QStringLiteral("select K UID: no such object");
            return true;
        }
        layer->SelectObject(entry, true, &map);
        map.DrawSelection(nullptr);
        map.Redraw();
    } else if (cmd == u"undo" || cmd == u"redo") {
        CUndo* undo = gis.GetUndo();
        if (t.size() != 1 || !undo) error = cmd;
        else if (cmd == u"undo") undo->DoUndo(&gis, true);
        else undo->DoRedo(&gis, true);
    } else {
        return false;
    }
    return true;
}

// Saves every modified layer of the arguments once; false (error set) when a save failed.
inline bool SaveModifiedLayers(CGisMain& gis, const std::vector<CVectorGeoLayer*>& arguments, QString& error)
{
    auto* loader = dynamic_cast<CVectorLoader*>(gis.GetVectorLoader());
    std::vector<CVectorGeoLayer*> done;
    bool ok = true;
    for (CVectorGeoLayer* layer : arguments) {
        if (!layer || std::find(done.begin(), done.end(), layer) != done.end()) continue;
        done.push_back(layer);
        if (!layer->m_modifiedFlags) continue;
        CGisError* e = loader ? loader->SaveLayer(layer) : CGisError::Error(2, u"no vector loader");
        if (e) {
            error += layer->m_name + QStringLiteral(": ") + e->m_text + u'\n';
            ok = false;
        }
    }
    return ok;
}

}  // namespace mapscript
