// Map window input against GEOS and against plain copies, on the polygon layer that
// "bench_layer_load BASE --make" writes, in an offscreen 1920x1080 map:
//   (1) building the layer's box index / GEOS building an STRtree of the same boxes;
//   (2) GetObjectsFromScreenPoint at 10^4 random window points, objects cached and cold / the
//       bare STRtree query of the same tolerance box, and that query with GEOSIntersects of
//       each candidate and the point (GEOS holds the objects of the view in memory);
//   (3) pointer moves in the rubber-band state, nothing and 1,000 objects selected / one plain
//       copy of the renderer target into the back buffer;
//   (4) an arrow-key pan (a key event on the map's window) / FullRedraw of that view.
// One line per figure: name, ours, peer, ratio ours / peer.
//
//   bench_map_input BASE
//   bench_map_input --script FILE LAYER...   runs the input script on the layers (see RunScript)
#include "bench/MapEditScript.h"
#include "core/GisMain.h"
#include "core/settings/MapSettings.h"
#include "foundation/error/GisError.h"
#include "layers/LayerBoxIndex.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/MapLayer.h"
#include "mapview/PlainMap.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "model/store/VectorCache.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"
#include "platform/ui/Commands.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Window.h"
#include "panels/layerprops/LayersPropertiesDialog.h"
#include "styleui/ObjectStyleDialog.h"
#include "styleui/StyleSelectionDialog.h"
#include "styleui/StylesPanelControl.h"
#include "styleui/TextEditDialog.h"
#include "render/VectorRenderer.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextStream>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <geos_c.h>
#include <map>
#include <random>
#include <vector>

namespace {

double NowMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

[[noreturn]] void Die(const QString& what)
{
    std::fprintf(stderr, "%s\n", what.toUtf8().constData());
    std::exit(1);
}

void Check(CGisError* e)
{
    if (e) Die(e->m_text);
}

CVectorGeoLayer* Open(CGisMain& gis, const QString& base)
{
    CVectorLayerStorageFile storage(base);
    CVectorGeoLayer* layer = nullptr;
    Check(gis.OpenVectorLayer(storage, &layer));
    if (!layer) Die(QStringLiteral("cannot open ") + base);
    return layer;
}

// The map with its offscreen window.
class CBenchMap : public CPlainMap {
public:
    CBenchMap(CGisMain* gis, CMapSettings* s) : CPlainMap(gis, s, QStringLiteral("bench")) {}
};

struct SMapWindow {
    QWidget parent;
    std::unique_ptr<CBenchMap> map;
    QWidget* window = nullptr;

