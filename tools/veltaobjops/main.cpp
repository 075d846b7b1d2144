// velta-objops -l BASE [--ro] [-l BASE [--ro]]... [--target-layer K] [--target-set K:UIDS]...
//              [--select K:UIDS]... COMMAND [ARG]... [--undo] [--save]
// Opens stored layers as vector entries of one windowless map (K counts entries from 1), sets
// the target layer and target set, selects objects and runs one object command as its map row
// does, the dialog's values taken from the arguments. Then prints every live object of every
// entry's layer: K, UID, selected (0/1) and its primitives as a WKT GEOMETRYCOLLECTION.
// Exit status 0, 1 when the command returned an error, 2 for wrong arguments.
#include "core/GisMain.h"
#include "core/settings/MapSettings.h"
#include "core/undo/Undo.h"
#include "foundation/error/GisError.h"
#include "foundation/format/DataConverter.h"
#include "foundation/resource/GRString.h"
#include "geoops/CheckGeometryDialog.h"
#include "geoops/CreateBufferDialog.h"
#include "geoops/ObjectPropertiesDialog.h"
#include "geoops/ObjectsOperations.h"
#include "panels/attrs/ObjectAttrsList.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/MapLayer.h"
#include "mapview/WindowlessMap.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"
#include "platform/ui/MessageBox.h"

#include <QApplication>
#include <QLineEdit>
#include <QKeyEvent>
#include <QTreeWidgetItem>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

// Printed by Usage after the reason. The words listed here are checked in main, RunProperties and
// RunAttrs, so a new command or option has to be added both here and there.
constexpr const char* kUsage =
    "usage: velta-objops -l BASE [--ro] [-l BASE [--ro]]... [--target-layer K] [--target-set K:UIDS]...\n"
    "                    [--select K:UIDS]... COMMAND [ARG]... [--undo] [--save]\n"
    "  COMMAND: list | buffer one|target|own DISTANCE [SEGMENTS] | divide | disaggregate 1|2|3\n"
    "           | split K:UID:N[,N]... | simple 1|2|3|4\n"
    "           | check KIND [--layers K[,K]...] [--result K] [--intersections 0|1] [--distance D] [--angle A] [--marker S]\n"
    "           | properties [--move DX,DY] [--scale FX,FY] [--rotate DEG] [--size S] [--angle DEG] [--text TEXT]\n"
    "           | attrs [--type ROW TEXT]...";

void Err(const QString& text) { std::fprintf(stderr, "%s\n", text.toUtf8().constData()); }

// Returns 2 so that callers can write "return Usage(...)" and have the value become the exit
// status. An empty reason prints the syntax alone.
int Usage(const QString& why = QString())
{
    if (!why.isEmpty()) Err(QStringLiteral("velta-objops: ") + why);
    Err(QString::fromLatin1(kUsage));
    return 2;
}

// The map of the tool: the frame's logic, active, with its node state reachable.
class CToolMap : public CWindowlessMap {
public:
    using CWindowlessMap::CWindowlessMap;
    void Activate() { m_active = 1; }
    // Puts the map in its node mode with this object as the edited one. The split command needs
    // this because SplitPolylineAtNode gets nothing but the map: the nodes to cut at are read from
    // the map's point state, which main marks after this call.
    void EditNodesOf(CVectorObject* object)
    {
        m_mode = MODE_MANAGE_POINTS;
        SetOPMObject(object);
    }
};

// Accepts the index file's name as well as the bare base: "roads.geoind" becomes "roads". The 7 is
// the length of ".geoind", so the two must change together.
QString BasePath(QString path)
{
    if (path.endsWith(QStringLiteral(".geoind"), Qt::CaseInsensitive)) path.chop(7);
    return path;
}

// 17 significant digits are enough for any double to read back unchanged, at the price of output
// such as 0.10000000000000001 for 0.1.
void AppendNumber(QString& s, double v) { s += QString::number(v, 'g', 17); }

