// The workspace builder: the records read from a ".wor" into layers and windows.
#include "exchange/mapinfo/MapInfoProject.h"

#include "core/GisMain.h"
#include "core/frames/GisFrame.h"
#include "exchange/ExchangeParams.h"
#include "foundation/error/GisError.h"
#include "foundation/xml/XmlNode.h"
#include "layers/GeoLayer.h"
#include "layers/RasterGeoLayer.h"
#include "layers/Value.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/MapLayer.h"
#include "mapview/PlainMap.h"
#include "model/geometry/Matrix3x3.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "model/primitives/LayoutFramePart.h"
#include "model/store/VectorCache.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"
#include "panels/AttrBrowser.h"
#include "platform/path/Path.h"
#include "platform/text/CodePage.h"
#include "platform/text/Format.h"
#include "render/VectorRenderer.h"
#include "raster/OpenGeoreferencingFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sys/stat.h>

using namespace Qt::StringLiterals;
using CMif = CMapinfoInterchangeFormat;

namespace {

constexpr UINT kEngineUiCommand = 1;   // a new window of the kind in lParam
constexpr UINT kAttrTableCommand = 2;  // the attribute table of the layer in lParam
constexpr LPARAM kNewMap = 1;
constexpr LPARAM kNewLayout = LPARAM(0x80000001u);

CPlainMap* AsMap(LRESULT answer)
{
    // The command answers with the address of the new window. Zero or a window of another kind
    // gives null, and the callers then skip the record.
    auto* frame = reinterpret_cast<CGisFrame*>(answer);
    if (!frame || frame->GetType() != CGisFrame::TYPE_MAP) return nullptr;
    return dynamic_cast<CPlainMap*>(frame);
}

// A font of p points, metres high.
double FontHeight(const SStyleFont& font) { return double(font.m_size) / 72.0 * 0.0254; }

// Pen and brush of a sample or a layout frame as style words.
void ApplyShapeStyle(CVectorObjectStyle& style, const SStylePen* line, const SStylePen* outline,
                     const SStyleBrush* brush)
{
    // A null pointer leaves that part of the style as it is. The second argument tells a line's
    // own pen (false) from a region's outline (true).
    if (line) line->ExportToStyle(&style, false);
    if (outline) outline->ExportToStyle(&style, true);
    if (brush) brush->ExportToStyle(&style);
}

// Folder of a table under the target: its relative folder, or the absolute one's folder moved
// under "Нелокальные_файлы/".
QString TargetFolderOf(const CMapInfoProject::SMiLayer& table)
{
    if (table.m_relative) return table.m_relativeFolder;
    QString folder = plat::FolderOf(table.m_path);
    // Turns drive and network paths into plain subfolders: a table in "C:/Data" goes to
    // "Нелокальные_файлы/C/Data/", one in "//srv/maps" to "Нелокальные_файлы/srv/maps/". Keeping
    // the drive letter as a folder keeps equal paths on two drives apart.
    folder.remove(u':');
    if (folder.startsWith(u"//"_s)) folder.remove(0, 2);
    if (folder.startsWith(u'/')) folder.remove(0, 1);
    QString normal = QDir::cleanPath(folder);
    if (normal == u"."_s) normal.clear();
    return u"Нелокальные_файлы/"_s + (normal.isEmpty() ? QString() : normal + u'/');
}

QString TabOf(const QString& base)
{
    // The extension is matched in either case. If nothing is found, the ".TAB" path is returned
    // all the same; when it does not open, TableType gives 0 and the table is skipped.
    const QString found = plat::FindSiblingNoCase(base + u".tab"_s, u".tab"_s);
    return found.isEmpty() ? base + u".TAB"_s : found;
}

// The table's "Type" value: 1 native, 2 linked, 3 raster, 0 none or another.
int TableType(const QString& tabPath)
{
    QFile file(tabPath);
    if (!file.open(QIODevice::ReadOnly)) return 0;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine(1 << 16).trimmed();
        const qsizetype blank = line.indexOf(' ');
        const QByteArray first = blank < 0 ? line : line.left(blank);
        // The first line that begins with "Type" decides; lines before it are passed over. For
        // Type NATIVE Charset "X" the value is cut at its first blank, leaving NATIVE, so the
        // result is 1.
        if (first.compare("Type", Qt::CaseInsensitive) != 0) continue;
        QByteArray value = line.mid(first.size()).trimmed();
        if (value == "\"raster\"" || value.compare("\"raster\"", Qt::CaseInsensitive) == 0) return 3;
        // Quotes are taken off when they enclose the whole value, so that a quoted type compares
        // like a bare one.
        if (value.startsWith('"') && value.endsWith('"') && value.size() >= 2) value = value.mid(1, value.size() - 2);
        const qsizetype end = value.indexOf(' ');
        if (end >= 0) value = value.left(end);
        if (value.compare("native", Qt::CaseInsensitive) == 0) return 1;
        if (value.compare("LINKED", Qt::CaseInsensitive) == 0) return 2;
        if (value.compare("raster", Qt::CaseInsensitive) == 0) return 3;
        return 0;
    }
    return 0;
}

