// The slider, colour swatch, input box and link controls.
#include "foundation/controls/ColorControl.h"
#include "foundation/controls/HyperLinkAdvanced.h"
#include "foundation/controls/InputBox.h"
#include "foundation/controls/SliderConrol.h"
#include "foundation/resource/ResourceModule.h"
#include "platform/ui/Window.h"
#include "styleui/ChooseColorDialog.h"

#include "common/UiDriver.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Drives the controls as children of one host window and checks both their state and what they
// report to the parent. The CWnd attached to the host records WM_COMMAND as pairs of control id
// and code, where the id comes from the control's object name. Dialogs are modal, so a test
// registers its OnModal handler first and then makes the click, key press or call that opens the
// dialog. The resource module stays the default from SetUp to TearDown.
struct Parent : plat::CWnd {
    std::vector<std::pair<int, int>> commands;  // (id, code)
    LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override
    {
        if (m == WM_COMMAND)
            commands.emplace_back(plat::LOWORD(w), plat::HIWORD(w));
        return 0;
    }
};

// Members are destroyed in reverse order, so lookpack, declared first, outlives the host and the
// child controls the host deletes.
struct Controls : ::testing::Test {
    std::unique_ptr<CResourceModule> lookpack;
    QWidget host;
    Parent parent;
    QTemporaryDir data;
    void SetUp() override
    {
        CChooseColorDialog::SetColorsFolder(data.path() + u"/Colors"_qs);
        QString why;
        lookpack = CResourceModule::Load(QStringLiteral(VELTA_BIN_DIR "/lookpack.so"), &why);
        // A failed load reports its reason and skips the test body, but TearDown still runs.
        ASSERT_TRUE(lookpack) << why.toStdString();
        CResourceModule::SetDefault(lookpack.get());
        parent.Attach(&host);
        host.resize(400, 300);
        host.show();
    }
    void TearDown() override
    {
        // The default is a plain pointer into lookpack, so it is cleared before the module is
        // destroyed.
        CResourceModule::SetDefault(nullptr);
        CChooseColorDialog::SetColorsFolder(QString());
    }
};

// Reads one rendered pixel three rows below the middle; for a 60 by 24 control at scale 1 that is
// (30, 15).
QColor centre(QWidget* w)
{
    return w->grab().toImage().pixelColor(w->width() / 2, w->height() / 2 + 3);
}

}  // namespace

