// The coordinate-system chooser by control id: the tree's branches and entries, what selecting
// an entry shows, the editor per kind, the degree conversion, the personal catalog's save and
// delete rules and when it is written, and GetProjection's result.
#include "panels/projection/ChooseProjectionDialog.h"

#include "common/EngineUiFixture.h"
#include "common/UiDriver.h"
#include "foundation/resource/GRString.h"
#include "foundation/xml/XmlNode.h"
#include "model/proj/ProjectionCatalog.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTest>
#include <cmath>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Systems store the central meridian in radians while the tests speak in degrees, so this factor
// is used in both directions.
constexpr double kPi = 3.141592653589793;
using D = CChooseProjectionDialog;

// Minimal layer that carries just a name and a coordinate system, which is what the chooser's
// layer branch is tested on. The overrides do nothing.
class CSystemLayer : public CGeoLayer {
public:
    CSystemLayer(CGisMain* gis, const QString& name, const CGeoProjectionNamed& cs) : CGeoLayer(gis)
    {
        m_name = name;
        m_type = TYPE_VECTOR;
        m_projection = cs;
    }
    CGisError* CalcBounds(CVectorPoint&, CVectorPoint&) override { return nullptr; }
    QString GetStoragePath() const override { return QString(); }

protected:
    void AppendXMLForReference(_tagXMLNode*, SGisFrameXMLParams*) override {}
};

// Builds a named system from raw codes: kind is the m_type number and ellipsoid a letter code such
// as 'K' or 'W'. The meridian comes in degrees and is stored in radians, so 39 becomes about
// 0.6807. Fields not set here keep their constructor values.
CGeoProjectionNamed System(int kind, int ellipsoid, double meridianDeg, double fe, const QString& name)
{
    CGeoProjectionNamed p;
    p.m_type = kind;
    p.m_ellipsoid = ellipsoid;
    p.m_centralMeridian = meridianDeg * kPi / 180;
    p.m_falseEasting = fe;
    p.SetName(name);
    return p;
}

