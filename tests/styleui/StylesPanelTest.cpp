// The styles panel over in-memory layers: which rows it shows and their heights, the previews,
// hit testing at row borders, the wheel, the rest point and the hint side, capture into a
// clipboard slot and apply with undo, and the files of the clipboard and the listed directories.
#include "styleui/StylesPanelControl.h"

#include "core/UndoTestSupport.h"
#include "core/settings/GisSettings.h"
#include "foundation/resource/ResourceModule.h"
#include "model/index/VectorObjIndex.h"
#include "render/styles/AVOSRenderer.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

class StylesPanel : public UndoEngineTest {
protected:
    std::unique_ptr<CResourceModule> m_lookpack;
    std::unique_ptr<CStylesPanelControl> m_panel;
    CVectorGeoLayer* m_a = nullptr;
    CVectorGeoLayer* m_b = nullptr;

    void SetUp() override
    {
        UndoEngineTest::SetUp();
        QString why;
        m_lookpack = CResourceModule::Load(QStringLiteral(VELTA_BIN_DIR "/lookpack.so"), &why);
        ASSERT_TRUE(m_lookpack) << why.toStdString();
        CResourceModule::SetDefault(m_lookpack.get());
        m_gis->CreateSettings();
        m_a = AddLayer(m_xdg.filePath(u"a"_s), {});
        m_b = AddLayer(m_xdg.filePath(u"b"_s), {});
    }
    void TearDown() override
    {
        m_panel.reset();
        UndoEngineTest::TearDown();
        CResourceModule::SetDefault(nullptr);
    }
    CStylesPanelControl* Make(int width = 100, int height = 300)
    {
        m_panel = std::make_unique<CStylesPanelControl>(m_gis.get());
        m_panel->UseManualClock(true);
        m_panel->SetCursorOverride(true, QPoint(-100, -100));
        m_panel->Create(QRect(0, 0, width, height), nullptr, CStylesPanelControl::kControlId);
        return m_panel.get();
    }
    static CVectorObjectStyleAdvanced Style(const QString& name, uint32_t parts, bool shown = true)
    {
        CVectorObjectStyleAdvanced s;
        s.m_name = name;
        s.m_parts = parts;
        s.m_shown = shown;
        return s;
    }
    CAVOSDirectory* AddDirectory(const QString& name, std::vector<CVectorObjectStyleAdvanced> styles)
    {
        auto* d = new CAVOSDirectory;
        d->m_name = name;
        d->m_fileName = name + u".veltaStyleDir"_s;
        d->m_styles = std::move(styles);
        m_panel->Directories().push_back(d);
        return d;
    }
    void Select(CVectorGeoLayer* layer, int64_t id) { layer->SelectObject(layer->GetObjectById(id), true, nullptr); }
    void ClearSelection()
    {
        for (CVectorGeoLayer* l : {m_a, m_b})
            for (int64_t id = 1; id <= 3; ++id)
                if (CVectorObjIndex* e = l->GetObjectById(id)) l->SelectObject(e, false, nullptr);
    }
    static CVectorObject* Polygon(CVectorGeoLayer* layer, int64_t id)
    {
        CVectorObject* o = layer->CreateNewObject(id, nullptr, 3);
        o->CreatePrimitives(1);
        o->m_primitives[0].Initialize(CVectorPrimitive::TYPE_POLYGON, 4, 1);
        const double xy[8] = {0, 0, 10, 0, 10, 10, 0, 10};
        for (int i = 0; i < 4; ++i) {
            o->m_primitives[0].m_points[i].x = xy[2 * i];
            o->m_primitives[0].m_points[i].y = xy[2 * i + 1];
        }
        o->m_entry->CalcMinMax();
        return o;
    }
    int Steps() const { return int(Undo()->m_steps.size()); }
};

// Reddish pixels in the band of rows [top, top + height) of the image.
int RedPixels(const QImage& image, int top, int height)
{
    int n = 0;
    for (int y = top; y < top + height && y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 200 && c.green() < 60 && c.blue() < 60) ++n;
        }
    return n;
}

}  // namespace