TEST_F(Controls, SliderSignToggleReadOutAndTracking)
{
    auto* s = new CSliderConrol(&host);
    s->setObjectName(u"11500"_qs);
    s->setGeometry(10, 10, 102, 20);  // track of 100 pixels
    s->show();
    // The last flag allows a sign, so the limits 0 to 1 bound the magnitude and -0.3 is accepted.
    s->SetLimits(0, 1, false, true);
    s->SetValue(-0.3, false);
    EXPECT_DOUBLE_EQ(s->GetValue(), -0.3);
    EXPECT_TRUE(s->IsNegative());
    EXPECT_EQ(s->GetDisplayText(), u"-0.300"_qs);
    EXPECT_TRUE(parent.commands.empty());  // setters send nothing
    // A right click flips the sign and keeps the magnitude; the click position does not matter.
    QTest::mouseClick(s, Qt::RightButton, {}, QPoint(50, 10));
    EXPECT_DOUBLE_EQ(s->GetValue(), 0.3);
    ASSERT_EQ(parent.commands.size(), 1u);
    EXPECT_EQ(parent.commands[0], std::make_pair(11500, 0));

    s->SetLimits(-1, 1, false, false);
    // The second argument sets the mixed state. With limits on both sides of zero, a positive
    // value is shown with a plus.
    s->SetValue(0.5, true);
    EXPECT_EQ(s->GetDisplayText(), u"+0.500"_qs);
    EXPECT_TRUE(s->GetMixed());

    // Dragging: far below the control is ignored, within 100 pixels it tracks again.
    s->SetLimits(0, 1, false, false);
    s->SetValue(0.5, false);
    QTest::mousePress(s, Qt::LeftButton, {}, QPoint(26, 10));  // x - 1 = 25 -> 0.25
    EXPECT_DOUBLE_EQ(s->GetValue(), 0.25);
    QTest::mouseMove(s, QPoint(80, 20 + 150));
    EXPECT_DOUBLE_EQ(s->GetValue(), 0.25);
    // x = 76 gives (76 - 1) / 100 = 0.75, and y = 110 lies 90 pixels below the control, inside the
    // tracking distance. The event carries the left button as held.
    QMouseEvent move(QEvent::MouseMove, QPointF(76, 20 + 90), s->mapToGlobal(QPointF(76, 110)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(s, &move);
    EXPECT_DOUBLE_EQ(s->GetValue(), 0.75);
    QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(76, 10));

    // Keys and the wheel move by positions; End and Home reach the limits exactly.
    s->setFocus();
    QTest::keyClick(s, Qt::Key_End);
    EXPECT_EQ(s->GetValue(), 1.0);
    QTest::keyClick(s, Qt::Key_Home);
    EXPECT_EQ(s->GetValue(), 0.0);
    // A page is 8 of the 100 positions, so the value goes from 0 to 0.08.
    QTest::keyClick(s, Qt::Key_PageDown);
    EXPECT_DOUBLE_EQ(s->GetValue(), 0.08);
    // Drags and keys have already sent commands, so the wheel checks compare against the count at
    // this point.
    const size_t before = parent.commands.size();
    QWheelEvent small(QPointF(5, 5), s->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 29), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(s, &small);
    EXPECT_EQ(parent.commands.size(), before);  // 29 * 4 / 120 = 0 pixels: no change, no message
    // A full notch moves 120 * 4 / 120 = 4 positions, from 0.08 to 0.12, with one command.
    QWheelEvent notch(QPointF(5, 5), s->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(s, &notch);
    EXPECT_DOUBLE_EQ(s->GetValue(), 0.12);
    EXPECT_EQ(parent.commands.size(), before + 1);

    // Logarithmic positions.
    s->SetLimits(0.1, 10, true, false);
    // 0.1 to 10 spans two decades and 1.0 lies one decade in, so it falls at half of the 100
    // positions.
    EXPECT_EQ(s->ValueToPosition(1.0), 50);
    EXPECT_NEAR(s->PositionToValue(50), 1.0, 1e-12);
    // The result tells whether the control was disabled before the call: 0 when it was enabled, 1
    // when it was not.
    EXPECT_EQ(s->EnableWindow(0), 0);
    EXPECT_EQ(s->EnableWindow(1), 1);
}

TEST_F(Controls, ColorSwatchOpensPickerTakesColourOnOkOnly)
{
    auto* c = new CColorControl(&host);
    c->setObjectName(u"11600"_qs);
    c->setGeometry(10, 50, 60, 24);
    c->show();
    c->SetAllowAlpha(false);
    c->SetColor(0x00FF0000u);
    EXPECT_EQ(centre(c), QColor(255, 0, 0));  // drawn opaque without alpha editing

    // Cancel: colour, mixed state and parent untouched; the picker got the stored alpha 0.
    c->SetMixed(true);
    // Starts at 1 so that reading 0 also proves the handler ran.
    uint32_t seen = 1;
    uitest::OnModal([&](QWidget* w) {
        seen = uitest::Ctl<QLineEdit>(w, 11016)->text().toUInt();
        EXPECT_FALSE(uitest::Ctl<QLineEdit>(w, 11016)->isEnabled());
        uitest::Ctl<QPushButton>(w, 2)->click();
    });
    QTest::mouseClick(c, Qt::LeftButton);
    EXPECT_EQ(seen, 0u);
    EXPECT_TRUE(c->GetMixed());
    EXPECT_EQ(c->GetColor(), 0x00FF0000u);
    EXPECT_TRUE(parent.commands.empty());

    // OK: the chosen colour is taken, mixed cleared, the parent told.
    c->SetAllowAlpha(true);
    uitest::OnModal([&](QWidget* w) {
        // Green 128 is 0x80 and alpha 200 is 0xC8; with red still 0xFF the packed colour becomes
        // 0xC8FF8000.
        uitest::Ctl<QLineEdit>(w, 11007)->setText(u"128"_qs);
        uitest::Ctl<QLineEdit>(w, 11016)->setText(u"200"_qs);
        uitest::Ctl<QPushButton>(w, 1)->click();
    });
    c->setFocus();
    QTest::keyClick(c, Qt::Key_Space);
    EXPECT_EQ(c->GetColor(), 0xC8FF8000u);
    EXPECT_FALSE(c->GetMixed());
    ASSERT_EQ(parent.commands.size(), 1u);
    EXPECT_EQ(parent.commands[0], std::make_pair(11600, 0));

    // StopWork closes an open picker as cancelled.
    uitest::OnModal([&](QWidget*) {
        EXPECT_TRUE(c->GetOpenChooser());
        // Called while the picker is still open; the click that opened it then returns with the
        // colour and command count unchanged.
        c->StopWork();
    });
    QTest::mouseClick(c, Qt::LeftButton);
    EXPECT_EQ(c->GetColor(), 0xC8FF8000u);
    EXPECT_EQ(parent.commands.size(), 1u);

    // Disabled: no picker (the click never arrives) and a grey cross.
    c->EnableWindow(0);
    QTest::mouseClick(c, Qt::LeftButton);
    EXPECT_EQ(parent.commands.size(), 1u);
    // The stored colour without its alpha is (255, 128, 0); a disabled swatch must not show it at
    // the exact centre.
    EXPECT_NE(c->grab().toImage().pixelColor(c->width() / 2, c->height() / 2), QColor(255, 128, 0));
}

TEST_F(Controls, InputBoxAndLink)
{
    CInputBox box(&host, u"Название"_qs, u"старое"_qs);
    uitest::OnModal([&](QWidget* w) {
        EXPECT_EQ(w->windowTitle(), u"Название"_qs);
        auto* e = uitest::Ctl<QLineEdit>(w, 11019);
        EXPECT_EQ(e->text(), u"старое"_qs);
        e->setText(u"новое"_qs);
        uitest::Ctl<QPushButton>(w, 1)->click();
    });
    // Returns after the handler presses button 1; the entered text can still be read once the
    // dialog has closed.
    EXPECT_EQ(box.DoModal(), plat::IDOK);
    EXPECT_EQ(box.GetText(), u"новое"_qs);

    auto* link = new CHyperLinkAdvanced(&host);
    link->setObjectName(u"11700"_qs);
    link->setText(u"сайт"_qs);
    link->setGeometry(10, 100, 80, 20);
    link->show();
    QTest::mouseClick(link, Qt::LeftButton);
    EXPECT_TRUE(parent.commands.empty());  // not hovering
    // The link reacts to clicks while hovered, so the enter event is sent by hand before the
    // second click.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), link->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(link, &enter);
    EXPECT_TRUE(link->IsHover());
    EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    QTest::mouseClick(link, Qt::LeftButton);
    ASSERT_EQ(parent.commands.size(), 1u);
    EXPECT_EQ(parent.commands[0].first, 11700);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(link, &leave);
    EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(0, 0, 255));
}