class ProjectionChooserTest : public uitest::EngineUiFixture {
protected:
    QWidget m_main;
    // Taken from the front, one per question. Once the list is empty a question gets No, so a test
    // that expects a replacement or deletion must queue IDYES first.
    QList<int> answers;  // Yes/No answers, in order; IDOK for the rest
    void SetUp() override
    {
        uitest::EngineUiFixture::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so this check stops
        // before gis is used.
        if (HasFatalFailure()) return;
        gis->SetMainWindow(&m_main);
        data = CGisMain::GetApplicationDataPath();
        ASSERT_TRUE(CProjectionCatalog::EnsureStandardProjectionsFile(data));
    }
    // Stands in for real message boxes: it records the text for the test to compare and answers at
    // once, so nothing blocks.
    int OnMessageBox(QWidget*, const QString& text, const QString&, UINT type) override
    {
        messages << text;
        // The low four bits of type hold the button set. The mask drops icon and default-button
        // flags, so a Yes/No box is recognised whatever icon it has.
        if ((type & 0xF) == plat::MB_YESNO) return answers.isEmpty() ? plat::IDNO : answers.takeFirst();
        return plat::IDOK;
    }
    QString UserPath() const { return CProjectionCatalog::GetUserPath(data); }
    // Replaces the personal catalog on disk. The tests call it before Open, so that the dialog
    // finds these entries when it loads.
    void WriteUser(const std::vector<CGeoProjectionNamed>& entries)
    {
        _tagXMLNode root;
        root.m_name = u"UserProjections"_s;
        for (const auto& p : entries) p.ExportAsXML(root.AppendChild(u"Projection"_s));
        ASSERT_TRUE(CProjectionCatalog::WriteFile(UserPath(), root.GetXML(&optDefault)));
    }
    std::vector<CGeoProjectionNamed> ReadUser()
    {
        CProjectionCatalog c;
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns one.
        EXPECT_EQ(c.Read(UserPath(), false), CProjectionCatalog::READ_OK);
        return c.m_entries;
    }
    // A modeless chooser over the system and layers.
    std::unique_ptr<D> Open(const CGeoProjectionNamed& start, const CGeoLayersArray* layers = nullptr)
    {
        auto d = std::make_unique<D>(&m_main, start, layers);
        // Create returns at once, unlike a modal run, so the test can work the controls and call
        // OnOK or OnCancel directly.
        EXPECT_TRUE(d->Create(D::IDD, &m_main));
        return d;
    }
    // qobject_cast gives null for a control of another class, so the id must name a line edit. The
    // helpers below follow the same rule.
    static QLineEdit* Edit(D& d, int id) { return qobject_cast<QLineEdit*>(d.GetDlgItem(id)); }
    static QComboBox* Combo(D& d, int id) { return qobject_cast<QComboBox*>(d.GetDlgItem(id)); }
    static void Click(D& d, int id) { qobject_cast<QAbstractButton*>(d.GetDlgItem(id))->click(); }
    // Qt emits activated only for a user's choice, not for setCurrentIndex, so the signal is
    // emitted by hand to imitate one. It is sent even when the position does not change.
    static void Choose(D& d, int id, int position)
    {
        QComboBox* c = Combo(d, id);
        c->setCurrentIndex(position);
        emit c->activated(position);
    }
    // Searches the whole tree and returns the first match, or null, which tests also use to prove
    // an entry is gone. Matching is exact, so "UTM Zone 1" does not find "UTM Zone 10".
    static QTreeWidgetItem* Find(D& d, const QString& text)
    {
        const auto found = d.GetTree()->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
        return found.isEmpty() ? nullptr : found.first();
    }
    static QStringList TopLevel(D& d)
    {
        QStringList t;
        for (int i = 0; i < d.GetTree()->topLevelItemCount(); ++i) t << d.GetTree()->topLevelItem(i)->text(0);
        return t;
    }
    // Application data folder from which the catalog paths are derived. SetUp fills it, so
    // UserPath is usable only after that.
    QString data;
};

TEST_F(ProjectionChooserTest, TreeHoldsStandardLayersAndUserBranchesInOrder)
{
    // Three layers share this one system and still get three entries in the tree: equal systems
    // are not merged.
    const CGeoProjectionNamed shared = System(3, 'K', 39, 7500000, u"ГК 7"_s);
    CGeoLayersArray layers;
    for (const QString& name : {u"Дороги"_s, u"Реки"_s, u"Дома"_s}) {
        auto* l = new CSystemLayer(gis.get(), name, shared);
        gis->AddLayer(l);
        layers.Add(l);
    }
    WriteUser({System(4, 'W', 45, 500000, u"Своя"_s)});
    auto d = Open(CGeoProjectionNamed(), &layers);
    EXPECT_EQ(TopLevel(*d), (QStringList{CGRString(10159), CGRString(10160), CGRString(10161)}));
    QTreeWidgetItem* standard = d->GetTree()->topLevelItem(0);
    ASSERT_EQ(standard->childCount(), 3);
    EXPECT_EQ(standard->child(0)->text(0), CGRString(10171));
    EXPECT_EQ(standard->child(1)->text(0), u"Universal Transverse Mercator, WGS84"_s);
    EXPECT_EQ(standard->child(2)->text(0), u"Gauss-Kruger, Pulkovo 1942"_s);
    EXPECT_EQ(standard->child(1)->childCount(), 60);
    // Zones count from 1 and children from 0, so child 36 is zone 37.
    EXPECT_EQ(standard->child(1)->child(36)->text(0), u"UTM Zone 37"_s);
    EXPECT_TRUE(standard->isExpanded());
    EXPECT_EQ(d->GetTree()->currentItem(), standard);
    QTreeWidgetItem* layerBranch = d->GetTree()->topLevelItem(1);
    EXPECT_FALSE(layerBranch->isExpanded());
    ASSERT_EQ(layerBranch->childCount(), 3);
    EXPECT_EQ(layerBranch->child(0)->text(0), u"Дороги"_s);
    EXPECT_EQ(layerBranch->child(2)->text(0), u"Дома"_s);
    EXPECT_TRUE(d->GetTree()->topLevelItem(2)->isExpanded());
    EXPECT_EQ(d->GetTree()->topLevelItem(2)->child(0)->text(0), u"Своя"_s);
    // Item numbers: entry position plus one; branches and categories 0.
    EXPECT_EQ(standard->data(0, D::kNumberRole).toInt(), 0);
    EXPECT_EQ(standard->child(0)->data(0, D::kNumberRole).toInt(), 1);
    // The category above takes no entry, so the first zone is entry 1, right after "none" at 0,
    // and its number is 2.
    EXPECT_EQ(standard->child(1)->child(0)->data(0, D::kNumberRole).toInt(), 2);
    // Index of the first personal entry: one "none", 120 zones from the two categories and three
    // layers, giving 124.
    EXPECT_EQ(d->GetUserBoundary(), 1 + 120 + 3);
    EXPECT_EQ(d->GetEntries().size(), size_t(1 + 120 + 3 + 1));
    // The window goes before the layers it was built from are deleted. The loop walks the local
    // array, so removing layers from gis does not disturb it.
    d->DestroyWindow();
    for (CGeoLayer* l : layers) {
        gis->RemoveLayer(l);
        delete l;
    }
}