    explicit SMapWindow(CGisMain& gis)
    {
        map = std::make_unique<CBenchMap>(&gis, gis.CreateMapSettings());
        if (!map->CreateFrameWindow(&parent)) Die(QStringLiteral("no map window"));
        window = map->GetSafeHwnd();
        Resize(640, 480);
        parent.show();
        QApplication::processEvents();
    }
    ~SMapWindow() { map.reset(); }
    void Resize(int w, int h)
    {
        parent.resize(w, h);
        window->setGeometry(0, 0, w, h);
        QApplication::processEvents();
        if (map->GetTargetWidth() != w || map->GetTargetHeight() != h) map->OnSize(w, h);
    }
};

double Percentile(std::vector<double> v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

void Line(const char* name, double ours, double peer, const char* goal)
{
    std::printf("%-52s ours %10.3f ms  peer %10.3f ms  ratio %6.3f  (goal %s)\n", name, ours, peer, ours / peer, goal);
    std::fflush(stdout);
}

// ---- The benchmark ---------------------------------------------------------------------------

int RunBenchmark(CGisMain& gis, const QString& base)
{
    CVectorGeoLayer* layer = Open(gis, base);
    std::vector<CVectorObjIndex*> entries;
    layer->ForEachEntry([&](CVectorObjIndex* e) {
        if (e->m_mapPosition != 0) entries.push_back(e);
    });
    std::printf("layer: %zu entries\n", entries.size());

    // (1) The box index against an STRtree of the same boxes (the box geometries made first).
    GEOSContextHandle_t geos = GEOS_init_r();
    std::vector<GEOSGeometry*> boxes(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        boxes[i] = GEOSGeom_createRectangle_r(geos, entries[i]->m_xmin, entries[i]->m_ymin, entries[i]->m_xmax,
                                              entries[i]->m_ymax);
    double ours1 = 1e300, peer1 = 1e300;
    GEOSSTRtree* tree = nullptr;
    auto noop = [](void*, void*) {};
    GEOSGeometry* probe = GEOSGeom_createPointFromXY_r(geos, 0, 0);
    for (int round = 0; round < 3; ++round) {
        CLayerBoxIndex::Forget(layer);
        double t = NowMs();
        CLayerBoxIndex::For(layer);
        ours1 = std::min(ours1, NowMs() - t);
        if (tree) GEOSSTRtree_destroy_r(geos, tree);
        t = NowMs();
        tree = GEOSSTRtree_create_r(geos, 10);
        for (size_t i = 0; i < boxes.size(); ++i) GEOSSTRtree_insert_r(geos, tree, boxes[i], reinterpret_cast<void*>(i + 1));
        GEOSSTRtree_query_r(geos, tree, probe, noop, nullptr);  // builds the tree
        peer1 = std::min(peer1, NowMs() - t);
    }
    Line("(1) box index build / GEOS STRtree build", ours1, peer1, "<= 1");

    // The view: about 10^4 objects in 1920x1080 around the layer's centre.
    SMapWindow mw(gis);
    CBenchMap& map = *mw.map;
    mw.Resize(1920, 1080);
    map.AddLayer(CVectorMapLayer::sCreate(layer), false);
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (CVectorObjIndex* e : entries) {
        x0 = std::min(x0, e->m_xmin), y0 = std::min(y0, e->m_ymin);
        x1 = std::max(x1, e->m_xmax), y1 = std::max(y1, e->m_ymax);
    }
    const double area = (x1 - x0) * (y1 - y0);
    const double viewArea = area * std::min(1.0, 1e4 / double(entries.size()));
    const double zoom = std::sqrt(1920.0 * 1080.0 / viewArea);
    const double vx = (x0 + x1) / 2 - 960 / zoom, vy = (y0 + y1) / 2 + 540 / zoom;
    map.SetViewPosition(vx, vy, zoom);
    Check(map.InternalDraw(nullptr, true));
    const double r = std::max(1.0, double(map.GetMapSettings()->MaximalDistanceToLine));

    // GEOS holds the objects of the view.
    std::vector<GEOSGeometry*> polygons(entries.size(), nullptr);
    size_t inView = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        CVectorObjIndex* e = entries[i];
        if (e->m_xmax < vx || e->m_xmin > vx + 1920 / zoom || e->m_ymin > vy || e->m_ymax < vy - 1080 / zoom) continue;
        CVectorObject* o = gis.GetObjectedByIds(layer->m_uid, e->m_uid, 1);
        if (!o || !o->GetPrimitivesCount()) continue;
        const CVectorPrimitive* p = o->GetPrimitive(0);
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(geos, unsigned(p->m_points.size() + 1), 2);
        for (size_t k = 0; k <= p->m_points.size(); ++k) {
            const CVectorPoint& v = p->m_points[k % p->m_points.size()];
            GEOSCoordSeq_setXY_r(geos, seq, unsigned(k), v.x, v.y);
        }
        polygons[i] = GEOSGeom_createPolygon_r(geos, GEOSGeom_createLinearRing_r(geos, seq), nullptr, 0);
        ++inView;
    }
    std::printf("view: %zu objects, zoom %.4g px per unit, tolerance %.0f px\n", inView, zoom, r);

    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> ux(0, 1920), uy(0, 1080);
    std::vector<C2DPoint> points(10000);
    for (C2DPoint& p : points) p = C2DPoint{ux(rng), uy(rng)};

    auto runOurs = [&](std::vector<double>& each) {
        std::vector<CPlainMap::COFSPElement> hits;
        size_t total = 0;
        each.clear();
        for (C2DPoint p : points) {
            const double t = NowMs();
            Check(map.GetObjectsFromScreenPoint(&p, &hits));
            each.push_back(NowMs() - t);
            total += hits.size();
        }
        return total;
    };
    struct SQuery {
        std::vector<void*> items;
    } query;
    auto collect = [](void* item, void* data) { static_cast<SQuery*>(data)->items.push_back(item); };
    auto runGeos = [&](bool intersects, std::vector<double>& each) {
        size_t total = 0;
        each.clear();
        for (C2DPoint p : points) {
            const double t = NowMs();
            const double mx = vx + p.x / zoom, my = vy - p.y / zoom, d = r / zoom;
            GEOSGeometry* box = GEOSGeom_createRectangle_r(geos, mx - d, my - d, mx + d, my + d);
            query.items.clear();
            GEOSSTRtree_query_r(geos, tree, box, collect, &query);
            if (intersects) {
                GEOSGeometry* pt = GEOSGeom_createPointFromXY_r(geos, mx, my);
                for (void* item : query.items)
                    if (GEOSGeometry* g = polygons[size_t(reinterpret_cast<uintptr_t>(item)) - 1])
                        total += GEOSIntersects_r(geos, g, pt) == 1;
                GEOSGeom_destroy_r(geos, pt);
            } else {
                total += query.items.size();
            }
            GEOSGeom_destroy_r(geos, box);
            each.push_back(NowMs() - t);
        }
        return total;
    };
    auto sum = [](const std::vector<double>& v) {
        double s = 0;
        for (double x : v) s += x;
        return s;
    };
    std::vector<double> cached, cold, bare, full;
    runOurs(cached);  // loads what the points touch
    const size_t hitsCached = runOurs(cached);
    CVectorCache* cache = gis.GetVectorCacheObject();
    const int64_t limit = cache->GetMaxSize();
    cache->SetMaxSize(0);
    cache->SetMaxSize(limit);
    const size_t hitsCold = runOurs(cold);
    runGeos(false, bare);
    const size_t candidates = runGeos(false, bare);
    const size_t hitsGeos = runGeos(true, full);
    std::printf("hits: ours %zu (cold %zu), GEOS intersects %zu of %zu candidates\n", hitsCached, hitsCold, hitsGeos,
                candidates);
    Line("(2) 10^4 hit tests, cached / GEOS query+intersects", sum(cached), sum(full), "<= 1");
    Line("(2) 10^4 hit tests, cold / GEOS query+intersects", sum(cold), sum(full), "<= 1");
    Line("(2) hit test p99, cold / bare STRtree query p99", Percentile(cold, 0.99), Percentile(bare, 0.99),
         "ours < 1 ms");

    // (3) Rubber-band moves against one plain copy of the target.
    Check(map.InternalDraw(nullptr, true));
    QImage copy(map.GetBackBuffer().size(), map.GetBackBuffer().format());
    auto plainCopy = [&] {
        const double t = NowMs();
        for (int i = 0; i < 100; ++i) {
            QPainter p(&copy);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.drawImage(0, 0, map.GetVectorRenderer()->GetTargetImage());
        }
        return (NowMs() - t) / 100;
    };
    const double copyMs = plainCopy();
    // A press where nothing is hit starts the rubber band.
    C2DPoint empty{-1, -1};
    std::vector<CPlainMap::COFSPElement> hits;
    for (int y = 20; y < 1060 && empty.x < 0; y += 3)
        for (int x = 20; x < 1900; x += 3) {
            C2DPoint p{double(x), double(y)};
            Check(map.GetObjectsFromScreenPoint(&p, &hits));
            if (hits.empty()) {
                empty = p;
                break;
            }
        }
    map.SetMode(CPlainMap::MODE_MANAGE_OBJECTS);
    auto rubberMoves = [&] {
        map.OnLButtonDown(int(empty.x), int(empty.y), Qt::NoModifier);
        std::vector<double> each;
        for (int i = 0; i < 200; ++i) {
            const double t = NowMs();
            map.OnMouseMove(int(empty.x) + 100 + i * 3, int(empty.y) + 50 + i * 2, Qt::LeftButton, Qt::NoModifier);
            each.push_back(NowMs() - t);
        }
        const int state = map.GetDragState();
        map.OnLButtonUp(int(empty.x), int(empty.y), Qt::NoModifier);
        return std::make_pair(sum(each) / double(each.size()), state);
    };
    layer->ClearSelection(nullptr);
    const auto none = rubberMoves();
    auto selectInView = [&](int n) {
        for (size_t i = 0; i < entries.size() && n > 0; ++i)
            if (polygons[i] && !(entries[i]->m_flags & 0x400)) {
                layer->SelectObject(entries[i], true, nullptr);
                --n;
            }
    };
    selectInView(1000);
    // A press on nothing drops the selection unless Shift is held; what is left is topped up.
    map.OnLButtonDown(int(empty.x), int(empty.y), Qt::ShiftModifier);
    layer->UpdateSelectedObjectsList(true);
    selectInView(1000 - int(layer->m_selection.size()));
    std::vector<double> each;
    for (int i = 0; i < 200; ++i) {
        const double t = NowMs();
        map.OnMouseMove(int(empty.x) + 100 + i * 3, int(empty.y) + 50 + i * 2, Qt::LeftButton, Qt::ShiftModifier);
        each.push_back(NowMs() - t);
    }
    const int stateSelected = map.GetDragState();
    const int drawnSelected = map.GetSelectedCount();
    map.OnLButtonUp(int(empty.x), int(empty.y), Qt::ShiftModifier);
    std::printf("rubber band: states %d and %d, %d objects selected\n", none.second, stateSelected, drawnSelected);
    Line("(3) rubber-band move, nothing selected / plain copy", none.first, copyMs, "<= 2");
    Line("(3) rubber-band move, 1000 selected / plain copy", sum(each) / double(each.size()), copyMs, "ours < 16 ms");
    layer->ClearSelection(nullptr);

    // (4) An arrow-key pan, delivered to the map's window, against a full redraw of the same view.
    map.SetViewPosition(vx, vy, zoom);
    Check(map.InternalDraw(nullptr, true));
    double pan = 1e300, redraw = 1e300;
    const double before = map.GetViewXLeftTop();
    for (int round = 0; round < 6; ++round) {
        QKeyEvent down(QEvent::KeyPress, round % 2 ? Qt::Key_Right : Qt::Key_Left, Qt::NoModifier);
        QKeyEvent up(QEvent::KeyRelease, round % 2 ? Qt::Key_Right : Qt::Key_Left, Qt::NoModifier);
        double t = NowMs();
        QApplication::sendEvent(mw.window, &down);
        pan = std::min(pan, NowMs() - t);
        if (round == 0) std::printf("arrow key moved the view by %.1f px\n", (before - map.GetViewXLeftTop()) * zoom);
        QApplication::sendEvent(mw.window, &up);
        t = NowMs();
        map.FullRedraw();
        redraw = std::min(redraw, NowMs() - t);
    }
    Line("(4) arrow-key pan / FullRedraw", pan, redraw, "<= 0.2");

    for (GEOSGeometry* g : polygons)
        if (g) GEOSGeom_destroy_r(geos, g);
    for (GEOSGeometry* g : boxes) GEOSGeom_destroy_r(geos, g);
    GEOSGeom_destroy_r(geos, probe);
    GEOSSTRtree_destroy_r(geos, tree);
    GEOS_finish_r(geos);
    return 0;
}

// ---- Script mode -----------------------------------------------------------------------------

// One vector entry per LAYER argument, in order (a path given twice opens once); then the
// script's lines, delivered as Qt delivers events to the map's window. Window pixels; the words
// shift, ctrl and alt after the numbers are modifiers.
//   size W H | view X Y ZOOM | mode M
//   press|release|move|dblclick X Y [mods] | rpress|mpress|mrelease X Y | wheel X Y DELTA [mods]
//   key NAME [mods] (Escape Delete Backspace Return Space Left Right Up Down, a letter, a digit)
//   wait MS (the map clock moves on, then one timer step) | hits X Y | print state | print view
//   command ID (WM_COMMAND to the map's window) | update ID (prints "update ID E C": enabled and
//   checked, 1 or 0, as the map's command table gives them for a toolbar button; E 0 for an id
//   the map does not know) | print grid (prints "grid STEP")
//   target K | kind K | set GROUP NAME VALUE | select K UID | undo | redo (bench/MapEditScript.h)
//   dialog ID ... end: the answer of the next modal dialog (bench/MapEditScript.h)
//   panel size W H | panel rows (prints "scroll S total T", then "row I TOP HEIGHT header|style
//   NAME" per row) | panel wheel DELTA | panel capture N | panel apply N (print "panel 1|0") |
//   panel rclick Y (the dialog blocks queued before answer what opens) | panel grab FILE: the
//   styles panel, made at start with the data folder's directories and destroyed at the end
//   before the layers are saved
// The layer chooser answers with every candidate. At the end every modified layer is saved; a
// failed save ends the program with status 1. A line that cannot be read or run ends the
// program with status 1.
int RunScript(CGisMain& gis, const QString& file, const QStringList& layers)
{
    SMapWindow mw(gis);
    CBenchMap& map = *mw.map;
    map.UseManualClock(0);
    std::map<const CGeoLayer*, int> firstArgument;
    std::vector<CVectorGeoLayer*> arguments;
    for (int i = 0; i < layers.size(); ++i) {
        CVectorGeoLayer* layer = Open(gis, layers[i]);
        firstArgument.emplace(layer, i);
        arguments.push_back(layer);
        map.AddLayer(CVectorMapLayer::sCreate(layer), false);
    }
    map.FullRedraw();
    // Modal answers never wait for a user: message boxes are printed, popups closed.
    plat::SetMessageBoxHook([](QWidget*, const QString& text, const QString&, UINT) {
        std::printf("message: %s\n", QString(text).replace(u'\n', u' ').toUtf8().constData());
        return int(plat::IDOK);
    });
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (QWidget* w = QApplication::activePopupWidget()) w->close();
    });
    closer.start(10);
    gis.SetLayerChooser([&gis](QWidget*, const SChooseLayerParams& params, CGeoLayersArray& chosen) {
        QList<CGeoLayer*> offered = params.m_candidates;
        if (offered.isEmpty() && params.m_map)
            for (int i = 0; i < params.m_map->GetLayersCount(); ++i)
                if (CGeoLayer* l = params.m_map->GetLayer(i)->m_layer; l && !offered.contains(l)) offered << l;
        if (offered.isEmpty() && !params.m_map)
            for (int i = 0; i < gis.GetLayersCount(); ++i) offered << gis.GetLayer(i);
        for (CGeoLayer* l : offered) chosen.push_back(l);
        return chosen.isEmpty() ? int(plat::IDCANCEL) : int(plat::IDOK);
    });
    // The program's style and text dialogs, answered by the script's dialog blocks.
    CPlainMap::SEditDialogs::sm_objectStyle = &CObjectStyleDialog::RunForSelection;
    CPlainMap::SEditDialogs::sm_textEdit = &CTextEditDialog::RunForRequest;
    CLayersPropertiesDialog::sm_objectStyleDialog = &CObjectStyleDialog::RunForLayer;
    CObjectStyleDialog::sm_chooseStyle = &CStyleSelectionDialog::RunForChoice;
    mapscript::CDialogAnswers answers;
    auto panel = std::make_unique<CStylesPanelControl>(&gis);
    panel->UseManualClock(true);
    panel->Create(QRect(0, 0, 100, 400), nullptr, CStylesPanelControl::kControlId);
    plat::CommandDispatcher commands;
    commands.AddRoute([&map](std::vector<plat::CCmdTarget*>& targets) { targets.push_back(&map); });