// Directories without a shown style and the clipboard with its slots hidden stay out; a header is
// 20 px and a style row parts x width; a line-and-fill style draws fill then line, a style
// without parts one placeholder square.
TEST_F(StylesPanel, RowsHeightsAndPreviews)
{
    CStylesPanelControl* p = Make(100, 600);
    for (CVectorObjectStyleAdvanced& s : p->ClipboardDirectory().m_styles) s.m_shown = false;
    AddDirectory(u"Пустой"_s, {Style(u"скрытый"_s, 2, false)});
    CVectorObjectStyleAdvanced both = Style(u"оба"_s, CVectorObjectStyleAdvanced::PART_LINE_PART |
                                                          CVectorObjectStyleAdvanced::PART_POLYGON_PART);
    both.m_fillType = 1;
    both.m_fillForeground = 0xFFFF0000;
    both.m_polyLineColor1 = 0xFF0000FF;
    both.m_lineColor1 = 0xFF0000FF;
    CAVOSDirectory* roads = AddDirectory(u"Дороги"_s, {both, Style(u"нет"_s, 2, false), Style(u"без частей"_s, 0)});
    p->BuildDisplayElements();

    const auto& rows = p->Rows();
    ASSERT_EQ(rows.size(), 3u) << "one header and two shown styles";
    EXPECT_EQ(rows[0].m_style, nullptr);
    EXPECT_EQ(rows[0].m_directory, roads);
    EXPECT_EQ(rows[1].m_style, &roads->m_styles[0]);
    EXPECT_EQ(rows[2].m_style, &roads->m_styles[2]);
    EXPECT_EQ(rows[1].m_y, 20);
    EXPECT_EQ(rows[2].m_y, 220) << "two parts: two 100-px squares";
    EXPECT_EQ(p->GetTotalHeight(), 320) << "no parts: one square";

    QImage image(100, 600, QImage::Format_ARGB32);
    image.fill(Qt::white);
    p->render(&image);
    EXPECT_GT(RedPixels(image, 20, 100), 1000) << "the fill comes first";
    EXPECT_EQ(RedPixels(image, 121, 99), 0) << "the line square below it";
    QImage placeholder(100, 100, QImage::Format_ARGB32);
    placeholder.fill(Qt::white);
    {
        QPainter dc(&placeholder);
        p->GetRenderer()->Draw(&roads->m_styles[2], CAVOSRenderer::KIND_MIXED, &dc, 0, 0, false);
    }
    EXPECT_EQ(image.copy(0, 220, 100, 99), placeholder.copy(0, 0, 100, 99)) << "the placeholder square";
    EXPECT_EQ(image.pixelColor(50, 500), p->palette().color(QPalette::Base)) << "window colour below the rows";
}

// The four clipboard slots make a header and four squares; the row borders and the panel's
// edges decide the hit.
TEST_F(StylesPanel, IndexAndHitAtTheBorders)
{
    CStylesPanelControl* p = Make(100, 300);
    ASSERT_EQ(p->Rows().size(), 5u);
    EXPECT_EQ(p->GetTotalHeight(), 420);
    struct SCase {
        int y, index;
    };
    for (const SCase& c : {SCase{-1, -1}, {0, 0}, {19, 0}, {20, 1}, {119, 1}, {120, 2}, {419, 4}, {5000, 4}})
        EXPECT_EQ(p->GetIndexFromY(c.y), c.index) << c.y;
    struct SPoint {
        int x, y, row;
    };
    for (const SPoint& c : {SPoint{0, 0, 0}, {99, 19, 0}, {100, 19, -1}, {-1, 30, -1}, {50, 299, 3}, {50, 300, -1}})
        EXPECT_EQ(p->ElementFromPoint(QPoint(c.x, c.y)), c.row) << c.x << "," << c.y;
    p->OnMouseWheel(-1200);
    EXPECT_EQ(p->GetScrollPos(), 120) << "at most total - height";
    EXPECT_EQ(p->ElementFromPoint(QPoint(50, 0)), 2);
    EXPECT_EQ(p->ElementFromPoint(QPoint(50, 299)), 4);
    p->RemoveAllDisplayedElements();
    EXPECT_EQ(p->GetIndexFromY(0), -1);
}

