// The object style dialog by control id: mixed values read back and applied, the three width
// forms, spins, the enabling of the type handlers, the user element entry, pages and modes,
// the scale fields and the style choice through a fake selection.
#include "styleui/ObjectStyleDialog.h"

#include "common/EngineUiFixture.h"
#include "common/UiDriver.h"
#include "core/settings/MapSettings.h"
#include "foundation/controls/ColorControl.h"
#include "foundation/dialogs/DdxHelpers.h"
#include "foundation/resource/GRString.h"
#include "mapview/WindowlessMap.h"
#include "platform/ui/Window.h"
#include "render/styles/AVOSRenderer.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QTabWidget>
#include <QToolButton>
#include <gtest/gtest.h>
#include <cmath>
#include <memory>

using namespace Qt::StringLiterals;
using uitest::Ctl;

namespace {

constexpr double kTwo64 = 18446744073709551616.0;

class ObjectStyleDialog : public uitest::EngineUiFixture {
protected:
    void TearDown() override
    {
        CObjectStyleDialog::sm_chooseStyle = nullptr;
        m_dialog.reset();
        uitest::EngineUiFixture::TearDown();
    }
    // The dialog built modeless on the style, its window shown.
    QWidget* Open(const CVectorObjectStyleAdvanced& style, bool combined = false, bool lock = false)
    {
        m_dialog = std::make_unique<CObjectStyleDialog>();
        m_dialog->SetObjectStyleAdvanced(style, combined, lock);
        EXPECT_TRUE(m_dialog->Create(CObjectStyleDialog::IDD));
        QWidget* d = m_dialog->GetDialog();
        d->show();
        return d;
    }
    QString Text(int id) { return m_dialog->GetDlgItemText(id); }
    void Type(int id, const QString& text) { Ctl<QLineEdit>(m_dialog->GetDialog(), id)->setText(text); }
    void Pick(int id, int index)
    {
        auto* c = Ctl<QComboBox>(m_dialog->GetDialog(), id);
        ASSERT_TRUE(c) << id;
        c->setCurrentIndex(index);
        emit c->activated(index);
    }
    // One press of the spin, up for d > 0.
    void Press(int spin, int d)
    {
        QWidget* s = Ctl<QWidget>(m_dialog->GetDialog(), spin);
        ASSERT_TRUE(s) << spin;
        auto* b = s->findChild<QToolButton*>(d > 0 ? u"up"_s : u"down"_s);
        ASSERT_TRUE(b);
        b->click();
    }
    bool Enabled(int id) { return m_dialog->GetDlgItem(id) && m_dialog->GetDlgItem(id)->isEnabled(); }
    bool Ok()
    {
        m_dialog->OnOK();
        return !m_dialog->GetDialog()->isVisible();
    }
    double Dpi() { return m_dialog->GetPreviewRenderer()->GetMap()->GetMapSettings()->TargetDPI; }

    std::unique_ptr<CObjectStyleDialog> m_dialog;
};

// Three objects that disagree on the fill type and value, the line value and colour and the
// text's bold bit.
CVectorObjectStyleAdvanced ThreeObjects(CVectorObjectStyle (&objects)[3])
{
    CVectorObjectStyleAdvanced s;
    for (int i = 0; i < 3; ++i) {
        objects[i].m_fillType = uint32_t(2 + i);
        objects[i].m_polyLineType = 2;
        objects[i].m_lineType = 2;
        objects[i].m_fillValue = uint32_t(10 + i);
        objects[i].m_polyLineValue = uint32_t(20 + i);
        objects[i].m_lineValue = uint32_t(30 + i);
        objects[i].m_lineColor1 = 0xFF000000u + uint32_t(i);
        s.AddStyle(objects[i], 7, static_cast<CStyleCatalog*>(nullptr));
        CTextPrimitive t;
        t.m_textFlags = i == 1 ? 1u : 0u;
        s.AddTextStyle(&t);
    }
    return s;
}

}  // namespace

