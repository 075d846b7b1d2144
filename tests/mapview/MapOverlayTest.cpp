// Overlays beyond the selection: node marks, digitised shapes, the measure label and its flip
// at the window edges, the snap marker, rectangle passes, the plug-in stage and the parent's
// notice after each pass.
#include "mapview/MapInputFixtures.h"

#include "foundation/resource/ResourceModule.h"
#include "model/store/VectorCache.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"
#include "platform/ui/Window.h"
#include "render/VectorRenderer.h"

#include <QApplication>
#include <QPainter>
#include <QTemporaryDir>
#include <QBackingStore>
#include <QWidget>

using namespace maptest;

namespace {

// Counts WM_USER+106 reaching the map's parent.
class CParentWindow : public plat::CWnd {
public:
    int m_notices = 0;
    explicit CParentWindow(QWidget* w) : plat::CWnd(w) {}
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        // Counts the message and still passes it on, so the window behaves as usual.
        if (message == WM_USER + 106) ++m_notices;
        return plat::CWnd::WindowProc(message, wParam, lParam);
    }
};

// Draws one red pixel at (5, 5) through the painter of stage 3.
class CStagePlugin : public CPluginInfo2 {
public:
    // Counts the stage 3 calls, so a test can tell how many passes reached the plug-in.
    int m_stage3 = 0;
    explicit CStagePlugin(CGisMain* gis) : CPluginInfo2(gis, nullptr) {}
    void OnGisFrameDraw(RECT&, int, void*, int stage, void* context) override
    {
        // The cast of the untyped context below has no check of its own, so other stages must
        // leave before it.
        if (stage != 3) return;
        ++m_stage3;
        auto* painter = static_cast<QPainter*>(context);
        painter->fillRect(QRect(5, 5, 1, 1), QColor(255, 0, 0));
    }
};

// Counts the pixels that differ inside area. QRect's right and bottom are its last pixels, so both
// loops include them; area must lie within both images.
int Differences(const QImage& a, const QImage& b, const QRect& area)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

// Tells whether back is target with the pen colour XORed in. White under a pen of (128, 128, 0),
// for example, gives 0x7F7FFF. Alpha is masked off, since only the colour counts.
bool IsXorOf(QRgb back, QRgb target, const QColor& pen)
{
    return (back & 0xFFFFFF) == ((target ^ pen.rgb()) & 0xFFFFFF);
}

TEST_F(MapOverlay, NodeMarksOfTheEditedObject)
{
    CVectorGeoLayer* layer = NewLayer();
    // The window's top left is (1000.37, 5200.21) with y growing upwards and one unit per pixel,
    // so the nodes fall on (40, 40), (140, 40) and (140, 140).
    AddObject(layer, 1, CVectorPrimitive::TYPE_POLYLINE, {{{1000.37 + 40, 5200.21 - 40}, {1000.37 + 140, 5200.21 - 40},
                                                          {1000.37 + 140, 5200.21 - 140}}});
    Show(layer);
    layer->SelectObject(layer->GetObjectById(1), true, nullptr);
    ASSERT_TRUE(m_map->SetMode(CPlainMap::MODE_MANAGE_POINTS));
    Draw();
    // This first pass fills the node state for the selected object; the flags set below need that
    // state to exist.
    m_map->DrawSelection(nullptr);
    ASSERT_EQ(m_map->GetNodeEditObjectUid(), 1);
    ASSERT_EQ(m_map->PointState().m_primitives.size(), 1u);
    // The second node selected: a filled square of side 8; the others frames of side 6.
    m_map->PointState().m_primitives[0].m_points = {0, 1, 0};
    m_map->DrawSelection(nullptr);
    // Both are references to the live images, so later passes show through them without fetching
    // them again.
    const QImage& back = m_map->GetBackBuffer();
    const QImage& target = m_map->GetVectorRenderer()->GetTargetImage();
    const QColor node(128, 128, 0);
    // A frame of side 6 reaches 3 pixels from the node, so its corner is at (37, 37), while (39,
    // 38) inside it keeps the map's colour.
    EXPECT_TRUE(IsXorOf(back.pixel(40 - 3, 40 - 3), target.pixel(37, 37), node)) << "frame corner";
    EXPECT_EQ(back.pixel(40 - 1, 40 - 2), target.pixel(39, 38)) << "inside the frame";
    EXPECT_TRUE(IsXorOf(back.pixel(140 - 3, 40 - 3), target.pixel(137, 37), node)) << "inside the filled square";
    // The filled square reaches 4 pixels out, so its top row is y = 36. A frame of side 6 would
    // not touch this pixel.
    EXPECT_TRUE(IsXorOf(back.pixel(140 + 3, 40 - 4), target.pixel(143, 36), node));
    // A hovered segment shows the insertion preview: a square around the drag point.
    m_map->SetHover(0, 1, 2);
    m_map->m_dragPoint = C2DPoint{170, 90};
    m_map->DrawSelection(nullptr);
    // The preview around (170, 90) has its corner 3 pixels out, at (167, 87).
    EXPECT_TRUE(IsXorOf(back.pixel(167, 87), target.pixel(167, 87), node));
    // The leg from (140, 40) to (170, 90) crosses this area, from about x = 152 at y = 60 to x =
    // 166 at y = 84.
    EXPECT_GT(Differences(back, target, QRect(141, 60, 28, 25)), 10) << "the rubber band to the drag point";
    // No node editing in mode 2: nothing of it is drawn.
    ASSERT_TRUE(m_map->SetMode(CPlainMap::MODE_MANAGE_OBJECTS));
    // Leaving the mode drops the edited object, even though it's still selected.
    EXPECT_EQ(m_map->GetNodeEditObjectUid(), -1);
}