TEST_F(ProjectionChooserTest, WithoutTheStandardCatalogOnlyLayersAndUserBranches)
{
    // SetUp has just created this file, so it must be removed before the dialog opens.
    ASSERT_TRUE(QFile::remove(CProjectionCatalog::GetStandardPath(data)));
    auto d = Open(CGeoProjectionNamed());
    // The personal branch is present even though this test saved nothing to it, while the standard
    // and layer branches are left out when they have no source.
    EXPECT_EQ(TopLevel(*d), QStringList{CGRString(10161)});
    // The "none" entry belongs to the standard branch and disappears with it.
    EXPECT_FALSE(Find(*d, CGRString(10171)));
    EXPECT_EQ(d->GetUserBoundary(), 0);
    // An empty layer list counts as none.
    CGeoLayersArray none;
    auto e = Open(CGeoProjectionNamed(), &none);
    EXPECT_EQ(TopLevel(*e), QStringList{CGRString(10161)});
}

TEST_F(ProjectionChooserTest, SelectingEntriesAndCategories)
{
    WriteUser({System(4, 'W', 45, 500000, u"Своя"_s)});
    auto d = Open(System(3, 'K', 39, 7500000, u"Начальная"_s));
    // The starting system is in neither catalog, yet it fills the editor.
    EXPECT_EQ(Edit(*d, D::IDC_NAME)->text(), u"Начальная"_s);
    // A category keeps the system and disables delete.
    d->GetTree()->setCurrentItem(Find(*d, u"Gauss-Kruger, Pulkovo 1942"_s));
    EXPECT_EQ(d->GetCurrent().GetRawName(), u"Начальная"_s);
    EXPECT_FALSE(d->GetDlgItem(D::IDC_DELETE)->isEnabled());
    d->GetTree()->setCurrentItem(Find(*d, u"UTM Zone 37"_s));
    EXPECT_EQ(Edit(*d, D::IDC_NAME)->text(), u"UTM Zone 37"_s);
    // The list has one row for kinds 1 and 2, so from kind 2 up the row is the kind minus one: UTM
    // is kind 4 and shows row 3.
    EXPECT_EQ(Combo(*d, D::IDC_KIND)->currentIndex(), 3);
    // Row 1 of the ellipsoid list is 'K' and row 2 is 'W'.
    EXPECT_EQ(Combo(*d, D::IDC_ELLIPSOID)->currentIndex(), 2);
    // A UTM zone's central meridian is 6 * zone - 183, so zone 37 gives 39 degrees.
    EXPECT_EQ(Edit(*d, D::IDC_MERIDIAN)->text(), u"39° 0' 0.000\""_s);
    EXPECT_EQ(Edit(*d, D::IDC_EASTING)->text(), u"500000.00000000"_s);
    EXPECT_FALSE(d->GetDlgItem(D::IDC_DELETE)->isEnabled());
    d->GetTree()->setCurrentItem(Find(*d, u"Своя"_s));
    EXPECT_TRUE(d->GetDlgItem(D::IDC_DELETE)->isEnabled());
    EXPECT_EQ(Combo(*d, D::IDC_KIND)->currentIndex(), 3);
    // A press on the selected item drops the edits made since it was loaded.
    d->GetDialog()->show();
    Edit(*d, D::IDC_NAME)->setText(u"Правка"_s);
    QTreeWidgetItem* item = Find(*d, u"Своя"_s);
    // The item is already current, so Qt reports no change of current item. The reload has to come
    // from the press itself.
    QTest::mouseClick(d->GetTree()->viewport(), Qt::LeftButton, {}, d->GetTree()->visualItemRect(item).center());
    EXPECT_EQ(Edit(*d, D::IDC_NAME)->text(), u"Своя"_s);
    EXPECT_EQ(Edit(*d, D::IDC_NAME)->maxLength(), 127);
}

