// Data exchange helpers, the mixed variants and the refusal of numbers that do not scan.
#include "foundation/dialogs/DdxHelpers.h"
#include "foundation/resource/ResourceModule.h"
#include "platform/ui/MessageBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTreeWidget>
#include <cmath>
#include <gtest/gtest.h>

using namespace res;
using plat::CDataExchange;

namespace {

// The ids 10 to 13 are what the tests pass to the exchange functions and to GetDlgItem. The casts
// in SetUp depend on the kind in each row, so a row's kind and the matching static_cast have to
// change together.
const DialogItem kItems[] = {
    {10, CK_EDIT, 0, 0, 80, 20, 0, nullptr, nullptr},
    {11, CK_COMBO, 90, 0, 80, 20, CBS_DROPDOWNLIST_, nullptr, nullptr},
    {12, CK_CHECKBOX, 0, 30, 80, 20, 0, nullptr, nullptr},
    {13, CK_TREE, 0, 60, 80, 80, 0, nullptr, nullptr},
};
// The closing 4 is the row count of kItems and has to follow it when a row is added.
const DialogTemplate kDialogs[] = {{600, u"ddx", 200, 150, 0, kItems, 4}};
// Text that the mixed variants load into an edit when the values differ. Its leading asterisk
// matters on the way back, where "*" and "*x" are read as mixed too.
const StringEntry kStrings[] = {{10112, u"*разные*"}};
const ResourceTables kTables{kResourceMagic, sizeof(ResourceTables), kStrings, 1, kDialogs, 1, nullptr, 0, nullptr, 0};

// Builds dialog 600 from the tables above with real Qt controls. The module is declared before the
// dialog, so it is destroyed after it.
struct Ddx : ::testing::Test {
    CResourceModule module{&kTables};
    plat::CDialog dlg{600};
    QLineEdit* edit = nullptr;
    QComboBox* units = nullptr;
    QCheckBox* box = nullptr;
    int refusals = 0;
    void SetUp() override
    {
        // The module has to be the default before Create, which finds template 600 through it.
        CResourceModule::SetDefault(&module);
        // Counts message boxes and answers them at once, so a refused number cannot stop the test
        // waiting for a user. The lambda holds the fixture's address, hence the reset in TearDown.
        plat::SetMessageBoxHook([this](QWidget*, const QString&, const QString&, UINT) { ++refusals; return plat::IDOK; });
        ASSERT_TRUE(dlg.Create(600));
        edit = static_cast<QLineEdit*>(dlg.GetDlgItem(10));
        units = static_cast<QComboBox*>(dlg.GetDlgItem(11));
        // The order is part of the contract with the unit helpers: index 0 means negative, 1
        // positive, and 2 a large scale on which 2^63 is shown as 0.5.
        units->addItems({u"neg"_qs, u"pos"_qs, u"big"_qs});
        box = static_cast<QCheckBox*>(dlg.GetDlgItem(12));
    }
    void TearDown() override
    {
        plat::SetMessageBoxHook({});
        CResourceModule::SetDefault(nullptr);
    }
    // Runs one exchange direction; false when it failed.
    template <class F>
    bool run(bool save, F f)
    {
        // With save set, data goes from the controls to the variables, otherwise from the
        // variables to the controls. A refused value leaves the exchange as a CUserException;
        // other exceptions pass on and fail the test.
        CDataExchange dx(&dlg, save);
        try {
            f(&dx);
        } catch (const plat::CUserException&) {
            return false;
        }
        return true;
    }
};

}  // namespace

TEST_F(Ddx, IntegersScanAsTheFormatsSayAndBadTextIsRefused)
{
    // The prefix picks the base, so "0x10" gives 16 and "010" is octal 8. Leading blanks are
    // skipped and scanning stops at the first character that does not fit, so "12abc" gives 12.
    // Text without a leading number is refused.
    struct Case {
        const char16_t* text;
        bool ok;
        int value;
    } cases[] = {{u"0x10", true, 16}, {u"010", true, 8}, {u" -42", true, -42}, {u"12abc", true, 12},
                 {u"abc", false, 0}, {u"", false, 0}};
    for (const Case& c : cases) {
        edit->setText(QString::fromUtf16(c.text));
        // Starts at a value that no row expects. For refused text the variable still ends as 0,
        // not 99, unlike the mixed float below, which keeps its old value.
        int v = 99;
        refusals = 0;
        EXPECT_EQ(run(true, [&](CDataExchange* pDX) { DDX_Int(pDX, 10, v); }), c.ok) << QString::fromUtf16(c.text).toStdString();
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(refusals, c.ok ? 0 : 1);
    }
    int64_t big = 0;
    // Does not fit in 32 bits, so a narrower scan would show up here.
    edit->setText(u"-9000000000"_qs);
    EXPECT_TRUE(run(true, [&](CDataExchange* pDX) { DDX_INT64(pDX, 10, big); }));
    EXPECT_EQ(big, -9000000000LL);

    // Loading an unchanged value leaves the text (and its caret) alone.
    uint32_t u = 7;
    edit->setText(u"7"_qs);
    // setText puts the caret at the end, position 1. Rewriting the same text would move it from 0,
    // which the check after the load would notice.
    edit->setCursorPosition(0);
    EXPECT_TRUE(run(false, [&](CDataExchange* pDX) { DDX_DWORD(pDX, 10, u); }));
    EXPECT_EQ(edit->cursorPosition(), 0);
    u = 8;
    EXPECT_TRUE(run(false, [&](CDataExchange* pDX) { DDX_DWORD(pDX, 10, u); }));
    EXPECT_EQ(edit->text(), u"8"_qs);
}