// Copies unless the target exists; false on a failed copy.
bool CopyKeep(const QString& from, const QString& to)
{
    // An existing target is kept and counts as success, so files from an earlier import are not
    // replaced.
    if (QFileInfo::exists(to)) return true;
    return QFile::copy(from, to);
}

}  // namespace

// ---- Folders ------------------------------------------------------------------------------

bool CMapInfoProject::CreateDirectoryW(const QString& path)
{
    if (path.size() <= 2) return true;
    // Starts at 1 so that a leading "/" is not a level of its own. "/a/b/" creates "/a" and then
    // "/a/b"; without the closing "/" the last character ends the second level.
    for (qsizetype i = 1; i < path.size(); ++i) {
        const bool last = i == path.size() - 1;
        if (path[i] != u'/' && !last) continue;
        const QString level = path.left(path[i] == u'/' ? i : i + 1);
        if (level.isEmpty()) continue;
        // mkdir also fails for levels that already exist, which is the normal case for the upper
        // ones. ENOENT, a missing parent, is what counts as failure here.
        if (::mkdir(QFile::encodeName(level).constData(), 0777) != 0 && errno == ENOENT) {
            m_messages += plat::Format(u"Ошибка создания директории \"%s\"\n", path);
            return false;
        }
    }
    return true;
}

// ---- Tables -------------------------------------------------------------------------------

