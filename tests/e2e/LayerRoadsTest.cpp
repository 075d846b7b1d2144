// Layer roads of the assembled program: a vector layer made through the structure editor with
// a system from the coordinate-system chooser, and a copy of a layer saved in another system.
#include "ProgramFixture.h"

#include <QAbstractButton>
#include <QTreeWidget>

using namespace e2e;
using namespace Qt::StringLiterals;

namespace {

class LayerRoads : public ProgramTest {
protected:
    // The file dialog answered with path, then after it the modal window named next.
    static void answerFileDialog(const QString& path)
    {
        WhenModal<QFileDialog>([path](QFileDialog* dlg) {
            dlg->findChild<QLineEdit*>(u"fileNameEdit"_s)->setText(path);
            QMetaObject::invokeMethod(dlg, "accept");
        });
    }
    // The chooser (10150): the entry of that name taken with OK.
    static void chooseSystem(const QString& name)
    {
        WhenModalNamed(u"10150"_s, [name](QWidget* chooser) {
            auto* tree = chooser->findChild<QTreeWidget*>(u"11112"_s);
            ASSERT_TRUE(tree);
            const auto found = tree->findItems(name, Qt::MatchExactly | Qt::MatchRecursive);
            ASSERT_FALSE(found.isEmpty()) << name.toStdString();
            tree->setCurrentItem(found.first());
            chooser->findChild<QAbstractButton*>(u"1"_s)->click();
        });
    }
    static void click(QWidget* dialog, int id) { dialog->findChild<QAbstractButton*>(QString::number(id))->click(); }
};

}  // namespace

TEST_F(LayerRoads, NewVectorLayerWithTwoFieldsAndAChosenSystem)
{
    ASSERT_TRUE(start());
    const QString base = folder() + u"/plots"_s;
    answerFileDialog(base + u".geoind"_s);
    bool edited = false;
    WhenModalNamed(u"40094"_s, [&edited](QWidget* editor) {
        edited = true;
        click(editor, 11106);
        click(editor, 11106);
        chooseSystem(u"UTM Zone 37"_s);
        click(editor, 11111);
        click(editor, 1);
    });
    command(5008);
    Spin(50);
    EXPECT_TRUE(edited) << "the structure editor ran";
    ASSERT_EQ(gis()->GetLayersCount(), 1);
    EXPECT_TRUE(frame()->GetChildren().isEmpty()) << "the new layer is listed without a map";
    CVectorGeoLayer* layer = dynamic_cast<CVectorGeoLayer*>(gis()->GetLayer(0));
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->m_attrDescription.GetFieldsCount(), 2);
    EXPECT_EQ(layer->m_projection.GetRawName(), u"UTM Zone 37"_s);

    // A fresh program reads the files with that system.
    stop();
    ASSERT_TRUE(start());
    CVectorGeoLayer* reread = nullptr;
    ASSERT_EQ(gis()->OpenVectorLayer(CVectorLayerStorageFile(base), &reread), nullptr);
    EXPECT_EQ(reread->m_projection.GetRawName(), u"UTM Zone 37"_s);
    EXPECT_EQ(reread->m_attrDescription.GetFieldsCount(), 2);
    EXPECT_TRUE(reread->m_layerStorage->HasMap());
}

TEST_F(LayerRoads, LayerCopySavedInTheChosenSystemAndNothingOnCancel)
{
    ASSERT_TRUE(start());
    const QString base = folder() + u"/parcels"_s;
    WriteLayer(gis(), base, {{0, 0, 100, 0, 100, 80, 0, 80}});
    CVectorGeoLayer* layer = nullptr;
    ASSERT_EQ(gis()->OpenVectorLayer(CVectorLayerStorageFile(base), &layer), nullptr);

    // Cancel in the chooser makes no files.
    const QString cancelled = folder() + u"/none"_s;
    answerFileDialog(cancelled + u".geoind"_s);
    WhenModalNamed(u"10150"_s, [](QWidget* chooser) { click(chooser, 2); });
    command(5026);
    Spin(30);
    EXPECT_FALSE(QFile::exists(cancelled + u".geoind"_s));

    const QString copy = folder() + u"/copy"_s;
    answerFileDialog(copy + u".geoind"_s);
    chooseSystem(u"Gauss-Kruger Zone 7"_s);
    command(5026);
    Spin(30);
    CVectorGeoLayer* copied = nullptr;
    ASSERT_EQ(gis()->OpenVectorLayer(CVectorLayerStorageFile(copy), &copied), nullptr);
    EXPECT_EQ(copied->m_projection.GetRawName(), u"Gauss-Kruger Zone 7"_s);
    EXPECT_EQ(copied->GetNonDeletedObjectCount(), 1);
}
