// The text editor and the character map by control id: height and angle from and back to the
// direction point (also in a layout), the lines split at line breaks, the refusals, and the
// character map's planes, codes, grid and the undoable insertion.
#include "styleui/TextEditDialog.h"

#include "common/EngineUiFixture.h"
#include "common/UiDriver.h"
#include "foundation/resource/GRString.h"
#include "model/proj/VectorTransformer.h"
#include "platform/text/Format.h"
#include "platform/ui/WinUser.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMouseEvent>
#include <QTextCursor>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <gtest/gtest.h>
#include <cmath>
#include <memory>

using namespace Qt::StringLiterals;
using uitest::Ctl;

namespace {

class TextEditDialog : public uitest::EngineUiFixture {
protected:
    void SetUp() override
    {
        uitest::EngineUiFixture::SetUp();
        if (HasFatalFailure()) return;
        // A map view somewhere else: the dialog measures at its own unit view and leaves this.
        m_transformer.SetViewPosition(100, 200, 3);
        m_text.m_anchor = CVectorPoint{10, 20, 0, 0};
        m_text.m_direction = CVectorPoint{15, 20, 0, 0};
        m_text.AddTextLine(u"a"_s);
    }
    void TearDown() override
    {
        m_symbols.reset();
        m_dialog.reset();
        uitest::EngineUiFixture::TearDown();
    }
    QWidget* Open(bool layout)
    {
        m_dialog = std::make_unique<CTextEditDialog>(nullptr, &m_text, &m_transformer, layout);
        EXPECT_TRUE(m_dialog->Create(CTextEditDialog::IDD));
        m_dialog->GetDialog()->show();
        return m_dialog->GetDialog();
    }
    QWidget* OpenSymbols()
    {
        QFont f;
        m_symbols = std::make_unique<CTextEditSymbolDialog>(nullptr, &m_text, &f);
        EXPECT_TRUE(m_symbols->Create(CTextEditSymbolDialog::IDD));
        m_symbols->GetDialog()->show();
        return m_symbols->GetDialog();
    }
    bool Ok()
    {
        m_dialog->OnOK();
        return !m_dialog->GetDialog()->isVisible();
    }
    void Type(int id, const QString& text) { Ctl<QLineEdit>(m_dialog->GetDialog(), id)->setText(text); }

    CVectorTransformer m_transformer{nullptr, nullptr};
    CTextPrimitive m_text;
    std::unique_ptr<CTextEditDialog> m_dialog;
    std::unique_ptr<CTextEditSymbolDialog> m_symbols;
};

}  // namespace

// Height and angle from the direction point, in map units or thousandths of them in a layout;
// OK without changes puts the point back; GetTextHeight is in map units in both modes.
TEST_F(TextEditDialog, PlacementOfTheDirectionPoint)
{
    struct Row {
        double dx, dy;
        bool layout;
        QString height, angle;
    };
    const Row rows[] = {
        {5, 0, false, u"5"_s, u"0"_s},
        {5, 0, true, u"5000"_s, u"0"_s},
        {0, -5, false, u"5"_s, u"270"_s},
        {-3, 4, false, u"5"_s, u"126.869897646"_s},
    };
    for (const Row& row : rows) {
        m_text.m_direction = CVectorPoint{10 + row.dx, 20 + row.dy, 0, 0};
        Open(row.layout);
        EXPECT_EQ(m_dialog->GetDlgItemText(11083), row.height) << row.dx << ' ' << row.dy;
        EXPECT_EQ(m_dialog->GetDlgItemText(11085), row.angle) << row.dx << ' ' << row.dy;
        ASSERT_TRUE(Ok());
        const CTextPrimitive& r = m_dialog->GetResultText();
        EXPECT_NEAR(r.m_direction.x, 10 + row.dx, 1e-9);
        EXPECT_NEAR(r.m_direction.y, 20 + row.dy, 1e-9);
        EXPECT_DOUBLE_EQ(m_dialog->GetTextHeight(), 5);
    }
    EXPECT_DOUBLE_EQ(m_transformer.GetViewX(), 100) << "the caller's view is left as it was";
    EXPECT_DOUBLE_EQ(m_transformer.GetZoom(), 3);

    // Angle 90 at height 2 puts the point 2 units above the anchor.
    Open(false);
    Type(11083, u"2"_s);
    Type(11085, u"90"_s);
    ASSERT_TRUE(Ok());
    EXPECT_NEAR(m_dialog->GetResultText().m_direction.x, 10, 1e-9);
    EXPECT_NEAR(m_dialog->GetResultText().m_direction.y, 22, 1e-9);
    // A preset height in a layout is shown in thousandths.
    m_dialog = std::make_unique<CTextEditDialog>(nullptr, &m_text, &m_transformer, true);
    m_dialog->SetTextHeight(0.25);
    m_dialog->SetTextAngle(30);
    ASSERT_TRUE(m_dialog->Create(CTextEditDialog::IDD));
    EXPECT_EQ(m_dialog->GetDlgItemText(11083), u"250"_s);
    EXPECT_EQ(m_dialog->GetDlgItemText(11085), u"30"_s);
    EXPECT_EQ(m_dialog->GetDlgItemText(11131), u"Высота (мм)"_s) << "the layout half of the label";
}

