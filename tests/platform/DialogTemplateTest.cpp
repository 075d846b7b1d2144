// Dialogs built from templates and driven by control id.
#include "platform/ui/Dialog.h"
#include "platform/ui/MessageBox.h"

#include "common/UiDriver.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace plat;
using namespace res;

namespace {

// Order matters for the radio buttons: WS_GROUP_ opens a group that runs until the next one, so
// 1002 and 1003 exclude each other while 1004 stands apart. The label and group box share id
// 0xFFFF, which marks controls that are not looked up.
const DialogItem kItems[] = {
    {1000, CK_EDIT, 10, 10, 120, 20, WS_TABSTOP_, u"start", nullptr},
    {1001, CK_CHECKBOX, 10, 40, 120, 20, BS_AUTO3STATE_, u"Три", nullptr},
    {1002, CK_RADIO, 10, 70, 60, 20, WS_GROUP_, u"A", nullptr},
    {1003, CK_RADIO, 80, 70, 60, 20, 0, u"B", nullptr},
    {1004, CK_RADIO, 10, 100, 60, 20, WS_GROUP_, u"C", nullptr},  // a group of its own
    {1005, CK_COMBO, 10, 130, 120, 200, CBS_DROPDOWNLIST_, nullptr, nullptr},
    {1006, CK_SLIDER, 10, 160, 120, 20, 0, nullptr, nullptr},
    {1007, CK_TREE, 150, 10, 100, 100, 0, nullptr, nullptr},
    {1008, CK_EDIT, 150, 120, 100, 50, ES_MULTILINE_, nullptr, nullptr},
    {1009, CK_CUSTOM, 150, 180, 50, 20, 0, u"", "TestSwatch"},
    {0xFFFF, CK_STATIC, 10, 190, 100, 20, 0, u"Подпись", nullptr},
    {0xFFFF, CK_GROUPBOX, 5, 60, 150, 70, 0, u"Группа", nullptr},
    {IDOK, CK_BUTTON, 150, 210, 50, 22, BS_DEFPUSHBUTTON_, u"OK", nullptr},
    {IDCANCEL, CK_BUTTON, 210, 210, 50, 22, WS_DISABLED_, u"Отмена", nullptr},
};
const DialogTemplate kDialogs[] = {{9001, u"Проба", 280, 240, 0, kItems, sizeof(kItems) / sizeof(kItems[0])}};
const StringEntry kStrings[] = {{10112, u"*разные*"}};
// Each table pointer is followed by its entry count; the two kinds not used here are null with 0.
const ResourceTables kModule{kResourceMagic, sizeof(ResourceTables), kStrings, 1, kDialogs, 1, nullptr, 0, nullptr, 0};

// The members start with values that differ from a blank control, so the tests can tell loaded
// data from defaults. Handlers are registered in the constructor, before any window exists, and go
// by control id.
struct TestDialog : CDialog {
    QString text = u"hello"_qs;
    int check = BST_INDETERMINATE;
    int radio = 1;
    int combo = 2;
    std::vector<std::pair<UINT, UINT>> events;
    int slider = -1;
    TestDialog() : CDialog(9001)
    {
        OnControl(1000, EN_CHANGE, [this] { events.emplace_back(1000, EN_CHANGE); });
        OnControlRange(1002, 1004, BN_CLICKED, [this](UINT id) { events.emplace_back(id, BN_CLICKED); });
        OnControl(1007, TVN_SELCHANGED, [this] { events.emplace_back(1007, TVN_SELCHANGED); });
    }
    bool OnInitDialog() override
    {
        auto* c = static_cast<QComboBox*>(GetDlgItem(1005));
        c->addItems({u"x"_qs, u"y"_qs, u"z"_qs});
        auto* t = static_cast<QTreeWidget*>(GetDlgItem(1007));
        new QTreeWidgetItem(t, QStringList{u"one"_qs});
        new QTreeWidgetItem(t, QStringList{u"two"_qs});
        // Comes last because the base call loads the members into the controls: combo = 2 can only
        // be selected once the three entries exist.
        return CDialog::OnInitDialog();
    }
    // One routine serves both directions, with pDX telling whether members go to controls or come
    // back.
    void DoDataExchange(CDataExchange* pDX) override
    {
        DDX_Text(pDX, 1000, text);
        DDX_Check(pDX, 1001, check);
        // The value is an index within the group that starts at 1002: 0 is 1002 and 1 is 1003.
        // Button 1004 lies outside it.
        DDX_Radio(pDX, 1002, radio);
        DDX_CBIndex(pDX, 1005, combo);
    }
    void OnHScroll(UINT code, UINT pos, QWidget* control) override
    {
        // Filters by control and by code, so slider keeps -1 unless a drag-type notification comes
        // from 1006.
        if (GetDlgCtrlID(control) == 1006 && code == SB_THUMBTRACK)
            slider = int(pos);
    }
};

struct DialogFixture : ::testing::Test {
    void SetUp() override
    {
        // The class name must match the one in the 1009 row, and has to be registered before a
        // dialog is built. The property lets a test recognise the widget made here.
        RegisterControlClass("TestSwatch", [](QWidget* parent) {
            auto* w = new QLabel(parent);
            w->setProperty("swatch", true);
            return w;
        });
        SetResourceHandle(&kModule);
    }
    // The module handle is global, so it is taken back to keep these templates out of other tests.
    void TearDown() override { SetResourceHandle(nullptr); }
};

}  // namespace

