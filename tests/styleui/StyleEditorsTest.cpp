// The line and fill style editors by control id: the new-element slot, translation and its
// idle rule on a stopped clock, Save only after one translated style, number changes answered
// No, Revert and Delete of the last element; images kept byte for byte, pasted as PNG,
// refused when too large or undecodable, and the zoom slider's scale.
#include "styleui/StyleEditors.h"

#include "common/EngineUiFixture.h"
#include "common/UiDriver.h"
#include "foundation/resource/GRString.h"
#include "platform/text/TextUtil.h"
#include "platform/ui/FileDialog.h"
#include "render/styles/StyleCatalog.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QClipboard>
#include <QCheckBox>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSlider>
#include <gtest/gtest.h>
#include <memory>

using namespace Qt::StringLiterals;
using uitest::Ctl;

namespace {

const QString kOneStyle = u"Begin (1, \"Линия\"); LineWidth (1); DrawLine; End;"_s;
// Built from kOneStyle while the globals of this file are initialised in order, so it must stay
// below that constant.
const QString kTwoStyles = kOneStyle + u"\nBegin (2, \"Вторая\"); LineWidth (1); DrawLine; End;"_s;

// Fixture for both suites: the two aliases below give the same class two suite names. The editors
// receive the address of the catalog member, so a test acts on the controls by id and then reads
// the catalog directly to see what Save or Delete did.
class StyleEditors : public uitest::EngineUiFixture {
protected:
    void SetUp() override
    {
        uitest::EngineUiFixture::SetUp();
        // A failed ASSERT in the base SetUp returns from the base function alone, so the failure
        // has to be checked here before going on.
        if (HasFatalFailure()) return;
        // Switched on before an editor exists, so that idle time comes from AdvanceClock and not
        // from how fast the test runs.
        CLineStyleEditor::UseManualClock(true);
        // Saved line styles are expected to carry this name in m_catalogName.
        catalog.m_name = u"Каталог"_s;
    }
    void TearDown() override
    {
        // The editors go first, while the catalog they point to and the base fixture's environment
        // still exist. The clock mode and the file dialog hook are static, so they would leak into
        // the next test if they were not reset.
        line.reset();
        fill.reset();
        CLineStyleEditor::UseManualClock(false);
        plat::CFileDialog::SetHook({});
        uitest::EngineUiFixture::TearDown();
    }
    int OnMessageBox(QWidget* w, const QString& text, const QString& c, UINT type) override
    {
        uitest::EngineUiFixture::OnMessageBox(w, text, c, type);
        // The mask keeps the button set and drops icon flags, so a Yes/No box with an icon is
        // still recognised. Boxes with other buttons are answered OK, and the base class's own
        // return value is not used.
        return (type & 0xF) == plat::MB_YESNO ? (answerYes ? plat::IDYES : plat::IDNO) : plat::IDOK;
    }
    // The pointer returned is owned by the fixture: another OpenLine or TearDown destroys the
    // editor behind it. A number past the end opens the slot for a new element.
    CLineStyleEditor* OpenLine(int number)
    {
        line = std::make_unique<CLineStyleEditor>(nullptr, &catalog, number, 0);
        EXPECT_TRUE(line->Create(CLineStyleEditor::IDD));
        line->GetDialog()->show();
        return line.get();
    }
    CFillStyleEditor* OpenFill(int number)
    {
        fill = std::make_unique<CFillStyleEditor>(nullptr, &catalog, number);
        EXPECT_TRUE(fill->Create(CFillStyleEditor::IDD));
        fill->GetDialog()->show();
        return fill.get();
    }
    // Replaces the whole text instead of appending. setPlainText emits textChanged, so the editor
    // takes it as an edit; OpenLine must have been called before.
    void Type(const QString& text) { Ctl<QPlainTextEdit>(line->GetDialog(), 11449)->setPlainText(text); }
    bool Enabled(plat::CDialog* d, int id) { return d->GetDlgItem(id)->isEnabled(); }
    void AddLine()
    {
        // A null result means success. With false the existing styles stay, so two calls give two
        // elements, even with identical text. A failed ASSERT leaves this helper but not the
        // calling test.
        ASSERT_EQ(catalog.ImportLineStylesFromString(kOneStyle, false), nullptr);
    }
    QString WriteFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = xdg.path() + u'/' + name;
        // Closed by its destructor on return, so the bytes are on disk before the caller passes
        // the path on. WriteOnly truncates a file of the same name.
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    // PNG is merely the default: the bytes are encoded in whatever format is named, such as BMP.
    static QByteArray Png(int w, int h, const char* format = "PNG")
    {
        QImage image(w, h, QImage::Format_ARGB32);
        image.fill(0xFF336699);
        QByteArray bytes;
        QBuffer b(&bytes);
        b.open(QIODevice::WriteOnly);
        image.save(&b, format);
        return bytes;
    }