    QFile f(file);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) Die(QStringLiteral("cannot read ") + file);
    QTextStream in(&f);
    QWidget* w = mw.window;
    Qt::MouseButtons held;
    int lineNo = 0;
    while (!in.atEnd()) {
        const QString raw = in.readLine();
        ++lineNo;
        const QString text = raw.section(u'#', 0, 0).trimmed();
        if (text.isEmpty()) continue;
        const QStringList t = text.split(u' ', Qt::SkipEmptyParts);
        auto fail = [&](const char* why) {
            std::fprintf(stderr, "line %d: %s: %s\n", lineNo, why, raw.toUtf8().constData());
            std::exit(1);
        };
        auto number = [&](int i) {
            bool ok = false;
            const double v = i < t.size() ? t[i].toDouble(&ok) : 0;
            if (!ok || !std::isfinite(v)) fail("a number is missing or wrong");
            return v;
        };
        auto modifiers = [&](int from) {
            Qt::KeyboardModifiers m;
            for (int i = from; i < t.size(); ++i) {
                if (t[i] == u"shift") m |= Qt::ShiftModifier;
                else if (t[i] == u"ctrl") m |= Qt::ControlModifier;
                else if (t[i] == u"alt") m |= Qt::AltModifier;
                else fail("unknown modifier");
            }
            return m;
        };
        auto mouse = [&](QEvent::Type type, Qt::MouseButton button, Qt::KeyboardModifiers mods) {
            const QPointF p(number(1), number(2));
            QMouseEvent e(type, p, w->mapToGlobal(p), button, held, mods);
            QApplication::sendEvent(w, &e);
        };
        const QString& cmd = t[0];
        if (QString why; answers.QueueAnswerLine(text, why)) {
            if (!why.isEmpty()) fail(why.toUtf8().constData());
            continue;
        }
        if (cmd == u"dialog") {
            mapscript::CDialogAnswers::SBlock block;
            block.m_line = lineNo;
            if (t.size() != 2) fail("dialog ID");
            block.m_id = t[1];
            if (!mapscript::CDialogAnswers::ReadBlock(in, lineNo, block)) fail("dialog without end");
            answers.Queue(std::move(block));
            continue;
        }
        if (cmd == u"size") {
            if (t.size() != 3) fail("size W H");
            mw.Resize(int(number(1)), int(number(2)));
        } else if (cmd == u"view") {
            if (t.size() != 4 || !(number(3) > 0)) fail("view X Y ZOOM");
            map.SetViewPosition(number(1), number(2), number(3));
        } else if (cmd == u"mode") {
            if (t.size() != 2 || !map.SetMode(int(number(1)))) fail("mode M");
        } else if (cmd == u"press" || cmd == u"release" || cmd == u"move" || cmd == u"dblclick") {
            const Qt::KeyboardModifiers mods = modifiers(3);
            if (t.size() < 3) fail("X Y expected");
            if (cmd == u"press") {
                held |= Qt::LeftButton;
                mouse(QEvent::MouseButtonPress, Qt::LeftButton, mods);
            } else if (cmd == u"release") {
                held &= ~Qt::MouseButtons(Qt::LeftButton);
                mouse(QEvent::MouseButtonRelease, Qt::LeftButton, mods);
            } else if (cmd == u"move") {
                mouse(QEvent::MouseMove, Qt::NoButton, mods);
            } else {
                held |= Qt::LeftButton;
                mouse(QEvent::MouseButtonDblClick, Qt::LeftButton, mods);
                held &= ~Qt::MouseButtons(Qt::LeftButton);
                mouse(QEvent::MouseButtonRelease, Qt::LeftButton, mods);
            }
        } else if (cmd == u"rpress") {
            if (t.size() != 3) fail("rpress X Y");
            held |= Qt::RightButton;
            mouse(QEvent::MouseButtonPress, Qt::RightButton, {});
            held &= ~Qt::MouseButtons(Qt::RightButton);
            mouse(QEvent::MouseButtonRelease, Qt::RightButton, {});
        } else if (cmd == u"mpress" || cmd == u"mrelease") {
            if (t.size() != 3) fail("X Y expected");
            const bool press = cmd == u"mpress";
            if (press) held |= Qt::MiddleButton;
            else held &= ~Qt::MouseButtons(Qt::MiddleButton);
            mouse(press ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease, Qt::MiddleButton, {});
        } else if (cmd == u"wheel") {
            if (t.size() < 4) fail("wheel X Y DELTA");
            const QPointF p(number(1), number(2));
            QWheelEvent e(p, w->mapToGlobal(p), QPoint(), QPoint(0, int(number(3))), held, modifiers(4),
                          Qt::NoScrollPhase, false);
            QApplication::sendEvent(w, &e);
        } else if (cmd == u"key") {
            if (t.size() < 2) fail("key NAME");
            static const std::map<QString, int> names = {
                {QStringLiteral("Escape"), Qt::Key_Escape}, {QStringLiteral("Delete"), Qt::Key_Delete},
                {QStringLiteral("Backspace"), Qt::Key_Backspace}, {QStringLiteral("Return"), Qt::Key_Return},
                {QStringLiteral("Space"), Qt::Key_Space}, {QStringLiteral("Left"), Qt::Key_Left},
                {QStringLiteral("Right"), Qt::Key_Right}, {QStringLiteral("Up"), Qt::Key_Up},
                {QStringLiteral("Down"), Qt::Key_Down}};
            int key = 0;
            QString keyText;
            if (auto it = names.find(t[1]); it != names.end()) {
                key = it->second;
                if (key == Qt::Key_Space) keyText = QStringLiteral(" ");
            } else if (t[1].size() == 1 && t[1][0].isLetterOrNumber() && t[1][0].unicode() < 128) {
                key = t[1][0].toUpper().unicode();
                keyText = t[1];
            } else {
                fail("unknown key");
            }
            const Qt::KeyboardModifiers mods = modifiers(2);
            QKeyEvent down(QEvent::KeyPress, key, mods, keyText);
            QApplication::sendEvent(w, &down);
            QKeyEvent up(QEvent::KeyRelease, key, mods, keyText);
            QApplication::sendEvent(w, &up);
        } else if (cmd == u"wait") {
            if (t.size() != 2 || number(1) < 0) fail("wait MS");
            map.AdvanceClock(uint32_t(number(1)));
            map.OnTimer();
            panel->AdvanceClock(int64_t(number(1)));
        } else if (cmd == u"hits") {
            if (t.size() != 3) fail("hits X Y");
            C2DPoint p{number(1), number(2)};
            std::vector<CPlainMap::COFSPElement> hits;
            if (CGisError* e = map.GetObjectsFromScreenPoint(&p, &hits)) fail(e->m_text.toUtf8().constData());
            QString out = QStringLiteral("hits %1 %2:").arg(t[1], t[2]);
            for (const auto& h : hits) {
                auto it = firstArgument.find(h.m_layer);
                out += QStringLiteral(" %1:%2").arg(it == firstArgument.end() ? -1 : it->second).arg(h.m_entry->m_uid);
            }
            std::printf("%s\n", out.toUtf8().constData());
        } else if (cmd == u"print" && t.size() == 2 && t[1] == u"state") {
            std::printf("state %d %d\n", map.GetMode(), map.GetDragState());
        } else if (cmd == u"print" && t.size() == 2 && t[1] == u"view") {
            std::printf("view %.17g %.17g %.17g\n", map.GetViewXLeftTop(), map.GetViewYLeftTop(), map.GetZoom());
        } else if (cmd == u"print" && t.size() == 2 && t[1] == u"grid") {
            std::printf("grid %.17g\n", map.GetGridStep());
        } else if (cmd == u"panel") {
            const QString what = t.size() > 1 ? t[1] : QString();
            if (what == u"size" && t.size() == 4) {
                panel->resize(int(number(2)), int(number(3)));
            } else if (what == u"rows" && t.size() == 2) {
                std::printf("scroll %d total %d\n", panel->GetScrollPos(), panel->GetTotalHeight());
                const auto& rows = panel->Rows();
                for (size_t i = 0; i < rows.size(); ++i)
                    std::printf("row %d %d %d %s %s\n", int(i), rows[i].m_y, panel->RowHeight(int(i)),
                                rows[i].m_style ? "style" : "header",
                                (rows[i].m_style ? rows[i].m_style->m_name : rows[i].m_directory->m_name).toUtf8().constData());
            } else if (what == u"wheel" && t.size() == 3) {
                const QPointF p(panel->width() / 2, panel->height() / 2);
                QWheelEvent e(p, panel->mapToGlobal(p), QPoint(), QPoint(0, int(number(2))), Qt::NoButton, {},
                              Qt::NoScrollPhase, false);
                QApplication::sendEvent(panel.get(), &e);
            } else if ((what == u"capture" || what == u"apply") && t.size() == 3) {
                std::printf("panel %d\n", panel->ProcessClipboardStyle(int(number(2)), what == u"capture") ? 1 : 0);
            } else if (what == u"rclick" && t.size() == 3) {
                const QPointF p(panel->width() / 2, number(2));
                QMouseEvent e(QEvent::MouseButtonPress, p, panel->mapToGlobal(p), Qt::RightButton, Qt::RightButton, {});
                QApplication::sendEvent(panel.get(), &e);
            } else if (what == u"grab" && t.size() == 3) {
                if (!panel->grab().save(t[2], "PNG")) fail("cannot write the panel's picture");
            } else {
                fail("panel size W H | rows | wheel DELTA | capture N | apply N | rclick Y | grab FILE");
            }
        } else if (cmd == u"command" || cmd == u"update") {
            if (t.size() != 2 || number(1) < 1 || number(1) > 0xFFFF || number(1) != std::floor(number(1)))
                fail("command ID | update ID");
            const UINT id = UINT(number(1));
            if (cmd == u"command") {
                plat::SendMessage(w, WM_COMMAND, id, 0);
            } else {
                plat::CCmdUI ui(id);
                const bool known = commands.Update(ui);
                std::printf("update %u %d %d\n", id, known && ui.m_enabled ? 1 : 0, ui.m_check ? 1 : 0);
            }
        } else if (QString editError; mapscript::RunEditLine(map, gis, t, arguments, editError)) {
            if (!editError.isEmpty()) fail(editError.toUtf8().constData());
        } else {
            fail("unknown line");
        }
        QApplication::processEvents();
        std::fflush(stdout);
    }
    panel.reset();
    plat::SetMessageBoxHook({});
    // Every modified layer is saved; a failed save is a failed script.
    if (QString error; !mapscript::SaveModifiedLayers(gis, arguments, error)) {
        std::fprintf(stderr, "%s", error.toUtf8().constData());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    CGisError::SetConsoleDescriptor(-1);
    CGisMain gis(CGisMain::EStartup::Bare);
    // A script starts its engine as the program does: the resource module, the data folder's
    // settings and style catalogs.
    const bool script = argc >= 3 && !std::strcmp(argv[1], "--script");
    if (script) {
        gis.LoadResourceModule();
        gis.CreateSettings();
    }
    gis.CreateStandardStyleCatalog();
    if (script) gis.CreateUserStyleCatalogs();
    gis.CreateVectorStore();
    int rc = 0;
    if (script) {
        QStringList layers;
        for (int i = 3; i < argc; ++i) layers << QString::fromLocal8Bit(argv[i]);
        rc = RunScript(gis, QString::fromLocal8Bit(argv[2]), layers);
    } else if (argc == 2) {
        rc = RunBenchmark(gis, QString::fromLocal8Bit(argv[1]));
    } else {
        std::fprintf(stderr, "usage: %s BASE | --script FILE LAYER...\n", argv[0]);
        return 2;
    }
    std::fflush(stdout);
    return rc;
}