using DialogTemplate_ = DialogFixture;

TEST_F(DialogTemplate_, WidgetsByIdWithKindsGeometryAndGroups)
{
    TestDialog dlg;
    // Shows that the callback ran to its end; without it, a dialog that never called it could pass
    // unnoticed.
    bool checked = false;
    // Has to be set before DoModal, which does not return until the dialog ends.
    uitest::OnModal([&](QWidget* w) {
        EXPECT_EQ(w->objectName(), u"9001"_qs);
        EXPECT_EQ(w->windowTitle(), u"Проба"_qs);
        EXPECT_EQ(w->size(), QSize(280, 240));
        auto* edit = uitest::Ctl<QLineEdit>(w, 1000);
        ASSERT_TRUE(edit);
        EXPECT_EQ(edit->geometry(), QRect(10, 10, 120, 20));
        EXPECT_EQ(dlg.GetDlgItem(1000), edit);
        EXPECT_TRUE(uitest::Ctl<QCheckBox>(w, 1001)->isTristate());
        EXPECT_TRUE(uitest::Ctl<QPlainTextEdit>(w, 1008));
        EXPECT_TRUE(uitest::Ctl<QWidget>(w, 1009)->property("swatch").toBool());
        EXPECT_TRUE(uitest::Ctl<QPushButton>(w, IDOK)->isDefault());
        EXPECT_FALSE(uitest::Ctl<QPushButton>(w, IDCANCEL)->isEnabled());
        EXPECT_EQ(dlg.GetDlgItem(0xFFFF), nullptr);
        // Two radio groups: checking C keeps B.
        auto* b = uitest::Ctl<QRadioButton>(w, 1003);
        auto* c = uitest::Ctl<QRadioButton>(w, 1004);
        EXPECT_TRUE(b->isChecked());  // loaded from radio = 1
        c->click();
        EXPECT_TRUE(b->isChecked());
        EXPECT_TRUE(c->isChecked());
        checked = true;
        dlg.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_TRUE(checked);
    EXPECT_EQ(dlg.GetDlgItem(1000), nullptr);  // the window is gone after DoModal
}

TEST_F(DialogTemplate_, OkSavesDataCancelKeepsIt)
{
    TestDialog dlg;
    uitest::OnModal([&](QWidget* w) {
        EXPECT_EQ(uitest::Ctl<QLineEdit>(w, 1000)->text(), u"hello"_qs);
        EXPECT_EQ(uitest::Ctl<QCheckBox>(w, 1001)->checkState(), Qt::PartiallyChecked);
        EXPECT_EQ(uitest::Ctl<QComboBox>(w, 1005)->currentIndex(), 2);
        // Drops whatever was recorded while the controls were being filled, so only the edits
        // below are compared.
        dlg.events.clear();
        uitest::Ctl<QLineEdit>(w, 1000)->setText(u"changed"_qs);
        uitest::Ctl<QCheckBox>(w, 1001)->setCheckState(Qt::Checked);
        uitest::Ctl<QRadioButton>(w, 1002)->click();
        uitest::Ctl<QComboBox>(w, 1005)->setCurrentIndex(0);
        auto* tree = uitest::Ctl<QTreeWidget>(w, 1007);
        tree->setCurrentItem(tree->topLevelItem(1));
        auto* slider = uitest::Ctl<QSlider>(w, 1006);
        slider->setValue(30);  // by the program: not reported
        slider->triggerAction(QSlider::SliderSingleStepAdd);  // by the user
        uitest::Ctl<QPushButton>(w, IDOK)->click();
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.text, u"changed"_qs);
    EXPECT_EQ(dlg.check, BST_CHECKED);
    EXPECT_EQ(dlg.radio, 0);
    EXPECT_EQ(dlg.combo, 0);
    // 30 set by the program plus one single step, 1 by default in QSlider, gives 31.
    EXPECT_EQ(dlg.slider, 31);
    // The check box and combo were changed too, but have no handler registered, so they leave no
    // entry.
    EXPECT_EQ(dlg.events, (std::vector<std::pair<UINT, UINT>>{{1000, EN_CHANGE}, {1002, BN_CLICKED}, {1007, TVN_SELCHANGED}}));

    // A new object starts at "hello" again. Escape closes it as a cancel, so the typed text never
    // reaches the member.
    TestDialog again;
    uitest::OnModal([&](QWidget* w) {
        uitest::Ctl<QLineEdit>(w, 1000)->setText(u"lost"_qs);
        QTest::keyClick(w, Qt::Key_Escape);
    });
    EXPECT_EQ(again.DoModal(), IDCANCEL);
    EXPECT_EQ(again.text, u"hello"_qs);
}

TEST_F(DialogTemplate_, MissingTemplateFallbackAndChildDialogs)
{
    // Neither the module tables nor a fallback knows 4242, so there is no window to run and the
    // result is -1.
    CDialog missing(4242);
    EXPECT_EQ(missing.DoModal(), -1);

    static const DialogItem items[] = {{77, CK_EDIT, 0, 0, 50, 20, 0, u"own", nullptr}};
    static const res::DialogTemplate own{4242, u"Своя", 100, 50, 0x40000000u | WS_VISIBLE_, items, 1};
    QWidget host;
    CDialog child(4242);
    // Set before Create, because the module has no template 4242 and the fallback is the only
    // source.
    child.SetFallbackTemplate(&own);
    ASSERT_TRUE(child.Create(4242, &host));
    ASSERT_TRUE(child.GetDialog());
    EXPECT_FALSE(child.GetDialog()->isWindow());  // a child window inside the host
    EXPECT_EQ(child.GetDlgItemText(77), u"own"_qs);
    child.SetDlgItemText(77, u"new"_qs);
    EXPECT_EQ(uitest::Ctl<QLineEdit>(&host, 77)->text(), u"new"_qs);
    child.DestroyWindow();
    // No event loop runs in between, so the edit has to be gone as soon as DestroyWindow returns.
    EXPECT_EQ(host.findChildren<QLineEdit*>().size(), 0);
}

TEST(MessageBoxes, HookAnswers)
{
    QString seen;
    SetMessageBoxHook([&](QWidget*, const QString& text, const QString&, UINT type) {
        seen = text;
        // The low four bits hold the button set, so the mask drops the icon flag: MB_YESNO with
        // MB_ICONQUESTION still compares equal to MB_YESNO.
        return (type & 0xF) == MB_YESNO ? IDNO : IDOK;
    });
    EXPECT_EQ(MessageBox(nullptr, u"Удалить?"_qs, QString(), MB_YESNO | MB_ICONQUESTION), IDNO);
    EXPECT_EQ(seen, u"Удалить?"_qs);
    // The hook captures the local seen by reference, so it must be removed before the test
    // returns.
    SetMessageBoxHook({});
}