TEST_F(MapOverlay, DigitisedShapeSnapMarkerAndRectanglePasses)
{
    CVectorGeoLayer* layer = NewLayer();
    AddObject(layer, 1, CVectorPrimitive::TYPE_POLYGON, Square(20, 20, 60));
    Show(layer);
    Draw();
    m_map->SetTargetLayer(layer->m_uid);
    ASSERT_TRUE(m_map->SetMode(CPlainMap::MODE_CREATE_OBJECT));
    m_map->OnMouseMove(30, 150, Qt::NoButton, Qt::NoModifier);
    m_map->OnLButtonDown(30, 150, Qt::NoModifier);
    m_map->OnLButtonUp(30, 150, Qt::NoModifier);
    // Moves with no button held: after the click the shape stays open and follows the pointer.
    m_map->OnMouseMove(170, 150, Qt::NoButton, Qt::NoModifier);
    ASSERT_EQ(m_map->GetDragState(), 20);
    const QImage& back = m_map->GetBackBuffer();
    const QImage& target = m_map->GetVectorRenderer()->GetTargetImage();
    int line = 0;
    // Starts and ends 10 pixels short of the two ends, so the marks there can't disturb the count.
    // Each of the 120 pixels has to match, as this outline has no gaps.
    for (int x = 40; x < 160; ++x) line += IsXorOf(back.pixel(x, 150), target.pixel(x, 150), QColor(128, 128, 128));
    EXPECT_EQ(line, 120) << "the outline from the placed point to the pointer";
    EXPECT_TRUE(IsXorOf(back.pixel(28, 148), target.pixel(28, 148), QColor(128, 128, 0))) << "the point's square";
    ASSERT_TRUE(m_map->SetMode(CPlainMap::MODE_MANAGE_OBJECTS));
    EXPECT_EQ(Differences(back, target, QRect(0, 0, 200, 200)), 0) << "a mode change ends the shape";

    // The snap marker: a dotted cross, and a circle unless snapped to a line.
    for (int kind : {1, 2}) {
        m_map->m_snapMarkerKind = kind;
        m_map->m_snapMarker = C2DPoint{150, 150};
        m_map->DrawSelection(nullptr);
        // Samples the left arm of the cross. It's dotted, so only some of the 20 pixels change.
        EXPECT_GT(Differences(back, target, QRect(126, 150, 20, 1)), 5) << kind;
        // (157, 150) is the rightmost pixel of a circle of radius 7 around the marker. It changes
        // for kind 1 and not for kind 2.
        EXPECT_EQ(Differences(back, target, QRect(157, 150, 1, 1)), kind == 1 ? 1 : 0) << "circle of radius 7";
    }
    // Switched off before the rectangle pass, so that the differences below come from the
    // selection alone.
    m_map->m_snapMarkerKind = 0;

    // A rectangle pass draws only inside its rectangle.
    m_map->DrawSelection(nullptr);
    layer->SelectObject(layer->GetObjectById(1), true, nullptr);
    // right and bottom are exclusive, so the pass may touch pixels 20 to 49 in both directions.
    const RECT part{20, 20, 50, 50};
    m_map->DrawSelection(&part);
    EXPECT_GT(Differences(back, target, QRect(20, 20, 30, 30)), 100);
    // Together with the next check this covers everything right of and below the rectangle, where
    // the rest of the selected square would have shown.
    EXPECT_EQ(Differences(back, target, QRect(50, 0, 150, 200)), 0);
    EXPECT_EQ(Differences(back, target, QRect(0, 50, 50, 150)), 0);
}