// "*" keeps a word and its flag, "12" goes to every object, "abc" is refused once on OK and read
// quietly while typed; a set indeterminate box, a chosen colour and another list entry clear
// their flags; the result applied with its mixed record keeps each object's own kept words.
TEST_F(ObjectStyleDialog, MixedValuesReadBackAndApplyToEveryObject)
{
    CVectorObjectStyle objects[3];
    const CVectorObjectStyleAdvanced style = ThreeObjects(objects);
    ASSERT_TRUE(style.m_mixed.IsMixed(17) && style.m_mixed.IsMixed(10) && style.m_mixed.IsMixed(5));
    QWidget* d = Open(style);
    EXPECT_EQ(Text(11050), GetMixedText());
    auto* fillType = Ctl<QComboBox>(d, 11029);
    ASSERT_EQ(fillType->itemText(0), GetMixedText()) << "a mixed list starts with the marker";
    auto* bold = Ctl<QCheckBox>(d, 11066);
    EXPECT_EQ(bold->checkState(), Qt::PartiallyChecked);

    Type(11050, u"*"_s);
    Type(11052, u"12"_s);
    Type(11084, u"abc"_s);
    EXPECT_TRUE(messages.isEmpty()) << "typing reads quietly";
    bold->setCheckState(Qt::Checked);
    emit bold->clicked();
    auto* colour = Ctl<CColorControl>(d, 11053);
    ASSERT_TRUE(colour);
    colour->SetColor(0xFF00FF00, false);
    plat::SendMessage(d, WM_COMMAND, plat::MAKEWPARAM(11053, 0), LPARAM(colour));
    Pick(11029, 3);
    EXPECT_NE(fillType->itemText(0), GetMixedText()) << "another entry drops the marker";

    EXPECT_FALSE(Ok()) << "a number that does not scan keeps the dialog open";
    EXPECT_EQ(messages.size(), 1);
    Type(11084, u"7"_s);
    ASSERT_TRUE(Ok());
    EXPECT_EQ(messages.size(), 1);

    const CVectorObjectStyleAdvanced& r = m_dialog->ResultStyleAdvanced();
    EXPECT_TRUE(r.m_mixed.IsMixed(17)) << "fill value kept";
    EXPECT_FALSE(r.m_mixed.IsMixed(10));
    EXPECT_FALSE(r.m_mixed.IsMixed(7)) << "a chosen colour";
    EXPECT_FALSE(r.m_mixed.IsMixed(16)) << "the list entry";
    EXPECT_EQ(r.m_fillType, 2u) << "the index less one for the removed marker";
    EXPECT_FALSE(r.m_mixed.IsMixed(CVectorObjectStyleMixed::TEXT_BOLD));
    EXPECT_TRUE(r.m_textStyle.m_textFlags & 1u);
    for (int i = 0; i < 3; ++i) {
        CVectorObjectStyle o = objects[i];
        o.CopyStyle(m_dialog->ResultStyle(), &m_dialog->ResultMixed());
        EXPECT_EQ(o.m_fillValue, uint32_t(10 + i)) << i;
        EXPECT_EQ(o.m_polyLineValue, 12u) << i;
        EXPECT_EQ(o.m_lineValue, 7u) << i;
        EXPECT_EQ(o.m_lineColor1, 0xFF00FF00u) << i;
        EXPECT_EQ(o.m_fillType, 2u) << i;
    }
}

// The three forms of a width: a negative value (entry 0), a plain one (entry 1) and a value
// times 2^64 (entry 2), shown as their magnitude and read back into the same form.
TEST_F(ObjectStyleDialog, WidthFormsShowAndReadBack)
{
    struct Row {
        float stored;
        int entry;
        QString shown;
    };
    const Row rows[] = {{-3.0f, 0, u"3"_s}, {2.5f, 1, u"2.5"_s}, {float(0.5 * kTwo64), 2, u"0.5"_s}};
    for (const Row& row : rows) {
        CVectorObjectStyleAdvanced s;
        s.m_parts = 4;
        s.m_polyLineWidth = row.stored;
        QWidget* d = Open(s);
        EXPECT_EQ(Text(11046), row.shown) << row.stored;
        EXPECT_EQ(Ctl<QComboBox>(d, 11048)->currentIndex(), row.entry) << row.stored;
        ASSERT_TRUE(Ok());
        EXPECT_FLOAT_EQ(m_dialog->ResultStyle().m_polyLineWidth, row.stored);
    }
    // Typed the other way: 4 in entry 2 stores 4 x 2^64.
    CVectorObjectStyleAdvanced s;
    s.m_parts = 2;
    Open(s);
    Type(11054, u"4"_s);
    Pick(11056, 2);
    ASSERT_TRUE(Ok());
    EXPECT_FLOAT_EQ(m_dialog->ResultStyle().m_lineWidth, float(4 * kTwo64));
}