    // Declared before the editors because members are destroyed in reverse order, and the catalog
    // has to outlive the objects that hold its address.
    CStyleCatalog catalog;
    std::unique_ptr<CLineStyleEditor> line;
    std::unique_ptr<CFillStyleEditor> fill;
    // Read at the moment a Yes/No box appears, so a test sets it before the action that raises the
    // question.
    bool answerYes = true;
};

using LineStyleEditor = StyleEditors;
using FillStyleEditor = StyleEditors;

}  // namespace

// A new element takes the number of the count; nothing is translated before 500 ms without
// typing; Save only after exactly one translated style with an empty message, appending it.
TEST_F(LineStyleEditor, NewTranslatedOnIdleAndSaved)
{
    AddLine();
    // The huge number is cut to the count: with one style in the catalog that is 1, the first free
    // position.
    OpenLine(0x7FFFFFFF);
    EXPECT_EQ(line->GetNumber(), 1);
    EXPECT_EQ(line->GetDlgItemText(11447), u"1"_s);
    EXPECT_FALSE(Enabled(line.get(), 11111));
    Type(kOneStyle);
    EXPECT_TRUE(line->IsTranslationPending());
    // The clock and the timer are separate: advancing time translates nothing until OnTimer is
    // called and compares the idle time.
    CLineStyleEditor::AdvanceClock(499);
    line->OnTimer();
    EXPECT_TRUE(line->IsTranslationPending()) << "no translation before 500 ms of idleness";
    // The extra space makes this a different text, which also shows below that the latest edit is
    // the one saved. Typed at 499 ms, it moves the earliest translation to 999 ms: at 998 ms the
    // text has been idle for 499 ms and is still pending, one millisecond later it is translated.
    Type(kOneStyle + u" "_s);
    CLineStyleEditor::AdvanceClock(499);
    line->OnTimer();
    EXPECT_TRUE(line->IsTranslationPending()) << "the new edit restarted the wait";
    CLineStyleEditor::AdvanceClock(1);
    line->OnTimer();
    EXPECT_FALSE(line->IsTranslationPending());
    // GetMessage stays empty on success, while control 11454 shows a text of its own. The message
    // can therefore serve as the test for an error.
    EXPECT_TRUE(line->GetMessage().isEmpty());
    EXPECT_TRUE(Enabled(line.get(), 11111));
    EXPECT_FALSE(line->GetDlgItemText(11454).isEmpty()) << "the success message";
    Ctl<QAbstractButton>(line->GetDialog(), 11111)->click();
    ASSERT_EQ(catalog.GetLineCount(), 2);
    // The source is stored as typed, with its trailing space, and not rebuilt from the translated
    // style.
    EXPECT_EQ(catalog.GetLineStyle(1)->m_source, kOneStyle + u" "_s);
    EXPECT_EQ(catalog.GetLineStyle(1)->m_catalogName, u"Каталог"_s);
    EXPECT_TRUE(line->GetCatalogChanged());
    EXPECT_FALSE(line->HasUnsavedChanges());
}

