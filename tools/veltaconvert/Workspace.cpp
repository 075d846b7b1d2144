// velta-convert --wor: a MapInfo workspace imported through the engine, with a small stand-in
// main window that makes the windows the import asks for, and what it built listed.
#include "tools/veltaconvert/Workspace.h"
#include "tools/veltaconvert/DumpText.h"

#include "core/GisMain.h"
#include "core/frames/GisFrame.h"
#include "core/settings/GisSettings.h"
#include "core/settings/MapSettings.h"
#include "exchange/ExchangeParams.h"
#include "exchange/mapinfo/MapInfoProject.h"
#include "foundation/error/GisError.h"
#include "layers/GeoLayer.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/MapLayer.h"
#include "mapview/PlainMap.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "model/primitives/LayoutFramePart.h"
#include "panels/AttrBrowser.h"
#include "platform/path/Path.h"
#include "platform/text/Numbers.h"
#include "platform/ui/Window.h"

#include <QWidget>
#include <cstdio>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// The text goes out as data and not as a format, so percent signs in names are harmless.
void Print(const QString& s) { fputs(s.toUtf8().constData(), stdout); }

QString Num(double v) { return plat::DoubleToText(v); }

// Answers the engine's window requests with offscreen frames of 800 x 600 pixels.
class CStandInMainWindow : public plat::CWnd {
public:
    explicit CStandInMainWindow(CGisMain* gis) : m_gis(gis) { Attach(&m_widget); }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        // A request is told by wParam: 2 asks for an attribute table of the layer whose pointer is
        // in lParam, 1 for a map or layout window. The answer is the new frame's pointer; 0 means
        // that no frame was made, and other messages also get 0.
        if (message != WM_USER + 105) return 0;
        if (wParam == 2) {
            CGisFrame* table = m_gis->CreateAttrBrowser(reinterpret_cast<CVectorGeoLayer*>(lParam), u"Таблица"_s);
            if (table) m_made.push_back(table);
            return LRESULT(table);
        }
        if (wParam != 1) return 0;
        // Only the low 32 bits count, so a sign-extended 0xFFFFFFFF80000001 still equals
        // 0x80000001, the layout kind; kind 1 is a map.
        const uint32_t kind = uint32_t(uint64_t(lParam));
        if (kind != 1 && kind != 0x80000001u) return 0;
        CMapSettings* settings = m_gis->CreateMapSettings();
        settings->Layout = kind != 1;
        CPlainMap* map = m_gis->CreatePlainMap(settings, kind == 1 ? u"Карта"_s : u"Отчет"_s);
        if (!map) return 0;
        map->SetTargetSize(800, 600, false);
        m_made.push_back(map);
        // Converted to CGisFrame* before it becomes a number, so that the receiver gets the same
        // pointer type as from the table branch, even if the base lies at another address within
        // the object.
        return LRESULT(static_cast<CGisFrame*>(map));
    }
    // The frames handed out, none of them null. This class does not delete them;
    // ImportWorkspaceCheck does so at its end.
    std::vector<CGisFrame*> m_made;
    QWidget m_widget;

private:
    CGisMain* m_gis;
};

// The path without an extension for both kinds of layer, so a raster "maps/a.tif" is listed as
// "maps/a". The dash for no layer or no path keeps the column filled.
QString BaseOf(const CGeoLayer* layer)
{
    if (!layer) return u"-"_s;
    // A stored layer's path is its base already; a raster's is its file.
    const QString path = layer->GetStoragePath();
    if (path.isEmpty()) return u"-"_s;
    return dynamic_cast<const CVectorGeoLayer*>(layer) ? path : plat::WithoutExtension(path);
}

// A null layer and a layer that is not a vector one both fail the cast and count as 0.
int ObjectsOf(const CGeoLayer* layer)
{
    const auto* vector = dynamic_cast<const CVectorGeoLayer*>(layer);
    return vector ? vector->GetNonDeletedObjectCount() : 0;
}

}  // namespace

