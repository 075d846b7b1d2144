// The export dialog driven by control id: target and format, the one-file state, the bounds,
// the wide-record warning and the one-polygon check with the MIF it leads to.
#include "ExchangeTestSupport.h"

#include "common/UiDriver.h"
#include "core/settings/MapSettings.h"
#include "exchange/LayersExportDlg.h"
#include "foundation/resource/GRString.h"
#include "mapview/PlainMap.h"
#include "model/index/VectorObjIndex.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>

using namespace Qt::StringLiterals;
using uitest::Ctl;

namespace {

// Opens the export dialog over real imported layers, drives its controls by numeric id and checks
// both the window and the request it fills. The MIF texts below are joined by Mif, imported by
// Layer and passed to the dialog by layer uid; Run then shows the dialog modally and hands its
// window to the test's lambda. Values edited in the lambda are checked in the request after Run
// returns with OK. Message boxes, file choosers and folder choosers are answered from queues,
// which must be filled before the button that opens them is clicked. The last test skips the
// dialog and exports directly, reading the result back with ogrinfo.
const QByteArray kGk = "CoordSys Earth Projection 8, 1001, \"m\", 39, 0, 1, 7500000, 0\n";
// Layers in this system are passed over when the dialog gathers bounds from the layers.
const QByteArray kGeographic = "CoordSys Earth Projection 1, 104\n";
// Three corners and the closing point, so really a triangle; its bounds are 0 to 10 on both axes.
const QByteArray kSquare = "Region 1\n  4\n0 0\n10 0\n10 10\n0 0\n";
// The same shape moved by 100 and 200: bounds 100 to 110 and 200 to 210. The distinct numbers show
// which object an export or a bounds field came from.
const QByteArray kFarSquare = "Region 1\n  4\n100 200\n110 200\n110 210\n100 200\n";

// The coordSys and columns pieces must bring their own line ends. An empty coordSys leaves the
// clause out, giving a layer without a system, and an empty body gives a layer without objects.
QByteArray Mif(const QByteArray& coordSys, const QByteArray& body, const QByteArray& columns = "Columns 1\n  a Integer\n")
{
    return "Version 300\nCharset \"WindowsCyrillic\"\nDelimiter \",\"\n" + coordSys + columns + "Data\n" + body;
}

class ExportDialogTest : public ExchangeTest {
protected:
    // One answer is used up per folder chooser; with none left the chooser is cancelled.
    std::deque<QString> m_folderAnswers;
    int m_folderCalls = 0;

    void SetUp() override
    {
        ExchangeTest::SetUp();
        plat::CFolderDialog::SetHook([this](plat::CFolderDialog& d) {
            ++m_folderCalls;
            if (m_folderAnswers.empty()) return int(plat::IDCANCEL);
            d.SetPathName(m_folderAnswers.front());
            m_folderAnswers.pop_front();
            return int(plat::IDOK);
        });
    }
    void TearDown() override
    {
        // The hook captures this fixture, so it must be gone before the fixture is destroyed.
        plat::CFolderDialog::SetHook(nullptr);
        ExchangeTest::TearDown();
    }