TEST_F(MapOverlay, SelectedObjectsOutOfMemoryAreLoadedInBatches)
{
    // The store has to exist before the loader is asked for.
    m_gis->CreateVectorStore();
    CVectorLoader* loader = m_gis->GetVectorLoaderObject();
    ASSERT_NE(loader, nullptr);
    QTemporaryDir dir;
    const QString base = dir.filePath(u"batch"_s);
    {
        auto temp = std::unique_ptr<CVectorGeoLayer>(m_gis->CreateTemporaryGeoLayer(u"batch"_s, nullptr));
        ASSERT_NE(temp, nullptr);
        // The unique_ptr deletes the layer at the end of the block, so it's taken out of the
        // document first.
        m_gis->RemoveLayer(temp.get());
        for (int i = 0; i < 12; ++i)
            AddObject(temp.get(), i + 1, CVectorPrimitive::TYPE_POLYGON, {{{i * 8.0, 10}, {i * 8.0 + 6, 10}, {i * 8.0 + 6, 90}, {i * 8.0, 90}}});
        // Writes the twelve objects to a file. The temporary layer then goes away, and what is
        // drawn later has to come from that file.
        ASSERT_EQ(loader->SaveLayerCopyToFile(temp.get(), base, &temp->m_projection), nullptr);
    }
    CVectorGeoLayer* stored = nullptr;
    ASSERT_EQ(m_gis->OpenVectorLayer(CVectorLayerStorageFile(base), &stored), nullptr);
    ASSERT_NE(stored, nullptr);
    Show(stored);
    m_map->SetView(0, 100, 2);  // window x = 2 x, y = 2 (100 - y)
    // Lowered before drawing, so that the objects can't all stay in memory and the overlay has to
    // load them again.
    loader->GetCache()->SetMaxSize(3 * 400);
    Draw();
    // Selecting works on the entries, so the objects themselves needn't be in memory.
    for (int i = 1; i <= 12; ++i) stored->SelectObject(stored->GetObjectById(i), true, nullptr);
    m_map->DrawSelection(nullptr);
    EXPECT_EQ(m_map->GetSelectedCount(), 12);
    const QImage& back = m_map->GetBackBuffer();
    const QImage& target = m_map->GetVectorRenderer()->GetTargetImage();
    // Object i spans x from 16i to 16i + 12 in the window, and the sample starts 2 pixels inside
    // it. Its 800 pixels belong to one object, so a skipped batch can't hide behind a neighbour.
    for (int i = 0; i < 12; ++i)
        EXPECT_GT(Differences(back, target, QRect(i * 16 + 2, 30, 8, 100)), 100) << "object " << i + 1 << " is marked";
}