void CMapInfoProject::ImportTables()
{
    const QString target = m_params ? m_params->m_workspaceDestFolder : QString();
    const bool option = m_params && m_params->m_workspaceOption;
    const bool overwrite = m_params && m_params->m_overwritePolicy == 1;
    for (SMiLayer& table : m_tables) {
        table.m_layer = nullptr;
        // With a target folder, a table with an absolute path is imported only when the option is
        // set. A skipped table keeps a null m_layer, which CreateMaps reports as a left-out layer.
        if (!(target.isEmpty() || table.m_relative || option)) continue;
        const QString tab = TabOf(table.m_path);
        const int type = TableType(tab);
        if (type == 0) continue;
        // The parts are simply joined, so the target folder must end with "/".
        const QString folder = target.isEmpty() ? QString() : target + TargetFolderOf(table);
        // Ends the stage for the remaining tables too. The failure is in m_messages and
        // m_errorText stays empty, so Import still builds the windows from the layers made so far.
        if (!target.isEmpty() && !CreateDirectoryW(folder)) return;
        const QString name = plat::FileNameOf(table.m_path);
        const QString base = target.isEmpty() ? table.m_path : folder + name;
        if (type != 3) {
            // The ".geoind" file beside the base name shows that the table was imported before. It
            // is then opened as it stands unless the request asks for overwriting.
            if (!QFileInfo::exists(base + u".geoind"_s) || overwrite) {
                SImportParams request;
                request.m_files = QStringList{tab};
                request.m_format = 2;
                // Whether to replace was settled by the test above, so the single import
                // overwrites regardless of the caller's policy.
                request.m_overwritePolicy = 1;
                if (m_params) {
                    request.m_mifSegmentsPerEllipse = m_params->m_mifSegmentsPerEllipse;
                    request.m_mifVarWChar = m_params->m_mifVarWChar;
                    request.m_mifPointSize = m_params->m_mifPointSize;
                    request.m_mifPointAsText = m_params->m_mifPointAsText;
                    request.m_tabEngine = m_params->m_tabEngine;
                }
                request.m_target = base;
                CGeoLayersArray out;
                CGisError* e = m_gis->LayersImport(&request, &out);
                // An import that gives no layer and no error leaves m_layer null without a message
                // here.
                if (e || out.isEmpty()) {
                    if (e) m_messages += plat::Format(u"Ошибка импорта \"%s\"\n", table.m_path);
                } else {
                    table.m_layer = out.front();
                    m_created.push_back(table.m_layer);
                }
            } else {
                CVectorLayerStorageFile storage(base);
                CVectorGeoLayer* layer = nullptr;
                // A nonzero answer means failure; the layer pointer is checked as well before it
                // is stored.
                if (m_gis->OpenVectorLayer(storage, &layer) || !layer)
                    m_messages += plat::Format(u"Ошибка открытия \"%s\"\n", table.m_path);
                else
                    table.m_layer = layer;
            }
            continue;
        }
        // A raster table.
        QString raster;
        CGeoProjectionNamed projection;
        double affine[6] = {0, 0, 0, 0, 0, 0};
        if (COpenGeoreferencingFile::OpenTabFile_Ver2(tab, raster, projection, affine)) continue;
        // A raster that shares the table's base name, such as map.tif beside map.tab, passes on
        // directly. For one with another name, a relative table is left out and an absolute one
        // gets its georeferencing written beside the raster.
        if (plat::WithoutExtension(raster).compare(table.m_path, Qt::CaseInsensitive) != 0) {
            if (table.m_relative) continue;
            if (!WriteRasterReference(raster, projection, affine)) return;
        }
        QString open = raster;
        if (table.m_relative || option || !target.isEmpty()) {
            if (!target.isEmpty()) {
                const QString rasterCopy = folder + plat::FileNameOf(raster);
                const QString tabCopy = folder + name + u".tab"_s;
                // The copy, its ".xref" and its ".tab" are made together the first time. If the
                // raster is already in the target, all three steps are skipped and the existing
                // copy is opened.
                if (!QFileInfo::exists(rasterCopy)) {
                    if (!QFile::copy(raster, rasterCopy)) {
                        m_messages += plat::Format(u"Ошибка копирования растра \"%s\"\n", raster);
                        continue;
                    }
                    // The reference is copied under the name of the raster's copy plus ".xref", so
                    // that the two stay a pair in the target folder.
                    const QString xref = plat::FindSiblingNoCase(raster + u".xref"_s, u".xref"_s);
                    if (!xref.isEmpty()) CopyKeep(xref, rasterCopy + u".xref"_s);
                    if (!CopyKeep(tab, tabCopy)) {
                        m_messages += plat::Format(u"Ошибка копирования tab-файла \"%s\"\n", table.m_path);
                        continue;
                    }
                }
                open = rasterCopy;
            }
        }
        CRasterGeoLayer* layer = nullptr;
        if (m_gis->OpenRasterLayer(open, &layer) || !layer)
            m_messages += plat::Format(u"Ошибка открытия \"%s\"\n", table.m_path);
        else
            table.m_layer = layer;
    }
}

bool CMapInfoProject::WriteRasterReference(const QString& raster, const CGeoProjectionNamed& projection,
                                           const double affine[6])
{
    std::unique_ptr<_tagXMLNode> root(_tagXMLNode::CreateNode(u"VeltaRasterReferencing"_s));
    _tagXMLNode* node = root ? root->AppendChild(u"ReferencingParams"_s) : nullptr;
    if (!node) {
        // Failures here go into m_errorText, not m_messages. ImportTables then returns at once,
        // and Import creates no windows.
        m_errorText = u"CMapInfoProject::ImportTables, xNode.AppendChild failed"_s;
        return false;
    }
    // The names follow the order of the coefficients in the affine array: the three of x first,
    // then the three of y.
    static const char16_t* const kNames[6] = {u"ax", u"bx", u"cx", u"ay", u"by", u"cy"};
    // Twenty decimals keep small coefficients: 0.0000001 would become 0.000000 with the six that
    // "%f" prints by default.
    for (int i = 0; i < 6; ++i)
        if (!node->AppendChild(QString::fromUtf16(kNames[i]), plat::Format(u"%.20f", affine[i]))) {
            m_errorText = u"CMapInfoProject::ImportTables, xNode.AppendChild failed"_s;
            return false;
        }
    _tagXMLNode* proj = node->AppendChild(u"Projection"_s);
    if (!proj) {
        m_errorText = u"CMapInfoProject::ImportTables, XRefParams.AppendChild failed"_s;
        return false;
    }
    projection.ExportAsXML(proj);
    // Written beside the raster, then renamed into place.
    const QString xref = raster + u".xref"_s;
    // Saving under another name keeps a half-written reference from standing under the final one.
    const QString temporary = xref + u".new"_s;
    if (root->SaveToFile(temporary))
        std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(xref).constData());
    else
        QFile::remove(temporary);
    // A failed save also ends here with true, so the caller goes on to open the raster.
    return true;
}