// Writes n points from index start as one parenthesised list. WKT wants a ring to end on its first
// point, so with close set the loop runs one step further and i == n wraps to start: n = 3 gives
// start, start+1, start+2, start.
void AppendPoints(QString& s, const CVectorPrimitive& p, int start, int n, bool close)
{
    s += u'(';
    for (int i = 0; i <= n - (close ? 0 : 1); ++i) {
        const CVectorPoint& v = p.m_points[size_t(start + (i == n ? 0 : i))];
        if (i) s += QStringLiteral(", ");
        AppendNumber(s, v.x);
        s += u' ';
        AppendNumber(s, v.y);
    }
    s += u')';
}

// Turns one primitive into WKT. A type without a case here, or a text without its text part, gives
// an empty string, which Print leaves out of the collection.
QString PrimitiveWkt(const CVectorPrimitive& p)
{
    QString s;
    switch (p.m_type) {
    case CVectorPrimitive::TYPE_POLYGON:
    case CVectorPrimitive::TYPE_POLYLINE: {
        const bool polygon = p.m_type == CVectorPrimitive::TYPE_POLYGON;
        // The parts of a polygon become the rings of one POLYGON, those of a polyline the lines of
        // one MULTILINESTRING.
        s = polygon ? QStringLiteral("POLYGON (") : QStringLiteral("MULTILINESTRING (");
        // The parts lie one after another in m_points, so the start of a part is the sum of the
        // sizes before it: sizes 4 and 3 start at 0 and 4.
        int start = 0;
        for (int k = 0; k < p.GetPartCount(); ++k) {
            if (k) s += QStringLiteral(", ");
            AppendPoints(s, p, start, p.m_partSizes[size_t(k)], polygon);
            start += p.m_partSizes[size_t(k)];
        }
        s += u')';
        break;
    }
    case CVectorPrimitive::TYPE_POINT: {
        s = QStringLiteral("MULTIPOINT (");
        // Takes the points at even indexes and steps over the odd ones: 4 stored points give two,
        // from indexes 0 and 2. The test on 2 * i is the one that ends the loop, as the first test
        // is looser.
        for (size_t i = 0; i + 1 < p.m_points.size() + 1 && 2 * i < p.m_points.size(); ++i) {
            if (i) s += QStringLiteral(", ");
            s += u'(';
            AppendNumber(s, p.m_points[2 * i].x);
            s += u' ';
            AppendNumber(s, p.m_points[2 * i].y);
            s += u')';
        }
        s += u')';
        break;
    }
    case CVectorPrimitive::TYPE_TEXT:
        if (p.m_textPart) {
            s = QStringLiteral("POINT (");
            AppendNumber(s, p.m_textPart->m_anchor.x);
            s += u' ';
            AppendNumber(s, p.m_textPart->m_anchor.y);
            s += u')';
        }
        break;
    default: break;
    }
    return s;
}

// One -l option. A later --ro changes the last of these in the list, which is why it has to follow
// its layer.
struct SLayerArg {
    QString base;
    bool readOnly = false;
};

// A parsed "K:UIDS". The entry counts from 1, so users subtract 1 to index the opened layers. When
// all is set, uids stays empty.
struct SUids {
    int entry = 0;
    bool all = false;
    std::vector<int64_t> uids;
};

// "K:UIDS" with UIDS a comma list or "all".
bool ParseUids(const QString& text, int entries, SUids* out)
{
    const int colon = text.indexOf(u':');
    // Refuses both a missing colon (-1) and a colon with no entry number before it (0).
    if (colon <= 0) return false;
    bool ok = false;
    out->entry = text.left(colon).toInt(&ok);
    if (!ok || out->entry < 1 || out->entry > entries) return false;
    const QString list = text.mid(colon + 1);
    if (list == u"all") {
        out->all = true;
        return true;
    }
    // Splitting keeps empty items, and an empty item is no number, so "2:" and "2:5,,7" are
    // refused, while "2:5,7" gives entry 2 with UIDs 5 and 7. After a refusal out may be partly
    // filled and must not be used.
    for (const QString& item : list.split(u',')) {
        const int64_t uid = item.toLongLong(&ok);
        if (!ok) return false;
        out->uids.push_back(uid);
    }
    return !out->uids.empty();
}