// A text of a re-styling entry counts by its laid-out rectangle, wherever its stored box lies.
TEST_F(MapOverlay, RestyledTextsGiveTheirExtentFromTheObject)
{
    CVectorGeoLayer* layer = NewLayer();
    CVectorObject* o = layer->CreateNewObject(1, nullptr, 1);
    CVectorPrimitive text;
    text.InitializeForText();
    // Falls on the window point (100, 100).
    text.m_textPart->m_anchor = CVectorPoint{1000.37 + 100, 5200.21 - 100};
    text.m_textPart->m_direction = CVectorPoint{1000.37 + 100, 5200.21 - 90};  // 10 pixels high
    text.m_textPart->AddTextLine(u"Участок"_s);
    text.m_textPart->m_lines[0]->m_width = 2;
    o->m_primitives.push_back(std::move(text));
    // Must follow the adding of the primitive, because the box is worked out from the object's
    // primitives.
    o->m_entry->CalcMinMax();
    // The object is put together by hand, so its entry has to be marked as holding text here.
    o->m_entry->m_flags |= VOI_HAS_TEXT;
    CVectorMapLayer* entry = Show(layer);
    Draw();
    layer->SelectObject(o->m_entry, true, nullptr);
    // The stored box far outside the window.
    o->m_entry->m_xmin = o->m_entry->m_xmax = 1000.37 + 5000;
    // Together with the line above this shrinks the box to a point at (5000, 5000) in window
    // pixels, far from the real text.
    o->m_entry->m_ymin = o->m_entry->m_ymax = 5200.21 - 5000;
    struct SCase {
        uint32_t flags;
        bool nearText;
    } cases[] = {{0, false}, {1, true}};
    // With flags 0 the selection box follows the stored box; with 1 it follows the laid-out text.
    // The object counts as selected in both cases, though its stored box lies outside the window.
    for (const SCase& c : cases) {
        entry->m_textFullRestyleFlags = c.flags;
        m_map->DrawSelection(nullptr);
        EXPECT_EQ(m_map->GetSelectedCount(), 1);
        double l, t, r, b;
        ASSERT_TRUE(m_map->GetSelectionBox(l, t, r, b)) << c.flags;
        if (c.nearText) {
            // Around the anchor (100, 100), whatever the font makes of its size.
            EXPECT_GE(l, 60) << "the rectangle of the laid-out text";
            EXPECT_LE(r, 200);
            EXPECT_GE(t, 40);
            EXPECT_LE(b, 120);
            // A box collapsed to a point near the anchor would pass the limits above, so some
            // width is asked for too.
            EXPECT_GT(r - l, 5);
            EXPECT_LE(l, 100);
            EXPECT_GE(b, 95);
        } else {
            EXPECT_NEAR(l, 5000, 1e-6) << "the stored box";
        }
    }
}

TEST_F(MapOverlay, EveryPassTellsTheParentAndGivesPlugInsAPainter)
{
    CStagePlugin plugin(m_gis.get());
    ASSERT_TRUE(m_gis->PluginAddVirtual(&plugin));
    QWidget parentWidget;
    parentWidget.resize(200, 200);
    // Declared after the widget it wraps, so it's destroyed before it.
    CParentWindow parent(&parentWidget);
    ASSERT_TRUE(m_map->CreateFrameWindow(&parentWidget));
    m_map->GetSafeHwnd()->resize(200, 200);
    QApplication::processEvents();
    // Creating and resizing the window can send notices too. They are delivered by the call above
    // and then dropped, so the count starts from 0.
    parent.m_notices = 0;
    m_map->DrawSelection(nullptr);
    const RECT part{0, 0, 10, 10};
    m_map->DrawSelection(&part);
    QApplication::processEvents();
    // One notice for the full pass and one for the rectangle pass.
    EXPECT_EQ(parent.m_notices, 2);
    // A lower bound, because passes made while the window was set up may have called the plug-in
    // as well.
    EXPECT_GE(plugin.m_stage3, 2);
    // The plug-in's pixel lies inside the 10 by 10 rectangle of the last pass, so it must have
    // survived that pass.
    EXPECT_EQ(m_map->GetBackBuffer().pixel(5, 5), qRgb(255, 0, 0));
    // The plug-in lives on the stack and has to be unregistered before it goes out of scope.
    m_gis->PluginRemoveVirtual(&plugin);
}