// ---- Maps ---------------------------------------------------------------------------------

void CMapInfoProject::CreateMaps()
{
    for (SMap* map : m_maps) {
        CPlainMap* window = AsMap(m_gis->PerformUIMainFrameCommand(kEngineUiCommand, kNewMap));
        if (!window) continue;
        const auto& layers = map->m_layers;
        QString name;
        // One layer gives "A Map", two give "A,B Map", and more give "A,...,Z Map" from the first
        // and last names.
        if (layers.size() == 1) name = layers[0].m_name;
        else if (layers.size() == 2) name = layers[0].m_name + u',' + layers[1].m_name;
        else if (layers.size() > 2) name = layers.front().m_name + u",...,"_s + layers.back().m_name;
        name += u" Map"_s;
        window->SetName(name);
        // CreateLayouts compares frame titles with this name and takes the zoom from the same
        // record, so both must be set for a layout to show the map.
        map->m_name = name;
        map->m_frame = window;
        // Runs from the last entry to the first. The test comes before the decrement, so the
        // unsigned index reaches 0 without wrapping and an empty list is skipped.
        for (size_t i = layers.size(); i-- > 0;) {
            const SMap::SMapLayer& entry = layers[i];
            // The negative test must come before the cast, since -1 as size_t would be a huge
            // index.
            if (entry.m_thematic || entry.m_tableIndex < 0 || size_t(entry.m_tableIndex) >= m_tables.size()) {
                m_messages += plat::Format(u"%s пропущен %s слой с индексом %d\n", name,
                                           entry.m_thematic ? u"тематический"_s : QString(), int(i));
                continue;
            }
            const SMiLayer& table = m_tables[size_t(entry.m_tableIndex)];
            if (!table.m_layer) {
                m_messages += plat::Format(u"%s пропущен слой \"%s\"\n", name, table.m_alias);
                continue;
            }
            CMapLayer* mapLayer = nullptr;
            // Vector layers get their map entry here. Others go through a function pointer that
            // may be unset, in which case the layer is passed over without a message.
            if (auto* vector = dynamic_cast<CVectorGeoLayer*>(table.m_layer)) {
                CVectorMapLayer* v = CVectorMapLayer::sCreate(vector);
                // Mode 3 shows the objects in the one style of the map entry. The style is set on
                // the map layer, so the table's stored objects keep their own.
                if (v && entry.m_displayMode == 3) {
                    v->m_objectRestyleStyle = entry.m_globalStyle;
                    v->m_objectTypesToRestyle = 15;
                }
                mapLayer = v;
            } else if (CPlainMap::sm_createRasterEntry) {
                mapLayer = CPlainMap::sm_createRasterEntry(table.m_layer);
            }
            if (!mapLayer) continue;
            // A layer that is switched off is still added, but hidden, so that it stays in the
            // map's layer list.
            if (entry.m_displayMode == 1) mapLayer->m_show = false;
            window->AddLayer(mapLayer, false);
            m_gis->OnMapLayersContentChanged(window, nullptr);
        }
        const double w = map->m_width, h = map->m_height, z = map->m_zoom;
        const int pixels = window->GetTargetWidth();
        // The zoom and window width are divisors below, so both must be positive; the finite tests
        // keep damaged numbers out of the view.
        if (map->m_hasZoom && z > 0 && w > 0 && pixels > 0 && std::isfinite(z) && std::isfinite(h / w)) {
            // Takes the left edge, the top edge and the pixels per map unit. For a window 0.2 by
            // 0.1, zoom 1000, centre (5000, 3000) and 800 pixels: left 5000 - 500 = 4500, top 3000
            // + 0.5 * 500 = 3250, scale 0.8.
            window->SetViewPosition(map->m_centerX - z / 2, map->m_centerY + (h / w) * z / 2, double(pixels) / z);
        } else {
            // No usable zoom or window size: the layers whole.
            CGeoLayersArray shown;
            // A layer that occurs in several map entries is listed once.
            for (CMapLayer* l : window->GetLayersList())
                if (l && l->m_layer && !shown.contains(l->m_layer)) shown.append(l->m_layer);
            if (!shown.isEmpty()) window->ViewEntireLayers(&shown);
        }
        window->FullRedraw();
    }
}