TEST_F(ProjectionChooserTest, EditorPerKind)
{
    // Hidden: only its name, read-only; OK gives it back unchanged.
    CGeoProjectionNamed hidden = System(3, 'K', 39, 7500000, u"Закрытая/*hide*/"_s);
    auto d = Open(hidden);
    // isHidden is true only for controls that were hidden explicitly. isVisible would be false for
    // them all here, because the dialog itself is never shown.
    for (int id : std::initializer_list<int>{D::IDC_KIND, D::IDC_ELLIPSOID, D::IDC_MERIDIAN, D::IDC_NORTHING, D::IDC_EASTING, D::IDC_DEGREE,
                   D::IDC_CONVERT, 11605, 11609})
        EXPECT_TRUE(d->GetDlgItem(id)->isHidden()) << id;
    EXPECT_TRUE(Edit(*d, D::IDC_NAME)->isReadOnly());
    EXPECT_EQ(Edit(*d, D::IDC_NAME)->text(), u"Закрытая"_s);
    // setText works on a hidden field too, so this proves that OK ignores the editor for a hidden
    // system.
    Edit(*d, D::IDC_MERIDIAN)->setText(u"10"_s);
    d->OnOK();
    EXPECT_TRUE(d->IsAccepted());
    EXPECT_EQ(d->GetCurrent().GetRawName(), hidden.GetRawName());
    // The cast compares the projection part alone; the name is checked separately above.
    EXPECT_EQ(static_cast<const CGeoProjection&>(d->GetCurrent()), hidden);

    // Spherical Mercator: no parameters, WGS-84 on OK.
    auto m = Open(System(5, 'K', 0, 0, u"Меркатор"_s));
    EXPECT_EQ(Combo(*m, D::IDC_KIND)->currentIndex(), 4);
    EXPECT_EQ(Combo(*m, D::IDC_ELLIPSOID)->currentIndex(), 0);
    EXPECT_FALSE(Combo(*m, D::IDC_ELLIPSOID)->isEnabled());
    EXPECT_FALSE(Edit(*m, D::IDC_MERIDIAN)->isEnabled());
    m->OnOK();
    EXPECT_EQ(m->GetCurrent().m_ellipsoid, 'W');

    // Geocentric: shown as geographic, kind 1 kept until a list changes.
    auto g = Open(System(1, 'W', 0, 0, u"Геоцентрическая"_s));
    EXPECT_EQ(Combo(*g, D::IDC_KIND)->currentIndex(), 1);
    g->OnOK();
    EXPECT_EQ(g->GetCurrent().m_type, 1);
    // Changing just the ellipsoid makes the dialog take the kind from its list as well, and the
    // geographic row stands for kind 2.
    Choose(*g, D::IDC_ELLIPSOID, 1);
    EXPECT_EQ(g->GetCurrent().m_type, 2);
    EXPECT_EQ(g->GetCurrent().m_ellipsoid, 'K');

    // "none" takes the default name; back to Gauss-Kruger keeps the WGS-84 chosen before.
    auto n = Open(System(4, 'W', 39, 500000, u"Имя"_s));
    Choose(*n, D::IDC_KIND, 0);
    EXPECT_EQ(n->GetCurrent().m_type, 0);
    EXPECT_EQ(Edit(*n, D::IDC_NAME)->text(), CGRString(10171));
    EXPECT_EQ(Edit(*n, D::IDC_MERIDIAN)->text(), QString());
    Choose(*n, D::IDC_KIND, 2);
    EXPECT_EQ(n->GetCurrent().m_type, 3);
    EXPECT_EQ(Combo(*n, D::IDC_ELLIPSOID)->currentIndex(), 2);

    // A false easting that is no number keeps the dialog open.
    auto bad = Open(System(3, 'K', 39, 7500000, u"ГК"_s));
    // The text must be a number as a whole: the leading 12 is not accepted on its own.
    Edit(*bad, D::IDC_EASTING)->setText(u"12a"_s);
    bad->OnOK();
    EXPECT_FALSE(bad->IsAccepted());
    // Spaces are dropped inside the number as well as around it, giving 7400000.5, which a double
    // holds exactly.
    Edit(*bad, D::IDC_EASTING)->setText(u" 7 400 000.5 "_s);
    bad->OnOK();
    EXPECT_TRUE(bad->IsAccepted());
    EXPECT_EQ(bad->GetCurrent().m_falseEasting, 7400000.5);
}