// A delta of 60 does not scroll; 120 scrolls a quarter of the width; the top clamps at 0.
TEST_F(StylesPanel, WheelScrollsAQuarterOfTheWidth)
{
    CStylesPanelControl* p = Make(100, 300);
    p->OnMouseWheel(-60);
    EXPECT_EQ(p->GetScrollPos(), 0);
    p->OnMouseWheel(-120);
    EXPECT_EQ(p->GetScrollPos(), 25);
    p->OnMouseWheel(-240);
    EXPECT_EQ(p->GetScrollPos(), 75);
    p->OnMouseWheel(480);
    EXPECT_EQ(p->GetScrollPos(), 0);
}

// 4 px keep the rest time, 5 px restart it; the hint opens 300 ms after the rest, and a panel at
// the right edge of its window opens it on its left.
TEST_F(StylesPanel, RestPointAndHintSide)
{
    QWidget main;
    main.resize(1000, 600);
    m_panel = std::make_unique<CStylesPanelControl>(m_gis.get());
    CStylesPanelControl* p = m_panel.get();
    p->UseManualClock(true);
    p->SetCursorOverride(true, QPoint(30, 30));
    p->Create(QRect(900, 0, 100, 500), &main, CStylesPanelControl::kControlId);
    main.show();
    QApplication::setActiveWindow(&main);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main, 2000));

    p->AdvanceClock(1000);
    p->OnMouseMove(QPoint(60, 60));
    EXPECT_EQ(p->GetRestTime(), 1000);
    p->AdvanceClock(200);
    p->OnMouseMove(QPoint(64, 56));
    EXPECT_EQ(p->GetRestTime(), 1000) << "4 pixels";
    p->SetCursorOverride(true, QPoint(64, 56));
    p->OnTimer();
    EXPECT_FALSE(p->GetHint()->IsShown()) << "200 ms";
    p->AdvanceClock(50);
    p->OnMouseMove(QPoint(65, 60));
    EXPECT_EQ(p->GetRestTime(), 1250) << "5 pixels";
    EXPECT_EQ(p->GetRestPoint(), QPoint(65, 60));
    p->AdvanceClock(250);
    p->OnTimer();
    EXPECT_FALSE(p->GetHint()->IsShown()) << "250 ms after the new rest";
    p->AdvanceClock(51);
    p->OnTimer();
    ASSERT_TRUE(p->GetHint()->IsShown());
    EXPECT_FALSE(p->IsHintRightSide());
    EXPECT_EQ(p->GetHint()->geometry().left(), p->mapToGlobal(QPoint(0, 0)).x() - 200);
    EXPECT_EQ(p->GetHint()->width(), 200);
    EXPECT_EQ(p->GetHint()->height(), 502);
    EXPECT_FALSE(p->GetHint()->ScrollBar()->isEnabled()) << "420 px of rows fit";

    p->SetCursorOverride(true, QPoint(-300, 30));
    p->OnTimer();
    EXPECT_FALSE(p->GetHint()->IsShown()) << "the cursor left both windows";
    p->move(0, 0);
    p->CalcLayout();
    EXPECT_TRUE(p->IsHintRightSide()) << "docked left";
    m_panel.reset();
}