// ---- Browsers -----------------------------------------------------------------------------

void CMapInfoProject::CreateBrowsers()
{
    for (SBrowse* browse : m_browsers) {
        CVectorGeoLayer* layer = nullptr;
        // The first loaded table with the alias decides. If its layer is not a vector layer, the
        // cast gives null and the browser is skipped; later tables are not tried.
        for (const SMiLayer& t : m_tables)
            if (t.m_layer && t.m_alias.compare(browse->m_tableAlias, Qt::CaseInsensitive) == 0) {
                layer = dynamic_cast<CVectorGeoLayer*>(t.m_layer);
                break;
            }
        if (!layer) continue;
        auto* frame = reinterpret_cast<CGisFrame*>(m_gis->PerformUIMainFrameCommand(kAttrTableCommand, LPARAM(layer)));
        auto* table = dynamic_cast<CAttrBrowser*>(frame);
        if (!table) continue;
        browse->m_frame = table;
        // No columns stands for "*": the window keeps the columns it opened with.
        if (browse->m_columns.empty()) continue;
        CAttrBrowserSettings* s = table->GetSettings();
        s->m_fields.clear();
        for (const SBrowse::SBrowserColumn& c : browse->m_columns) {
            // An expression that does not name a column of the layer gives a negative number, and
            // that column is left out of the browser.
            const int attr = layer->GetAttrColumnNumberByNameEx(c.m_expression);
            if (attr < 0) continue;
            auto f = std::make_unique<CAttrBrowserSettings::BrowserField>();
            f->header = c.m_title;
            // The layer's own spelling of the column name replaces the one from the workspace,
            // while the header keeps the workspace's title.
            f->expression = layer->GetAttrColumnName(attr);
            f->columnNumber = attr;
            f->columnType = layer->GetAttrColumnType(attr);
            f->width = -1;
            f->align = s->m_defaultAlign;
            f->readOnly = layer->IsAttrColumnReadOnly(attr) || f->columnType == 9;
            f->format = s->m_defaultFormat;
            f->leftField = f->rightField = s->m_defaultFieldMargin;
            s->m_fields.push_back(std::move(f));
        }
        // The field list has just been replaced, so metrics and positions are computed anew before
        // the redraw uses them.
        table->RecalcFontMetrics();
        table->RecalcColumnPositions();
        table->FullRedraw();
    }
}

// ---- Legends ------------------------------------------------------------------------------

namespace {

// Adds objects to one legend layer and gathers the left and top edges of everything added, from
// which CreateLegends places the view. Each object takes two steps: New creates it, the caller
// fills its primitives and style, and Done registers it.
struct SObjectSink {
    CGisMain* gis;
    CVectorGeoLayer* layer;
    bool any = false;
    double minX = 0, maxY = 0;