// Spin steps: a size in entry 0 never reaches zero, in entry 1 never goes below it; integer
// words stay at 0 or more; rotation steps by 5 and the shadow angle by 5 degrees in radians; a
// press clears the field's mixed flag.
TEST_F(ObjectStyleDialog, SpinsApplyTheirSteps)
{
    CVectorObjectStyleAdvanced s;
    s.m_parts = 4 | 8;
    s.m_fillType = 3;
    s.m_fillSize = -5;
    s.m_fillValue = 0;
    s.m_fillRotation = 10;
    s.m_mixed.m_flags[19] = 1;
    QWidget* d = Open(s);
    Press(11038, -1);
    EXPECT_FLOAT_EQ(m_dialog->ResultStyle().m_fillSize, -5.0f);
    Type(11037, u"0"_s);
    Pick(11039, 1);
    Press(11038, -1);
    EXPECT_FLOAT_EQ(m_dialog->ResultStyle().m_fillSize, 0.0f);
    Press(11038, 1);
    EXPECT_NEAR(m_dialog->ResultStyle().m_fillSize, 0.1, 1e-6);
    Press(11051, -1);
    EXPECT_EQ(m_dialog->ResultStyle().m_fillValue, 0u);
    Press(11051, 1);
    Press(11051, 1);
    EXPECT_EQ(m_dialog->ResultStyle().m_fillValue, 2u);
    EXPECT_EQ(Text(11033), GetMixedText());
    Press(11036, 1);
    EXPECT_FLOAT_EQ(m_dialog->ResultStyle().m_fillRotation, 15.0f) << "from the word, its flag cleared";
    EXPECT_FALSE(m_dialog->ResultMixed().IsMixed(19));
    EXPECT_EQ(Text(11090), u"-45"_s) << "the default shadow angle in degrees";
    Press(11091, 1);
    EXPECT_EQ(Text(11090), u"-40"_s);
    EXPECT_NEAR(m_dialog->ResultTextStyle().m_shadowAngle, -40 * M_PI / 180, 1e-5);
    (void)d;
}

// The four type handlers' enabling rules, row by row.
TEST_F(ObjectStyleDialog, TypeHandlersEnableByType)
{
    struct Row {
        int combo, entry;
        std::vector<int> on, off;
    };
    const Row rows[] = {
        {11029, 0, {}, {11025, 11026, 11030, 11050, 11031, 11039}},
        {11029, 1, {11025}, {11026, 11030, 11050, 11051, 11037}},
        {11029, 2, {11025, 11026, 11030, 11050, 11051}, {11031, 11038, 11039}},
        {11029, 4, {11025, 11026, 11050, 11031, 11036, 11039}, {}},
        {11042, 0, {}, {11046, 11045, 11077, 11049, 11052}},
        {11042, 1, {11046, 11047, 11048, 11045}, {11077, 11049, 11052, 11060}},
        {11042, 2, {11077, 11049, 11052, 11060}, {}},
        {11083, 0, {}, {11054, 11053, 11086, 11084}},
        {11083, 1, {11054, 11055, 11056, 11053}, {11086, 11057, 11084, 11085}},
        {11083, 3, {11086, 11057, 11084, 11085}, {}},
        {11092, 0, {}, {11063, 11058, 11059, 11061}},
        {11092, 2, {11063, 11058, 11059, 11061, 11062}, {}},
    };
    CVectorObjectStyleAdvanced s;
    s.m_parts = 7;
    Open(s);
    for (const Row& row : rows) {
        Pick(row.combo, row.entry);
        for (int id : row.on) EXPECT_TRUE(Enabled(id)) << row.combo << " entry " << row.entry << ": " << id;
        for (int id : row.off) EXPECT_FALSE(Enabled(id)) << row.combo << " entry " << row.entry << ": " << id;
    }
}

// A user element (255) shows the extra entry with the value controls off; an ordinary type
// removes it and nulls that part's GUID pair.
TEST_F(ObjectStyleDialog, UserEntryComesAndGoesWithItsGuids)
{
    CVectorObjectStyleAdvanced s;
    s.m_parts = 1;
    s.m_pointType = 255;
    s.m_refs[CVectorObjectStyleAdvanced::REF_SYMBOL].m_elementGuid.Data1 = 7;
    s.m_refs[CVectorObjectStyleAdvanced::REF_SYMBOL].m_catalogGuid.Data1 = 9;
    QWidget* d = Open(s);
    auto* list = Ctl<QComboBox>(d, 11092);
    ASSERT_EQ(list->count(), 4);
    EXPECT_EQ(list->currentIndex(), 3);
    EXPECT_EQ(list->itemText(3), CGRString(10275u));
    EXPECT_TRUE(Enabled(11063));
    EXPECT_FALSE(Enabled(11061)) << "no value for a user element";
    Pick(11092, 3);
    EXPECT_EQ(list->count(), 4) << "choosing it again keeps it";
    Pick(11092, 1);
    EXPECT_EQ(list->count(), 3);
    ASSERT_TRUE(Ok());
    const auto& ref = m_dialog->ResultStyleAdvanced().m_refs[CVectorObjectStyleAdvanced::REF_SYMBOL];
    EXPECT_EQ(m_dialog->ResultStyle().m_pointType, 1u);
    EXPECT_EQ(ref.m_elementGuid, GUID{});
    EXPECT_EQ(ref.m_catalogGuid, GUID{});
}