// Three objects in two layers merged into slot 2: the slot holds both parts, the differing line
// colour is mixed, the directory is marked and the rows follow; with nothing selected a capture
// leaves the slot as it was and unmarked.
TEST_F(StylesPanel, CaptureMergesTheSelection)
{
    CVectorObject* a1 = AddObject(m_a, 1, 0, 0);
    CVectorObject* a2 = Polygon(m_a, 2);
    CVectorObject* b1 = AddObject(m_b, 1, 5, 5);
    a1->m_style.m_lineColor1 = 0xFFFF0000;
    b1->m_style.m_lineColor1 = 0xFF00FF00;
    a2->m_style.m_fillForeground = 0xFF123456;
    CStylesPanelControl* p = Make(100, 300);
    CAVOSDirectory& clip = p->ClipboardDirectory();
    clip.m_modified = false;
    Select(m_a, 1);
    Select(m_a, 2);
    Select(m_b, 1);
    ASSERT_EQ(p->Rows()[4].m_y, 320);

    EXPECT_TRUE(p->ProcessClipboardStyle(2, true));
    const CVectorObjectStyleAdvanced& slot = clip.m_styles[2];
    EXPECT_EQ(slot.m_parts, uint32_t(CVectorObjectStyleAdvanced::PART_LINE_PART | CVectorObjectStyleAdvanced::PART_POLYGON_PART));
    EXPECT_EQ(slot.m_fillForeground, 0xFF123456u);
    EXPECT_TRUE(clip.m_modified);
    EXPECT_EQ(p->Rows()[4].m_y, 420) << "slot 3 is two squares high now";
    EXPECT_EQ(p->GetTotalHeight(), 520);
    // The mixed colour is not written: an object keeps its own.
    CVectorObjectStyleAdvanced merged = slot;
    CVectorObjectStyle target;
    target.m_lineColor1 = 0xFF0000FF;
    merged.ApplyStyle(&target, 7, static_cast<CStyleCatalog*>(nullptr));
    EXPECT_EQ(target.m_lineColor1, 0xFF0000FFu);
    EXPECT_EQ(target.m_fillForeground, 0xFF123456u);

    ClearSelection();
    clip.m_modified = false;
    const uint32_t before = clip.m_styles[1].m_parts;
    EXPECT_TRUE(p->ProcessClipboardStyle(1, true));
    EXPECT_EQ(clip.m_styles[1].m_parts, before);
    EXPECT_FALSE(clip.m_modified);
    for (int bad : {-1, 4}) {
        EXPECT_FALSE(p->ProcessClipboardStyle(bad, true)) << bad;
        EXPECT_FALSE(p->ProcessClipboardStyle(bad, false)) << bad;
    }
    EXPECT_FALSE(p->ProcessStyle(0, false, true)) << "a header row";
}

// Applying a slot records one undo step that holds only the objects it changed; Ctrl and a click
// on another directory's style does nothing, a plain click applies it, Ctrl and a click on a slot
// captures.
TEST_F(StylesPanel, ApplyIsOneUndoStepOfChangedObjects)
{
    CVectorObject* a1 = AddObject(m_a, 1, 0, 0);
    CVectorObject* b1 = AddObject(m_b, 1, 5, 5);
    CVectorObject* b2 = AddObject(m_b, 2, 7, 7);
    a1->m_style.m_lineColor1 = 0xFFFF0000;
    b1->m_style.m_lineColor1 = 0xFF00FF00;
    b2->m_style.m_lineColor1 = 0xFFFF0000;
    CStylesPanelControl* p = Make(100, 300);
    Select(m_a, 1);
    ASSERT_TRUE(p->ProcessClipboardStyle(0, true));
    ClearSelection();
    Select(m_b, 1);
    Select(m_b, 2);
    const int steps = Steps();
    ASSERT_TRUE(p->ProcessClipboardStyle(0, false));
    ASSERT_EQ(Steps(), steps + 1);
    EXPECT_EQ(Undo()->m_steps.back()->m_elements.size(), 1u) << "b2 already had the colour";
    EXPECT_EQ(b1->m_style.m_lineColor1, 0xFFFF0000u);
    EXPECT_EQ(b2->m_style.m_lineColor1, 0xFFFF0000u);
    EXPECT_TRUE(m_b->m_modifiedFlags);

    CVectorObjectStyleAdvanced green = Style(u"зелёный"_s, CVectorObjectStyleAdvanced::PART_LINE_PART);
    green.m_lineColor1 = 0xFF00FF00;
    CAVOSDirectory* other = AddDirectory(u"Другой"_s, {green});
    p->BuildDisplayElements();
    ASSERT_EQ(p->Rows().size(), 7u);
    p->OnMouseWheel(-12000);
    const int otherY = p->Rows()[6].m_y - p->GetScrollPos() + 10;
    ASSERT_EQ(p->ElementFromPoint(QPoint(50, otherY)), 6);
    other->m_modified = false;
    const int now = Steps();
    p->OnLButtonDown(QPoint(50, otherY), true);
    EXPECT_EQ(Steps(), now);
    EXPECT_EQ(b1->m_style.m_lineColor1, 0xFFFF0000u);
    EXPECT_EQ(other->m_styles[0].m_lineColor1, 0xFF00FF00u);
    EXPECT_FALSE(other->m_modified);
    p->OnLButtonDown(QPoint(50, otherY), false);
    EXPECT_EQ(b1->m_style.m_lineColor1, 0xFF00FF00u) << "a plain click applies";

    p->SetScrollPos(0);
    p->OnLButtonDown(QPoint(50, 20 + 200 + 10), true);
    EXPECT_EQ(p->ClipboardDirectory().m_styles[2].m_parts, uint32_t(CVectorObjectStyleAdvanced::PART_LINE_PART));
    EXPECT_EQ(p->ClipboardDirectory().m_styles[2].m_lineColor1, 0xFF00FF00u) << "Ctrl and a click on slot 3";
}