// Lines: split at each line break, an empty middle line kept, a trailing break adding none.
TEST_F(TextEditDialog, LinesSplitAtLineBreaks)
{
    struct Row {
        QString typed;
        QStringList lines;
    };
    const Row rows[] = {
        {u"a\n\nb"_s, {u"a"_s, u""_s, u"b"_s}},
        {u"a\n"_s, {u"a"_s}},
        {u"один"_s, {u"один"_s}},
    };
    for (const Row& row : rows) {
        QWidget* d = Open(false);
        Ctl<QPlainTextEdit>(d, 11094)->setPlainText(row.typed);
        ASSERT_TRUE(Ok());
        const CTextPrimitive& r = m_dialog->GetResultText();
        ASSERT_EQ(r.m_lines.GetSize(), row.lines.size()) << row.typed.toStdString();
        for (int i = 0; i < r.m_lines.GetSize(); ++i) EXPECT_EQ(r.m_lines[i]->m_text, row.lines[i]);
    }
}

// An empty text, a zero height and an infinite height or angle keep the dialog open with their
// messages.
TEST_F(TextEditDialog, RefusalsKeepTheDialogOpen)
{
    struct Row {
        QString text, height, angle, message;
    };
    const Row rows[] = {
        {u""_s, u"5"_s, u"0"_s, CGRString(10130u)},
        {u"a"_s, u"0"_s, u"0"_s, CGRString(10131u)},
        {u"a"_s, u"inf"_s, u"0"_s, u"Введите число."_s},
        {u"a"_s, u"1e999"_s, u"0"_s, u"Введите число."_s},
        {u"a"_s, u"5"_s, u"inf"_s, u"Введите число."_s},
    };
    for (const Row& row : rows) {
        messages.clear();
        QWidget* d = Open(false);
        Ctl<QPlainTextEdit>(d, 11094)->setPlainText(row.text);
        Type(11083, row.height);
        Type(11085, row.angle);
        EXPECT_FALSE(Ok()) << row.height.toStdString();
        ASSERT_EQ(messages.size(), 1) << row.height.toStdString();
        EXPECT_EQ(messages[0], row.message);
        EXPECT_TRUE(std::isfinite(m_dialog->GetResultText().m_direction.x));
    }
}

