// "Toolbars.xml": bar places and sizes across restarts, minimum sizes, plug-in bars left out,
// and the initial layout when the file is missing or its dock state does not decode.
#include "AppTestSupport.h"

#include "core/plugins/DockState.h"
#include "foundation/util/Base64.h"
#include "foundation/xml/XmlNode.h"

#include <QToolBar>

using namespace Qt::StringLiterals;
using apptest::AppTest;

namespace {

// Checks that the main frame's bar layout survives closes and restarts, and that the dock-state
// record behind it encodes, decodes and applies correctly. The frame tests take the places of bars
// 1 to 5 as a list of SPlace values, send the frame through a close or a prepared Toolbars.xml,
// start it again and compare. The XML helpers reopen the file and turn its Base64 dock state into
// a CDockState for inspection. The last test works on a plain QMainWindow and needs no frame or
// file.
struct SPlace {
    Qt::DockWidgetArea area;
    bool floating;
    bool hidden;
    bool operator==(const SPlace&) const = default;
};

SPlace placeOf(CMainFrame* f, UINT id)
{
    QDockWidget* d = f->GetBar(id);
    return {f->dockWidgetArea(d), d->isFloating(), d->isHidden()};
}

std::vector<SPlace> places(CMainFrame* f)
{
    std::vector<SPlace> out;
    // Element i belongs to bar i + 1, so two results can be compared whole with ==.
    for (UINT id = 1; id <= 5; ++id) out.push_back(placeOf(f, id));
    return out;
}

std::unique_ptr<_tagXMLNode> readToolbars(const QString& path)
{
    // The caller owns the loaded tree. A null result becomes an empty pointer, which callers must
    // test before they use it.
    return std::unique_ptr<_tagXMLNode>(_tagXMLNode::LoadFromFile(path));
}

CDockState dockStateOf(const _tagXMLNode* root)
{
    CDockState state;
    QByteArray bytes;
    // The root must have a DockState child, because its value is read directly.
    Base64Decode(root->GetChild(u"DockState")->m_value, bytes);
    // EXPECT, not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(state.FromBytes(bytes));
    return state;
}

}  // namespace

TEST_F(AppTest, MovedAndFloatedBarsSurviveARestart)
{
    CMainFrame* f = start();
    const std::vector<SPlace> initial = places(f);
    // Attributes to the right under the styles bar, layers floating, search shown, map toolbar
    // on a line of its own at the bottom.
    f->addDockWidget(Qt::RightDockWidgetArea, f->GetBar(2));
    // Floating has to come before setGeometry: while the bar is docked, the main window's layout
    // decides its geometry.
    f->GetBar(1)->setFloating(true);
    f->GetBar(1)->setGeometry(QRect(150, 160, 310, 420));
    f->GetBar(3)->show();
    f->addToolBar(Qt::BottomToolBarArea, f->GetMapToolBar());
    // Lets pending layout events run, so that the snapshot shows the settled places.
    QApplication::processEvents();
    const std::vector<SPlace> moved = places(f);
    // Without a real change here, the comparison after the restart would also pass if nothing were
    // saved.
    ASSERT_NE(moved, initial);

    f = restart();
    EXPECT_EQ(places(f), moved);
    EXPECT_EQ(f->toolBarArea(f->GetMapToolBar()), Qt::BottomToolBarArea);
    EXPECT_EQ(f->toolBarArea(f->GetMainToolBar()), Qt::TopToolBarArea);
    EXPECT_EQ(f->GetBar(1)->geometry().topLeft(), QPoint(150, 160));
    EXPECT_EQ(f->GetBar(1)->size(), QSize(310, 420)) << "the floating size of the bar's place";
    // SPlace records the area but not the order inside it, so the order is checked by position:
    // bar 5 above bar 2.
    EXPECT_LT(f->GetBar(5)->geometry().top(), f->GetBar(2)->geometry().top()) << "order within the right area";

    // Deleting the file brings the initial layout back.
    ASSERT_TRUE(f->OnClose());
    // The close writes the file, so the removal must come after it. remove() also fails if there
    // was no file to delete.
    ASSERT_TRUE(QFile::remove(dataFile(u"Toolbars.xml"_s)));
    stop();
    f = start();
    EXPECT_EQ(places(f), initial);
    EXPECT_EQ(f->toolBarArea(f->GetMapToolBar()), Qt::TopToolBarArea);
}