// A missing clipboard file gives four named slots with the fixed GUID, written at the next save;
// a file with another GUID is read with the GUID forced.
TEST_F(StylesPanel, ClipboardFileAndGuid)
{
    const QString path = CStylesPanelControl::StyleFolder() + u"!ClipboardDirectory.veltaStyleDir"_s;
    ASSERT_FALSE(QFile::exists(path));
    CStylesPanelControl* p = Make();
    CAVOSDirectory& clip = p->ClipboardDirectory();
    ASSERT_EQ(clip.m_styles.size(), 4u);
    EXPECT_EQ(clip.m_styles[0].m_name, u"Стиль 1"_s);
    EXPECT_EQ(clip.m_styles[3].m_name, u"Стиль 4"_s);
    EXPECT_TRUE(clip.m_guid == CStylesPanelControl::kClipboardGuid);
    EXPECT_TRUE(clip.m_modified);
    p->SaveAllStyles();
    ASSERT_TRUE(QFile::exists(path));
    EXPECT_FALSE(clip.m_modified);
    m_panel.reset();

    CAVOSDirectory file;
    ASSERT_EQ(file.LoadFromFile(path), nullptr);
    file.m_guid = GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    file.m_styles.resize(2);
    file.m_styles[1].m_name = u"мой"_s;
    ASSERT_EQ(file.SaveToFile(path), nullptr);
    p = Make();
    EXPECT_TRUE(p->ClipboardDirectory().m_guid == CStylesPanelControl::kClipboardGuid);
    ASSERT_EQ(p->ClipboardDirectory().m_styles.size(), 2u);
    EXPECT_EQ(p->ClipboardDirectory().m_styles[1].m_name, u"мой"_s);
}

// Listed directories load in list order; a damaged file keeps its name and place in the settings
// list, a missing one leaves it; a modified directory is written at exit.
TEST_F(StylesPanel, DamagedListedDirectoryKeepsItsName)
{
    const QString folder = CStylesPanelControl::StyleFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const char16_t* name : {u"one", u"three"}) {
        CAVOSDirectory d;
        d.m_name = QString::fromUtf16(name);
        d.m_styles.push_back(Style(u"s"_s, 2));
        ASSERT_EQ(d.SaveToFile(folder + QString::fromUtf16(name) + u".veltaStyleDir"_s), nullptr);
    }
    QFile bad(folder + u"two.veltaStyleDir"_s);
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("AVOSDir \x01\x02\x03");
    bad.close();
    CGisSettings* settings = m_gis->GetSettings();
    settings->m_styleDirectories = {u"one.veltaStyleDir"_s, u"two.veltaStyleDir"_s, u"gone.veltaStyleDir"_s,
                                    u"three.veltaStyleDir"_s};
    CStylesPanelControl* p = Make();
    ASSERT_EQ(p->Directories().size(), 2u);
    EXPECT_EQ(p->Directories()[0]->m_name, u"one"_s);
    EXPECT_EQ(p->Directories()[1]->m_name, u"three"_s);
    EXPECT_EQ(p->Rows().size(), 5u + 2u + 2u);
    p->Directories()[1]->m_styles[0].m_name = u"изменён"_s;
    p->Directories()[1]->m_modified = true;
    m_panel.reset();
    EXPECT_EQ(settings->m_styleDirectories,
              QStringList({u"one.veltaStyleDir"_s, u"two.veltaStyleDir"_s, u"three.veltaStyleDir"_s}));
    CAVOSDirectory three;
    ASSERT_EQ(three.LoadFromFile(folder + u"three.veltaStyleDir"_s), nullptr);
    EXPECT_EQ(three.m_styles[0].m_name, u"изменён"_s);
    EXPECT_EQ(bad.size(), 11) << "the damaged file is left alone";
}