// Selects objects on behalf of owner, which is the map in main. A UID that the layer does not have
// is passed over without a message. The layer's list of selected objects is refreshed once, after
// the whole batch.
void Select(CVectorGeoLayer* layer, const SUids& which, void* owner)
{
    if (which.all) {
        layer->SelectAll(owner);
    } else {
        for (int64_t uid : which.uids)
            if (CVectorObjIndex* e = layer->GetObjectById(uid)) layer->SelectObject(e, true, owner);
    }
    layer->UpdateSelectedObjectsList(true);
}

bool Live(const CVectorObjIndex* e)
{
    // An entry counts when it has a map position or its map part is loaded, and none of the masked
    // bits is set. A masked bit rules the entry out even if it is loaded; a null entry is not
    // live.
    return e && ((e->m_mapPosition != 0 || (e->m_flags & VOI_MAP_LOADED)) && !(e->m_flags & 0x20000840u));
}

// Walks the map's own entries rather than main's list of opened layers, so an entry added by the
// command would be printed too. An entry without a vector layer prints nothing but still uses up
// its number, which keeps K equal to the position in the map.
int Print(CGisMain* gis, CToolMap& map)
{
    for (int k = 0; k < map.GetEntryCount(); ++k) {
        auto* entry = dynamic_cast<CVectorMapLayer*>(map.GetEntry(k));
        CVectorGeoLayer* layer = entry ? entry->m_vectorLayer : nullptr;
        if (!layer) continue;
        std::vector<CVectorObjIndex*> entries;
        layer->ForEachEntry([&](CVectorObjIndex* e) {
            if (Live(e)) entries.push_back(e);
        });
        // Sorting by UID makes the output independent of the order in which the layer walks its
        // index, so two runs can be compared line by line.
        std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->m_uid < b->m_uid; });
        for (CVectorObjIndex* e : entries) {
            // The primitives are read from the entry's object, so the map part has to be loaded
            // first. An error ends the listing with 1, after the lines already printed.
            if (CGisError* error = layer->LoadObject(e, CVectorLoader::LOAD_MAP)) {
                Err(error->m_text);
                return 1;
            }
            if (!e->m_object) continue;
            QStringList parts;
            for (const CVectorPrimitive& p : e->m_object->m_primitives) {
                const QString w = PrimitiveWkt(p);
                // Dropping empty texts avoids stray commas. An object with nothing to show still
                // gets its line, ending in "GEOMETRYCOLLECTION ()".
                if (!w.isEmpty()) parts << w;
            }
            const QString line = QStringLiteral("%1\t%2\t%3\tGEOMETRYCOLLECTION (%4)")
                                     .arg(k + 1)
                                     .arg(e->m_uid)
                                     .arg((e->m_flags & VOI_SELECTED) ? 1 : 0)
                                     .arg(parts.join(QStringLiteral(", ")));
            std::printf("%s\n", line.toUtf8().constData());
        }
    }
    (void)gis;
    return 0;
}

// Reads exactly two numbers: "10,-5" gives a = 10 and b = -5. With another count of items a and b
// are left untouched.
bool ReadPair(const QString& text, double& a, double& b)
{
    const QStringList two = text.split(u',');
    bool ok1 = false, ok2 = false;
    if (two.size() != 2) return false;
    a = two[0].toDouble(&ok1);
    b = two[1].toDouble(&ok2);
    return ok1 && ok2;
}