TEST_F(ProjectionChooserTest, ConvertDegreeBothWays)
{
    // One press of the convert button: the text typed, the text expected afterwards and the angle
    // the dialog should then hold, in degrees.
    struct SRow {
        QString in, out;
        double degrees;
    };
    // The text decides the direction: a plain number becomes degrees, minutes and seconds, and
    // text with a symbol becomes decimal. For 37.6173, 0.6173 * 60 = 37.038 minutes and 0.038 * 60
    // = 2.28 seconds. Seconds that round to 60.000 carry upwards, so 44.99999999 shows as 45°. A
    // minus applies to the whole angle, missing parts count as zero (30' 36" is 0.51), and empty
    // text is 0.
    const SRow rows[] = {
        {u"37.6173"_s, u"37° 37' 2.280\""_s, 37.6173},
        {u"37° 37' 2.280\""_s, u"37.61730000"_s, 37.6173},
        {u"10.9999999999999"_s, u"11° 0' 0.000\""_s, 10.9999999999999},
        {u"44.99999999"_s, u"45° 0' 0.000\""_s, 44.99999999},
        {u"183"_s, u"183° 0' 0.000\""_s, 183},
        {u"37°"_s, u"37.00000000"_s, 37},
        {u"37° 30'"_s, u"37.50000000"_s, 37.5},
        {u"30' 36\""_s, u"0.51000000"_s, 0.51},
        {u"-37.6173"_s, u"-37° 37' 2.280\""_s, -37.6173},
        {u"-37° 37' 2.280\""_s, u"-37.61730000"_s, -37.6173},
        {QString(), u"0° 0' 0.000\""_s, 0},
    };
    auto d = Open(System(3, 'K', 39, 7500000, u"ГК"_s));
    for (const SRow& r : rows) {
        Edit(*d, D::IDC_MERIDIAN)->setText(r.in);
        Click(*d, D::IDC_CONVERT);
        EXPECT_EQ(Edit(*d, D::IDC_MERIDIAN)->text(), r.out) << r.in.toStdString();
        // The stored angle must not take on the rounding of the display: 44.99999999 differs from
        // the 45 shown by 1e-8, more than the tolerance.
        EXPECT_NEAR(d->GetCurrent().m_centralMeridian * 180 / kPi, r.degrees, 1e-9) << r.in.toStdString();
    }
    // The symbol buttons insert before the selection, which moves along.
    QLineEdit* e = Edit(*d, D::IDC_MERIDIAN);
    e->setText(u"3730"_s);
    e->setSelection(2, 2);
    Click(*d, D::IDC_DEGREE);
    EXPECT_EQ(e->text(), u"37°30"_s);
    EXPECT_EQ(e->selectedText(), u"30"_s);
    // Moving the cursor to the end clears the selection, so the next two symbols are appended in
    // the order pressed.
    e->setCursorPosition(5);
    Click(*d, D::IDC_MINUTE);
    Click(*d, D::IDC_SECOND);
    EXPECT_EQ(e->text(), u"37°30'\""_s);
}