TEST_F(MapOverlay, MeasureLabelFlipsAtTheRightAndBottomEdges)
{
    QString why;
    std::unique_ptr<CResourceModule> lookpack = CResourceModule::Load(QStringLiteral(VELTA_BIN_DIR "/lookpack.so"), &why);
    ASSERT_TRUE(lookpack) << why.toStdString();
    CResourceModule::SetDefault(lookpack.get());
    // Takes the module back as the default on every way out, failed asserts included. Being
    // declared after lookpack it's destroyed first, so the default never points to an unloaded
    // module.
    struct SReset {
        ~SReset() { CResourceModule::SetDefault(nullptr); }
    } reset;
    ASSERT_TRUE(m_map->SetMode(CPlainMap::MODE_MEASURE));
    m_map->OnMouseMove(20, 20, Qt::NoButton, Qt::NoModifier);
    m_map->OnLButtonDown(20, 20, Qt::NoModifier);
    // This click places the first point, and the measurement then follows the pointer with no
    // button held.
    m_map->OnLButtonUp(20, 20, Qt::NoModifier);
    ASSERT_EQ(m_map->GetDragState(), 30);
    struct SCase {
        int x, y;
        bool left, above;
    } cases[] = {{40, 30, false, false}, {198, 30, true, false}, {40, 198, false, true}, {198, 198, true, true}};
    // The label must be wide enough to reach an edge from the pointer.
    m_map->SetTargetSize(400, 300, false);
    Draw();
    for (SCase& c : cases) {
        // 198 in the table stands for two pixels from the edge, and after the resize that means
        // 398 across and 298 down.
        c.x = c.x == 198 ? 398 : c.x;
        c.y = c.y == 198 ? 298 : c.y;
        m_map->OnMouseMove(c.x, c.y, Qt::NoButton, Qt::NoModifier);
        const QRect r = m_map->GetMeasureLabelRect();
        ASSERT_FALSE(r.isEmpty());
        // Flipped, the label ends before the pointer. Otherwise it starts at the pointer's x and
        // 24 pixels below it, so (40, 30) puts its corner at (40, 54).
        if (c.left) EXPECT_LT(r.right(), c.x) << c.x << "," << c.y;
        else EXPECT_EQ(r.left(), c.x + 4 - 4);
        if (c.above) EXPECT_LT(r.bottom(), c.y) << c.x << "," << c.y;
        else EXPECT_EQ(r.top(), c.y + 28 - 4);
        // A gradient background inside a black frame, drawn opaquely over the map.
        const QImage& back = m_map->GetBackBuffer();
        EXPECT_EQ(back.pixel(r.left(), r.top()) & 0xFFFFFF, 0u);
        // Sampled one row inside the frame at the top and at the bottom, clear of the black
        // border.
        const QColor top = back.pixelColor(r.left() + 2, r.top() + 1), bottom = back.pixelColor(r.left() + 2, r.bottom() - 1);
        // One below the nominal 250, to leave room for rounding in the gradient.
        EXPECT_GE(top.red(), 249);
        EXPECT_GE(top.green(), bottom.green());
        EXPECT_GT(top.blue(), bottom.blue()) << "from 250, 255, 165 down to 255, 223, 138";
    }
}

}  // namespace

// The rubber band sets exactly the pixels of Qt's XOR drawing of the dotted rectangle, over
// a drawn layer, for bands of every size, at the window edges and in rectangle passes.
TEST_F(MapOverlay, RubberBandPixelsAreTheXorOfTheDottedRectangle)
{
    CVectorGeoLayer* layer = NewLayer();
    AddObject(layer, 1, CVectorPrimitive::TYPE_POLYGON, Square(120, 120, 60));
    Show(layer);
    Draw();
    ASSERT_TRUE(m_map->SetMode(CPlainMap::MODE_MANAGE_OBJECTS));
    // Fixes one corner of the band at (30, 40) for the rest of the test; the button stays down
    // until the end.
    m_map->OnLButtonDown(30, 40, Qt::NoModifier);
    const QImage& back = m_map->GetBackBuffer();
    const QImage& target = m_map->GetVectorRenderer()->GetTargetImage();
    // Builds the image a pass should leave: the map is copied over the old overlay and the dotted
    // rectangle is XORed on top. With a clip, pixels outside it keep what the back buffer holds,
    // so that comparison judges the clipped area alone.
    auto expected = [&](const QRect* clip, int x, int y) {
        QImage e = back.copy();
        QPainter p(&e);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        if (clip) p.drawImage(clip->topLeft(), target, *clip);
        else p.drawImage(0, 0, target);
        QPen pen(QColor(191, 191, 191), 1, Qt::DotLine);
        pen.setCosmetic(true);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.setRenderHint(QPainter::Antialiasing, false);
        // Set only after the map has been copied in, because the copy has to replace pixels and
        // the outline has to combine with them.
        p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        if (clip) p.setClipRect(*clip);
        // The corners are passed in drag order and not normalised, so a move to (5, 3) gives a
        // negative width and height. The dots depend on where the outline starts.
        p.drawRect(QRectF(QPointF(30, 40), QPointF(x, y)));
        return e;
    };
    // Grows, shrinks and crosses the fixed corner, down to a band of one pixel at (31, 41) and out
    // to the window edge at 199 and 0.
    const QPoint moves[] = {{190, 170}, {35, 45}, {40, 52}, {150, 190}, {199, 199}, {5, 3}, {0, 120}, {31, 41}, {170, 60}};
    for (const QPoint& to : moves) {
        m_map->OnMouseMove(to.x(), to.y(), Qt::LeftButton, Qt::NoModifier);
        ASSERT_EQ(m_map->GetDragState(), 1);
        // The whole image is compared, so remains of the previous band fail the check too.
        EXPECT_TRUE(back == expected(nullptr, to.x(), to.y())) << to.x() << " " << to.y();
    }
    const RECT part{60, 20, 180, 130};
    m_map->DrawSelection(&part);
    const QRect clip(60, 20, 120, 110);
    // The band still ends at (170, 60), the last move, and the RECT of 60 to 180 by 20 to 130 is a
    // clip of 120 by 110.
    EXPECT_TRUE(back == expected(&clip, 170, 60));
    EXPECT_GT(Differences(back, target, QRect(0, 0, 200, 200)), 100) << "the band shows";
    m_map->OnLButtonUp(170, 60, Qt::NoModifier);
}