// Two styles show 10272 and a broken text the translator's message; neither can be saved.
TEST_F(LineStyleEditor, TranslationErrorsBlockSaving)
{
    OpenLine(0);
    // Automatic translation starts switched on, so this click turns it off and the rows below are
    // translated by the button alone, without clock or timer.
    Ctl<QCheckBox>(line->GetDialog(), 11441)->click();
    EXPECT_TRUE(Enabled(line.get(), 11114)) << "Translate while automatic translation is off";
    struct {
        QString text;
        bool twoStyles;
    } rows[] = {{kTwoStyles, true}, {u"Begin (1, \"x\"); Nonsense; End;"_s, false}};
    for (const auto& row : rows) {
        Type(row.text);
        Ctl<QAbstractButton>(line->GetDialog(), 11114)->click();
        EXPECT_FALSE(line->GetMessage().isEmpty()) << row.text.toStdString();
        if (row.twoStyles) EXPECT_EQ(line->GetMessage(), CGRString(10272u));
        EXPECT_EQ(line->GetDlgItemText(11454), line->GetMessage());
        EXPECT_FALSE(Enabled(line.get(), 11111));
        // Called directly because a click on the disabled button would do nothing: the handler
        // itself must refuse as well.
        line->OnSave();
        EXPECT_EQ(catalog.GetLineCount(), 0);
    }
}

// A number change answered No keeps the number and the text; Revert reloads; Delete only on the
// last element, landing on the new slot.
TEST_F(LineStyleEditor, NumberRevertAndDelete)
{
    // Two elements make 0 and 1 the existing numbers and 2 the new slot.
    AddLine();
    AddLine();
    OpenLine(0);
    EXPECT_FALSE(Enabled(line.get(), 11113)) << "not the last element";
    // The unsaved edit is what makes the number change below ask a question.
    Type(u"changed"_s);
    answerYes = false;
    Ctl<QLineEdit>(line->GetDialog(), 11447)->setText(u"1"_s);
    EXPECT_EQ(line->GetNumber(), 0);
    EXPECT_EQ(line->GetDlgItemText(11447), u"0"_s);
    EXPECT_EQ(line->GetDlgItemText(11449), u"changed"_s);
    EXPECT_TRUE(Enabled(line.get(), 11112));
    // answerYes is still false here, so the text comes back without a Yes from the user.
    Ctl<QAbstractButton>(line->GetDialog(), 11112)->click();
    EXPECT_EQ(line->GetDlgItemText(11449), kOneStyle);
    answerYes = true;
    // 9 is above the count of 2 and becomes 2, the new slot; setting 1 afterwards selects the last
    // element, where Delete is enabled.
    Ctl<QLineEdit>(line->GetDialog(), 11447)->setText(u"9"_s);
    EXPECT_EQ(line->GetNumber(), 2) << "limited to the count";
    Ctl<QLineEdit>(line->GetDialog(), 11447)->setText(u"1"_s);
    ASSERT_TRUE(Enabled(line.get(), 11113));
    Ctl<QAbstractButton>(line->GetDialog(), 11113)->click();
    EXPECT_EQ(catalog.GetLineCount(), 1);
    // The number stays 1, but with one element left it now means the new slot.
    EXPECT_EQ(line->GetNumber(), 1);
    EXPECT_TRUE(line->GetDlgItemText(11449).isEmpty()) << "the new-element slot";
    EXPECT_TRUE(line->GetCatalogChanged());
}