    // Returns null after a failed import, having only recorded the failure, so callers assert the
    // pointer before using it.
    CVectorGeoLayer* Layer(const QString& name, const QByteArray& mif)
    {
        CVectorGeoLayer* layer = ImportMif(mif, nullptr, Path(name));
        EXPECT_TRUE(layer) << name.toStdString();
        return layer;
    }
    // Lists the entries that have geometry or attributes, in the order ForEachEntry visits them.
    // Tests address objects by position in this list, so position 1 stands for the second object
    // of the MIF.
    static std::vector<CVectorObjIndex*> Entries(CVectorGeoLayer* layer)
    {
        std::vector<CVectorObjIndex*> out;
        layer->ForEachEntry([&](CVectorObjIndex* e) {
            if (e->HasGeometryOrAttributes()) out.push_back(e);
        });
        return out;
    }
    // Returns the dialog's result code. A drive function that leaves the window open gets Cancel
    // (id 2) pressed for it; otherwise DoModal would not return.
    int Run(SExportParams& params, const std::function<void(QWidget*, CLayersExportDlg&)>& drive)
    {
        CLayersExportDlg dialog(nullptr, &params);
        bool shown = false;
        // Registered before DoModal because that call blocks until the dialog ends. The flag
        // catches a dialog that ended without the callback ever running.
        uitest::OnModal([&](QWidget* w) {
            shown = true;
            drive(w, dialog);
            if (w->isVisible()) Ctl<QPushButton>(w, 2)->click();
        });
        const int result = int(dialog.DoModal());
        EXPECT_TRUE(shown);
        return result;
    }
    // Finds the list entry by its format code, not its position. An ASSERT here leaves only this
    // helper, and the calling lambda goes on.
    static void ChooseFormat(QWidget* w, int format)
    {
        auto* combo = Ctl<QComboBox>(w, 11512);
        const int index = combo->findData(format);
        ASSERT_GE(index, 0);
        combo->setCurrentIndex(index);
        // Qt emits activated only for a user's choice, not for setCurrentIndex, so the signal is
        // sent by hand to reach the dialog's handler.
        emit combo->activated(index);
    }
    // Takes part i of resource string 10303. A part that does not exist comes back as an empty
    // string, the same text that stands for a passed check.
    static QString Message(int i)
    {
        QStringList messages;
        BreakString(messages, 10303u);
        return messages.value(i);
    }
};

TEST_F(ExportDialogTest, DefaultTargetAndItsExtensionFollowTheFormat)
{
    CVectorGeoLayer* roads = Layer(u"roads"_s, Mif(kGk, kSquare));
    ASSERT_TRUE(roads);
    SExportParams params;
    params.m_layers = {roads->m_uid};
    const int result = Run(params, [&](QWidget* w, CLayersExportDlg& dialog) {
        auto* target = Ctl<QLineEdit>(w, 11506);
        EXPECT_EQ(target->text(), Path(u"roads.mif"_s));
        EXPECT_EQ(Ctl<QLabel>(w, 11505)->text(), u"Целевой файл:"_s);
        EXPECT_EQ(Ctl<QComboBox>(w, 11512)->count(), 6);
        EXPECT_EQ(Ctl<QStackedWidget>(w, 11495)->currentWidget(), dialog.GetPage(11501));
        EXPECT_TRUE(Ctl<QLabel>(w, 11514)->isHidden()) << "TAB-only text hidden for MIF";
        // QRect::bottom() is the last row inside the button, hence the added 1 before the 12 pixel
        // margin: a button at y 300 with height 25 has bottom 324, and the window must be 337
        // high.
        EXPECT_EQ(w->height(), Ctl<QPushButton>(w, 1)->geometry().bottom() + 1 + 12);
        ChooseFormat(w, 4);
        // The ending is replaced because the target still had the one of the format left behind:
        // roads.mif becomes roads.dxf, then roads.tab.
        EXPECT_EQ(target->text(), Path(u"roads.dxf"_s));
        EXPECT_EQ(Ctl<QStackedWidget>(w, 11495)->currentWidget(), dialog.GetPage(11502));
        ChooseFormat(w, 2);
        EXPECT_EQ(target->text(), Path(u"roads.tab"_s));
        EXPECT_FALSE(Ctl<QLabel>(w, 11514)->isHidden());
        // A target of another ending keeps it.
        target->setText(Path(u"roads.txt"_s));
        ChooseFormat(w, 3);
        EXPECT_EQ(target->text(), Path(u"roads.txt"_s));
        EXPECT_EQ(Ctl<QStackedWidget>(w, 11495)->currentWidget(), dialog.GetPage(11500));
        target->setText(Path(u"out.shp"_s));
        Ctl<QCheckBox>(w, 11524)->setChecked(true);
        Ctl<QPushButton>(w, 1)->click();
    });
    ASSERT_EQ(result, plat::IDOK);
    // The request now holds what was on the controls when OK was clicked, including the target
    // typed after the last format change.
    EXPECT_EQ(params.m_format, 3);
    EXPECT_EQ(params.m_target, Path(u"out.shp"_s));
    EXPECT_TRUE(params.m_zAndTag);
}

TEST_F(ExportDialogTest, SeveralLayersGoIntoAFolderOrOneDrawing)
{
    CVectorGeoLayer* a = Layer(u"a"_s, Mif(kGk, kSquare));
    CVectorGeoLayer* b = Layer(u"b"_s, Mif(kGk, kFarSquare));
    ASSERT_TRUE(a && b);
    SExportParams params;
    params.m_layers = {a->m_uid, b->m_uid};
    const int result = Run(params, [&](QWidget* w, CLayersExportDlg& dialog) {
        // With two layers the default target is the source folder with a closing slash, and the
        // label asks for a folder.
        EXPECT_EQ(Ctl<QLineEdit>(w, 11506)->text(), m_files.m_dir.path() + u'/');
        EXPECT_EQ(Ctl<QLabel>(w, 11505)->text(), u"Целевая папка:"_s);
        EXPECT_FALSE(dialog.IsOneFile());
        // No folder: refused, the dialog stays.
        Ctl<QLineEdit>(w, 11506)->setText(u"name-only"_s);
        Ctl<QPushButton>(w, 1)->click();
        EXPECT_TRUE(w->isVisible());
        // Compares the whole list, so exactly one message box may have appeared so far.
        EXPECT_EQ(m_messages, QStringList{u"Не задан целевой путь"_s});
        // The browse button asks for a folder.
        m_folderAnswers = {u"/exports"_s};
        Ctl<QPushButton>(w, 11507)->click();
        EXPECT_EQ(m_folderCalls, 1);
        EXPECT_EQ(Ctl<QLineEdit>(w, 11506)->text(), u"/exports"_s);
        EXPECT_TRUE(m_fileDialogStarts.isEmpty());
        Ctl<QLineEdit>(w, 11506)->setText(u"/exports/"_s);
        Ctl<QPushButton>(w, 1)->click();
    });
    EXPECT_EQ(result, plat::IDOK);
    EXPECT_EQ(params.m_target, u"/exports/"_s);

    // DWG with single file: one file and its save dialog.
    ProgramTreeLock lock;
    SExportParams dwg;
    dwg.m_layers = {a->m_uid, b->m_uid};
    dwg.m_format = 5;
    // Starts with the option off, so even the drawing format treats two layers as separate files
    // until the box is clicked.
    dwg.m_singleFile = false;
    dwg.m_target = Path(u"plan.dwg"_s);
    Run(dwg, [&](QWidget* w, CLayersExportDlg& dialog) {
        EXPECT_TRUE(Ctl<QPushButton>(w, 1)->isEnabled()) << "the CAD module is there";
        EXPECT_TRUE(Ctl<QLabel>(w, 11513)->isHidden());
        EXPECT_FALSE(dialog.IsOneFile());
        // click() acts as a user would and emits clicked, which setChecked() does not.
        Ctl<QCheckBox>(w, 11441)->click();
        EXPECT_TRUE(dialog.IsOneFile());
        EXPECT_EQ(Ctl<QLabel>(w, 11505)->text(), u"Целевой файл:"_s);
        // An empty answer makes the file dialog return Cancel. Only the path it started on matters
        // here, and the target stays as it was.
        m_fileAnswers = {u""_s};
        Ctl<QPushButton>(w, 11507)->click();
        EXPECT_EQ(m_fileDialogStarts, QStringList{Path(u"plan.dwg"_s)});
        // Still the single call from the first part of the test.
        EXPECT_EQ(m_folderCalls, 1) << "no folder chooser";
        // The drawing version is read from the list.
        auto* versions = Ctl<QComboBox>(w, 11431);
        EXPECT_EQ(versions->currentText(), u"2010"_s);
        versions->setCurrentIndex(versions->findText(u"2013"_s));
        Ctl<QPushButton>(w, 1)->click();
    });
    EXPECT_TRUE(dwg.m_singleFile);
    EXPECT_EQ(dwg.m_cadVersion, 2013);

    // Declared after the lock and so destroyed before it: the module is back in place before
    // another test process can take the lock. The request still has format 5 from the run above.
    ProgramAside module(CGisDataExchange::TeighaModulePath());
    Run(dwg, [&](QWidget* w, CLayersExportDlg&) {
        EXPECT_FALSE(Ctl<QPushButton>(w, 1)->isEnabled()) << "no CAD module";
        EXPECT_FALSE(Ctl<QLabel>(w, 11513)->isHidden());
        EXPECT_TRUE(Ctl<QCheckBox>(w, 11441)->isHidden());
        // The missing module blocks OK for the drawing format only; switching to format 1 frees it
        // again.
        ChooseFormat(w, 1);
        EXPECT_TRUE(Ctl<QPushButton>(w, 1)->isEnabled());
    });
}

TEST_F(ExportDialogTest, ChoosingAnExistingFileOverwritesIt)
{
    CVectorGeoLayer* roads = Layer(u"roads"_s, Mif(kGk, kSquare));
    ASSERT_TRUE(roads);
    // The content is no valid MIF and need not be, since the check is about the file being there.
    const QString existing = m_files.Write(u"old.mif"_s, "x");
    // The request is new in each pass, so the policy left by one choice cannot carry over: new.mif
    // must give 0 and old.mif 1.
    for (const QString& chosen : {Path(u"new.mif"_s), existing}) {
        SExportParams params;
        params.m_layers = {roads->m_uid};
        m_fileAnswers = {chosen};
        Run(params, [&](QWidget* w, CLayersExportDlg&) {
            Ctl<QPushButton>(w, 11507)->click();
            EXPECT_EQ(Ctl<QLineEdit>(w, 11506)->text(), chosen);
            EXPECT_EQ(Ctl<QRadioButton>(w, 11509)->isChecked(), chosen == existing);
            Ctl<QPushButton>(w, 1)->click();
        });
        EXPECT_EQ(params.m_overwritePolicy, chosen == existing ? 1 : 0) << chosen.toStdString();
    }
}

TEST_F(ExportDialogTest, BoundsFromTheLayersSkipGeographicOnesAndStandardBounds)
{
    CVectorGeoLayer* a = Layer(u"a"_s, Mif(kGk, kSquare));
    CVectorGeoLayer* b = Layer(u"b"_s, Mif(kGk, kFarSquare));
    CVectorGeoLayer* g = Layer(u"g"_s, Mif(kGeographic, "Region 1\n  4\n-50 -60\n50 -60\n50 60\n-50 -60\n"));
    ASSERT_TRUE(a && b && g);
    SExportParams params;
    // The geographic layer stands in the middle, so skipping it must not end the gathering. The
    // other two give 0 to 110 and 0 to 210; its own corner at -50, -60 would have pulled the lower
    // bounds below zero.
    params.m_layers = {a->m_uid, g->m_uid, b->m_uid};
    params.m_target = u"/x/"_s;
    const int result = Run(params, [&](QWidget* w, CLayersExportDlg&) {
        EXPECT_TRUE(Ctl<QRadioButton>(w, 11516)->isChecked());
        // While bounds are automatic the four fields are disabled and empty.
        for (int id : {11518, 11519, 11520, 11521}) {
            EXPECT_FALSE(Ctl<QLineEdit>(w, id)->isEnabled()) << id;
            EXPECT_TRUE(Ctl<QLineEdit>(w, id)->text().isEmpty()) << id;
        }
        Ctl<QPushButton>(w, 11522)->click();
        EXPECT_TRUE(Ctl<QRadioButton>(w, 11517)->isChecked());
        EXPECT_EQ(Ctl<QLineEdit>(w, 11518)->text(), u"0"_s);
        EXPECT_EQ(Ctl<QLineEdit>(w, 11520)->text(), u"0"_s);
        EXPECT_EQ(Ctl<QLineEdit>(w, 11519)->text(), u"110"_s);
        EXPECT_EQ(Ctl<QLineEdit>(w, 11521)->text(), u"210"_s);
        EXPECT_TRUE(Ctl<QLineEdit>(w, 11518)->isEnabled());
        Ctl<QLineEdit>(w, 11518)->setText(u"-0.125"_s);
        Ctl<QPushButton>(w, 1)->click();
    });
    ASSERT_EQ(result, plat::IDOK);
    EXPECT_TRUE(params.m_useDefinedBounds);
    EXPECT_DOUBLE_EQ(params.m_bounds[0], -0.125);
    // The array is not in control order: field 11518 goes to index 0, 11519 to index 2 and 11521
    // to index 3.
    EXPECT_DOUBLE_EQ(params.m_bounds[2], 110);
    EXPECT_DOUBLE_EQ(params.m_bounds[3], 210);

    // Only geographic layers: nothing changes. Standard bounds then; the layer bounds at last.
    SExportParams geographic;
    geographic.m_layers = {g->m_uid};
    // A value that must not survive: the standard bounds replace it before OK.
    geographic.m_bounds[0] = 7;
    Run(geographic, [&](QWidget* w, CLayersExportDlg&) {
        Ctl<QPushButton>(w, 11522)->click();
        EXPECT_TRUE(Ctl<QRadioButton>(w, 11516)->isChecked());
        EXPECT_TRUE(Ctl<QLineEdit>(w, 11518)->text().isEmpty());
        Ctl<QPushButton>(w, 11523)->click();
        EXPECT_TRUE(Ctl<QRadioButton>(w, 11517)->isChecked());
        EXPECT_EQ(Ctl<QLineEdit>(w, 11518)->text(), u"-10000000"_s);
        EXPECT_EQ(Ctl<QLineEdit>(w, 11521)->text(), u"10000000"_s);
        Ctl<QRadioButton>(w, 11516)->click();
        EXPECT_FALSE(Ctl<QLineEdit>(w, 11521)->isEnabled());
        Ctl<QPushButton>(w, 1)->click();
    });
    // The option and the numbers are copied separately. Going back to automatic bounds turns the
    // option off, yet the standard bounds chosen before still reach the request.
    EXPECT_FALSE(geographic.m_useDefinedBounds);
    EXPECT_DOUBLE_EQ(geographic.m_bounds[0], -10000000);
}

TEST_F(ExportDialogTest, WideRecordsAreNamedTwoAtMost)
{
    QByteArray columns = "Columns 16\n";
    // 16 columns of 254 characters make 4064 bytes, over the 3999 limit in the warning; 15 columns
    // would make 3810 and stay below it.
    for (int i = 0; i < 16; ++i) columns += "  c" + QByteArray::number(i) + " Char(254)\n";
    std::vector<int64_t> wide, narrow;
    for (const char16_t* name : {u"первый", u"второй", u"третий"}) {
        // No objects are imported, so the warning has to come from the column description and not
        // from stored rows.
        CVectorGeoLayer* l = Layer(QString::fromUtf16(name), Mif(kGk, "", columns));
        ASSERT_TRUE(l);
        wide.push_back(l->m_uid);
    }
    CVectorGeoLayer* small = Layer(u"small"_s, Mif(kGk, kSquare));
    ASSERT_TRUE(small);
    struct {
        std::vector<int64_t> layers;
        QString names;  // empty: no warning
    } rows[] = {
        {{wide[0]}, u"первый"_s},
        {{small->m_uid, wide[0], wide[1]}, u"первый, второй"_s},
        {{wide[0], wide[1], wide[2]}, u"первый, второй, ..."_s},
        {{small->m_uid}, QString()},
    };
    // The second row puts a narrow layer first to show that it is not named; the third has three
    // wide layers, of which two are named and the last becomes an ellipsis.
    for (const auto& r : rows) {
        SExportParams params;
        params.m_layers = r.layers;
        Run(params, [&](QWidget* w, CLayersExportDlg&) {
            auto* warning = Ctl<QLabel>(w, 11525);
            EXPECT_EQ(warning->isHidden(), r.names.isEmpty()) << r.names.toStdString();
            if (!r.names.isEmpty())
                EXPECT_EQ(warning->text(), u"Записи атрибутов слоев "_s + r.names +
                                               u" длиннее 3999 байт: MapInfo не откроет такие таблицы."_s);
            EXPECT_EQ(warning->palette().color(QPalette::WindowText), QColor(0xFF, 0, 0));
        });
    }
}

TEST_F(ExportDialogTest, OnePolygonChecksForTheLayerAndForItsSelection)
{
    // One object made of two separate rings. It counts as a single row of the layer but still
    // fails the check for one polygon.
    const QByteArray twoPart = "Region 2\n  4\n0 0\n1 0\n1 1\n0 0\n  4\n5 5\n6 5\n6 6\n5 5\n";
    struct {
        const char* name;
        QByteArray mif;
        bool secondLayer;
        std::vector<int> selected;  // object positions
        int layerMessage, selectionMessage;  // -1: none, the polygon passes
    } rows[] = {
        {"two layers", Mif(kGk, kSquare), true, {}, 0, 0},
        {"points", Mif(kGk, "Point 1 1\nPoint 2 2\n"), false, {0}, 0, 2},
        {"two polygons, one selected", Mif(kGk, kSquare + kFarSquare), false, {0}, 3, -1},
        {"two polygons, both selected", Mif(kGk, kSquare + kFarSquare), false, {0, 1}, 3, 6},
        {"a two-part polygon", Mif(kGk, twoPart), false, {0}, 0, 3},
        {"one polygon, nothing selected", Mif(kGk, kSquare), false, {}, -1, 5},
        {"no system and no active map", Mif("", kSquare), false, {0}, 4, 4},
    };
    int n = 0;
    for (const auto& r : rows) {
        // The layers share one temporary folder, so each row needs a name of its own: l1, l2 and
        // so on.
        CVectorGeoLayer* layer = Layer(u"l%1"_s.arg(++n), r.mif);
        ASSERT_TRUE(layer) << r.name;
        const std::vector<CVectorObjIndex*> entries = Entries(layer);
        for (int i : r.selected) layer->SelectObject(entries.at(size_t(i)), true, nullptr);
        SExportParams params;
        params.m_layers = {layer->m_uid};
        // The second layer holds the same objects, so what is refused here is the number of
        // layers.
        if (r.secondLayer) params.m_layers.push_back(Layer(u"other%1"_s.arg(n), r.mif)->m_uid);
        params.m_format = 6;
        params.m_target = Path(u"area.mif"_s);
        // A passed check is expected as empty text, both from the dialog's getters and on the
        // label.
        auto text = [](int m) { return m < 0 ? QString() : Message(m); };
        Run(params, [&](QWidget* w, CLayersExportDlg& dialog) {
            EXPECT_EQ(dialog.GetLayerMessage(), text(r.layerMessage)) << r.name;
            EXPECT_EQ(dialog.GetSelectionMessage(), text(r.selectionMessage)) << r.name;
            // Holds for the row with two layers too, unlike the other formats, where two layers
            // ask for a folder.
            EXPECT_EQ(dialog.IsOneFile(), true);
            EXPECT_EQ(Ctl<QLabel>(w, 11668)->text(), text(r.layerMessage)) << r.name;
            EXPECT_EQ(Ctl<QPushButton>(w, 1)->isEnabled(), r.layerMessage < 0) << r.name;
            // The polygon is looked at only where its check passed; a refused row makes no claim
            // about it.
            if (r.layerMessage < 0) EXPECT_EQ(dialog.GetLayerPolygon().objGetCountPrimitives(), 1) << r.name;
            if (r.selectionMessage < 0) EXPECT_EQ(dialog.GetSelectionPolygon().objGetCountPrimitives(), 1) << r.name;
            // Switches from the whole layer to its selection. Label and OK must then follow the
            // other result, so a row such as "two polygons, one selected" goes from refused to
            // allowed.
            Ctl<QCheckBox>(w, 11667)->click();
            EXPECT_EQ(Ctl<QLabel>(w, 11668)->text(), text(r.selectionMessage)) << r.name;
            EXPECT_EQ(Ctl<QPushButton>(w, 1)->isEnabled(), r.selectionMessage < 0) << r.name;
        });
        layer->ClearSelection(nullptr);
    }
    // Index 6 is the highest used above. Were it missing, Message would return empty text and the
    // row expecting it would compare with the text of a passed check.
    EXPECT_FALSE(Message(6).isEmpty()) << "seven messages";
}

TEST_F(ExportDialogTest, OnePolygonExportWritesOneRegionThatOgrReads)
{
    CVectorGeoLayer* layer = Layer(u"zones"_s, Mif(kGk, kSquare + kFarSquare));
    ASSERT_TRUE(layer);
    // Picks the second object, whose coordinates start at 100 200, so the output shows that the
    // selection was exported and not simply the first polygon.
    layer->SelectObject(Entries(layer).at(1), true, nullptr);
    SExportParams params;
    params.m_layers = {layer->m_uid};
    params.m_format = 6;
    params.m_selectedOnly = true;
    params.m_target = Path(u"area.mif"_s);
    ASSERT_EQ(m_gis->LayersExport(&params), nullptr);
    const QString info = OgrInfo(Path(u"area.mif"_s));
    EXPECT_TRUE(info.contains(u"Feature Count: 1"_s)) << info.toStdString();
    EXPECT_TRUE(info.contains(u"POLYGON ((100 200,110 200,110 210,100 200))"_s)) << info.toStdString();
    // GDAL spells the projection with an underscore or with a space depending on the form of WKT
    // it prints, so both are accepted.
    EXPECT_TRUE(info.contains(u"Transverse_Mercator"_s) || info.contains(u"Transverse Mercator"_s)) << info.toStdString();

    // The whole layer holds two polygons: refused with the check's message, nothing written.
    params.m_selectedOnly = false;
    params.m_target = Path(u"whole.mif"_s);
    CGisError* e = m_gis->LayersExport(&params);
    ASSERT_NE(e, nullptr);
    // The export runs the same check as the dialog: message 3 is also what the table above expects
    // for a layer with two polygons.
    EXPECT_EQ(e->m_text, u"CGisMain::LayersExport, "_s + Message(3));
    EXPECT_FALSE(QFile::exists(Path(u"whole.mif"_s)));

    // A polygon without a system takes the active map's.
    CVectorGeoLayer* plain = Layer(u"plain"_s, Mif("", kSquare));
    ASSERT_TRUE(plain);
    auto* settings = new CMapSettings;
    settings->MapProjection.m_type = CGeoProjection::eGeographic;
    settings->MapProjection.m_ellipsoid = CGeoProjection::kWGS84;
    std::unique_ptr<CPlainMap> map(m_gis->CreatePlainMap(settings, u"Карта"_s));
    ASSERT_TRUE(map);
    // Activating the frame makes this the active map. Without one, the same kind of layer is
    // refused with message 4 in the table above.
    map->OnFrameActivate(true);
    SExportParams fromMap;
    fromMap.m_layers = {plain->m_uid};
    fromMap.m_format = 6;
    fromMap.m_target = Path(u"mapped"_s);  // the pair takes the ".mif" ending
    ASSERT_EQ(m_gis->LayersExport(&fromMap), nullptr);
    const QString mapped = OgrInfo(Path(u"mapped.mif"_s));
    EXPECT_TRUE(mapped.contains(u"POLYGON ((0 0,10 0,10 10,0 0))"_s)) << mapped.toStdString();
    // The layer has no system of its own, so WGS in the output can only come from the map
    // settings.
    EXPECT_TRUE(mapped.contains(u"WGS"_s)) << mapped.toStdString();
    map.reset();
}

}  // namespace