TEST_F(ProjectionChooserTest, SaveRules)
{
    WriteUser({System(4, 'W', 45, 500000, u"Своя"_s)});
    // Keeps the exact bytes for comparison after Cancel. The lambda closes the file on return,
    // before the dialog opens.
    const QByteArray before = [&] {
        QFile f(UserPath());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    auto d = Open(System(3, 'K', 39, 7500000, u"ГК"_s));
    // Empty, blank and the default name are refused with a warning.
    for (const QString& name : QStringList{QString(), u"   "_s, CGRString(10171)}) {
        messages.clear();
        // The default name is the one the "none" entry bears, so a personal entry may not take it.
        Edit(*d, D::IDC_NAME)->setText(name);
        Click(*d, D::IDC_SAVE);
        EXPECT_EQ(messages, QStringList{CGRString(10162)}) << name.toStdString();
    }
    EXPECT_FALSE(d->IsModified());
    // The same name with equal parameters: nothing asked, nothing changed.
    d->GetTree()->setCurrentItem(Find(*d, u"Своя"_s));
    messages.clear();
    Click(*d, D::IDC_SAVE);
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_FALSE(d->IsModified());
    // Different parameters: asked; No keeps the catalog.
    Edit(*d, D::IDC_EASTING)->setText(u"600000"_s);
    // No answer is queued, so OnMessageBox says No.
    Click(*d, D::IDC_SAVE);
    EXPECT_EQ(messages, QStringList{CGRString(10163)});
    EXPECT_FALSE(d->IsModified());
    d->OnCancel();
    QFile f(UserPath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    f.close();

    // Yes replaces it; a new name is appended under the user branch; OK writes both.
    auto e = Open(System(3, 'K', 39, 7500000, u"ГК"_s));
    e->GetTree()->setCurrentItem(Find(*e, u"Своя"_s));
    Edit(*e, D::IDC_EASTING)->setText(u"600000"_s);
    answers = {plat::IDYES};
    Click(*e, D::IDC_SAVE);
    EXPECT_TRUE(e->IsModified());
    // Names are compared with case: this one differs only in its first letter, yet it becomes a
    // second entry and no question is asked.
    Edit(*e, D::IDC_NAME)->setText(u"своя"_s);
    Click(*e, D::IDC_SAVE);
    // No layers were passed, so the personal branch is the second one, at index 1.
    ASSERT_EQ(e->GetTree()->topLevelItem(1)->childCount(), 2);
    EXPECT_EQ(e->GetTree()->topLevelItem(1)->child(1)->text(0), u"своя"_s);
    e->OnOK();
    const auto saved = ReadUser();
    ASSERT_EQ(saved.size(), 2u);
    // The replaced entry keeps its place in the catalog, and the new one follows it.
    EXPECT_EQ(saved[0].GetRawName(), u"Своя"_s);
    EXPECT_EQ(saved[0].m_falseEasting, 600000);
    EXPECT_EQ(saved[1].GetRawName(), u"своя"_s);
    // The written catalog is UTF-16LE without a byte-order mark.
    QFile g(UserPath());
    ASSERT_TRUE(g.open(QIODevice::ReadOnly));
    // The length is given because the literal contains zero bytes. It covers five characters of
    // two bytes, low byte first; a byte-order mark would stand before them.
    EXPECT_TRUE(g.readAll().startsWith(QByteArray("<\0U\0s\0e\0r\0", 10)));
}

TEST_F(ProjectionChooserTest, DeleteThenCancelRewritesTheUserCatalog)
{
    WriteUser({System(4, 'W', 45, 500000, u"Первая"_s), System(4, 'W', 51, 500000, u"Вторая"_s)});
    auto d = Open(CGeoProjectionNamed());
    // A standard entry cannot be deleted.
    d->GetTree()->setCurrentItem(Find(*d, u"UTM Zone 1"_s));
    // Delete is disabled for a standard entry, and click() on a disabled button does nothing, so
    // no question appears.
    Click(*d, D::IDC_DELETE);
    EXPECT_TRUE(messages.isEmpty());
    d->GetTree()->setCurrentItem(Find(*d, u"Первая"_s));
    answers = {plat::IDNO};
    Click(*d, D::IDC_DELETE);
    EXPECT_TRUE(Find(*d, u"Первая"_s));
    answers = {plat::IDYES};
    Click(*d, D::IDC_DELETE);
    EXPECT_FALSE(Find(*d, u"Первая"_s));
    // A deleted entry stays in its slot with type -1, so later entries keep their positions and
    // the item numbers made from them.
    EXPECT_EQ(d->GetEntries()[size_t(d->GetUserBoundary())].m_type, -1);
    // Cancel drops the choice of system but not the catalog changes: the deletion is still
    // written, without the emptied slot.
    d->OnCancel();
    const auto saved = ReadUser();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].GetRawName(), u"Вторая"_s);
    // A catalog that cannot be written is reported, and the dialog still closes.
    ASSERT_TRUE(QFile::remove(UserPath()));
    ASSERT_TRUE(QDir(CProjectionCatalog::GetFolder(data)).removeRecursively());
    auto e = Open(System(3, 'K', 39, 7500000, u"Новая"_s));
    // Saving under a new name modifies the catalog, which gives OK something to write.
    Click(*e, D::IDC_SAVE);
    messages.clear();
    e->OnOK();
    EXPECT_TRUE(e->IsAccepted());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(u"CChooseProjection::StoreUserProjectionInXMLFile, can't open"_s)) << messages[0].toStdString();
}

