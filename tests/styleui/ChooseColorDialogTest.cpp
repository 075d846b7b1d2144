// The colour picker driven by control id, with its files in a temporary data folder.
#include "foundation/resource/ResourceModule.h"
#include "platform/ui/MessageBox.h"
#include "styleui/ChooseColorDialog.h"

#include "common/UiDriver.h"

#include <QFile>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

// Opens the real colour dialog and works it through widgets found by control id, then checks the
// returned colour, the files and the static settings. Each test queues its actions with OnModal
// before calling DoModal, because DoModal blocks until those actions close the dialog. The
// resource module, colours folder, settings and message box hook are process-wide: SetUp prepares
// the first three for a fresh temporary folder, and TearDown clears the module, folder and hook.
// The colour and cell arithmetic is tested separately, without a dialog.
struct Picker : ::testing::Test {
    std::unique_ptr<CResourceModule> lookpack;
    QTemporaryDir data;
    QString folder;
    void SetUp() override
    {
        QString why;
        lookpack = CResourceModule::Load(QStringLiteral(VELTA_BIN_DIR "/lookpack.so"), &why);
        // Stops here on failure, since the next step would install a null module as the default.
        ASSERT_TRUE(lookpack) << why.toStdString();
        CResourceModule::SetDefault(lookpack.get());
        folder = data.path() + u"/Colors/"_qs;
        CChooseColorDialog::SetColorsFolder(folder);
        // The settings are static and outlive a dialog, so a mode or catalog chosen in one test
        // would show up in the next.
        CChooseColorDialog::Settings() = SChooseColorSettings();
    }
    void TearDown() override
    {
        // The default is a raw pointer to the module the fixture owns, so it is cleared before the
        // fixture's members are destroyed.
        CResourceModule::SetDefault(nullptr);
        CChooseColorDialog::SetColorsFolder(QString());
        plat::SetMessageBoxHook({});
    }
    // Reads the file itself, so the checks see what was saved and not the dialog's own list.
    QVector<uint32_t> lastColors()
    {
        QVector<uint32_t> c;
        LoadLastColorsFile(folder + u"!LastColors.dat"_qs, c, 1);
        return c;
    }
    // The ids are red, green, blue and alpha in that order. setText also works on a disabled
    // field, so alpha can be set here even when the user could not edit it.
    static void setChannels(QWidget* w, int r, int g, int b, int a)
    {
        uitest::Ctl<QLineEdit>(w, 11003)->setText(QString::number(r));
        uitest::Ctl<QLineEdit>(w, 11007)->setText(QString::number(g));
        uitest::Ctl<QLineEdit>(w, 11013)->setText(QString::number(b));
        uitest::Ctl<QLineEdit>(w, 11016)->setText(QString::number(a));
    }
};

}  // namespace