TEST_F(AppTest, SizesComeBackAtLeastTheMinimum)
{
    startEngine();
    // The file must be in place before startFrame creates the frame that reads it.
    apptest::writeFile(dataFile(u"Toolbars.xml"_s),
                       QByteArray("<ToolbarsState><CSizingControlBar_5><SizeHorzCX>10</SizeHorzCX><SizeHorzCY>500"
                                  "</SizeHorzCY><SizeVertCX>3</SizeVertCX><SizeFloatCX>90</SizeFloatCX>"
                                  "<SizeFloatCY>x</SizeFloatCY></CSizingControlBar_5><CSizingControlBar_2>"
                                  "<SizeVertCX>260</SizeVertCX><SizeVertCY>1</SizeVertCY></CSizingControlBar_2>"
                                  "</ToolbarsState>"));
    CMainFrame* f = startFrame();
    CSizingControlBarCF* styles = f->GetBar(5);
    // Each dimension is limited by itself: the width 10 rises to 24, while the height 500 is above
    // the minimum and stays.
    EXPECT_EQ(styles->m_szHorz, QSize(24, 500));
    EXPECT_EQ(styles->m_szVert, QSize(24, 200)) << "a missing child reads 0 and comes back as the minimum";
    // The height text "x" is no number and ends as the minimum 200, while the width 90 is kept.
    EXPECT_EQ(styles->m_szFloat, QSize(90, 200));
    // Minimums differ between bars: the height 1 becomes 32 here, where bar 5 gets 200.
    EXPECT_EQ(f->GetBar(2)->m_szVert, QSize(260, 32));
    EXPECT_EQ(f->GetBar(2)->width(), 260) << "the size of the bar's current place is applied";

    // The file written at the close: six sizes per program bar, in bar order.
    ASSERT_TRUE(f->OnClose());
    auto root = readToolbars(dataFile(u"Toolbars.xml"_s));
    ASSERT_TRUE(root);
    EXPECT_EQ(root->m_name, u"ToolbarsState"_s);
    QStringList names;
    for (int i = 0; i < root->GetChildCount(); ++i) names << root->GetChild(i)->m_name;
    // The file read at the start named only bars 5 and 2, in that order. The written one has all
    // five in ascending order, with DockState last.
    EXPECT_EQ(names, (QStringList{u"CSizingControlBar_1"_s, u"CSizingControlBar_2"_s, u"CSizingControlBar_3"_s,
                                  u"CSizingControlBar_4"_s, u"CSizingControlBar_5"_s, u"DockState"_s}));
    const _tagXMLNode* bar5 = root->GetChild(u"CSizingControlBar_5");
    QStringList sizes;
    for (int i = 0; i < bar5->GetChildCount(); ++i) sizes << bar5->GetChild(i)->m_name;
    EXPECT_EQ(sizes, (QStringList{u"SizeHorzCX"_s, u"SizeHorzCY"_s, u"SizeVertCX"_s, u"SizeVertCY"_s, u"SizeFloatCX"_s,
                                  u"SizeFloatCY"_s}));
    EXPECT_EQ(bar5->GetChildText(u"SizeHorzCY"), u"500"_s);
}

TEST_F(AppTest, PluginBarsAreNeitherWrittenNorRestored)
{
    CMainFrame* f = start();
    // A bar with a plug-in id and a program bar, both at the bottom.
    auto* pluginBar = new QToolBar(u"plug-in"_s, f);
    // The object name is the bar id as decimal text, here "51200".
    pluginBar->setObjectName(QString::number(0xC800));
    f->addToolBar(Qt::BottomToolBarArea, pluginBar);
    QApplication::processEvents();
    ASSERT_TRUE(f->OnClose());
    auto root = readToolbars(dataFile(u"Toolbars.xml"_s));
    ASSERT_TRUE(root);
    CDockState written = dockStateOf(root.get());
    std::vector<uint32_t> ids;
    for (const auto& info : written.m_arrBarInfo) ids.push_back(info->m_nBarID);
    // The ids are compared in record order, so this checks the sequence as well as the absence of
    // 0xC800.
    EXPECT_EQ(ids, (std::vector<uint32_t>{7, 6, 1, 2, 3, 4, 5}));

    // A file that does place 0xC800 leaves that bar where it is.
    CControlBarInfo forged;
    forged.m_nBarID = 0xC800;
    // The left area differs from the top area where the bar is put below, so a restore of this
    // record would show.
    forged.m_area = CControlBarInfo::kLeft;
    written.m_arrBarInfo.push_back(std::make_unique<CControlBarInfo>(forged));
    const QByteArray bytes = written.ToBytes();
    // Only the dock state is replaced; the size entries stay as the frame wrote them.
    root->GetChild(u"DockState")->m_value = Base64Encode(bytes.constData(), int(bytes.size()));
    ASSERT_TRUE(root->SaveToFile(dataFile(u"Toolbars.xml"_s)));
    stop();
    startEngine();
    // The frame is built step by step here, so that the plug-in bar can be added between OnCreate
    // and OnStartup and already exists when startup runs.
    m_frame = std::make_unique<CMainFrame>(m_gis.get());
    ASSERT_EQ(m_frame->OnCreate(), 0);
    auto* again = new QToolBar(u"plug-in"_s, m_frame.get());
    again->setObjectName(QString::number(0xC800));
    m_frame->addToolBar(Qt::TopToolBarArea, again);
    m_frame->OnStartup({u"velta"_s});
    EXPECT_EQ(m_frame->toolBarArea(again), Qt::TopToolBarArea);
}

