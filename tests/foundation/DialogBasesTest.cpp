// Resizeable dialogs and dialogs from a plug-in's module.
#include "foundation/dialogs/ResizeableDialog.h"
#include "foundation/resource/GRString.h"
#include "foundation/resource/ResourceModule.h"

#include "common/UiDriver.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace res;

namespace {

// These rectangles are the base for the expected geometries below; the dialog opens at 270 by 150.
const DialogItem kItems[] = {
    {11, CK_BUTTON, 200, 10, 60, 20, 0, u"R", nullptr},     // follows the right edge
    {12, CK_EDIT, 10, 10, 180, 100, 0, nullptr, nullptr},   // grows
    {13, CK_BUTTON, 10, 120, 60, 20, 0, u"B", nullptr},     // follows the bottom
    {14, CK_BUTTON, 80, 120, 40, 20, 0, u"Q", nullptr},     // (64, 128) shares
    {15, CK_BUTTON, 130, 120, 40, 20, 0, u"H", nullptr},    // 128 share only
};
const DialogTemplate kProcessDialogs[] = {
    {500, u"process", 270, 150, 0, kItems, 5},
};
const DialogItem kPluginItems[] = {{21, CK_EDIT, 0, 0, 80, 20, 0, u"plug-in", nullptr}};
// Both modules use dialog id 500 and string id 7 with different contents, so a caption or string
// shows which module it came from.
const DialogTemplate kPluginDialogs[] = {{500, u"plugin", 100, 40, 0, kPluginItems, 1}};
const StringEntry kProcessStrings[] = {{7, u"process-str"}};
const StringEntry kPluginStrings[] = {{7, u"plugin-str"}};
const ResourceTables kProcess{kResourceMagic, sizeof(ResourceTables), kProcessStrings, 1, kProcessDialogs, 1, nullptr, 0, nullptr, 0};
const ResourceTables kPlugin{kResourceMagic, sizeof(ResourceTables), kPluginStrings, 1, kPluginDialogs, 1, nullptr, 0, nullptr, 0};

struct Anchored : CResizeableDialog {
    static CControlLayout sm_controlsLayout[];
    Anchored() : CResizeableDialog(500, nullptr, sm_controlsLayout) {}
};
// After the id come the shares of the size change, in 256ths, that the left, top, right and bottom
// edges take: 0 stays put, 256 follows fully. Equal left and right shares move a control, unequal
// ones also change its width. The row with id 0 ends the table.
CResizeableDialog::CControlLayout Anchored::sm_controlsLayout[] = {
    {11, 256, 0, 256, 0, {}}, {12, 0, 0, 256, 256, {}}, {13, 0, 256, 0, 256, {}},
    {14, 64, 0, 128, 0, {}},  {15, 128, 0, 128, 0, {}}, {0, 0, 0, 0, 0, {}},
};

// Only the process module becomes the default; the plug-in's is handed to the dialogs that want
// it.
struct Modules : ::testing::Test {
    CResourceModule process{&kProcess};
    CResourceModule plugin{&kPlugin};
    void SetUp() override { CResourceModule::SetDefault(&process); }
    void TearDown() override { CResourceModule::SetDefault(nullptr); }
};

}  // namespace

using DialogBases = Modules;

TEST_F(DialogBases, AnchorsFollowTheSizeChangeFromInitialRectangles)
{
    Anchored dlg;
    ASSERT_TRUE(dlg.Create(500));
    // The state is 1 after creation and becomes 2 once the dialog has been shown.
    EXPECT_EQ(dlg.GetLayoutState(), 1);
    QDialog* d = dlg.GetDialog();
    d->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
    EXPECT_EQ(dlg.GetLayoutState(), 2);
    EXPECT_EQ(d->minimumSize(), QSize(270, 150));  // cannot be made smaller than at opening

    // For a width change of 3, control 14 gets 3 * 64 >> 8 = 0 on the left and 3 * 128 >> 8 = 1 on
    // the right, so it is 41 wide. The last row returns to the opening size and must give the
    // exact opening rectangles, which would fail if each resize built on the rounded result of the
    // one before.
    struct Case {
        int dw, dh;
        QRect r11, r12, r13, r14, r15;
    } cases[] = {
        {100, 50, {300, 10, 60, 20}, {10, 10, 280, 150}, {10, 170, 60, 20}, {105, 120, 65, 20}, {180, 120, 40, 20}},
        {3, 0, {203, 10, 60, 20}, {10, 10, 183, 100}, {10, 120, 60, 20}, {80, 120, 41, 20}, {131, 120, 40, 20}},
        {0, 0, {200, 10, 60, 20}, {10, 10, 180, 100}, {10, 120, 60, 20}, {80, 120, 40, 20}, {130, 120, 40, 20}},
    };
    for (const Case& c : cases) {
        d->resize(270 + c.dw, 150 + c.dh);
        // Lets pending resize and layout events run before the geometry is read.
        QApplication::processEvents();
        EXPECT_EQ(dlg.GetDlgItem(11)->geometry(), c.r11) << c.dw;
        EXPECT_EQ(dlg.GetDlgItem(12)->geometry(), c.r12) << c.dw;
        EXPECT_EQ(dlg.GetDlgItem(13)->geometry(), c.r13) << c.dw;
        EXPECT_EQ(dlg.GetDlgItem(14)->geometry(), c.r14) << c.dw;  // left +25, right +50 at dw 100
        EXPECT_EQ(dlg.GetDlgItem(15)->geometry(), c.r15) << c.dw;  // 3 * 128 >> 8 = 1
    }
    d->resize(100, 60);  // refused by the minimum
    QApplication::processEvents();
    EXPECT_EQ(d->size(), QSize(270, 150));
}

TEST_F(DialogBases, PluginTemplateWithProcessStrings)
{
    // Collects what it sees during initialisation and then ends itself, so DoModal returns without
    // a user.
    struct FromPlugin : CDialogFromHinstance {
        using CDialogFromHinstance::CDialogFromHinstance;
        QString caption, control, loaded;
        bool OnInitDialog() override
        {
            // The base runs first, and the module lookups after it show which module is current
            // once it is done.
            const bool r = CDialogFromHinstance::OnInitDialog();
            caption = GetWindowText();
            control = GetDlgItemText(21);
            loaded = CGRString(7u);
            // A nested dialog opened here comes from the process-wide module again.
            nestedHasPluginTemplate = plat::FindDialogTemplate(plat::GetResourceHandle(), 500) == &kPluginDialogs[0];
            EndDialog(plat::IDOK);
            return r;
        }
        // Starts as true so that the final check fails if OnInitDialog never ran.
        bool nestedHasPluginTemplate = true;
    };
    FromPlugin dlg(&plugin, nullptr, 500);
    EXPECT_EQ(dlg.DoModal(), plat::IDOK);
    EXPECT_EQ(dlg.caption, u"plugin"_qs);
    EXPECT_EQ(dlg.control, u"plug-in"_qs);
    EXPECT_EQ(dlg.loaded, u"process-str"_qs);
    EXPECT_FALSE(dlg.nestedHasPluginTemplate);
    // The plug-in's module may be in force only while its template is used; a leftover override
    // would redirect later dialogs.
    EXPECT_EQ(plat::GetResourceHandleOverride(), nullptr);

    // A template the plug-in lacks fails, and the process module stays current.
    CDialogFromHinstance missing(&plugin, nullptr, 501);
    // Template 501 exists in neither module. The failing path has to restore the module as well.
    EXPECT_EQ(missing.DoModal(), -1);
    EXPECT_EQ(plat::GetResourceHandle(), &kProcess);
}