// The map's properties command, the options given in place of the dialog's controls.
int RunProperties(CToolMap& map, const QStringList& command)
{
    CObjectPropertiesDialog::SValues values;
    // Options sit at odd indexes with their values after them; main has already made sure that the
    // pairs are complete. All are read before the command starts, so a bad one changes no object.
    for (int i = 1; i + 1 < command.size(); i += 2) {
        const QString& option = command[i];
        const QString& value = command[i + 1];
        bool ok = true;
        if (option == u"--move") {
            values.m_move = true;
            ok = ReadPair(value, values.m_dx, values.m_dy);
        } else if (option == u"--scale") {
            values.m_scale = true;
            ok = ReadPair(value, values.m_fx, values.m_fy);
        } else if (option == u"--rotate") {
            values.m_rotate = true;
            values.m_rotation = value.toDouble(&ok);
        } else if (option == u"--size") {
            values.m_setSize = true;
            values.m_size = value.toDouble(&ok);
        } else if (option == u"--angle") {
            values.m_setAngle = true;
            values.m_angle = value.toDouble(&ok);
        } else if (option == u"--text") {
            values.m_setText = true;
            values.m_text = value;
        } else {
            ok = false;
        }
        if (!ok) return Usage(QStringLiteral("bad %1").arg(option));
    }
    // The callback takes the place of showing the dialog: it prints the summary, fills in the
    // values and answers IDOK, as a user pressing OK would.
    map.RunSelObjsProperties([&](CObjectPropertiesDialog& dialog) -> intptr_t {
        const CObjectPropertiesDialog::SSummary& s = dialog.Summary();
        QStringList kinds;
        // The order must match the bits of m_kinds, as name i is tested against bit i: a value of
        // 6 prints "Polyline,Polygon".
        const char* const names[] = {"Point", "Polyline", "Polygon", "Text"};
        for (int i = 0; i < 4; ++i)
            if (s.m_kinds & (1u << i)) kinds << QString::fromLatin1(names[i]);
        QString line = QStringLiteral("summary objects %1 primitives %2 parts %3 points %4 kinds %5 box")
                           .arg(s.m_objects)
                           .arg(s.m_primitives)
                           .arg(s.m_parts)
                           .arg(s.m_points)
                           .arg(kinds.join(u','));
        for (double v : {s.m_xmin, s.m_ymin, s.m_xmax, s.m_ymax}) {
            line += u' ';
            AppendNumber(line, v);
        }
        line += QStringLiteral(" area ");
        AppendNumber(line, s.m_area);
        line += QStringLiteral(" length ");
        AppendNumber(line, s.m_length);
        std::printf("%s\n", line.toUtf8().constData());
        // Values not given keep the dialog's own (the measured size and angle, the first text).
        CObjectPropertiesDialog::SValues& v = dialog.Values();
        if (!values.m_setSize) values.m_size = v.m_size;
        if (!values.m_setAngle) values.m_angle = v.m_angle;
        if (!values.m_setText) values.m_text = v.m_text;
        // The whole structure is replaced, so the dialog's own size, angle and text have to be
        // copied over before this. BuildTransform follows so that it works from the new values.
        v = values;
        dialog.BuildTransform();
        return plat::IDOK;
    });
    return 0;
}

// A panel made offscreen follows the selection; each --type clicks a row and types its text.
int RunAttrs(CGisMain* gis, const QStringList& command)
{
    CObjectAttrsList panel(gis, nullptr);
    panel.resize(600, 800);
    panel.show();
    // The tool does not enter Qt's event loop, so the update is run by hand: here before rows are
    // looked up, and again after each edit.
    gis->InternalUpdateData();
    for (int i = 1; i + 2 < command.size(); i += 3) {
        bool ok = false;
        const int row = command[i + 1].toInt(&ok);
        // A word that is not a number, or a row that does not exist, both leave item null and end
        // in the usage error.
        QTreeWidgetItem* item = ok ? panel.topLevelItem(row) : nullptr;
        if (!item) return Usage(QStringLiteral("no row %1").arg(command[i + 1]));
        panel.setCurrentItem(item);
        // The text goes in only if choosing the row has left the edit field visible; for other
        // rows it is ignored.
        if (panel.Edit()->isVisible())
            for (const QChar c : command[i + 2]) {
                // Characters are sent one at a time as press and release. sendEvent delivers at
                // once, so the field has handled one character before the next arrives.
                QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
                QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
                QApplication::sendEvent(panel.Edit(), &press);
                QApplication::sendEvent(panel.Edit(), &release);
            }
        gis->InternalUpdateData();
    }
    for (int r = 0; r < panel.topLevelItemCount(); ++r) {
        const QTreeWidgetItem* item = panel.topLevelItem(r);
        // The last two texts go in through a single arg call, so a "%4" inside the first is not
        // taken as the place for the second.
        const QString line = QStringLiteral("row\t%1\t%2\t%3\t%4").arg(r).arg(panel.RowData(r)).arg(item->text(0), item->text(1));
        std::printf("%s\n", line.toUtf8().constData());
    }
    return 0;
}

}  // namespace