TEST_F(AppTest, DamagedDockStateGivesTheInitialLayout)
{
    CMainFrame* f = start();
    const std::vector<SPlace> initial = places(f);
    stop();
    for (const char* dock : {"AAAA", "bm90IGEgZG9jayBzdGF0ZSByZWNvcmQ=", ""}) {
        // A valid record for bar 2 followed by bytes that do not decode.
        CControlBarInfo floated;
        floated.m_nBarID = 2;
        floated.m_bFloating = true;
        floated.m_floatRect = QRect(10, 10, 200, 200);
        // The valid record comes first. A reader that applied records one by one would float bar 2
        // before it met the bad tail, so an unchanged layout shows that the state is rejected as a
        // whole.
        QByteArray bytes = floated.ToBytes();
        QByteArray tail;
        Base64DecodeA(QByteArray(dock), tail);
        bytes += tail;
        // When the tail has no bytes, the record alone would be valid, so the text becomes "%%%",
        // which lies outside the Base64 alphabet.
        const QString text = tail.isEmpty() ? u"%%%"_s : Base64Encode(bytes.constData(), int(bytes.size()));
        apptest::writeFile(CGisMain::GetApplicationDataPath() + u"Toolbars.xml"_s,
                           (u"<ToolbarsState><DockState>"_s + text + u"</DockState></ToolbarsState>"_s).toUtf8());
        f = start();
        EXPECT_EQ(places(f), initial) << dock;
        stop();
    }
}

TEST(DockStateRecords, DockingWindowsRoundTrip)
{
    QMainWindow w;
    w.resize(900, 700);
    w.setCentralWidget(new QWidget);
    QDockWidget* docks[3];
    for (int i = 0; i < 3; ++i) {
        docks[i] = new QDockWidget(QString::number(i), &w);
        docks[i]->setObjectName(QString::number(i + 1));
        docks[i]->setWidget(new QWidget);
    }
    w.addDockWidget(Qt::LeftDockWidgetArea, docks[0]);
    w.splitDockWidget(docks[0], docks[1], Qt::Horizontal);  // two columns
    w.splitDockWidget(docks[1], docks[2], Qt::Vertical);     // the second has two bars
    w.show();
    // The places are read only after the window is exposed and its docks have been laid out.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    CDockState state;
    state.ReadFrom(&w);
    // Fatal, because the lambda below indexes the records without a range check.
    ASSERT_EQ(state.m_arrBarInfo.size(), 3u);
    // In a side area the line is the column and the index is the place within it, so the three
    // docks give (0,0), (1,0) and (1,1).
    auto at = [&](int i) { return std::tuple(state.m_arrBarInfo[i]->m_line, state.m_arrBarInfo[i]->m_index); };
    EXPECT_EQ(at(0), std::tuple(0, 0));
    EXPECT_EQ(at(1), std::tuple(1, 0));
    EXPECT_EQ(at(2), std::tuple(1, 1));
    CDockState back;
    ASSERT_TRUE(back.FromBytes(state.ToBytes()));
    ASSERT_EQ(back.m_arrBarInfo.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(*back.m_arrBarInfo[i], *state.m_arrBarInfo[i]);
    // Everything to the right area, in the recorded order.
    for (auto& info : back.m_arrBarInfo) info->m_area = CControlBarInfo::kRight;
    back.ApplyTo(&w);
    QApplication::processEvents();
    for (QDockWidget* d : docks) EXPECT_EQ(w.dockWidgetArea(d), Qt::RightDockWidgetArea);
    CDockState again;
    again.ReadFrom(&w);
    // at() still reads the untouched first state, so the right area must repeat the lines and
    // indexes recorded on the left.
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(std::tuple(again.m_arrBarInfo[i]->m_line, again.m_arrBarInfo[i]->m_index), at(int(i)));
    // back still holds three records here. A failed decode must leave it empty, not with the old
    // contents.
    EXPECT_FALSE(back.FromBytes(QByteArray(45, 'x')));
    EXPECT_TRUE(back.m_arrBarInfo.empty());
}