// Style words: the check boxes, alignment lists, the shadow angle in degrees and the font face.
TEST_F(TextEditDialog, StyleWordsAndTheFont)
{
    m_text.m_textFlags = 0x10 | 0x80;
    QWidget* d = Open(false);
    EXPECT_EQ(Ctl<QComboBox>(d, 11073)->currentIndex(), 1);
    EXPECT_EQ(Ctl<QComboBox>(d, 11074)->currentIndex(), 2);
    EXPECT_EQ(m_dialog->GetDlgItemText(11090), u"-45"_s);
    Ctl<QCheckBox>(d, 11066)->setChecked(true);
    Ctl<QComboBox>(d, 11073)->setCurrentIndex(2);
    Ctl<QComboBox>(d, 11074)->setCurrentIndex(0);
    Type(11090, u"90"_s);
    auto* font = Ctl<QComboBox>(d, 11065);
    font->setEditText(u"DejaVu Sans"_s);
    EXPECT_EQ(m_dialog->GetEditFont().family(), u"DejaVu Sans"_s) << "the text shows in the face";
    ASSERT_TRUE(Ok());
    const CTextPrimitive& r = m_dialog->GetResultText();
    EXPECT_EQ(r.m_textFlags & 0xFFu, 0x1u | 0x20u);
    EXPECT_NEAR(r.m_shadowAngle, M_PI / 2, 1e-6);
    EXPECT_EQ(r.m_fontFace, u"DejaVu Sans"_s);
}

// The character map: 17 planes, codes that are no UTF-16 character refused, a code beyond
// plane 0 appended as a surrogate pair, the whole of plane 0, 20 columns at 480 pixels.
TEST_F(TextEditDialog, CharacterMapPlanesCodesAndGrid)
{
    QWidget* d = OpenSymbols();
    auto* planes = Ctl<QComboBox>(d, 11536);
    ASSERT_EQ(planes->count(), 17);
    EXPECT_EQ(planes->itemText(0), u"0x000000 - 0x00FFFF"_s);
    EXPECT_EQ(planes->itemText(16), u"0x100000 - 0x10FFFF"_s);

    struct Code {
        QString text;
        bool decimal;
        bool refused;
    };
    const Code codes[] = {{u"0"_s, false, true},     {u"D800"_s, false, true}, {u"DFFF"_s, false, true},
                          {u"110000"_s, false, true}, {u"55296"_s, true, true}, {u"zz"_s, false, true},
                          {u"1F600"_s, false, false}, {u"65"_s, true, false}};
    for (const Code& c : codes) {
        messages.clear();
        Ctl<QLineEdit>(d, 11124)->setText(c.text);
        Ctl<QCheckBox>(d, 11125)->setChecked(c.decimal);
        Ctl<QAbstractButton>(d, 11111)->click();
        EXPECT_EQ(messages.size(), c.refused ? 1 : 0) << c.text.toStdString();
        if (c.refused && !messages.isEmpty())
            EXPECT_EQ(messages[0], u"Символа с таким кодом не существует в наборе UTF-16!"_s);
    }
    const QString result = Ctl<QLineEdit>(d, 11121)->text();
    ASSERT_EQ(result.size(), 3);
    EXPECT_EQ(result[0].unicode(), 0xD83D);
    EXPECT_EQ(result[1].unicode(), 0xDE00);
    EXPECT_EQ(result[2], u'A');

    CSymbolsControl* grid = m_symbols->GetGrid();
    ASSERT_TRUE(grid);
    Ctl<QCheckBox>(d, 11123)->click();
    EXPECT_EQ(grid->GetCount(), 63488);
    EXPECT_EQ(grid->CodeAt(0xD800), 0xE000u) << "the surrogates are left out";
    planes->setCurrentIndex(16);
    emit planes->activated(16);
    EXPECT_EQ(grid->GetCount(), 65536);
    EXPECT_EQ(grid->CodeAt(5), 0x100005u);
    grid->resize(480 + (grid->width() - grid->viewport()->width()), 320);
    ASSERT_EQ(grid->viewport()->width(), 480);
    grid->FillSymbols(true, nullptr, 0);
    EXPECT_EQ(grid->GetColumns(), 20);
    EXPECT_EQ(grid->GetVisibleRows(), grid->viewport()->height() / 32);
    // A click on a cell appends its character; the hover names the code.
    const QString before = Ctl<QLineEdit>(d, 11121)->text();
    QMouseEvent move(QEvent::MouseMove, QPointF(24 * 3 + 5, 5), QPointF(), Qt::NoButton, {}, {});
    QApplication::sendEvent(grid->viewport(), &move);
    EXPECT_EQ(grid->GetHoverText(), plat::Format(CGRString(10155u), 3u, 3u));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(24 * 20 - 5, 5), QPointF(), Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(grid->viewport(), &press);
    EXPECT_EQ(Ctl<QLineEdit>(d, 11121)->text(), before + QChar(char16_t(19)));

    // Without the all-characters box plane 0 holds only the font's characters.
    Ctl<QCheckBox>(d, 11123)->click();
    planes->setCurrentIndex(0);
    emit planes->activated(0);
    EXPECT_GT(grid->GetCount(), 0);
    EXPECT_LT(grid->GetCount(), 63488);
}