TEST_F(Ddx, FloatsAndMixedRoundTrips)
{
    // The sum is 0.30000000000000004 as a double; rounding to twelve significant digits hides the
    // tail.
    double d = 0.1 + 0.2;
    EXPECT_TRUE(run(false, [&](CDataExchange* pDX) { DDX_Double(pDX, 10, d); }));
    EXPECT_EQ(edit->text(), u"0.3"_qs);  // "%.12lg"

    // While mixed is set, the load shows the marker string instead of 5, and saving that marker
    // back changes neither the flag nor the number.
    float f = 5;
    bool mixed = true;
    EXPECT_TRUE(run(false, [&](CDataExchange* pDX) { DDX_FloatMixed(pDX, 10, f, mixed); }));
    EXPECT_EQ(edit->text(), u"*разные*"_qs);
    EXPECT_TRUE(run(true, [&](CDataExchange* pDX) { DDX_FloatMixed(pDX, 10, f, mixed); }));
    EXPECT_TRUE(mixed);
    EXPECT_EQ(f, 5.0f);  // kept
    // A typed number ends the mixed state and is stored.
    edit->setText(u"12"_qs);
    EXPECT_TRUE(run(true, [&](CDataExchange* pDX) { DDX_FloatMixed(pDX, 10, f, mixed); }));
    EXPECT_FALSE(mixed);
    EXPECT_EQ(f, 12.0f);
    // Neither a marker nor a number, so it is refused and f keeps 12.
    edit->setText(u"x1"_qs);
    EXPECT_FALSE(run(true, [&](CDataExchange* pDX) { DDX_FloatMixed(pDX, 10, f, mixed); }));
    EXPECT_EQ(f, 12.0f);

    uint32_t dw = 3;
    mixed = false;
    edit->setText(u"*"_qs);
    EXPECT_TRUE(run(true, [&](CDataExchange* pDX) { DDX_DWORDMixed(pDX, 10, dw, mixed); }));
    EXPECT_TRUE(mixed);
    EXPECT_EQ(dw, 3u);
    double dm = 2.5;
    mixed = false;
    EXPECT_TRUE(run(false, [&](CDataExchange* pDX) { DDX_DoubleMixed(pDX, 10, dm, mixed); }));
    EXPECT_EQ(edit->text(), u"2.5"_qs);
}

TEST_F(Ddx, UnitSignVariants)
{
    // The combo box takes the sign and the edit only the magnitude: -5 becomes unit 0 and "5".
    // Saving joins them again, so changing the unit alone flips the sign.
    float f = -5;
    EXPECT_TRUE(run(false, [&](CDataExchange* pDX) { DDX_BiFloat(pDX, 10, f, units); }));
    EXPECT_EQ(units->currentIndex(), 0);
    EXPECT_EQ(edit->text(), u"5"_qs);
    units->setCurrentIndex(1);
    EXPECT_TRUE(run(true, [&](CDataExchange* pDX) { DDX_BiFloat(pDX, 10, f, units); }));
    EXPECT_EQ(f, 5.0f);
    units->setCurrentIndex(0);
    EXPECT_TRUE(run(true, [&](CDataExchange* pDX) { DDX_BiFloat(pDX, 10, f, units); }));
    EXPECT_EQ(f, -5.0f);

    bool mixed = false;
    float t = std::ldexp(1.0f, 63);
    EXPECT_TRUE(run(false, [&](CDataExchange* pDX) { DDX_TriFloatMixed(pDX, 10, t, units, mixed); }));
    EXPECT_EQ(edit->text(), u"0.5"_qs);
    EXPECT_EQ(units->currentIndex(), 2);
    // Cleared so that 2^63 has to come back from "0.5" and unit 2.
    t = 0;
    EXPECT_TRUE(run(true, [&](CDataExchange* pDX) { DDX_TriFloatMixed(pDX, 10, t, units, mixed); }));
    EXPECT_EQ(t, std::ldexp(1.0f, 63));
    t = 1000;
    EXPECT_TRUE(run(false, [&](CDataExchange* pDX) { DDX_TriFloatMixed(pDX, 10, t, units, mixed); }));
    EXPECT_EQ(edit->text(), u"1000"_qs);
    EXPECT_EQ(units->currentIndex(), 1);
    // The asterisk wins over the selected unit: the value becomes mixed and t stays 1000.
    edit->setText(u"*x"_qs);
    units->setCurrentIndex(0);
    EXPECT_TRUE(run(true, [&](CDataExchange* pDX) { DDX_TriFloatMixed(pDX, 10, t, units, mixed); }));
    EXPECT_TRUE(mixed);
    EXPECT_EQ(t, 1000.0f);

    double b = -0.0;  // the sign bit carries the unit even for zero
    mixed = false;
    EXPECT_TRUE(run(false, [&](CDataExchange* pDX) { DDX_BiDoubleMixed(pDX, 10, b, units, mixed); }));
    EXPECT_EQ(units->currentIndex(), 0);
    // The text carries no sign, so the unit has to supply it. EXPECT_EQ could not tell -0.0 from
    // 0.0, hence signbit.
    edit->setText(u"0"_qs);
    EXPECT_TRUE(run(true, [&](CDataExchange* pDX) { DDX_BiDoubleMixed(pDX, 10, b, units, mixed); }));
    EXPECT_TRUE(std::signbit(b));

    // The nonzero step sits in s0 for unit 0 and in s1 for unit 1. A step of 1 enlarges the
    // magnitude, -3 to -4 and 2 to 3. A step of -1 from half a unit ends at -1 on the negative
    // side and at 0 on the positive one.
    struct Spin {
        int unit;
        float value, s0, s1, expect;
    } spins[] = {{0, -0.5f, -1, 0, -1}, {1, 0.5f, 0, -1, 0}, {0, -3, 1, 0, -4}, {1, 2, 0, 1, 3}};
    for (const Spin& s : spins) {
        units->setCurrentIndex(s.unit);
        float v = s.value;
        BiFloatSpinChange(v, units, s.s0, s.s1);
        EXPECT_EQ(v, s.expect);
    }
}