TEST_F(ProjectionChooserTest, GetProjectionCopiesOnlyOnOk)
{
    // Carried through both rounds. Cancel comes first, while the old name is still there to show
    // that nothing was copied.
    CGeoProjectionNamed result = System(2, 'W', 0, 0, u"Было"_s);
    for (int button : {plat::IDCANCEL, plat::IDOK}) {
        // The handler is registered beforehand because GetProjection blocks until the dialog
        // closes. It picks a zone and presses the button from inside the modal loop.
        uitest::OnModal([button](QWidget* w) {
            auto* tree = uitest::Ctl<QTreeWidget>(w, D::IDC_TREE);
            const auto found = tree->findItems(u"Gauss-Kruger Zone 7"_s, Qt::MatchExactly | Qt::MatchRecursive);
            ASSERT_FALSE(found.isEmpty());
            tree->setCurrentItem(found.first());
            uitest::Ctl<QAbstractButton>(w, button)->click();
        });
        D dialog(&m_main, CGeoProjectionNamed(), nullptr);
        EXPECT_EQ(dialog.GetProjection(&result), button);
        EXPECT_EQ(result.GetRawName(), button == plat::IDOK ? u"Gauss-Kruger Zone 7"_s : u"Было"_s);
    }
    // The values come from the last round, OK. Gauss-Kruger zone 7 has its meridian at 6 * 7 - 3 =
    // 39 degrees and a false easting of 7 * 1000000 + 500000.
    EXPECT_EQ(result.m_type, 3);
    EXPECT_EQ(result.m_falseEasting, 7500000);
    EXPECT_NEAR(result.m_centralMeridian * 180 / kPi, 39, 1e-9);
}

}  // namespace