// A loaded file is stored byte for byte; a pasted image as PNG; files over 32 MiB and bytes
// that do not decode are refused and leave the element as it was.
TEST_F(FillStyleEditor, ImagesLoadedPastedAndRefused)
{
    OpenFill(0x7FFFFFFF);
    EXPECT_EQ(fill->GetNumber(), 0);
    // BMP is used so that re-encoding to PNG on loading would show up as different bytes.
    const QByteArray bmp = Png(5, 3, "BMP");
    ASSERT_TRUE(fill->LoadImageFile(WriteFile(u"a.bmp"_s, bmp)));
    EXPECT_EQ(fill->GetImage().m_bytes, bmp);
    EXPECT_EQ(fill->GetImage().m_image.size(), QSize(5, 3));

    // Cleared so that the two messages counted below come from the two refused files.
    messages.clear();
    EXPECT_FALSE(fill->LoadImageFile(WriteFile(u"b.png"_s, "not an image")));
    const QString big = WriteFile(u"big.png"_s, QByteArray());
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Growing the empty file gives a length one byte over the limit without building that much
        // data in memory. The inner scope closes it before it is loaded.
        ASSERT_TRUE(f.resize(qint64(CFillStyleEditor::MAX_FILE) + 1));
    }
    EXPECT_FALSE(fill->LoadImageFile(big));
    ASSERT_EQ(messages.size(), 2);
    // Checked at both ends because the temporary directory's path stands between them.
    EXPECT_TRUE(messages[0].startsWith(u"Невозможно открыть файл "_s) && messages[0].endsWith(u"b.png!"_s));
    EXPECT_EQ(messages[1], u"Слишком большой файл!"_s);
    EXPECT_EQ(fill->GetImage().m_bytes, bmp) << "unchanged";

    QImage pasted(4, 4, QImage::Format_RGB32);
    pasted.fill(Qt::red);
    QGuiApplication::clipboard()->setImage(pasted);
    // The timer handler is run by hand so that the Paste button reflects the clipboard before it
    // is tested and clicked.
    fill->OnTimer();
    ASSERT_TRUE(Enabled(fill.get(), 11116));
    Ctl<QAbstractButton>(fill->GetDialog(), 11116)->click();
    // The hex escape ends after 89 because P is not a hex digit, so this compares the first four
    // bytes of the PNG signature.
    EXPECT_TRUE(fill->GetImage().m_bytes.startsWith("\x89PNG"));
    EXPECT_EQ(fill->GetImage().m_image.size(), QSize(4, 4));

    // In this dialog 11449 is the one-line name; in the line editor the same id is the style's
    // source text.
    Ctl<QLineEdit>(fill->GetDialog(), 11449)->setText(u"Кирпич"_s);
    Ctl<QAbstractButton>(fill->GetDialog(), 11115)->click();
    ASSERT_EQ(catalog.GetFillCount(), 1);
    ASSERT_TRUE(catalog.GetFillStyle(0)->m_image);
    EXPECT_EQ(catalog.GetFillStyle(0)->m_image->m_bytes, fill->GetImage().m_bytes);
    EXPECT_EQ(catalog.GetFillStyle(0)->m_name, u"Кирпич"_s);
    EXPECT_TRUE(fill->GetCatalogChanged());
}

// Slider positions 0, 256 and 512 show 9 %, 100 % and 1000 %.
TEST_F(FillStyleEditor, ZoomPositions)
{
    OpenFill(0);
    auto* slider = Ctl<QSlider>(fill->GetDialog(), 11577);
    ASSERT_TRUE(slider);
    EXPECT_EQ(slider->value(), 256);
    // The lowest zoom lies just below 0.1, which is why position 0 reads 9 %: 9.99999 is cut down,
    // not rounded to 10. From 0 to 256 and from 256 to 512 the zoom grows about tenfold.
    EXPECT_NEAR(CFillStyleEditor::ZoomOf(0), 0.0999999, 1e-6);
    for (auto [pos, text] : {std::pair{0, "9%"}, std::pair{256, "100%"}, std::pair{512, "1000%"}}) {
        slider->setValue(pos);
        EXPECT_EQ(fill->GetZoomText(), QString::fromLatin1(text)) << pos;
    }
}