// Part mask 0: page 0 with every page control off and four empty preview cells; otherwise the
// first available page; combined-style mode with the part switch and the assignments page; the
// text-layout lock.
TEST_F(ObjectStyleDialog, PagesFollowThePartMaskAndTheModes)
{
    CVectorObjectStyleAdvanced none;
    Open(none);
    EXPECT_EQ(m_dialog->GetCurrentPage(), 0);
    ASSERT_FALSE(m_dialog->GetPageControls().empty());
    for (const auto& c : m_dialog->GetPageControls()) EXPECT_FALSE(c.m_wnd->isEnabled()) << c.m_wnd->objectName().toStdString();
    EXPECT_TRUE(Ctl<QWidget>(m_dialog->GetDialog(), 11295)->isHidden());
    {
        const QImage img = m_dialog->GetPreviewArea()->grab().toImage();
        for (int cell = 0; cell < 4; ++cell) {
            const int x0 = cell * img.width() / 4;
            for (int x = x0 + 2; x < x0 + img.width() / 4 - 2; x += 7)
                for (int y = 2; y < img.height() - 2; y += 7) ASSERT_EQ(img.pixel(x, y) | 0xFF000000u, 0xFFFFFFFFu);
        }
    }
    CVectorObjectStyleAdvanced line;
    line.m_parts = 2 | 8;
    Open(line);
    EXPECT_EQ(m_dialog->GetCurrentPage(), 1);
    EXPECT_TRUE(Enabled(11083));
    EXPECT_FALSE(Enabled(11029));
    EXPECT_TRUE(Enabled(11065)) << "without the lock";
    {
        // The line and text cells are drawn, the polygon and symbol cells stay empty.
        const QImage img = m_dialog->GetPreviewArea()->grab().toImage();
        auto inked = [&](int cell) {
            const int x0 = cell * img.width() / 4;
            for (int x = x0 + 1; x < x0 + img.width() / 4 - 1; ++x)
                for (int y = 1; y < img.height() - 1; ++y)
                    if ((img.pixel(x, y) | 0xFF000000u) != 0xFFFFFFFFu) return true;
            return false;
        };
        EXPECT_FALSE(inked(0));
        EXPECT_TRUE(inked(1));
        EXPECT_FALSE(inked(2));
        EXPECT_TRUE(inked(3));
    }

    Open(line, true, true);
    QWidget* d = m_dialog->GetDialog();
    auto* onOff = Ctl<QCheckBox>(d, 11295);
    EXPECT_FALSE(onOff->isHidden());
    EXPECT_TRUE(m_dialog->IsPageAvailable(CObjectStyleDialog::PAGE_ASSIGN));
    EXPECT_FALSE(Enabled(11065)) << "the lock";
    EXPECT_FALSE(Enabled(11078));
    EXPECT_TRUE(Enabled(11070)) << "colours stay";
    auto* tabs = d->findChild<QTabWidget*>(u"11021"_s);
    ASSERT_TRUE(tabs);
    tabs->setCurrentIndex(0);
    EXPECT_FALSE(onOff->isChecked());
    EXPECT_FALSE(Enabled(11029));
    onOff->click();
    EXPECT_EQ(m_dialog->GetObjectTypes(), 2u | 8u | 4u);
    EXPECT_TRUE(Enabled(11029));
    tabs->setCurrentIndex(3);
    EXPECT_TRUE(onOff->isChecked());
    onOff->click();
    EXPECT_EQ(m_dialog->GetObjectTypes(), 2u | 4u);
    EXPECT_FALSE(Enabled(11070));
    EXPECT_TRUE(Enabled(11083));
    EXPECT_FALSE(Enabled(11086)) << "a solid line keeps its choose button off after the pages are enabled again";
    tabs->setCurrentIndex(4);
    EXPECT_FALSE(onOff->isEnabled());
    Ctl<QPlainTextEdit>(d, 11446)->setPlainText(u"N = 5"_s);
    ASSERT_TRUE(Ok());
    EXPECT_EQ(m_dialog->ResultStyleAdvanced().m_assignText, u"N = 5"_s);
}

