// The raster transformer through the assembled program: "Трансформация растров" opens the
// project list; Add takes a bitmap through the file dialog into the referencing window, where
// three clicks on the raster make points whose targets are typed into the point list; OK adds
// the raster, Transform writes it beside the source with its world file, and closing the list
// keeps the project for the next run.
#include "ProgramFixture.h"

#include "mapview/PlainMapWindow.h"
#include "panels/transformer/RasterRefDialog.h"

#include <QComboBox>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QTreeWidget>

using namespace e2e;
using namespace Qt::StringLiterals;

namespace {

class TransformerRoads : public ProgramTest {};

// The map window of the referencing window that is shown.
QWidget* ShownMap(QWidget* dialog)
{
    // The map window class has no meta-object of its own: the widgets are told apart by type.
    for (QWidget* w : dialog->findChildren<QWidget*>())
        if (dynamic_cast<CPlainMapWindow*>(w) && w->isVisible()) return w;
    return nullptr;
}

void TypeInto(QLineEdit* edit, const QString& text)
{
    edit->selectAll();
    QTest::keyClicks(edit, text);
}

}  // namespace

TEST_F(TransformerRoads, RasterAddedPointedAndTransformedFromTheMenu)
{
    ASSERT_TRUE(start());
    const QString base = folder() + u"/parcels"_s;
    WriteLayer(gis(), base, {{0, 0, 100, 0, 100, 80, 0, 80}});
    openWithDialog(base + u".geoind"_s);
    ASSERT_TRUE(activeMap());
    QImage img(64, 48, QImage::Format_RGB888);
    img.fill(qRgb(30, 160, 90));
    const QString bmp = folder() + u"/scan.bmp"_s;
    ASSERT_TRUE(img.save(bmp, "BMP"));

    bool listSeen = false, refSeen = false;
    WhenModalNamed(u"10204"_s, [&](QWidget* main) {
        listSeen = true;
        auto* combo = main->findChild<QComboBox*>(u"11636"_s);
        ASSERT_TRUE(combo);
        EXPECT_EQ(combo->currentIndex(), 1) << "the open map is the reference map";
        WhenModal<QFileDialog>([bmp](QFileDialog* dlg) {
            auto* name = dlg->findChild<QLineEdit*>(u"fileNameEdit"_s);
            ASSERT_TRUE(name);
            name->setText(bmp);
            QTest::keyClick(name, Qt::Key_Return);
        });
        WhenModalNamed(u"10205"_s, [&](QWidget* ref) {
            refSeen = true;
            QWidget* map = ShownMap(ref);
            ASSERT_TRUE(map);

            QTreeWidget* list = nullptr;
            for (QTreeWidget* t : ref->findChildren<QTreeWidget*>(u"11633"_s))
                if (dynamic_cast<CRasterTransformer::CPointList*>(t)) list = t;
            ASSERT_TRUE(list);
            // Three points on the raster, each with its target typed into columns 3 and 4
            // (the default axis order shows north first).
            const QPoint at[3] = {QPoint(map->width() / 2 - 60, map->height() / 2 - 40),
                                  QPoint(map->width() / 2 + 60, map->height() / 2 - 40),
                                  QPoint(map->width() / 2 - 60, map->height() / 2 + 40)};
            const QString targets[3][2] = {{u"6000100"_s, u"500000"_s}, {u"6000100"_s, u"500128"_s}, {u"6000004"_s, u"500000"_s}};
            for (int i = 0; i < 3; ++i) {
                QTest::mouseMove(map, at[i]);
                QTest::mouseClick(map, Qt::LeftButton, Qt::NoModifier, at[i]);
                ASSERT_EQ(list->topLevelItemCount(), i + 1);
                auto* editor = list->findChild<QLineEdit*>(u"2"_s);
                ASSERT_TRUE(editor && editor->isVisible());
                TypeInto(editor, targets[i][0]);
                QTest::keyClick(editor, Qt::Key_Tab);
                TypeInto(editor, targets[i][1]);
                QTest::keyClick(editor, Qt::Key_Return);
            }
            EXPECT_LT(list->topLevelItem(2)->text(5).toDouble(), 1e-6) << "three points fit exactly";
            ref->findChild<QAbstractButton*>(u"1"_s)->click();
        });
        main->findChild<QAbstractButton*>(u"11626"_s)->click();
        auto* rasters = main->findChild<QTreeWidget*>(u"11625"_s);
        ASSERT_TRUE(rasters);
        ASSERT_EQ(rasters->topLevelItemCount(), 1);
        EXPECT_EQ(rasters->topLevelItem(0)->text(0), u"scan"_s);
        EXPECT_EQ(rasters->topLevelItem(0)->text(2), u"3"_s);
        WhenModal<QMessageBox>([](QMessageBox* box) {
            EXPECT_EQ(box->text(), u"Трансформировать все растры?"_s);
            Press(box, u"ОК"_s);
        });
        main->findChild<QAbstractButton*>(u"11628"_s)->click();
        main->findChild<QAbstractButton*>(u"2"_s)->click();
    });
    command(5106);
    Spin(50);
    EXPECT_TRUE(listSeen);
    EXPECT_TRUE(refSeen);
    const QImage out(folder() + u"/scan_transformed.bmp"_s);
    ASSERT_FALSE(out.isNull()) << "the transformed raster is written";
    EXPECT_EQ(out.pixel(out.width() / 2, out.height() / 2), qRgb(30, 160, 90));
    EXPECT_TRUE(QFileInfo::exists(folder() + u"/scan_transformed.bpw"_s));

    // The project is kept for the next run of the program.
    stop();
    ASSERT_TRUE(start());
    WhenModalNamed(u"10204"_s, [](QWidget* main) {
        auto* rasters = main->findChild<QTreeWidget*>(u"11625"_s);
        EXPECT_EQ(rasters ? rasters->topLevelItemCount() : -1, 1);
        main->findChild<QAbstractButton*>(u"2"_s)->click();
    });
    command(5106);
    Spin(50);
}
