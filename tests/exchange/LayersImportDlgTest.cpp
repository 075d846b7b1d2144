// The import dialog driven by control id: pages by file kind, target and policy, the workspace
// folder, the coordinate-system text, and what OK copies into the request.
#include "ExchangeTestSupport.h"

#include "common/UiDriver.h"
#include "exchange/LayersImportDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <cmath>

using namespace Qt::StringLiterals;
using uitest::Ctl;

namespace {

// Shows the import dialog over requests whose files mostly exist in name only, drives it by
// control id and checks what OK copies back. Run is the single way in: it builds the dialog on the
// request, passes the window to the test's lambda and cancels if the lambda leaves it open. Folder
// and file choosers are answered from queues filled beforehand, and the paths they started on are
// recorded. Tests that depend on the CAD module hold the program tree lock, as other test
// processes can move that module aside.
class ImportDialogTest : public ExchangeTest {
protected:
    std::deque<QString> m_folderAnswers;  // empty string: Cancel
    // Recorded before the answer is looked up, so a cancelled chooser leaves its starting folder
    // here too.
    QStringList m_folderStarts;

    void SetUp() override
    {
        ExchangeTest::SetUp();
        plat::CFolderDialog::SetHook([this](plat::CFolderDialog& d) {
            m_folderStarts << d.m_initial;
            // An empty answer is used up and cancels; a queue with nothing in it also cancels, so
            // an unexpected chooser cannot block the test.
            if (m_folderAnswers.empty() || m_folderAnswers.front().isEmpty()) {
                if (!m_folderAnswers.empty()) m_folderAnswers.pop_front();
                return int(plat::IDCANCEL);
            }
            d.SetPathName(m_folderAnswers.front());
            m_folderAnswers.pop_front();
            return int(plat::IDOK);
        });
    }
    void TearDown() override
    {
        plat::CFolderDialog::SetHook(nullptr);
        ExchangeTest::TearDown();
    }