// Scale fields of 0, -5 and 1e999 count as 1; the equal-scale button copies the target scale.
TEST_F(ObjectStyleDialog, ScalesCountBadValuesAsOne)
{
    CVectorObjectStyleAdvanced s;
    s.m_parts = 2;
    Open(s);
    const double dpi = Dpi();
    EXPECT_EQ(Text(11041), u"1000"_s);
    EXPECT_EQ(Text(11043), u"1000"_s);
    for (const QString& bad : {u"0"_s, u"-5"_s, u"1e999"_s, u"x"_s}) {
        Type(11041, bad);
        EXPECT_DOUBLE_EQ(m_dialog->GetPreviewZoom(), dpi / 0.0254) << bad.toStdString();
        Type(11043, bad);
        EXPECT_DOUBLE_EQ(m_dialog->GetTargetScale(), 0.001) << bad.toStdString();
    }
    Type(11043, u"2000"_s);
    EXPECT_DOUBLE_EQ(m_dialog->GetTargetScale(), 2.0);
    Ctl<QAbstractButton>(m_dialog->GetDialog(), 11044)->click();
    EXPECT_EQ(Text(11041), u"2000"_s);
    EXPECT_DOUBLE_EQ(m_dialog->GetPreviewZoom(), dpi / (2000 * 0.0254));
    EXPECT_DOUBLE_EQ(m_dialog->GetPreviewRenderer()->GetMap()->GetTargetScale(), 2.0);
}

// The choose buttons through a fake selection: OK clears the marker and both flags, 255 brings
// the user entry and the GUIDs, Cancel with changed catalogs still runs the type handler.
TEST_F(ObjectStyleDialog, StyleChoiceThroughTheSelection)
{
    struct Answer {
        bool ok;
        CObjectStyleDialog::SStyleChoice choice;
    } answer{};
    int asked = 0, askedKind = 0;
    CObjectStyleDialog::sm_chooseStyle = [&](QWidget*, int kind, uint32_t, uint32_t, const GUID&, CVectorGeoLayer*,
                                             CObjectStyleDialog::SStyleChoice& c) {
        ++asked;
        askedKind = kind;
        c = answer.choice;
        return answer.ok;
    };
    CVectorObjectStyle objects[3];
    QWidget* d = Open(ThreeObjects(objects));
    auto* fill = Ctl<QComboBox>(d, 11029);
    ASSERT_EQ(fill->itemText(0), GetMixedText());

    answer = {true, {4, 3, {}, {}, false}};
    Ctl<QAbstractButton>(d, 11030)->click();
    EXPECT_EQ(askedKind, 4);
    EXPECT_NE(fill->itemText(0), GetMixedText());
    EXPECT_EQ(fill->currentIndex(), 4);
    EXPECT_EQ(Text(11050), u"3"_s);
    EXPECT_FALSE(m_dialog->ResultMixed().IsMixed(16));
    EXPECT_FALSE(m_dialog->ResultMixed().IsMixed(17));

    answer = {true, {255, 0, {}, {}, false}};
    answer.choice.m_elementGuid.Data1 = 11;
    answer.choice.m_catalogGuid.Data1 = 12;
    Ctl<QAbstractButton>(d, 11077)->click();
    EXPECT_EQ(askedKind, 2);
    auto* outline = Ctl<QComboBox>(d, 11042);
    EXPECT_EQ(outline->itemText(outline->currentIndex()), CGRString(10275u));
    const auto& ref = m_dialog->ResultStyleAdvanced().m_refs[CVectorObjectStyleAdvanced::REF_OUTLINE];
    EXPECT_EQ(ref.m_elementGuid.Data1, 11u);
    EXPECT_EQ(ref.m_catalogGuid.Data1, 12u);
    EXPECT_EQ(m_dialog->ResultStyle().m_polyLineType, 255u);
    EXPECT_FALSE(Enabled(11052)) << "the handler ran: no value for a user element";

    answer = {false, {0, 0, {}, {}, true}};
    m_dialog->GetDlgItem(11053)->setEnabled(false);
    Ctl<QAbstractButton>(d, 11086)->click();
    EXPECT_TRUE(Enabled(11053)) << "the line handler ran after Cancel with changed catalogs";
    answer = {false, {0, 0, {}, {}, false}};
    m_dialog->GetDlgItem(11058)->setEnabled(false);
    Ctl<QAbstractButton>(d, 11063)->click();
    EXPECT_FALSE(Enabled(11058)) << "a plain Cancel changes nothing";
    EXPECT_EQ(asked, 4);

    // An unreadable number refuses the choice before the selection opens.
    Type(11084, u"abc"_s);
    Ctl<QAbstractButton>(d, 11086)->click();
    EXPECT_EQ(asked, 4);
    EXPECT_EQ(messages.size(), 1);
}