TEST(ColorPickerMath, StandardCellsGradientAndSamples)
{
    EXPECT_EQ(CChooseColorDialog::GetStandardCellColor(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(CChooseColorDialog::GetStandardCellColor(0, 15), 0xFF000000u);
    EXPECT_EQ(CChooseColorDialog::GetStandardCellColor(1, 8), 0xFFFF0000u);
    EXPECT_EQ(CChooseColorDialog::GetStandardCellColor(1, 0), 0xFFFFE2E2u);  // 0 + int(255 * 8 / 9)
    EXPECT_EQ(CChooseColorDialog::GetStandardCellColor(1, 15), 0xFF200000u);  // 255 + int(-223.125)
    // Below row 8 each row darkens by 31.875, cut to a whole number: row 9 gives 255 - 31 = 224 =
    // 0xE0, and row 15 gives 255 - 223 = 32 = 0x20.
    EXPECT_EQ(CChooseColorDialog::GetStandardCellColor(13, 9), 0xFF0000E0u);
    EXPECT_EQ(CChooseColorDialog::GetStandardGradientColor(0, 0, 200, 101), 0xFFFFFFFFu);
    EXPECT_EQ(CChooseColorDialog::GetStandardGradientColor(5, 100, 200, 101), 0xFF000000u);
    // The hues start at x = 16, to the right of the grey strip. With a height of 101, y = 50 is
    // the exact middle, where the colour is pure; the top is white and the bottom black.
    EXPECT_EQ(CChooseColorDialog::GetStandardGradientColor(16, 50, 200, 101), 0xFFFF0000u);
    // The hues span 200 - 16 = 184 pixels, so 92 is half way round the circle, which is cyan.
    EXPECT_EQ(CChooseColorDialog::GetStandardGradientColor(16 + 92, 50, 200, 101), 0xFF00FFFFu);  // sector 3 start
    EXPECT_EQ(CChooseColorDialog::GetStandardGradientColor(16, 0, 200, 101), 0xFFFFFFFFu);
    EXPECT_EQ(CChooseColorDialog::GetStandardGradientColor(16, 100, 200, 101), 0xFF000000u);

    const QRect area(0, 0, 400, 200);
    // The centre of a cell must map back to the same column and row, so drawing and hit testing
    // agree.
    for (QPoint cell : {QPoint(0, 0), QPoint(1, 8), QPoint(18, 15), QPoint(7, 3)})
        EXPECT_EQ(CChooseColorDialog::StandardCellAt(area, CChooseColorDialog::StandardCellRect(area, cell.x(), cell.y()).center()), cell);
    const QRect recent(0, 0, 380, 70);
    // Column 5 of row 2 with 32 cells in a row: 2 * 32 + 5 = 69.
    EXPECT_EQ(CChooseColorDialog::RecentIndexAt(recent, CChooseColorDialog::RecentCellRect(recent, 5, 2).center()), 69);

    QImage img(16, 16, QImage::Format_ARGB32);
    {
        // The inner scope ends the painter before the pixels are read.
        QPainter p(&img);
        CChooseColorDialog::DrawColorSample(&p, img.rect(), 0x80FF0000u);
    }
    const double a = 128 / 255.0;
    EXPECT_EQ(img.pixelColor(0, 0), QColor(int(255 * a + (1 - a) * 255), int((1 - a) * 255), int((1 - a) * 255)));
    // The sample lies over a checkerboard of 255 and 204 with 8-pixel squares. On a grey square,
    // green is int(127 / 255 * 204) = 101 and red is int(128 + 101.6) = 229.
    EXPECT_EQ(img.pixelColor(8, 0), QColor(int(255 * a + (1 - a) * 204), int((1 - a) * 204), int((1 - a) * 204)));
    EXPECT_EQ(img.pixelColor(8, 8), img.pixelColor(0, 0));
    EXPECT_EQ(img.pixelColor(3, 12), img.pixelColor(8, 0));
    {
        QPainter p(&img);
        CChooseColorDialog::DrawColorSample(&p, img.rect(), 0xFF123456u);
    }
    // This pixel was on a grey square before; an opaque colour hides the board completely.
    EXPECT_EQ(img.pixelColor(9, 1), QColor(0x12, 0x34, 0x56));
}

TEST_F(Picker, ChosenColourWithAlphaGoesFirstInTheRecentFile)
{
    CChooseColorDialog dlg(nullptr, 0xFF00FF00u, true);
    uitest::OnModal([&](QWidget* w) {
        EXPECT_EQ(dlg.GetLastColors().size(), 128);  // no file yet: 128 whites
        EXPECT_EQ(dlg.GetLastColors().count(0xFFFFFFFFu), 128);
        EXPECT_EQ(uitest::Ctl<QLineEdit>(w, 11007)->text(), u"255"_qs);
        setChannels(w, 255, 0, 0, 128);
        auto* red = uitest::Ctl<QLineEdit>(w, 11003);
        // A value over 255 is clamped while it is being typed, and the cursor stays behind the
        // last digit so that typing can go on.
        red->setText(u"300"_qs);
        EXPECT_EQ(red->text(), u"255"_qs);
        EXPECT_EQ(red->cursorPosition(), 3);
        uitest::Ctl<QPushButton>(w, 1)->click();
    });
    ASSERT_EQ(dlg.DoModal(), plat::IDOK);
    EXPECT_EQ(dlg.GetColor(), 0x80FF0000u);
    const QVector<uint32_t> last = lastColors();
    ASSERT_EQ(last.size(), 128);
    EXPECT_EQ(last[0], 0x80FF0000u);
    // The list keeps its 128 entries, so the new colour pushed one white out.
    EXPECT_EQ(last.count(0xFFFFFFFFu), 127);

    // Choosing a recent colour again moves it to the front; a double click on a cell closes.
    CChooseColorDialog again(nullptr, 0xFF000000u, true);
    uitest::OnModal([&](QWidget* w) {
        QWidget* standard = uitest::Ctl<QWidget>(w, 11001);
        // Column 1, row 8 is the pure red cell.
        const QPoint cell = CChooseColorDialog::StandardCellRect(standard->rect(), 1, 8).center();
        QTest::mouseDClick(standard, Qt::LeftButton, {}, cell);
    });
    ASSERT_EQ(again.DoModal(), plat::IDOK);
    EXPECT_EQ(again.GetColor(), 0xFFFF0000u);
    EXPECT_EQ(lastColors()[0], 0xFFFF0000u);
    // Alpha is part of the comparison: opaque red is a new entry, and the half-transparent red
    // moves to second place instead of being replaced.
    EXPECT_EQ(lastColors()[1], 0x80FF0000u);

    // Cancel leaves the file and the mode alone.
    CChooseColorDialog cancelled(nullptr, 0xFF0000FFu, true);
    uitest::OnModal([&](QWidget* w) {
        uitest::Ctl<QRadioButton>(w, 11010)->click();
        // The dialog switches its own mode at once, but the shared setting takes it over only on
        // OK.
        EXPECT_EQ(cancelled.GetMode(), 1);
        EXPECT_FALSE(uitest::Ctl<QWidget>(w, 11017)->isVisible());
        uitest::Ctl<QPushButton>(w, 2)->click();
    });
    EXPECT_EQ(cancelled.DoModal(), plat::IDCANCEL);
    EXPECT_EQ(lastColors()[0], 0xFFFF0000u);
    EXPECT_EQ(CChooseColorDialog::Settings().m_mode, 0);
}

TEST_F(Picker, CatalogsListedAddedRemovedAndAlphaLockedPreview)
{
    SColorCatalogData good{u"Основной"_qs, {{u"Полупрозрачный"_qs, 0x80336699u}, {u"Жёлтый"_qs, 0xFFFFFF00u}}};
    ASSERT_TRUE(WriteColorCatalogFile(folder + u"a.colorcat"_qs, good, 1));
    QByteArray cut = EncodeColorCatalog(SColorCatalogData{u"Битый"_qs, {{u"Имя"_qs, 1}}});
    QFile bad(folder + u"b.colorcat"_qs);
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    // The 7 bytes removed are the 4-byte colour and 3 of the 6 bytes of the name.
    bad.write(cut.left(cut.size() - 7));  // ends inside the colour's name
    bad.close();

    // Answers each message box with OK, so none of them can block the test.
    plat::SetMessageBoxHook([](QWidget*, const QString&, const QString&, UINT) { return plat::IDOK; });
    CChooseColorDialog dlg(nullptr, 0xFF000000u, false);
    uitest::OnModal([&](QWidget* w) {
        // The cut file is left out and the good one still loads.
        ASSERT_EQ(dlg.GetCatalogs().size(), 1u);
        auto* tree = uitest::Ctl<QTreeWidget>(w, 11017);
        ASSERT_EQ(tree->topLevelItemCount(), 1);
        EXPECT_EQ(tree->topLevelItem(0)->text(0), u"Основной"_qs);  // the name inside the file
        ASSERT_EQ(tree->topLevelItem(0)->childCount(), 2);
        EXPECT_FALSE(uitest::Ctl<QLineEdit>(w, 11016)->isEnabled());

        uitest::Ctl<QRadioButton>(w, 11011)->click();
        EXPECT_TRUE(tree->isVisible());
        EXPECT_FALSE(uitest::Ctl<QWidget>(w, 11001)->isVisible());
        tree->setCurrentItem(tree->topLevelItem(0)->child(0));
        // A catalog colour brings its own alpha, even though the alpha field is locked.
        EXPECT_EQ(dlg.GetColor(), 0x80336699u);
        EXPECT_TRUE(uitest::Ctl<QPushButton>(w, 11018)->isEnabled());
        // Removing needs a selected colour and adding needs a selected catalog, so the two buttons
        // swap as the selection moves.
        EXPECT_FALSE(uitest::Ctl<QPushButton>(w, 11019)->isEnabled());
        // Unlike the mode, the last catalog is stored as soon as the selection changes, before OK.
        EXPECT_EQ(CChooseColorDialog::Settings().m_lastCatalog, 0);
        // The preview draws the current colour opaque when alpha is locked.
        QWidget* preview = uitest::Ctl<QWidget>(w, 11005);
        const QImage shot = preview->grab().toImage();
        const QRect inner = preview->rect().adjusted(10, 20, -10, -10);
        // The preview holds two boxes of equal width with a gap of 10. The sampled point lies 4
        // pixels inside the right one, which shows the current colour.
        const int bw = (inner.width() - 10) / 2;
        EXPECT_EQ(shot.pixelColor(inner.left() + bw + 10 + 4, inner.top() + 4), QColor(0x33, 0x66, 0x99));

        // Remove the yellow colour, then add the current one under a typed name.
        tree->setCurrentItem(tree->topLevelItem(0)->child(1));
        uitest::Ctl<QPushButton>(w, 11018)->click();
        EXPECT_EQ(tree->topLevelItem(0)->childCount(), 1);
        tree->setCurrentItem(tree->topLevelItem(0));
        EXPECT_TRUE(uitest::Ctl<QPushButton>(w, 11019)->isEnabled());
        setChannels(w, 1, 2, 3, 40);
        // Queued before the click, because the click opens the name box and does not return until
        // it closes.
        uitest::OnModal([](QWidget* box) {
            // Ids are looked up within one window: here 11019 is the name field of the box, while
            // in the picker it is the add button.
            uitest::Ctl<QLineEdit>(box, 11019)->setText(u"Новый"_qs);
            uitest::Ctl<QPushButton>(box, 1)->click();
        }, w);
        uitest::Ctl<QPushButton>(w, 11019)->click();
        EXPECT_EQ(tree->topLevelItem(0)->childCount(), 2);
        uitest::Ctl<QPushButton>(w, 11014)->click();  // clear the recent colours (answered OK)
        uitest::Ctl<QPushButton>(w, 1)->click();
    });
    ASSERT_EQ(dlg.DoModal(), plat::IDOK);
    // The typed 40 is 0x28.
    EXPECT_EQ(dlg.GetColor(), 0x28010203u);  // alpha kept though it was not editable
    SColorCatalogData back;
    // Reads the catalog from disk, which shows that both the removal and the addition reached the
    // file.
    ASSERT_TRUE(ReadColorCatalogFile(folder + u"a.colorcat"_qs, back, 1));
    ASSERT_EQ(back.m_colors.size(), 2u);
    EXPECT_EQ(back.m_colors[0].m_color, 0x80336699u);
    EXPECT_EQ(back.m_colors[1].m_name, u"Новый"_qs);
    EXPECT_EQ(back.m_colors[1].m_color, 0x28010203u);
    const QVector<uint32_t> last = lastColors();
    EXPECT_EQ(last[0], 0x28010203u);
    EXPECT_EQ(last.count(0xFFFFFFFFu), 127);  // cleared, then the chosen colour
    EXPECT_EQ(CChooseColorDialog::Settings().m_mode, 2);
}