    // A new object of one primitive in the layer; null on failure.
    CVectorObject* New()
    {
        int64_t uid = 0;
        CVectorLoader* loader = gis->GetVectorLoaderObject();
        // A nonzero answer means that no id was obtained. The id must be at hand before the object
        // can be created.
        if (!loader || loader->GetNewObjectUID(layer, &uid, 1)) return nullptr;
        return layer->CreateNewObject(uid, nullptr, CVectorObject::PART_MAP);
    }
    void Done(CVectorObject* object)
    {
        // The primitives must be complete by now, because the extents and the cache entry are made
        // from them.
        object->m_entry->CalcMinMax();
        object->MarkMapAsModified(nullptr);
        if (CVectorCacheBase* cache = gis->GetVectorCache()) cache->AddObject(object, true);
        for (const CVectorPrimitive& p : object->m_primitives) {
            auto take = [&](double x, double y) {
                // Until the first point is taken, minX and maxY are meaningless zeros; the flag
                // makes that point replace them whatever its sign.
                if (!any || x < minX) minX = x;
                if (!any || y > maxY) maxY = y;
                any = true;
            };
            if (p.m_textPart) {
                // The corners of the text box may come in either order, hence the min and max.
                take(std::min(p.m_textPart->m_x1, p.m_textPart->m_x2), std::max(p.m_textPart->m_y1, p.m_textPart->m_y2));
                take(p.m_textPart->m_anchor.x, p.m_textPart->m_anchor.y);
            }
            for (const CVectorPoint& v : p.m_points) take(v.x, v.y);
        }
    }
};

// A text object at (x, y) with the font, its "\n" pairs made line breaks; its height.
double AddText(SObjectSink& sink, CVectorRenderer* renderer, const QString& text, const SStyleFont& font, double x,
               double y, bool insert)
{
    QString lines = text;
    lines.replace(u"\\n"_s, u"\n"_s);
    const double h = FontHeight(font);
    // A 12-point font is 12 / 72 * 0.0254 = 0.00423 m high, so a text with one line break takes
    // 0.00847 m.
    const double height = h * double(lines.count(u'\n') + 1);
    // Without insertion the text is merely measured, which lets a row without text still take up
    // its line.
    if (!insert) return height;
    CVectorObject* object = sink.New();
    // The height is returned even when no object could be made, so that the rows below keep their
    // places.
    if (!object) return height;
    CVectorPrimitive p;
    p.InitializeForText();
    CTextPrimitive* t = p.m_textPart.get();
    font.ApplyStyle(t);
    t->m_anchor = CVectorPoint{x, y, 0, 0};
    // A second point level with the anchor makes the text run horizontally.
    t->m_direction = CVectorPoint{x + h, y, 0, 0};
    t->m_textFlags = (t->m_textFlags & ~TEXT_FLAG_VALIGN) | 0x40;
    for (const QString& line : lines.split(u'\n')) t->AddTextLine(line);
    // Has to come before Done, which reads the text's box for the edges of the legend.
    if (renderer) renderer->CalcTextPrimitive(t);
    object->m_primitives.push_back(std::move(p));
    sink.Done(object);
    return height;
}

void AddShape(SObjectSink& sink, std::vector<CVectorPoint> points, int type, const CVectorObjectStyle& style)
{
    CVectorObject* object = sink.New();
    if (!object) return;
    CVectorPrimitive p;
    // The point count is read before the next statement moves the points away.
    p.Initialize(type, int(points.size()), 1);
    p.m_points = std::move(points);
    object->m_primitives.push_back(std::move(p));
    object->m_style = style;
    sink.Done(object);
}

}  // namespace

void CMapInfoProject::CreateLegends()
{
    // Counts legends whose window could not be created as well, so the number in the layer name is
    // the legend's place in the workspace.
    int number = 0;
    for (SLegend* legend : m_legends) {
        ++number;
        CPlainMap* window = AsMap(m_gis->PerformUIMainFrameCommand(kEngineUiCommand, kNewMap));
        if (!window) continue;
        window->SetTargetScale(0.001, false);
        window->SetName(legend->m_windowTitle);
        legend->m_frame = window;
        CVectorGeoLayer* layer = m_gis->CreateTemporaryGeoLayer(plat::Format(u"Легенда_%d", number), nullptr);
        if (!layer) continue;
        if (CVectorMapLayer* entry = CVectorMapLayer::sCreate(layer)) {
            window->AddLayer(entry, false);
            m_gis->OnMapLayersContentChanged(window, nullptr);
        }
        window->FullRedraw();
        CVectorRenderer* renderer = window->GetVectorRenderer();
        SObjectSink sink{m_gis, layer};
        for (const SLegend::SFrame* frame : legend->m_frames) {
            const double x = frame->m_x, y = frame->m_y;
            // The depth already used below the top of the frame. Each text is placed at y - d, and
            // its height is then added.
            double d = 0;
            if (!frame->m_title.isEmpty()) d += AddText(sink, renderer, frame->m_title, frame->m_titleFont, x, y - d, true);
            if (!frame->m_subtitle.isEmpty())
                d += AddText(sink, renderer, frame->m_subtitle, frame->m_subtitleFont, x, y - d, true);
            for (const SLegend::SFrame::SStyle& row : frame->m_styles) {
                const bool empty = row.m_text.isEmpty();
                // A row without text is measured with a blank, so its sample still gets the height
                // of one line.
                const QString text = empty ? u" "_s : row.m_text;
                const double h = FontHeight(frame->m_styleFont);
                const double s = double(row.m_symbol.m_size) / 72.0 * 0.0254;
                // Samples stand left of the text. Lines and regions are 3 h wide, from x - 3.5 h
                // to x - 0.5 h, which leaves half a text height before the text at x.
                const double cx = x - 2 * h;
                const double e = row.m_linePen.m_present ? h / 5 : 0;
                const bool region = row.m_regionPen.m_present || row.m_regionBrush.m_present;
                const double f = region ? e + h : e;
                // Starts half the height of the samples above the row's anchor. For a region alone
                // that is h / 2 above, and its polygon reaches h / 2 below, so it is centred on
                // the anchor.
                double yc = (y - d) + (row.m_symbol.m_present ? f + s : f) / 2;
                if (row.m_linePen.m_present) {
                    CVectorObjectStyle style;
                    ApplyShapeStyle(style, &row.m_linePen, nullptr, nullptr);
                    AddShape(sink, {{cx - 1.5 * h, yc, 0, 0}, {cx + 1.5 * h, yc, 0, 0}}, CVectorPrimitive::TYPE_POLYLINE,
                             style);
                    yc += h / 5;
                }
                if (region) {
                    CVectorObjectStyle style;
                    ApplyShapeStyle(style, nullptr, &row.m_regionPen, &row.m_regionBrush);
                    // A region may come with a pen or a brush alone; the missing part is set to
                    // none explicitly so that no default outline or fill is drawn.
                    if (!row.m_regionPen.m_present) style.SetPolyLineStyleNone();
                    if (!row.m_regionBrush.m_present) style.SetPolyFillStyleNone();
                    AddShape(sink,
                             {{cx - 1.5 * h, yc, 0, 0},
                              {cx + 1.5 * h, yc, 0, 0},
                              {cx + 1.5 * h, yc - h, 0, 0},
                              {cx - 1.5 * h, yc - h, 0, 0}},
                             CVectorPrimitive::TYPE_POLYGON, style);
                    yc += h;
                }
                if (row.m_symbol.m_present) {
                    if (CVectorObject* object = sink.New()) {
                        CVectorPrimitive p;
                        p.InitializeForText();
                        p.m_textPart->m_anchor = CVectorPoint{cx, yc - s / 2, 0, 0};
                        // SetTextStyle takes the size from import parameters, so a temporary set
                        // carries the symbol's height in metres.
                        SImportParams sized;
                        sized.m_mifPointSize = s;
                        row.m_symbol.SetTextStyle(p.m_textPart.get(), renderer, &sized);
                        object->m_primitives.push_back(std::move(p));
                        sink.Done(object);
                    }
                }
                d += AddText(sink, renderer, text, frame->m_styleFont, x, y - d, !empty);
            }
        }
        // Leaves 5 mm free to the left of and above the content, at 5000 pixels per metre. A
        // legend that received no objects keeps the view it has.
        if (sink.any) window->SetViewPosition(sink.minX - 0.005, sink.maxY + 0.005, 5000);
        window->FullRedraw();
    }
}