int ImportWorkspaceCheck(const QStringList& args)
{
    // --wor FILE.wor [--target DIR] [--absolute] [--overwrite]
    SImportParams request;
    QString target;
    // Just one file is taken: a second plain name, an unknown option or a --target without a value
    // ends in the usage text.
    for (int i = 2; i < args.size(); ++i) {
        if (args[i] == u"--target"_s && i + 1 < args.size()) target = args[++i];
        else if (args[i] == u"--absolute"_s) request.m_workspaceOption = true;
        else if (args[i] == u"--overwrite"_s) request.m_overwritePolicy = 1;
        else if (!args[i].startsWith(u'-') && request.m_files.isEmpty()) request.m_files.append(args[i]);
        else {
            fprintf(stderr, "usage: velta-convert --wor FILE.wor [--target DIR] [--absolute] [--overwrite]\n");
            return 1;
        }
    }
    if (request.m_files.isEmpty()) {
        fprintf(stderr, "usage: velta-convert --wor FILE.wor [--target DIR] [--absolute] [--overwrite]\n");
        return 1;
    }
    // Without --overwrite the policy is 2, whatever value the structure starts with.
    if (request.m_overwritePolicy != 1) request.m_overwritePolicy = 2;
    // The folder gets its closing slash, "out" becoming "out/"; an empty target stays empty and
    // does not turn into the root folder.
    if (!target.isEmpty() && !target.endsWith(u'/')) target += u'/';
    request.m_workspaceDestFolder = target;

    CGisMain gis(CGisMain::EStartup::Bare);
    gis.LoadResourceModule();
    gis.CreateSettings();
    gis.CreateStandardStyleCatalog();
    gis.CreateVectorStore();
    CMapSettings& defaults = gis.GetSettings()->m_defaultMapSettings;
    defaults.UsePrinterPaperSize = false;
    // Must be registered before the import, which gets its windows through it. Being declared
    // after the engine, it is destroyed first, so the engine's pointer to it is cleared at the
    // end.
    auto main = std::make_unique<CStandInMainWindow>(&gis);
    gis.SetMainWindow(&main->m_widget);

    int code = 0;
    {
        CMapInfoProject project(&gis);
        // A failed import does not end the run: what was built is still listed and saved, and the
        // exit code stays 0 unless saving fails. The "result" line is what tells the outcome.
        const bool ok = project.Import(&request);
        Print(ok ? u"result\tok\n"_s : u"result\tfailed\n"_s);
        if (!ok) Print(u"error\t"_s + Escape(project.GetErrorText()) + u'\n');
        // One record for each non-empty line; Escape keeps tabs within a text from adding columns.
        for (const QString& line : project.GetMessages().split(u'\n', Qt::SkipEmptyParts))
            Print(u"message\t"_s + Escape(line) + u'\n');
        for (const CMapInfoProject::SMiLayer& t : project.GetTables())
            Print(u"table\t"_s + Escape(t.m_alias) + u'\t' + Escape(BaseOf(t.m_layer)) + u'\t' +
                  QString::number(ObjectsOf(t.m_layer)) + u'\n');
        for (const CMapInfoProject::SMap* m : project.GetMaps()) {
            // The cast gives null for a missing frame as well as for one of another class, and
            // such a map gets no lines.
            auto* window = dynamic_cast<CPlainMap*>(m->m_frame);
            if (!window) continue;
            Print(u"map\t"_s + Escape(m->m_name) + u'\t' + Num(window->GetViewXLeftTop()) + u'\t' +
                  Num(window->GetViewYLeftTop()) + u'\t' + Num(window->GetViewScale()) + u'\t' +
                  QString::number(window->GetTargetWidth()) + u'\n');
            for (int i = 0; i < window->GetLayersCount(); ++i) {
                const CMapLayer* entry = window->GetLayer(i);
                const auto* vector = dynamic_cast<const CVectorMapLayer*>(entry);
                // Layers are listed by their index in the window; the last column is 0 for a layer
                // that is not a vector one.
                Print(u"mlayer\t"_s + QString::number(i) + u'\t' + Escape(BaseOf(entry->m_layer)) + u'\t' +
                      QString::number(entry->m_show ? 1 : 0) + u'\t' +
                      QString::number(vector ? vector->m_objectTypesToRestyle : 0) + u'\n');
            }
        }
        for (const CMapInfoProject::SBrowse* b : project.GetBrowsers()) {
            auto* table = dynamic_cast<CAttrBrowser*>(b->m_frame);
            if (!table) continue;
            QStringList titles;
            for (const auto& f : table->GetSettings()->m_fields) titles << Escape(f->header);
            Print(u"browser\t"_s + Escape(b->m_tableAlias) + u'\t' + titles.join(u'|') + u'\n');
        }
        for (const CMapInfoProject::SLegend* l : project.GetLegends()) {
            auto* window = dynamic_cast<CPlainMap*>(l->m_frame);
            if (!window) continue;
            // The count comes from the window's first layer; a window without layers gives null
            // and so 0.
            const CGeoLayer* layer = window->GetLayersCount() ? window->GetLayer(0)->m_layer : nullptr;
            Print(u"legend\t"_s + Escape(l->m_windowTitle) + u'\t' + QString::number(ObjectsOf(layer)) + u'\n');
        }
        for (const CMapInfoProject::SLayout* l : project.GetLayouts()) {
            auto* window = dynamic_cast<CPlainMap*>(l->m_frame);
            if (!window || !window->GetLayersCount()) continue;
            // The first layer of a layout window holds the page, on which the layout's objects are
            // looked up below.
            auto* page = dynamic_cast<CVectorGeoLayer*>(window->GetLayer(0)->m_layer);
            if (!page) continue;
            Print(u"layout\t"_s + QString::number(int(l->m_objects.size())) + u'\n');
            // The "layout" line counts all objects, but only frames get a line of their own. With
            // a text at 0 and a frame at 1, the count is 2 and the single "lframe" line carries 1.
            for (size_t j = 0; j < l->m_objects.size(); ++j) {
                if (l->m_objects[j]->m_type != CMapinfoInterchangeFormat::CMifObject::TYPE_FRAME) continue;
                CVectorObjIndex* entry = nullptr;
                page->ForEachEntry([&](CVectorObjIndex* e) {
                    // An object's position in the layout's list is its uid on the page, so
                    // position and uid must stay in step for the frame to be found.
                    if (e->m_uid == int64_t(j)) entry = e;
                });
                // No line is written for a frame that is not on the page or for which LoadObject
                // returns something other than zero or null.
                if (!entry || page->LoadObject(entry, 1)) continue;
                CVectorObject* object = entry->m_object;
                QString name = u"-"_s;
                double scale = 0;
                const CFramePrimitive* held =
                    object && !object->m_primitives.empty() ? object->m_primitives[0].GetFramePrimitive() : nullptr;
                // An object that does not start with a frame primitive keeps the dash and scale 0,
                // but is still listed.
                if (held) {
                    const SLayoutFramePart part = SLayoutFramePart::From(held);
                    scale = part.m_ratio;
                    // The frame refers to its window by GUID. Maps are searched first, and legends
                    // only while the name is still the dash.
                    for (const CMapInfoProject::SMap* m : project.GetMaps())
                        if (m->m_frame && m->m_frame->GetGuid() == part.m_guid) name = m->m_name;
                    if (name == u"-"_s)
                        for (const CMapInfoProject::SLegend* g : project.GetLegends())
                            if (g->m_frame && g->m_frame->GetGuid() == part.m_guid) name = g->m_windowTitle;
                }
                Print(u"lframe\t"_s + QString::number(int(j)) + u'\t' + Escape(name) + u'\t' + Num(scale) + u'\n');
            }
        }
        // Every layer the import made is saved.
        CGeoLayersArray save;
        // Only vector layers are collected, as SaveVectorLayers is the call used; with none
        // collected it is not called and the code stays 0.
        for (CGeoLayer* layer : project.GetCreatedLayers())
            if (dynamic_cast<CVectorGeoLayer*>(layer)) save.append(layer);
        if (!save.isEmpty() && !gis.SaveVectorLayers(&save)) {
            // The temporary UTF-8 bytes live until the end of this whole statement, so the pointer
            // is valid while fprintf reads it.
            fprintf(stderr, "%s\n", CGisError::GetGisError() ? CGisError::GetGisError()->m_text.toUtf8().constData()
                                                           : "save failed");
            code = 1;
        }
    }
    // The project has left its scope by now, so its lists of frames are no longer used. The frames
    // are deleted while the engine and the main window still exist.
    for (CGisFrame* f : main->m_made) delete f;
    gis.SetMainWindow(nullptr);
    return code;
}