// Rubber-band moves on a shown window: after each move the window shows the back buffer,
// whether the pass repainted the band's edges only or all of it (the target redrawn or the
// back buffer written between two moves).
TEST_F(MapOverlay, WindowShowsTheBackBufferAfterEachBandMove)
{
    CVectorGeoLayer* layer = NewLayer();
    AddObject(layer, 1, CVectorPrimitive::TYPE_POLYGON, Square(120, 120, 60));
    Show(layer);
    QWidget parentWidget;
    parentWidget.resize(200, 200);
    ASSERT_TRUE(m_map->CreateFrameWindow(&parentWidget));
    QWidget* w = m_map->GetSafeHwnd();
    // Placed at the parent's origin, so the same coordinates address a pixel in the parent's
    // backing store and in the back buffer.
    w->setGeometry(0, 0, 200, 200);
    parentWidget.show();
    QApplication::processEvents();
    Draw();
    // Paints at once instead of waiting for the event loop, so the window starts level with the
    // back buffer.
    w->repaint();
    // Child widgets paint into the backing store of their top-level window. The cast gives null
    // where that store isn't a QImage, and the test then stops.
    auto* shown = dynamic_cast<QImage*>(parentWidget.backingStore()->paintDevice());
    ASSERT_NE(shown, nullptr);
    // Counts the pixels in which the window differs from the back buffer. Alpha is left out, as
    // the two images may store it differently.
    auto sameAsBack = [&] {
        const QImage& back = m_map->GetBackBuffer();
        int differ = 0;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 200; ++x) differ += (shown->pixel(x, y) & 0xFFFFFFu) != (back.pixel(x, y) & 0xFFFFFFu);
        return differ;
    };
    ASSERT_TRUE(m_map->SetMode(CPlainMap::MODE_MANAGE_OBJECTS));
    m_map->OnLButtonDown(30, 40, Qt::NoModifier);
    const QPoint moves[] = {{190, 170}, {150, 160}, {35, 45}, {100, 30}, {10, 190}, {180, 20}, {60, 70}};
    int step = 0;
    for (const QPoint& to : moves) {
        // The map below the band is drawn again, so repainting just the edges of the old and new
        // band would leave the window out of date.
        if (step == 3) Draw();  // the target changes between two moves
        if (step == 5) {
            const RECT part{0, 0, 50, 50};
            m_map->DrawSelection(&part);  // the back buffer is written without a repaint
        }
        m_map->OnMouseMove(to.x(), to.y(), Qt::LeftButton, Qt::NoModifier);
        ASSERT_EQ(m_map->GetDragState(), 1);
        // Read straight after the move with no event processing between, so the move itself must
        // have brought the window up to date.
        EXPECT_EQ(sameAsBack(), 0) << "move " << step;
        ++step;
    }
    // Makes sure that a band was there at all; with nothing drawn the comparisons above would hold
    // trivially.
    EXPECT_GT(Differences(m_map->GetBackBuffer(), m_map->GetVectorRenderer()->GetTargetImage(), QRect(0, 0, 200, 200)), 20);
    m_map->OnLButtonUp(60, 70, Qt::NoModifier);
    EXPECT_EQ(sameAsBack(), 0) << "after the release";
}