// ---- Layouts ------------------------------------------------------------------------------

void CMapInfoProject::CreateLayouts()
{
    for (SLayout* layout : m_layouts) {
        CPlainMap* window = AsMap(m_gis->PerformUIMainFrameCommand(kEngineUiCommand, kNewLayout));
        // The objects go into the first layer of the new layout window, so a window without layers
        // cannot be used.
        if (!window || window->GetLayersCount() == 0) continue;
        auto* page = dynamic_cast<CVectorGeoLayer*>(window->GetLayer(0)->m_layer);
        if (!page) continue;
        layout->m_frame = window;
        CVectorRenderer* renderer = window->GetVectorRenderer();
        const double u = layout->m_unitFactor;
        CMatrix3x3 matrix;
        // Scales layout units to metres and mirrors y, which runs down the page in the records.
        // With a factor of 0.0254 the point (2, 3) becomes (0.0508, -0.0762).
        matrix.m00 = u;
        matrix.m11 = -u;
        CVectorCacheBase* cache = m_gis->GetVectorCache();
        for (size_t j = 0; j < layout->m_objects.size(); ++j) {
            CMif::CMifObject* mif = layout->m_objects[j];
            // The place in the list serves as the object id, which keeps the ids within one layout
            // distinct.
            CVectorObject* object = page->CreateNewObject(int64_t(j), nullptr, CVectorObject::PART_MAP);
            if (!object) continue;
            if (mif->m_type == CMif::CMifObject::TYPE_FRAME) {
                auto* frame = static_cast<CMif::CFrame*>(mif);
                QString title = frame->m_title;
                const bool legendTitle = title.startsWith(u"Legend "_s) || title.startsWith(u"Легенда "_s);
                if (!legendTitle) {
                    // Maps are named with " Map" by CreateMaps, so "Roads Карта" becomes "Roads
                    // Map" to match. The ending cut off is 6 characters long with its blank.
                    if (title.endsWith(u" Карта"_s)) title = title.left(title.size() - 6) + u" Map"_s;
                }
                // Frame corners are scaled and mirrored right here, as frames do not pass through
                // the matrix below.
                const double x1 = u * frame->m_box[0], y1 = -u * frame->m_box[1];
                const double x2 = u * frame->m_box[2], y2 = -u * frame->m_box[3];
                CVectorPrimitive p;
                p.Initialize(CVectorPrimitive::TYPE_POLYGON, 4, 1);
                p.m_points = {{x1, y1, 0, 0}, {x2, y1, 0, 0}, {x2, y2, 0, 0}, {x1, y2, 0, 0}};
                const double width = std::fabs(x2 - x1);
                CGisFrame* linked = nullptr;
                double scale = 0;
                for (SMap* map : m_maps)
                    if (map->m_frame && !map->m_name.isEmpty() && map->m_name.compare(title, Qt::CaseInsensitive) == 0) {
                        linked = map->m_frame;
                        // Frame width on paper divided by the map width it shows: 0.2 over a zoom
                        // of 1000 gives 0.0002. Without a zoom the ratio is 0.
                        scale = map->m_zoom > 0 ? width / map->m_zoom : 0;
                        break;
                    }
                // Legends are searched when no map has the title, so a map wins over a legend of
                // the same name.
                if (!linked)
                    for (SLegend* legend : m_legends)
                        if (legend->m_frame && legend->m_windowTitle.compare(title, Qt::CaseInsensitive) == 0) {
                            linked = legend->m_frame;
                            // A frame as wide as the legend gives 1; a legend without a width
                            // gives 0.
                            scale = legend->m_width > 0 ? width / legend->m_width : 0;
                            break;
                        }
                // A frame whose title matches no window stays a plain rectangle with its pen and
                // brush.
                if (linked) {
                    SLayoutFramePart part;
                    // The frame refers to its window by identifier, so nothing stored in the page
                    // depends on the window's address.
                    part.m_guid = linked->GetGuid();
                    part.m_ratio = scale;
                    part.To(p.InitializeForFrame());
                }
                object->m_primitives.push_back(std::move(p));
                CVectorObjectStyle style;
                ApplyShapeStyle(style, nullptr, &frame->m_pen, &frame->m_brush);
                object->m_style = style;
            } else {
                SImportParams request;
                if (m_params) {
                    request.m_mifSegmentsPerEllipse = m_params->m_mifSegmentsPerEllipse;
                    request.m_mifVarWChar = m_params->m_mifVarWChar;
                    request.m_mifPointAsText = m_params->m_mifPointAsText;
                }
                request.m_mifPointSize = 0.005;
                if (mif->m_type == CMif::CMifObject::TYPE_TEXT) {
                    const auto* text = static_cast<CMif::CText*>(mif);
                    // A missing or zero font size keeps the default set above. The object is still
                    // in layout units at this point; the matrix is applied after the conversion.
                    if (text->m_font.m_present && text->m_font.m_size) request.m_mifPointSize = text->m_font.m_size / 72.0;
                } else if (mif->m_type == CMif::CMifObject::TYPE_POINT) {
                    const auto* point = static_cast<CMif::CPoint*>(mif);
                    if (point->m_symbol.m_present && point->m_symbol.m_size)
                        request.m_mifPointSize = point->m_symbol.m_size / 72.0;
                }
                // The mapping mirrors y, so a text's angle turns the other way.
                if (mif->m_type == CMif::CMifObject::TYPE_TEXT) {
                    auto* text = static_cast<CMif::CText*>(mif);
                    text->m_angle = -text->m_angle;
                }
                // A nonzero answer means failure. Primitives made up to then are dropped, and the
                // object is still added, but empty.
                if (mif->ConvertToVectorObject(object, renderer, &request)) object->m_primitives.clear();
                object->ProcessByMatrix(&matrix, nullptr, renderer);
                if (mif->m_type == CMif::CMifObject::TYPE_TEXT)
                    for (CVectorPrimitive& p : object->m_primitives)
                        if (p.m_textPart) {
                            p.m_textPart->m_textFlags |= 0x80;
                            // Flags and position have changed since the conversion, so the text is
                            // computed again before the extents are taken.
                            if (renderer) renderer->CalcTextPrimitive(p.m_textPart.get());
                        }
            }
            // Must follow the matrix step, or the extents would still be in layout units.
            object->m_entry->CalcMinMax();
            object->MarkMapAsModified(nullptr);
            if (cache) cache->AddObject(object, true);
        }
        window->FullRedraw();
    }
}