// The character map opened from the editor: the symbol text goes in at the caret, replacing the
// selection, and one undo takes it back.
TEST_F(TextEditDialog, InsertedSymbolsAreOneUndoableEdit)
{
    QWidget* d = Open(false);
    auto* edit = Ctl<QPlainTextEdit>(d, 11094);
    edit->setPlainText(u"abc"_s);
    QTextCursor c = edit->textCursor();
    c.setPosition(1);
    c.setPosition(2, QTextCursor::KeepAnchor);
    edit->setTextCursor(c);
    uitest::OnModal([](QWidget* symbols) {
        Ctl<QLineEdit>(symbols, 11124)->setText(u"263A"_s);
        Ctl<QAbstractButton>(symbols, 11111)->click();
        Ctl<QLineEdit>(symbols, 11124)->setText(u"41"_s);
        Ctl<QAbstractButton>(symbols, 11111)->click();
        EXPECT_EQ(Ctl<QComboBox>(symbols, 11120)->currentText(), u"Arial"_s);
        Ctl<QComboBox>(symbols, 11120)->setEditText(u"DejaVu Serif"_s);
        Ctl<QAbstractButton>(symbols, 1)->click();
    }, d);
    Ctl<QAbstractButton>(d, 11111)->click();
    EXPECT_EQ(edit->toPlainText(), u"a\u263AAc"_s);
    EXPECT_EQ(m_dialog->GetResultText().m_fontFace, u"DejaVu Serif"_s) << "the face chosen there comes back";
    EXPECT_EQ(Ctl<QComboBox>(d, 11065)->currentText(), u"DejaVu Serif"_s);
    edit->undo();
    EXPECT_EQ(edit->toPlainText(), u"abc"_s);
}

// The two runners other dialogs call: the editor on a text in place, the character map with
// the chosen characters and the face changed there.
TEST_F(TextEditDialog, RunnersEditInPlaceAndHandBackTheCharacters)
{
    uitest::OnModal([](QWidget* d) {
        Ctl<QPlainTextEdit>(d, 11094)->setPlainText(u"b\nc"_s);
        Ctl<QAbstractButton>(d, 1)->click();
    });
    ASSERT_TRUE(CTextEditDialog::RunOnText(nullptr, m_text, &m_transformer));
    ASSERT_EQ(m_text.m_lines.GetSize(), 2);
    EXPECT_EQ(m_text.m_lines[1]->m_text, u"c"_s);
    EXPECT_NEAR(m_text.m_direction.x, 15, 1e-9);

    uitest::OnModal([](QWidget* d) {
        Ctl<QComboBox>(d, 11120)->setEditText(u"DejaVu Sans"_s);
        Ctl<QLineEdit>(d, 11124)->setText(u"42"_s);
        Ctl<QAbstractButton>(d, 11111)->click();
        Ctl<QAbstractButton>(d, 1)->click();
    });
    QString chosen;
    ASSERT_TRUE(CTextEditSymbolDialog::Run(nullptr, m_text, QFont(), chosen));
    EXPECT_EQ(chosen, u"B"_s);
    EXPECT_EQ(m_text.m_fontFace, u"DejaVu Sans"_s);
    uitest::OnModal([](QWidget* d) { Ctl<QAbstractButton>(d, 2)->click(); });
    EXPECT_FALSE(CTextEditSymbolDialog::Run(nullptr, m_text, QFont(), chosen));
}