// The command's word count and numeric code are checked before a layer is opened. Checks that need
// the layers, such as UIDs, entry numbers inside options and node numbers, come later, so status 2
// can also follow after opening.
int main(int argc, char** argv)
{
    // Qt reads this variable when the application object is made, so it is set first. The
    // offscreen platform lets the tool run without a display; a value set by the user wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Comes after QApplication because on Unix its constructor takes up the user's locale, which
    // could turn the decimal point of the C functions into a comma.
    setlocale(LC_NUMERIC, "C");
    const QStringList args = QCoreApplication::arguments();

    std::vector<SLayerArg> layers;
    int targetLayer = 0;
    QStringList targetSets, selects, command;
    bool undo = false, save = false;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool needsValue = a == u"-l" || a == u"--target-layer" || a == u"--target-set" || a == u"--select";
        // Tested ahead of the branches, so those that read args[++i] need no check of their own.
        if (needsValue && i + 1 >= args.size()) return Usage(QStringLiteral("%1 needs a value").arg(a));
        // Once the command word is found, all but --undo and --save belongs to the command, so
        // layers, targets and selections have to stand before it.
        if (!command.isEmpty() && a != u"--undo" && a != u"--save") {
            const bool valued = command.front() == u"check" || command.front() == u"properties";
            if (a.startsWith(u"--") && valued && i + 1 < args.size()) {
                // Taking the value along with its option lets it look like a switch: in "--text
                // --save" the text is "--save".
                command << a << args[++i];  // the command's own options take a value each
                continue;
            }
            // Row and text are taken together for the same reason. If one is missing, the word is
            // added alone and the count check for attrs refuses the command.
            if (a == u"--type" && command.front() == u"attrs" && i + 2 < args.size()) {
                command << a << args[i + 1] << args[i + 2];
                i += 2;
                continue;
            }
            command << a;
            continue;
        }
        if (a == u"-l") {
            layers.push_back({args[++i], false});
        } else if (a == u"--ro") {
            if (layers.empty()) return Usage(QStringLiteral("--ro follows a layer"));
            layers.back().readOnly = true;
        } else if (a == u"--target-layer") {
            bool ok = false;
            targetLayer = args[++i].toInt(&ok);
            if (!ok) return Usage(QStringLiteral("bad --target-layer"));
        } else if (a == u"--target-set") {
            targetSets << args[++i];
        } else if (a == u"--select") {
            selects << args[++i];
        } else if (a == u"--undo") {
            undo = true;
        } else if (a == u"--save") {
            save = true;
        } else if (a.startsWith(u'-')) {
            return Usage(QStringLiteral("unknown option %1").arg(a));
        } else {
            command << a;
        }
    }
    if (layers.empty() || command.isEmpty()) return Usage();
    // 0 means that no target layer is set, so "--target-layer 0" is the same as leaving the option
    // out.
    if (targetLayer < 0 || targetLayer > int(layers.size())) return Usage(QStringLiteral("bad --target-layer"));
    const QString& name = command.front();
    // Gives an empty string past the end, so the checks below can convert arg(1) before they look
    // at the number of words.
    const auto arg = [&](int i) { return i < command.size() ? command[i] : QString(); };
    int code = 0;
    if (name == u"list" || name == u"divide") {
        if (command.size() != 1) return Usage();
    } else if (name == u"disaggregate" || name == u"simple") {
        bool ok = false;
        code = arg(1).toInt(&ok);
        if (command.size() != 2 || !ok || code < 1 || code > (name == u"simple" ? 4 : 3)) return Usage();
    } else if (name == u"split") {
        if (command.size() != 2) return Usage();
    } else if (name == u"buffer") {
        if (command.size() < 3 || command.size() > 4 ||
            (arg(1) != u"one" && arg(1) != u"target" && arg(1) != u"own"))
            return Usage();
    } else if (name == u"check") {
        bool ok = false;
        code = arg(1).toInt(&ok);
        // Command word and KIND make two, and options come in pairs, so the count is even. For
        // properties, which has no KIND, it is odd.
        if (!ok || code < 0 || code > 4 || command.size() % 2 != 0) return Usage();
    } else if (name == u"properties") {
        if (command.size() % 2 != 1) return Usage();
    } else if (name == u"attrs") {
        // One command word plus three words per --type: 1, 4, 7 and so on.
        if (command.size() % 3 != 1) return Usage();
        for (int i = 1; i < command.size(); i += 3)
            if (command[i] != u"--type") return Usage(QStringLiteral("unknown option %1").arg(command[i]));
    } else {
        return Usage(QStringLiteral("unknown command %1").arg(name));
    }

    CGisError::SetConsoleDescriptor(-1);
    InstallObjectOperationHooks();
    CGisMain gis(CGisMain::EStartup::Bare);
    gis.CreateSettings();
    gis.CreateStandardStyleCatalog();
    gis.CreateVectorStore();
    // Nobody is there to press a button, so messages go to standard error and are answered with
    // OK.
    plat::SetMessageBoxHook([](QWidget*, const QString& text, const QString&, UINT) {
        Err(QStringLiteral("message: ") + text);
        return int(plat::IDOK);
    });

    CToolMap map(&gis);
    if (CGisError* e = map.SetTargetSize(800, 600)) {
        Err(e->m_text);
        return 1;
    }
    std::vector<CVectorGeoLayer*> opened;
    // The box starts inside out, so the first usable layer replaces both corners. If no layer has
    // bounds, min stays above max and ShowExtent is skipped.
    CVectorPoint bmin{1e308, 1e308, 0, 0}, bmax{-1e308, -1e308, 0, 0};
    for (const SLayerArg& l : layers) {
        CVectorGeoLayer* layer = nullptr;
        // A null layer without an error is treated as a failure too, since the code below uses the
        // pointer at once.
        if (CGisError* e = gis.OpenVectorLayer(CVectorLayerStorageFile(BasePath(l.base)), &layer); e || !layer) {
            Err(QStringLiteral("velta-objops: cannot open %1: %2").arg(l.base, e ? e->m_text : QStringLiteral("no layer")));
            return 2;
        }
        // The first layer decides the map's projection, and it does so before its entry is added.
        if (opened.empty())
            if (CMapSettings* s = map.GetMapSettings()) s->MapProjection = layer->m_projection;
        CVectorMapLayer* entry = CVectorMapLayer::sCreate(layer);
        entry->m_readOnly = l.readOnly;
        map.AddEntry(entry);
        // Kept in the order of the -l options, so entry K is opened[K - 1] throughout main.
        opened.push_back(layer);
        CVectorPoint mn, mx;
        // A layer whose bounds fail or come out inverted stays in the map; it just does not widen
        // the view.
        if (!layer->CalcBounds(mn, mx) && mn.x <= mx.x && mn.y <= mx.y) {
            bmin.x = std::min(bmin.x, mn.x), bmin.y = std::min(bmin.y, mn.y);
            bmax.x = std::max(bmax.x, mx.x), bmax.y = std::max(bmax.y, mx.y);
        }
    }
    gis.AddGisFrame(&map);
    map.Activate();
    if (bmin.x <= bmax.x) map.ShowExtent(bmin.x, bmin.y, bmax.x, bmax.y);
    if (targetLayer) map.SetTargetLayer(opened[size_t(targetLayer - 1)]->m_uid);

    // The target set: the objects selected, then the map's set-target row; later selections.
    if (!targetSets.isEmpty()) {
        gis.ClearSelection(&map);
        for (const QString& t : targetSets) {
            SUids which;
            if (!ParseUids(t, int(opened.size()), &which)) return Usage(QStringLiteral("bad --target-set %1").arg(t));
            Select(opened[size_t(which.entry - 1)], which, &map);
        }
        map.OnSetTarget();
        // Leaves the selection to the --select options, which are applied after this wherever they
        // stood among the arguments. Otherwise the target objects could end up as input of the
        // command.
        gis.ClearSelection(&map);
    }
    for (const QString& t : selects) {
        SUids which;
        if (!ParseUids(t, int(opened.size()), &which)) return Usage(QStringLiteral("bad --select %1").arg(t));
        Select(opened[size_t(which.entry - 1)], which, &map);
    }

    CGisError* error = nullptr;
    CUndo* history = gis.GetUndo();
    // Taken right before the command, so that --undo can tell whether the command itself recorded
    // a step.
    const int stepsBefore = history ? history->GetStepsCount() : 0;
    if (name == u"buffer") {
        SObjOperationsInput input;
        std::vector<SObjOperationsTarget> set;
        CObjectsOperations::CreateListOfLayersForObjectOperations(&map, input, set);
        // Without sources, or without anywhere to put the result, there is nothing to do: the
        // unchanged objects are listed and the tool ends here.
        if (input.m_sources.empty() || (input.m_destinations.empty() && !input.m_target)) return Print(&gis, map);
        const int mode = arg(1) == u"one"      ? CCreateBufferDialog::kAllIntoTarget
                         : arg(1) == u"target" ? CCreateBufferDialog::kEachIntoTarget
                                               : CCreateBufferDialog::kEachIntoOwnLayer;
        bool ok = true;
        // 16 when not given. Text or a negative number fails the conversion, and 3 is the smallest
        // count accepted.
        const uint32_t segments = command.size() == 4 ? arg(3).toUInt(&ok) : 16;
        // The dialog's checks of OK: a refusal ends the tool.
        if (!ok || segments <= 2) {
            Err(QStringLiteral("message: ") + CGRString(40081u));
            return 2;
        }
        if ((mode != CCreateBufferDialog::kEachIntoOwnLayer && !input.m_target) || arg(2).trimmed().isEmpty()) return 2;
        double number = 0;
        // The distance must be a number here only when all buffers go into one target; in the
        // other two modes the text is handed to the dialog as it stands.
        if (mode == CCreateBufferDialog::kAllIntoTarget && !CDataConverter::ConfirmNumericalString(arg(2).trimmed(), &number, 3)) {
            Err(QStringLiteral("message: ") + CGRString(40082u));
            return 2;
        }
        CCreateBufferDialog dialog(&map, input.m_target, input.m_destinations, input.m_sources);
        dialog.SetValues(arg(2), segments, mode);
        error = dialog.CreateBuffer_Level0();
    } else if (name == u"check") {
        CObjOperationsCheckGeometryDlg dialog(&map);
        dialog.m_checkType = code;
        dialog.m_source = 0;
        dialog.m_result = 0;
        for (int i = 2; i + 1 < command.size(); i += 2) {
            const QString& option = command[i];
            const QString& value = command[i + 1];
            bool ok = true;
            if (option == u"--layers") {
                // Naming layers switches the check from the selection (0) to the layer list (1).
                // Repeating the option adds to the list.
                dialog.m_source = 1;
                for (const QString& k : value.split(u',')) {
                    const int n = k.toInt(&ok);
                    if (!ok || n < 1 || n > int(opened.size())) return Usage(QStringLiteral("bad --layers"));
                    dialog.m_layers.append(opened[size_t(n - 1)]);
                }
            } else if (option == u"--result") {
                const int n = value.toInt(&ok);
                if (!ok || n < 1 || n > int(opened.size())) return Usage(QStringLiteral("bad --result"));
                dialog.m_result = 1;
                dialog.m_resultLayer = opened[size_t(n - 1)];
            } else if (option == u"--intersections") {
                dialog.m_reportIntersections = value.toInt(&ok);
            } else if (option == u"--distance") {
                // The two thresholds are reached through static functions that return references,
                // so this sets a shared value and not a member of this dialog.
                CObjOperationsCheckGeometryDlg::DistanceThreshold() = value.toDouble(&ok);
            } else if (option == u"--angle") {
                CObjOperationsCheckGeometryDlg::AngleThreshold() = value.toDouble(&ok);
            } else if (option == u"--marker") {
                dialog.m_pointSize = value.toDouble(&ok);
            } else {
                ok = false;
            }
            if (!ok) return Usage(QStringLiteral("bad %1").arg(option));
        }
        // As the dialog opens: nothing selected turns to the layers; its refusals of OK end the tool.
        if (dialog.m_selectedCount == 0 && dialog.m_source == 0) dialog.m_source = 1;
        // Runs after all options are in place, since it judges the dialog as a whole; a refusal
        // means RunCheck is not reached.
        if (!dialog.Validate()) return 2;
        error = dialog.RunCheck();
    } else if (name == u"properties") {
        // A nonzero result leaves main at once; 0 goes on to undo, save and listing like the other
        // commands.
        if (int rc = RunProperties(map, command)) return rc;
    } else if (name == u"attrs") {
        if (int rc = RunAttrs(&gis, command)) return rc;
    } else if (name == u"divide") {
        error = CObjectsOperations::DivideOnMap(&map);
    } else if (name == u"simple") {
        error = CObjectsOperations::SimpleOperationOnMap(&map, code);
    } else if (name == u"disaggregate") {
        SObjOperationsInput input;
        std::vector<SObjOperationsTarget> set;
        CObjectsOperations::CreateListOfLayersForObjectOperations(&map, input, set);
        error = CObjectsOperations::Disaggregate(input, code);
    } else if (name == u"split") {
        // K:UID:N[,N]...
        const QStringList bits = arg(1).split(u':');
        bool ok1 = false, ok2 = false;
        // With other than three fields ok1 stays false, so the test below refuses the text before
        // bits[2] is read. "1:42:3,5" means entry 1, object 42, nodes 3 and 5.
        const int k = bits.size() == 3 ? bits[0].toInt(&ok1) : 0;
        const int64_t uid = bits.size() == 3 ? bits[1].toLongLong(&ok2) : 0;
        if (!ok1 || !ok2 || k < 1 || k > int(opened.size())) return Usage(QStringLiteral("bad split %1").arg(arg(1)));
        CVectorGeoLayer* layer = opened[size_t(k - 1)];
        CVectorObjIndex* e = layer->GetObjectById(uid);
        // The object has to be loaded before its nodes can be counted and marked. A load error is
        // reported in the same way as a missing object.
        if (!e || layer->LoadObject(e, CVectorLoader::LOAD_MAP) || !e->m_object)
            return Usage(QStringLiteral("no object %1 in entry %2").arg(uid).arg(k));
        layer->SelectObject(e, true, &map);
        map.EditNodesOf(e->m_object);
        // N counts the object's points over primitives and parts from 0.
        for (const QString& n : bits[2].split(u',')) {
            bool ok = false;
            int index = n.toInt(&ok);
            if (!ok || index < 0) return Usage(QStringLiteral("bad node %1").arg(n));
            // Turns the running number into a primitive and an index within it. With primitives of
            // 4 and 3 points, N = 5 becomes primitive 1, index 1. N = 7 runs past the last
            // primitive, which is what the null test on flags is for.
            int primitive = 0;
            while (primitive < int(e->m_object->m_primitives.size()) &&
                   index >= e->m_object->m_primitives[size_t(primitive)].GetPointCount())
                index -= e->m_object->m_primitives[size_t(primitive++)].GetPointCount();
            int* flags = map.GetOPMObjectPointsState().GetFlags(primitive, index);
            if (!flags) return Usage(QStringLiteral("no node %1").arg(n));
            *flags |= 1;
        }
        // Called once, after all nodes are marked, so that one operation covers them together.
        CObjectsOperations::SplitPolylineAtNode(&map);
    }
    // An error of the command does not stop the run: undo, save and listing still follow, so the
    // output shows the state it left.
    int status = 0;
    if (error) {
        Err(error->m_text);
        status = 1;
    }
    // Undoes one step, and only if the command added any, so that an earlier step is not taken
    // back in its place.
    if (undo && history && history->GetStepsCount() > stepsBefore) history->DoUndo(&gis, true);
    // Saving comes after the undo, so with both switches the files receive the state after it.
    // Layers without modification flags are not written.
    if (save) {
        CVectorLoader* loader = gis.GetVectorLoaderObject();
        for (CVectorGeoLayer* layer : opened) {
            if (!loader || !layer->m_modifiedFlags) continue;
            // A layer that cannot be saved sets status 1, but the remaining ones are still tried.
            if (CGisError* e = loader->SaveLayer(layer)) {
                Err(e->m_text);
                status = 1;
            }
        }
    }
    if (int rc = Print(&gis, map)) return rc;
    // The map is destroyed before gis, as it was declared later, so it is taken off the list of
    // frames while both still exist.
    gis.OnDeleteGisFrame(&map);
    return status;
}