    // Runs the dialog over the request; drive gets its window and ends it (Cancel if it is left open).
    int Run(SImportParams& params, const std::function<void(QWidget*, CLayersImportDlg&)>& drive)
    {
        CLayersImportDlg dialog(nullptr, &params);
        bool shown = false;
        // Must be set before DoModal, which blocks until the window closes; the lambda runs while
        // the dialog is up.
        uitest::OnModal([&](QWidget* w) {
            shown = true;
            drive(w, dialog);
            if (w->isVisible()) Ctl<QPushButton>(w, 2)->click();
        });
        const int result = int(dialog.DoModal());
        EXPECT_TRUE(shown);
        return result;
    }
    // Gives an empty list when the tab control is missing, so the caller's comparison fails
    // instead of the test crashing.
    static QStringList TabTexts(QWidget* w)
    {
        QStringList out;
        auto* tabs = Ctl<QTabWidget>(w, 11480);
        for (int i = 0; tabs && i < tabs->count(); ++i) out << tabs->tabText(i);
        return out;
    }
    // Asks isHidden and not isVisible: a control on a tab that is not in front is invisible
    // although nobody hid it, and it must count as shown here. A missing control counts as not
    // shown.
    static bool Shown(QWidget* w, int id)
    {
        QWidget* c = w->findChild<QWidget*>(QString::number(id));
        return c && !c->isHidden();
    }
};

TEST_F(ImportDialogTest, InitialTargetAndLabelForOneAndForSeveralFiles)
{
    // Only the last ending is cut, in any letter case: roads.v2.TAB gives roads.v2. Two files give
    // their folder with a closing slash.
    struct {
        QStringList files;
        QString target, label;
    } rows[] = {
        {{u"/a/roads.mif"_s}, u"/a/roads"_s, u"Целевой слой:"_s},
        {{u"/a/roads.v2.TAB"_s}, u"/a/roads.v2"_s, u"Целевой слой:"_s},
        {{u"/a/roads.mif"_s, u"/a/rivers.shp"_s}, u"/a/"_s, u"Целевая папка:"_s},
    };
    for (const auto& r : rows) {
        SImportParams params;
        params.m_files = r.files;
        Run(params, [&](QWidget* w, CLayersImportDlg&) {
            EXPECT_EQ(Ctl<QLineEdit>(w, 11482)->text(), r.target) << r.files.join(u' ').toStdString();
            EXPECT_EQ(Ctl<QLabel>(w, 11487)->text(), r.label);
            EXPECT_TRUE(Ctl<QLineEdit>(w, 11482)->isEnabled());
            // The dialog ends 12 pixels below OK.
            auto* ok = Ctl<QPushButton>(w, 1);
            // QRect::bottom() is the last row inside the button, so 1 is added to get its lower
            // edge.
            EXPECT_EQ(w->height(), ok->geometry().bottom() + 1 + 12);
        });
    }
}

TEST_F(ImportDialogTest, PagesAndTabOrderFollowTheKindsOfFile)
{
    ProgramTreeLock lock;
    // Pages come from the file endings alone, whatever their case, and stand in a fixed order: the
    // row listing dxf, shp, mif and tab still shows MIF/TAB first and DXF/DWG last. Without the
    // CAD module OK is disabled only when no other kind of file is left to import, as the last two
    // rows show.
    struct {
        QStringList files;
        bool cadModule;
        QStringList tabs;
        bool tabNote;  // 11526
        bool okEnabled;
    } rows[] = {
        {{u"/d/city.WOR"_s}, true, {u"Рабочий набор MapInfo"_s, u"MIF/TAB"_s}, true, true},
        {{u"/d/a.shp"_s, u"/d/b.SHP"_s}, true, {u"Shape"_s}, false, true},
        {{u"/d/a.mif"_s}, true, {u"MIF/TAB"_s}, false, true},
        {{u"/d/a.dxf"_s, u"/d/b.shp"_s, u"/d/c.mif"_s, u"/d/d.tab"_s}, true, {u"MIF/TAB"_s, u"Shape"_s, u"DXF/DWG"_s}, true, true},
        {{u"/d/plan.dwg"_s}, true, {u"DXF/DWG"_s}, false, true},
        {{u"/d/plan.dwg"_s}, false, {u"DXF/DWG"_s}, false, false},
        {{u"/d/plan.dwg"_s, u"/d/a.shp"_s}, false, {u"Shape"_s, u"DXF/DWG"_s}, false, true},
    };
    for (const auto& r : rows) {
        const std::string name = r.files.join(u' ').toStdString() + (r.cadModule ? " with" : " without") + " CAD";
        // Lives for one pass of the loop, so the module is back in place before the next row
        // checks for it.
        std::unique_ptr<ProgramAside> aside;
        if (!r.cadModule) aside = std::make_unique<ProgramAside>(CGisDataExchange::TeighaModulePath());
        // Checks the precondition of the row: the module must be installed for the rows that want
        // it and out of the way for the others.
        ASSERT_EQ(CGisDataExchange::TeighaExists(), r.cadModule) << name;
        SImportParams params;
        params.m_files = r.files;
        Run(params, [&](QWidget* w, CLayersImportDlg& dialog) {
            EXPECT_EQ(TabTexts(w), r.tabs) << name;
            EXPECT_EQ(Shown(w, 11526), r.tabNote) << name;
            EXPECT_EQ(Ctl<QPushButton>(w, 1)->isEnabled(), r.okEnabled) << name;
            EXPECT_EQ(Ctl<QTabWidget>(w, 11480)->currentIndex(), 0) << name;
            // The drawing page: its options with the module, only the note without it.
            if (r.tabs.contains(u"DXF/DWG"_s)) {
                EXPECT_EQ(Shown(w, 11499), !r.cadModule) << name;
                for (int id : {11455, 11493, 11494, 11596, 11597}) EXPECT_EQ(Shown(w, id), r.cadModule) << name << id;
                QWidget* page = Ctl<QTabWidget>(w, 11480)->widget(int(r.tabs.indexOf(u"DXF/DWG"_s)));
                int visible = 0;
                // Counts only the page's own controls; searching deeper would add the inner
                // widgets that Qt creates inside composite controls.
                for (QWidget* c : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) visible += c->isHidden() ? 0 : 1;
                if (!r.cadModule) EXPECT_EQ(visible, 1) << name;
            }
            EXPECT_EQ(dialog.IsCadModulePresent(), r.cadModule);
        });
    }
}

TEST_F(ImportDialogTest, WorkspaceForcesSkipAndTrimsItsFolder)
{
    SImportParams params;
    params.m_files = {u"/d/city.wor"_s};
    // Starts as 1 so that the 2 found after OK must come from the workspace rule and not from the
    // request.
    params.m_overwritePolicy = 1;
    const int result = Run(params, [&](QWidget* w, CLayersImportDlg&) {
        // A workspace import takes neither a target nor a policy from the user, so these controls
        // are locked.
        for (int id : {11482, 11111, 11483, 11484, 11485}) EXPECT_FALSE(Ctl<QWidget>(w, id)->isEnabled()) << id;
        EXPECT_TRUE(Ctl<QRadioButton>(w, 11485)->isChecked()) << "skip";
        // No folder yet: tables beside the workspace.
        EXPECT_TRUE(Ctl<QRadioButton>(w, 11602)->isChecked());
        for (int id : {11601, 11113, 11604}) EXPECT_FALSE(Ctl<QWidget>(w, id)->isEnabled()) << id;
        Ctl<QRadioButton>(w, 11603)->click();
        for (int id : {11601, 11113, 11604}) EXPECT_TRUE(Ctl<QWidget>(w, id)->isEnabled()) << id;
        // Browsing starts on the typed folder.
        Ctl<QLineEdit>(w, 11601)->setText(u"/typed"_s);
        m_folderAnswers = {u"/chosen"_s};
        Ctl<QPushButton>(w, 11113)->click();
        EXPECT_EQ(m_folderStarts, QStringList{u"/typed"_s});
        EXPECT_EQ(Ctl<QLineEdit>(w, 11601)->text(), u"/chosen"_s);
        // Back and forth keeps the text aside.
        Ctl<QRadioButton>(w, 11602)->click();
        EXPECT_TRUE(Ctl<QLineEdit>(w, 11601)->text().isEmpty());
        Ctl<QRadioButton>(w, 11603)->click();
        EXPECT_EQ(Ctl<QLineEdit>(w, 11601)->text(), u"/chosen"_s);
        // Typed with blanks, quotes and no closing slash on purpose. OK has to turn it into
        // /data/out/ by trimming, removing the quotes and adding the slash.
        Ctl<QLineEdit>(w, 11601)->setText(u"  \"/data/out\" "_s);
        Ctl<QCheckBox>(w, 11604)->setChecked(true);
        Ctl<QPushButton>(w, 1)->click();
    });
    EXPECT_EQ(result, plat::IDOK);
    EXPECT_EQ(params.m_workspaceDestFolder, u"/data/out/"_s);
    EXPECT_TRUE(params.m_workspaceOption);
    EXPECT_EQ(params.m_overwritePolicy, 2);

    // A folder kept from before: the separate folder is chosen and shown; going back to no folder
    // at OK leaves the request without one.
    SImportParams again;
    again.m_files = {u"/d/city.wor"_s};
    // Unlike the first request this one has a folder, and that alone decides which of the two
    // buttons starts checked.
    again.m_workspaceDestFolder = u"/kept/"_s;
    Run(again, [&](QWidget* w, CLayersImportDlg&) {
        EXPECT_TRUE(Ctl<QRadioButton>(w, 11603)->isChecked());
        EXPECT_EQ(Ctl<QLineEdit>(w, 11601)->text(), u"/kept/"_s);
        Ctl<QRadioButton>(w, 11602)->click();
        Ctl<QPushButton>(w, 1)->click();
    });
    EXPECT_TRUE(again.m_workspaceDestFolder.isEmpty());
}

TEST_F(ImportDialogTest, CoordinateSystemTextAndTheDisabledOdbcControls)
{
    CGeoProjectionNamed gk;
    gk.m_type = CGeoProjection::eGaussKruger;
    gk.m_ellipsoid = CGeoProjection::kKrasovsky;
    // Just under 39 degrees: about 38° 59' 59.998''. Rounding the seconds to two places gives
    // 60.00, which must carry into minutes and degrees, so the text reads 39° 0' 0.00''.
    gk.m_centralMeridian = 0.6806784;
    gk.m_falseNorthing = 0;
    gk.m_falseEasting = 7500000;
    gk.SetName(u"Зона 7"_s);
    EXPECT_EQ(CLayersImportDlg::DescribeProjection(gk),
              u"Название - Зона 7\r\nТип координатной системы - Плоская, проекция Гауса-Крюгера\r\nДатум -Красовского"
              u"\r\nОсевой мередиан - 39°  0'  0.00''\r\nСеверное смещение  0.000, восточное смещение  7500000.000"_s);
    gk.m_centralMeridian = 39 * M_PI / 180;
    EXPECT_TRUE(CLayersImportDlg::DescribeProjection(gk).contains(u"39°  0'  0.00''"_s));
    // 37 + 0.5 + 0.0043056 degrees, so that minutes and seconds are both other than zero.
    gk.m_centralMeridian = -(37 + 30.0 / 60 + 15.5 / 3600) * M_PI / 180;
    gk.m_type = CGeoProjection::eTransverseMercator;
    gk.m_ellipsoid = CGeoProjection::kWGS84;
    // Large with a fraction: the text must keep plain notation with three decimals and not switch
    // to an exponent.
    gk.m_falseNorthing = -10000000.5;
    EXPECT_EQ(CLayersImportDlg::DescribeProjection(gk),
              u"Название - Зона 7\r\nТип координатной системы - Плоская, проекция поперечная Меркатора\r\nДатум -WGS-84"
              u"\r\nОсевой мередиан - 37°  30'  15.50''\r\nСеверное смещение  -10000000.500, восточное смещение  7500000.000"_s);
    CGeoProjectionNamed geographic;
    geographic.m_type = CGeoProjection::eGeographic;
    geographic.m_ellipsoid = CGeoProjection::kWGS84;
    geographic.SetName(u"WGS 84"_s);
    // A geographic system ends after the datum; there is no meridian and no offset to describe.
    EXPECT_EQ(CLayersImportDlg::DescribeProjection(geographic),
              u"Название - WGS 84\r\nТип координатной системы - Географиечская\r\nДатум -WGS-84"_s);
    CGeoProjectionNamed none;
    none.m_type = CGeoProjection::eNone;
    none.SetName(u"План"_s);
    // With no system the datum line is left out as well.
    EXPECT_EQ(CLayersImportDlg::DescribeProjection(none), u"Название - План\r\nТип координатной системы - Отсутствует"_s);

    SImportParams params;
    params.m_files = {u"/d/a.shp"_s};
    params.m_shapeProjection = geographic;
    // Set away from the true that the next test finds in a request that never touched it, so a
    // dialog writing its own choice would be noticed.
    params.m_dbfNative = false;
    params.m_dbfConnectionString = u"ODBC;DSN=dBASE Files;DBQ="_s;
    Run(params, [&](QWidget* w, CLayersImportDlg&) {
        // QPlainTextEdit returns its text with plain line feeds, so the carriage returns of the
        // description are dropped before comparing.
        EXPECT_EQ(Ctl<QPlainTextEdit>(w, 11454)->toPlainText(),
                  CLayersImportDlg::DescribeProjection(geographic).replace(u"\r\n"_s, u"\n"_s));
        EXPECT_TRUE(Ctl<QRadioButton>(w, 11469)->isChecked()) << "the second button of 11468";
        EXPECT_TRUE(Ctl<QCheckBox>(w, 11441)->isChecked());
        // Disabled, yet they still show what the request holds.
        for (int id : {11441, 11479, 11471}) EXPECT_FALSE(Ctl<QWidget>(w, id)->isEnabled()) << id;
        EXPECT_EQ(Ctl<QComboBox>(w, 11479)->currentText(), u"ODBC;DSN=dBASE Files;DBQ="_s);
        Ctl<QPushButton>(w, 1)->click();
    });
    EXPECT_FALSE(params.m_dbfNative) << "the dBASE choice is kept";
    EXPECT_EQ(params.m_dbfConnectionString, u"ODBC;DSN=dBASE Files;DBQ="_s);
}

TEST_F(ImportDialogTest, OkCopiesTheOptionsCancelIsNotUsed)
{
    // Nothing is moved here, but another test process might have the module aside at this moment;
    // the lock waits for it to be put back.
    ProgramTreeLock lock;
    ASSERT_TRUE(CGisDataExchange::TeighaExists());
    SImportParams params;
    // One file of each kind, so that the options of all three pages exist in the same dialog.
    params.m_files = {u"/d/a.mif"_s, u"/d/b.tab"_s, u"/d/c.shp"_s, u"/d/e.dxf"_s};
    // Shown as the checked but disabled button, then replaced by 0 on OK, so the request does not
    // keep it.
    params.m_tabEngine = 1;
    const int result = Run(params, [&](QWidget* w, CLayersImportDlg&) {
        EXPECT_TRUE(Ctl<QRadioButton>(w, 11483)->isChecked());
        EXPECT_TRUE(Ctl<QRadioButton>(w, 11686)->isChecked());
        EXPECT_FALSE(Ctl<QRadioButton>(w, 11686)->isEnabled()) << "tab2tab is not shipped";
        EXPECT_EQ(Ctl<QLineEdit>(w, 11452)->text(), u"64"_s);
        EXPECT_EQ(Ctl<QLineEdit>(w, 11453)->text(), u"20"_s);
        // A number that does not scan keeps the dialog open.
        Ctl<QLineEdit>(w, 11452)->setText(u"много"_s);
        // The bad number must stop OK before the dialog closes; the lambda then corrects it and
        // carries on in the same window.
        Ctl<QPushButton>(w, 1)->click();
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(m_messages.value(0), u"Введите целое число."_s);
        Ctl<QLineEdit>(w, 11452)->setText(u"32"_s);
        // The segment count is a whole number, while this field takes a fraction and must arrive
        // as 12.5.
        Ctl<QLineEdit>(w, 11453)->setText(u"12.5"_s);
        Ctl<QCheckBox>(w, 11582)->setChecked(false);
        Ctl<QRadioButton>(w, 11490)->setChecked(true);
        Ctl<QRadioButton>(w, 11484)->setChecked(true);
        Ctl<QLineEdit>(w, 11455)->setText(u"16"_s);
        Ctl<QRadioButton>(w, 11494)->setChecked(true);
        Ctl<QCheckBox>(w, 11596)->setChecked(true);
        Ctl<QCheckBox>(w, 11597)->setChecked(true);
        // Several files: the target is a folder.
        m_folderAnswers = {u"/into"_s};
        Ctl<QPushButton>(w, 11111)->click();
        // The chooser starts on the default target, the folder the four files share.
        EXPECT_EQ(m_folderStarts, QStringList{u"/d/"_s});
        EXPECT_EQ(Ctl<QLineEdit>(w, 11482)->text(), u"/into"_s);
        Ctl<QPushButton>(w, 1)->click();
    });
    ASSERT_EQ(result, plat::IDOK);
    EXPECT_EQ(params.m_target, u"/into"_s);
    EXPECT_EQ(params.m_overwritePolicy, 1);
    EXPECT_EQ(params.m_mifSegmentsPerEllipse, 32);
    EXPECT_DOUBLE_EQ(params.m_mifPointSize, 12.5);
    EXPECT_FALSE(params.m_mifPointAsText);
    EXPECT_FALSE(params.m_mifVarWChar);
    EXPECT_EQ(params.m_tabEngine, 0) << "OK always picks mapinfoconv";
    EXPECT_TRUE(params.m_dbfNative);
    EXPECT_EQ(params.m_cadSegmentsPerEllipse, 16);
    EXPECT_FALSE(params.m_cadOneLayer);
    EXPECT_TRUE(params.m_cadFlag1);
    EXPECT_TRUE(params.m_cadFlag2);

    // One file: the layer file's save dialog, whose ".geoind" is not part of the target.
    SImportParams one;
    one.m_files = {u"/d/a.mif"_s};
    // Given with the layer file's ending, to see it cut: the target field must read
    // /elsewhere/roads.
    m_fileAnswers = {u"/elsewhere/roads.geoind"_s};
    const int cancelled = Run(one, [&](QWidget* w, CLayersImportDlg&) {
        Ctl<QPushButton>(w, 11111)->click();
        // The save dialog starts on the default target, /d/a.mif without its ending.
        EXPECT_EQ(m_fileDialogStarts, QStringList{u"/d/a"_s});
        EXPECT_EQ(Ctl<QLineEdit>(w, 11482)->text(), u"/elsewhere/roads"_s);
        Ctl<QPushButton>(w, 2)->click();
    });
    EXPECT_EQ(cancelled, plat::IDCANCEL);
}

}  // namespace