TEST_F(Ddx, CheckBoxesAndMixedStates)
{
    // Bits 1 and 4 are set. While the box is partially checked, saving leaves the whole mask
    // alone; unchecking it clears only bit 4, so 0x5 becomes 0x1.
    uint32_t mask = 0x5;
    bool mixed = true;
    EXPECT_TRUE(run(false, [&](CDataExchange* pDX) { DDX_CheckBitMixed(pDX, 12, mask, 4, mixed); }));
    EXPECT_EQ(box->checkState(), Qt::PartiallyChecked);
    EXPECT_FALSE(GetCheckboxState(&dlg, 12));
    EXPECT_TRUE(run(true, [&](CDataExchange* pDX) { DDX_CheckBitMixed(pDX, 12, mask, 4, mixed); }));
    EXPECT_TRUE(mixed);
    EXPECT_EQ(mask, 0x5u);
    box->setCheckState(Qt::Unchecked);
    EXPECT_TRUE(run(true, [&](CDataExchange* pDX) { DDX_CheckBitMixed(pDX, 12, mask, 4, mixed); }));
    EXPECT_FALSE(mixed);
    EXPECT_FALSE(box->isTristate());  // back to two states
    EXPECT_EQ(mask, 0x1u);

    TDdxMixed<bool> v{true, true};
    // Turned off first to show that loading a mixed value switches the third state on by itself.
    box->setTristate(false);
    EXPECT_TRUE(run(false, [&](CDataExchange* pDX) { DDX_CheckBoolMixed(pDX, 12, v); }));
    EXPECT_TRUE(box->isTristate());
    EXPECT_EQ(box->checkState(), Qt::PartiallyChecked);
    box->setCheckState(Qt::Checked);
    // Set against the box, so the true expected below must have been read from it.
    v.m_value = false;
    EXPECT_TRUE(run(true, [&](CDataExchange* pDX) { DDX_CheckBoolMixed(pDX, 12, v); }));
    EXPECT_FALSE(v.m_mixed);
    EXPECT_TRUE(v.m_value);

    bool flag = true;
    box->setCheckState(Qt::PartiallyChecked);
    EXPECT_TRUE(run(true, [&](CDataExchange* pDX) { DDX_CheckBool(pDX, 12, flag); }));
    EXPECT_FALSE(flag);  // indeterminate counts as not checked
    SetCheckboxState(&dlg, 12, true);
    EXPECT_TRUE(GetCheckboxState(&dlg, 12));
    EnableDlgItem(&dlg, 12, false);
    EXPECT_FALSE(box->isEnabled());

    auto* tree = static_cast<QTreeWidget*>(dlg.GetDlgItem(13));
    auto* a = new QTreeWidgetItem(tree, QStringList{u"Слои"_qs});
    auto* b = new QTreeWidgetItem(a, QStringList{u"Дороги"_qs});
    // The search ignores case, for Cyrillic too. A null parent searches from the top level, an
    // item searches below it, and no match gives null.
    EXPECT_EQ(FindTreeItemByText(tree, nullptr, u"СЛОИ"_qs), a);
    EXPECT_EQ(FindTreeItemByText(tree, a, u"дороги"_qs), b);
    EXPECT_EQ(FindTreeItemByText(tree, a, u"реки"_qs), nullptr);
}
