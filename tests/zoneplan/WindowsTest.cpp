// The plug-in object in the engine (menu, commands, settings, first tick), its selected-object
// walk, the layers window and the attribute window, driven by control id.
#include "ZoneplanTestSupport.h"

#include "core/frames/GisFrame.h"
#include "core/plugins/PluginInfo2.h"
#include "foundation/xml/XmlNode.h"
#include "mapview/MapLayer.h"
#include "core/settings/MapSettings.h"
#include "mapview/PlainMap.h"
#include "model/objects/VectorObject.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/Menu.h"
#include "plugins/zoneplan/AttrDlg.h"
#include "plugins/zoneplan/LayersDlg.h"
#include "plugins/zoneplan/ZoneplanApp.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>
#include <QHelpEvent>
#include <QTreeWidget>

using namespace Qt::StringLiterals;

namespace {

// The order ZONE, ROAD, PARK gives the rows 0, 1 and 2 of the layers window. The position of an
// attribute in its layer is also its bit in the options value: GLOBALID is 0, CLASSID 1, STATUS 2,
// NAME 3 and FLOORS 4.
const QString kSchema = uR"(<Layers>
<Layer name="ZONE" descr="Функциональные зоны" gType="4">
  <Attribute name="GLOBALID" type="STRING" minOccurs="1" minLength="1" maxLength="36"/>
  <Attribute name="CLASSID" type="STRING" minOccurs="1" minLength="-1" maxLength="-1">
    <ValidValue v="701010100" d="Жилые зоны"/>
    <ValidValue v="701010200" d="Общественно-деловые зоны"/>
    <ValidValue v="701010300" d="Производственные зоны"/>
  </Attribute>
  <Attribute name="STATUS" type="INT" minOccurs="1" minLength="-1" maxLength="-1">
    <ValidValue v="1" d="Существующий"/>
    <ValidValue v="2" d="Планируемый"/>
  </Attribute>
  <Attribute name="NAME" type="STRING" minOccurs="0" minLength="-1" maxLength="5"/>
  <Attribute name="FLOORS" type="POSITIVE_INT" minOccurs="0" minLength="-1" maxLength="-1"/>
</Layer>
<Layer name="ROAD" descr="Автомобильные дороги" gType="2">
  <Attribute name="STATUS" type="INT" minOccurs="1" minLength="-1" maxLength="-1"/>
</Layer>
<Layer name="PARK" descr="Парки и скверы" gType="4">
  <Attribute name="NAME" type="STRING" minOccurs="1" minLength="-1" maxLength="-1"/>
</Layer>
</Layers>)"_s;

// FLOORS is tied to CLASSID 701010100. The attribute window tests rely on this to get an error in
// one row from an edit in another.
const QString kNames = uR"(<Layers>
<Layer name="ZONE" viewName="Зоны">
  <Attr name="CLASSID" viewName="Код"/>
  <Attr name="STATUS" viewName="Статус"/>
  <Attr name="NAME" viewName="Имя"/>
  <Attr name="FLOORS" viewName="Этажи" enable="CLASSID=701010100"/>
</Layer>
<Layer name="ROAD" viewName="Дороги"/>
<Layer name="PARK" viewName="Парки"/>
</Layers>)"_s;

// Controls carry their id in decimal as the object name. The result is null when the dialog is
// null, the id is absent or the control is of another type than T.
template <class T = QWidget>
T* Child(QDialog* d, int id)
{
    return d ? d->findChild<T*>(QString::number(id)) : nullptr;
}

// Presses the button with the id in the next modal dialog (0: closes it another way).
void AnswerModal(int id, QString* text = nullptr)
{
    // Must be called before the action that opens the dialog. That action blocks in the dialog's
    // own event loop, and the zero timer fires there. The string behind text has to live until
    // then. When no dialog is open at that moment, nothing happens.
    QTimer::singleShot(0, [id, text] {
        auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!modal) return;
        // The question is read first, since the answer closes the dialog.
        if (text)
            if (auto* label = modal->findChild<QLabel*>(u"1012"_s)) *text = label->text();
        if (id == 0) modal->reject();
        else if (auto* b = modal->findChild<QPushButton*>(QString::number(id))) b->click();
    });
}

// Chooses the item with the text in the next popup menu (empty: closes it).
void ChoosePopup(const QString& text, QStringList* items)
{
    // Queued before the menu opens, as in AnswerModal, because the menu blocks its caller until it
    // is closed.
    QTimer::singleShot(0, [text, items] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        QAction* chosen = nullptr;
        for (QAction* a : menu->actions()) {
            // Texts are appended to what the list already holds, so a caller that reuses the list
            // has to clear it.
            if (items) *items << a->text();
            if (a->text() == text) chosen = a;
        }
        // Without a match the menu has to be closed all the same, or the code that opened it would
        // wait on.
        if (!chosen) {
            menu->close();
            return;
        }
        // Making the item active and sending Return goes the way a user's choice from the keyboard
        // does.
        menu->setActiveAction(chosen);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(menu, &press);
    });
}

// Runs the plug-in object inside the test program, with an engine, a main window and a data folder
// of its own. The tests press controls by id and look at the types, the layers and the maps
// afterwards. Folder questions are answered by a hook from pickFolder, and foldersAsked counts
// them.
class ZoneplanWindowsTest : public zptest::Fixture {
protected:
    void SetUp() override
    {
        zptest::Fixture::SetUp();
        if (HasFatalFailure()) return;
        window = std::make_unique<QMainWindow>();
        gis->SetMainWindow(window.get());
        // Both files have to be in place before the plug-in object is created and initialised,
        // since its types come from them.
        zptest::WriteFile(folder + u"DATA/XSD/velta.xml"_s, kSchema.toUtf8());
        zptest::WriteFile(folder + u"DATA/names.xml"_s, zptest::Utf16Le(kNames));
        // The data folder is a setting of the whole process. It is remembered here and put back in
        // TearDown for the tests that follow.
        oldData = zoneplan::GetDataFolder();
        zoneplan::SetDataFolder(folder + u"DATA/"_s);
        app = std::make_unique<ZONEPLAN_APP>(gis.get(), nullptr, zoneplan::GetZoneplanResourceTables());
        app->OnPostInit();
        ASSERT_TRUE(app->GetLayersDlg() && app->GetAttrDlg());
        layersDlg = app->GetLayersDlg();
        attrDlg = app->GetAttrDlg();
        // Stands in for the folder window. An empty pickFolder plays a user who cancels, and the
        // question is counted in either case.
        zoneplan::SetBrowseForFolderHook([this](QString& chosen) {
            ++foldersAsked;
            if (pickFolder.isEmpty()) return false;
            chosen = pickFolder;
            return true;
        });
    }
    void TearDown() override
    {
        // The hook holds this fixture's address, so it is taken out before the fixture goes away.
        zoneplan::SetBrowseForFolderHook({});
        app.reset();
        for (CPlainMap* map : maps) {
            // The engine is told first, while the map still exists; deleting it earlier would
            // leave the engine with a dangling pointer.
            gis->OnDeleteGisFrame(map);
            delete map;
        }
        maps.clear();
        zoneplan::SetDataFolder(oldData);
        zptest::Fixture::TearDown();
        // The engine was given a plain pointer to this window, so the window is released after the
        // base TearDown.
        window.reset();
    }
    // Looks among the types held by the plug-in object and returns null for an unknown name.
    TP_Layer* AppType(const QString& name)
    {
        for (TP_Layer* t : app->GetTPLayers())
            if (t->GetName() == name) return t;
        return nullptr;
    }
    QDialog* LayersWindow() { return layersDlg->GetDialog(); }
    QDialog* AttrWindow() { return attrDlg->GetDialog(); }
    QTreeWidget* List() { return Child<QTreeWidget>(LayersWindow(), 1000); }
    QStringList Rows()
    {
        QStringList out;
        for (int i = 0; i < List()->topLevelItemCount(); ++i) out << List()->topLevelItem(i)->text(0);
        return out;
    }
    // Replaces the earlier selection. A name that is not in the list at the moment is passed over
    // silently.
    void SelectRows(const QStringList& names)
    {
        List()->clearSelection();
        for (int i = 0; i < List()->topLevelItemCount(); ++i)
            if (names.contains(List()->topLevelItem(i)->text(0))) List()->topLevelItem(i)->setSelected(true);
    }
    // The map is remembered in maps and deleted in TearDown. With active false it is known to the
    // engine without being the active map.
    CPlainMap* AddMap(bool active)
    {
        auto* settings = new CMapSettings;
        auto* map = new CPlainMap(gis.get(), settings, u"Карта %1"_s.arg(maps.size()));
        maps.push_back(map);
        gis->AddGisFrame(map);
        if (active) gis->OnGisFrameActivate(map, true);
        return map;
    }
    // The type's layer made in folder + sub (opened and bound).
    CVectorGeoLayer* CreateTypeLayer(const QString& name, const QString& sub = u"store/"_s)
    {
        QDir().mkpath(folder + sub);
        TP_Layer* t = AppType(name);
        // The && keeps CreateLayer from being called on an unknown type. Such a name fails the
        // check and returns null.
        EXPECT_TRUE(t && t->CreateLayer(folder + sub, nullptr));
        return t ? t->GetLayer() : nullptr;
    }

    std::unique_ptr<QMainWindow> window;
    std::unique_ptr<ZONEPLAN_APP> app;
    CLayersDlg* layersDlg = nullptr;
    CAttrDlg* attrDlg = nullptr;
    QString oldData;
    QString pickFolder;
    int foldersAsked = 0;
    // The fixture owns these maps and deletes them after the plug-in object is gone.
    std::vector<CPlainMap*> maps;
};

}  // namespace

// ---- The plug-in object -------------------------------------------------------------------

TEST_F(ZoneplanWindowsTest, ModuleInTheEngineMenuCommandsSettingsAndFirstTick)
{
    // Loads the built module through the engine, next to the plug-in object of the fixture. The
    // fixture's own windows stay hidden throughout, so a visible window with one of the titles
    // belongs to the loaded module.
    plat::CMenu mainMenu;
    mainMenu.AppendPopup(u"Файл"_s)->AppendMenu(plat::MF_STRING, 57600, u"Новая карта"_s);
    // The engine gets its main menu before the load, so that the module's popup can be added to
    // it.
    gis->MainMenuInit(&mainMenu, -1, nullptr);
    CGisError* error = nullptr;
    CPluginInfo2* plugin = gis->PluginLoad(QStringLiteral(VELTA_BIN_DIR "/zoneplan/zoneplan.so"), &error, nullptr);
    ASSERT_TRUE(plugin) << (error ? error->m_text.toStdString() : "");
    // Reads the popup again on each call, because the texts change with the commands.
    auto menuTexts = [&] {
        QStringList out;
        for (int i = 0; i < mainMenu.GetMenuItemCount(); ++i)
            if (const plat::CMenu::Item* item = mainMenu.ItemAt(i); item->popup && item->text == u"ФГИС ТП"_s)
                for (int j = 0; j < item->popup->GetMenuItemCount(); ++j) out << item->popup->ItemAt(j)->text;
        return out;
    };
    // Commands are run by the id found in the menu, the one a click would send. The result is 0
    // when the popup is missing.
    auto engineId = [&](int position) {
        for (int i = 0; i < mainMenu.GetMenuItemCount(); ++i)
            if (const plat::CMenu::Item* item = mainMenu.ItemAt(i); item->popup && item->text == u"ФГИС ТП"_s)
                return item->popup->ItemAt(position)->id;
        return 0u;
    };
    // A dialog that exists but is hidden does not count, so this tells a shown window from a
    // created one.
    auto shown = [](const QString& title) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->windowTitle() == title && qobject_cast<QDialog*>(w) && w->isVisible()) return true;
        return false;
    };
    // Hidden until the first tick when there is no settings file; then both are shown.
    EXPECT_FALSE(shown(u"ФГИС ТП слои"_s));
    EXPECT_FALSE(shown(u"Атрибуты"_s));
    // The texts offer to hide although nothing is visible yet: they follow the flags, which are
    // set from the start.
    EXPECT_EQ(menuTexts(), (QStringList{u"Скрыть окно слоев"_s, u"Скрыть окно атрибутов"_s}));
    gis->PluginTimerTick();
    EXPECT_TRUE(shown(u"ФГИС ТП слои"_s));
    EXPECT_TRUE(shown(u"Атрибуты"_s));

    // Each command toggles its window, its flag and its text.
    ASSERT_TRUE(gis->ExecuteCommand(engineId(0)));
    EXPECT_FALSE(shown(u"ФГИС ТП слои"_s));
    EXPECT_EQ(menuTexts(), (QStringList{u"Показать окно слоев"_s, u"Скрыть окно атрибутов"_s}));
    ASSERT_TRUE(gis->ExecuteCommand(engineId(1)));
    EXPECT_FALSE(shown(u"Атрибуты"_s));
    EXPECT_EQ(menuTexts(), (QStringList{u"Показать окно слоев"_s, u"Показать окно атрибутов"_s}));
    ASSERT_TRUE(gis->ExecuteCommand(engineId(1)));
    EXPECT_TRUE(shown(u"Атрибуты"_s));
    EXPECT_EQ(menuTexts(), (QStringList{u"Показать окно слоев"_s, u"Скрыть окно атрибутов"_s}));

    // Context menus get nothing from the plug-in, the layer tree's included.
    plat::CMenu popup;
    popup.AppendMenu(plat::MF_STRING, 1, u"Свойства"_s);
    // The popup came with one item, so an unchanged count of 1 shows that nothing was added.
    for (int source : {int(PLUGIN_SOURCE_LAYER_TREE), int(PLUGIN_SOURCE_MAP)}) {
        EXPECT_FALSE(gis->PluginPopupMenuInit(source, nullptr, POINT{0, 0}, &popup));
        EXPECT_EQ(popup.GetMenuItemCount(), 1);
    }

    // The settings node, written at unload, and read back by the next load.
    const QString file = plugin->GetSettingsFileName();
    // This only marks the module. The unload happens in the next timer tick, so the settings are
    // looked for after it.
    ASSERT_TRUE(gis->PluginScheduleForUnload(plugin));
    gis->PluginTimerTick();
    EXPECT_FALSE(shown(u"Атрибуты"_s));
    std::unique_ptr<_tagXMLNode> root(_tagXMLNode::LoadFromFile(file));
    ASSERT_TRUE(root) << file.toStdString();
    const _tagXMLNode* node = root->GetChild(u"ZONEPLAN");
    ASSERT_TRUE(node);
    // The values are the last state from the commands above: the layers window was hidden once,
    // the attribute window hidden and shown again.
    EXPECT_FALSE(node->GetAttrValueBool(u"showLayerWindow"));
    EXPECT_TRUE(node->GetAttrValueBool(u"showAttrWindow"));

    plugin = gis->PluginLoad(QStringLiteral(VELTA_BIN_DIR "/zoneplan/zoneplan.so"), &error, nullptr);
    ASSERT_TRUE(plugin);
    // With a settings file the visibility is applied during the load, without waiting for a tick.
    EXPECT_FALSE(shown(u"ФГИС ТП слои"_s));
    EXPECT_TRUE(shown(u"Атрибуты"_s));
    EXPECT_EQ(menuTexts(), (QStringList{u"Показать окно слоев"_s, u"Скрыть окно атрибутов"_s}));
    gis->PluginTimerTick();  // already applied: the tick changes nothing
    EXPECT_FALSE(shown(u"ФГИС ТП слои"_s));
    ASSERT_TRUE(gis->PluginScheduleForUnload(plugin));
    gis->PluginTimerTick();
}

TEST_F(ZoneplanWindowsTest, SettingsNodeWithoutChildKeepsBothShownAndMenuWithoutBar)
{
    auto root = std::make_unique<_tagXMLNode>();
    // A settings tree without the plug-in's node counts as applied: the defaults stand, and both
    // windows are shown at once.
    root->Load(u"<PluginSettings/>");
    EXPECT_TRUE(app->LoadUserSettings(root.get()));
    EXPECT_TRUE(app->m_visibilityApplied);
    EXPECT_TRUE(LayersWindow()->isVisible());
    EXPECT_TRUE(AttrWindow()->isVisible());
    // The close box hides a window and clears its flag.
    LayersWindow()->reject();
    EXPECT_FALSE(LayersWindow()->isVisible());
    EXPECT_FALSE(app->m_showLayerWindow);
    app->AppendUserSettings(root.get());
    // Both flags are turned to the opposite of what was just written. The checks after the load
    // can then pass only if the values really come from the node.
    app->m_showLayerWindow = true;
    app->m_showAttrWindow = false;
    ASSERT_TRUE(root->GetChild(u"ZONEPLAN"));
    EXPECT_TRUE(app->LoadUserSettings(root.get()));
    EXPECT_FALSE(app->m_showLayerWindow);
    EXPECT_TRUE(app->m_showAttrWindow);
    EXPECT_FALSE(LayersWindow()->isVisible());

    plat::CMenu mainMenu;
    // next is the first free engine id and is passed by reference. Two commands take 0xD800 and
    // 0xD801 and leave it at 0xD802, while the map leads from these back to the plug-in's own ids.
    DWORD next = 0xD800;
    app->ProcessGisMainMenu(&mainMenu, next);
    ASSERT_EQ(mainMenu.GetMenuItemCount(), 1);
    EXPECT_EQ(mainMenu.ItemAt(0)->popup->ItemAt(0)->text, u"Показать окно слоев"_s);
    EXPECT_EQ(next, DWORD(0xD802));
    EXPECT_EQ(app->m_menuItemIdsMap.at(0xD800), 32780u);
    EXPECT_EQ(app->m_menuItemIdsMap.at(0xD801), 32782u);
}

TEST_F(ZoneplanWindowsTest, SelectedObjectOverLayersOfEveryKind)
{
    CVectorGeoLayer* zone = CreateTypeLayer(u"ZONE"_s);
    CVectorGeoLayer* park = CreateTypeLayer(u"PARK"_s);
    // No type is called PLAIN, so a selection in this layer gives -1.
    CVectorGeoLayer* other = MakeLayer(u"other/PLAIN"_s, {{ATTRTYPE_STRING, u"A"_s}});
    ASSERT_TRUE(zone && park && other);
    const std::vector<std::pair<double, double>> square{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
    CVectorObjIndex* z1 = AddObject(zone, CVectorPrimitive::TYPE_POLYGON, square);
    CVectorObjIndex* z2 = AddObject(zone, CVectorPrimitive::TYPE_POLYGON, square);
    CVectorObjIndex* p1 = AddObject(park, CVectorPrimitive::TYPE_POLYGON, square);
    CVectorObjIndex* o1 = AddObject(other, CVectorPrimitive::TYPE_POLYGON, square);
    struct Row {
        const char* what;
        std::vector<std::pair<CVectorGeoLayer*, CVectorObjIndex*>> selected;
        int queryLayer;  // index in selected of a layer made a query layer (-1 none)
        int result;
        CVectorObjIndex* object;
    };
    // The result is the number of selected objects outside query layers, or -1 when one lies in a
    // layer without a type. Type and object are filled in for a result of 1 alone; with two
    // objects there is no single one to show.
    const std::vector<Row> rows = {
        {"nothing", {}, -1, 0, nullptr},
        {"one object", {{zone, z1}}, -1, 1, z1},
        {"two in one layer", {{zone, z1}, {zone, z2}}, -1, 2, nullptr},
        {"one in each of two layers", {{zone, z1}, {park, p1}}, -1, 2, nullptr},
        {"a query layer's object is not counted", {{zone, z1}, {park, p1}}, 1, 1, z1},
        {"only a query layer's object", {{park, p1}}, 0, 0, nullptr},
        {"a layer of no type", {{other, o1}}, -1, -1, nullptr},
    };
    for (const Row& row : rows) {
        // Selections stay in the layers from row to row, so they are cleared before each one.
        for (CVectorGeoLayer* l : {zone, park, other}) l->ClearSelection(nullptr);
        for (const auto& [l, e] : row.selected) l->SelectObject(e, true, nullptr);
        if (row.queryLayer >= 0) row.selected[size_t(row.queryLayer)].first->m_type = CGeoLayer::TYPE_QUERY;
        // Addresses that are not null and are never dereferenced. They show that the call sets
        // both outputs, also when it finds nothing.
        TP_Layer* type = reinterpret_cast<TP_Layer*>(1);
        CVectorObjIndex* object = reinterpret_cast<CVectorObjIndex*>(1);
        EXPECT_EQ(app->GetSelectedObject(type, object), row.result) << row.what;
        EXPECT_EQ(object, row.object) << row.what;
        EXPECT_EQ(type, row.result == 1 ? AppType(u"ZONE"_s) : nullptr) << row.what;
        // The attribute window gets its object by the same walk, so it has to show exactly the
        // object expected above.
        app->OnInternalUpdate();
        EXPECT_EQ(attrDlg->GetShownObject(), row.object) << row.what;
        // Put back at once, as a layer left as a query layer would be skipped in the following
        // rows.
        if (row.queryLayer >= 0) row.selected[size_t(row.queryLayer)].first->m_type = CGeoLayer::TYPE_VECTOR;
    }
}

// ---- The layers window --------------------------------------------------------------------

TEST_F(ZoneplanWindowsTest, ListFilterLoadedOnlyColoursAndHiddenButton)
{
    CreateTypeLayer(u"ZONE"_s);
    CVectorGeoLayer* bad = MakeLayer(u"bad/ROAD"_s, {{ATTRTYPE_STRING, u"X"_s}});
    ASSERT_TRUE(bad);
    // The layer has the right name but the wrong columns. The check fails and leaves the type
    // bound with an error, which is what makes its row red.
    EXPECT_FALSE(AppType(u"ROAD"_s)->CheckLayer(bad));
    layersDlg->FillList();
    EXPECT_EQ(List()->headerItem()->text(0), u"Наименование"_s);
    EXPECT_EQ(List()->headerItem()->text(1), u"Описание"_s);
    EXPECT_EQ(List()->columnWidth(0), 150);
    EXPECT_EQ(List()->columnWidth(1), 300);
    EXPECT_EQ(List()->selectionBehavior(), QAbstractItemView::SelectRows);

    auto* search = Child<QLineEdit>(LayersWindow(), 1001);
    auto* loaded = Child<QCheckBox>(LayersWindow(), 1002);
    ASSERT_TRUE(search && loaded);
    struct Row {
        QString search;
        bool loadedOnly;
        QStringList rows;
    };
    // The text is looked for, ignoring case, in the name, a space and the description together.
    // For ROAD this starts "ROAD Автомобильные", so a Latin D, a space and a Cyrillic А match
    // across the border.
    const std::vector<Row> rows = {
        {u""_s, false, {u"ZONE"_s, u"ROAD"_s, u"PARK"_s}},
        {u"зоны"_s, false, {u"ZONE"_s}},           // the description, in another case
        {u"ar"_s, false, {u"PARK"_s}},             // the name, in lower case
        {u"ые "_s, false, {u"ZONE"_s, u"ROAD"_s}}, // across words of the descriptions
        {u"E A"_s, false, {}},                     // the text must occur as it is
        {u"D А"_s, false, {u"ROAD"_s}},            // over the name and the description
        {u""_s, true, {u"ZONE"_s, u"ROAD"_s}},     // exactly the green and the red rows
        {u"дороги"_s, true, {u"ROAD"_s}},
        {u"парки"_s, true, {}},
    };
    for (const Row& row : rows) {
        search->setText(row.search);  // each change refills the list
        // A click toggles the box, so it is made only when the state differs from the wanted one.
        if (loaded->isChecked() != row.loadedOnly) loaded->click();
        EXPECT_EQ(Rows(), row.rows) << row.search.toStdString() << row.loadedOnly;
    }
    search->clear();
    // The last rows of the table leave the box ticked, so one click clears it and brings back the
    // whole list.
    loaded->click();
    ASSERT_EQ(Rows(), (QStringList{u"ZONE"_s, u"ROAD"_s, u"PARK"_s}));
    // A COLORREF keeps red in its lowest byte. 0x90EE90 is the green of a good layer, while
    // 0x8080F0 is red 0xF0 with green and blue 0x80, the colour of a rejected one.
    const std::vector<COLORREF> colours{0x90EE90, 0x8080F0, 0xFFFFFF};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(layersDlg->GetListCtrl().OnGetCellBkColor(i, 0), colours[size_t(i)]) << i;
        const QColor back = List()->topLevelItem(i)->background(1).color();
        EXPECT_EQ(back, QColor(GetRValue(colours[size_t(i)]), GetGValue(colours[size_t(i)]), GetBValue(colours[size_t(i)])));
    }
    // A type whose layer is closed turns white.
    ASSERT_TRUE(gis->DoCloseLayer(AppType(u"ZONE"_s)->GetLayer(), false));
    // The list is not refilled here: the colour follows the state of the type at the moment it is
    // asked for.
    EXPECT_EQ(layersDlg->GetListCtrl().OnGetCellBkColor(0, 0), COLORREF(0xFFFFFF));

    // "Create res" is hidden, and pressed it does nothing.
    LayersWindow()->show();
    auto* createRes = Child<QPushButton>(LayersWindow(), 1013);
    ASSERT_TRUE(createRes);
    EXPECT_FALSE(createRes->isVisible());
    const int layersBefore = gis->GetLayersCount();
    messages.clear();
    createRes->click();
    EXPECT_EQ(gis->GetLayersCount(), layersBefore);
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(Rows().size(), 3);
}

TEST_F(ZoneplanWindowsTest, NewLayersAreOfferedOnce)
{
    layersDlg->CheckNewLayers();  // no layers: nothing
    // The name fits ZONE and the columns do not. Such a layer is bound all the same and carries an
    // error.
    CVectorGeoLayer* zone = MakeLayer(u"a/ZONE"_s, {{ATTRTYPE_STRING, u"Q"_s}});
    ASSERT_TRUE(zone);
    TP_Layer* zoneType = AppType(u"ZONE"_s);
    EXPECT_EQ(zoneType->GetBoundLayerUID(), -1);
    layersDlg->CheckNewLayers();
    EXPECT_EQ(zoneType->GetBoundLayerUID(), zone->m_uid);  // bound, with its structure error
    EXPECT_FALSE(zoneType->GetError().isEmpty());
    // Unbinding by hand shows that the next check goes by what it has seen before, not by which
    // types are free.
    zoneType->Unbind();
    layersDlg->CheckNewLayers();
    EXPECT_EQ(zoneType->GetBoundLayerUID(), -1);  // not new any more
    // A newer layer is offered, the older one is not offered again.
    TP_Layer* parkType = AppType(u"PARK"_s);
    // Besides the attributes of the schema the structure needs the 64-bit options column. With
    // both present there is no error.
    CVectorGeoLayer* park = MakeLayer(u"b/PARK"_s, {{ATTRTYPE_STRING, u"NAME"_s}, {ATTRTYPE_INT64, u"options"_s}});
    ASSERT_TRUE(park);
    layersDlg->CheckNewLayers();
    EXPECT_EQ(parkType->GetBoundLayerUID(), park->m_uid);
    EXPECT_TRUE(parkType->GetError().isEmpty());
    EXPECT_EQ(zoneType->GetBoundLayerUID(), -1);
    layersDlg->FillList();
    EXPECT_EQ(layersDlg->GetListCtrl().OnGetCellBkColor(2, 0), COLORREF(0x90EE90));
}

TEST_F(ZoneplanWindowsTest, AddAsksForTheFolderAndWhatToDoWithAnExistingLayer)
{
    LayersWindow()->show();
    layersDlg->FillList();
    // No row selected.
    messages.clear();
    Child<QPushButton>(LayersWindow(), 1008)->click();
    EXPECT_EQ(messages, QStringList{u"Не выделен слой"_s});

    // No bound type: the folder is asked; cancelled, nothing happens.
    SelectRows({u"ZONE"_s});
    messages.clear();
    // pickFolder is still empty, so the hook answers as if the user had cancelled. It counts as
    // the first question.
    Child<QPushButton>(LayersWindow(), 1008)->click();
    EXPECT_EQ(foldersAsked, 1);
    EXPECT_EQ(AppType(u"ZONE"_s)->GetLayer(), nullptr);
    EXPECT_TRUE(messages.isEmpty());

    // A folder without the layer: created there, shown on the active map under its view name.
    CPlainMap* first = AddMap(false);
    // The second map is the active one, so an empty first map below proves that the active map is
    // preferred.
    CPlainMap* active = AddMap(true);
    pickFolder = folder + u"new"_s;
    QDir().mkpath(pickFolder);
    Child<QPushButton>(LayersWindow(), 1008)->click();
    CVectorGeoLayer* zone = AppType(u"ZONE"_s)->GetLayer();
    ASSERT_TRUE(zone);
    // The folder was given without a closing slash, and the layer's path still has one between the
    // folder and the name.
    EXPECT_EQ(zone->GetStoragePath(), pickFolder + u"/ZONE"_s);
    EXPECT_EQ(first->GetLayersCount(), 0);
    ASSERT_EQ(active->GetLayersCount(), 1);
    EXPECT_EQ(active->GetLayer(0)->m_name, u"Зоны"_s);
    EXPECT_EQ(layersDlg->GetListCtrl().OnGetCellBkColor(0, 0), COLORREF(0x90EE90));
    // Bound already: nothing asked, nothing added.
    Child<QPushButton>(LayersWindow(), 1008)->click();
    // Two questions in all: the cancelled one and the one that was answered.
    EXPECT_EQ(foldersAsked, 2);
    EXPECT_EQ(active->GetLayersCount(), 1);

    // The folder of the bound type is used for the next types; PARK's files already exist there.
    TP_Layer* park = AppType(u"PARK"_s);
    ASSERT_TRUE(park->CreateLayer(pickFolder + u"/"_s, nullptr));
    // Closing leaves the files on disk and the type without a layer, which is the state that
    // brings up the question about an existing layer.
    ASSERT_TRUE(gis->DoCloseLayer(park->GetLayer(), false));
    EXPECT_EQ(park->GetLayer(), nullptr);
    // With no map active, the opened layer has to go to the first one.
    gis->OnGisFrameActivate(active, false);
    SelectRows({u"PARK"_s});
    struct Answer {
        int button;
        bool bound;
        int mapLayers;
    };
    // Cancel and a closed question bind nothing; open binds and shows on the first map.
    for (const Answer& a : {Answer{1011, false, 0}, Answer{0, false, 0}, Answer{1010, true, 1}}) {
        // AnswerModal writes into this string while the click below is still running, so it has to
        // be declared outside the call.
        QString question;
        AnswerModal(a.button, &question);
        Child<QPushButton>(LayersWindow(), 1008)->click();
        EXPECT_EQ(question, u"Слой PARK уже существует.\nЧто делать?"_s) << a.button;
        EXPECT_EQ(park->GetLayer() != nullptr, a.bound) << a.button;
        EXPECT_EQ(first->GetLayersCount(), a.mapLayers) << a.button;
    }
    EXPECT_EQ(foldersAsked, 2);
    EXPECT_EQ(first->GetLayer(0)->m_name, u"Парки"_s);

    // Overwrite: the open layer is closed, the layer made anew (empty again).
    const std::vector<std::pair<double, double>> square{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
    // One saved object makes the difference between opening and overwriting visible: an opened
    // layer would hold 1 object, the new one holds 0.
    AddObject(park->GetLayer(), CVectorPrimitive::TYPE_POLYGON, square);
    Save(park->GetLayer());
    ASSERT_TRUE(gis->DoCloseLayer(park->GetLayer(), false));
    AnswerModal(1009);
    Child<QPushButton>(LayersWindow(), 1008)->click();
    ASSERT_TRUE(park->GetLayer());
    EXPECT_EQ(park->GetLayer()->GetNonDeletedObjectCount(), 0);

    // Open of a stored layer whose structure is wrong: its error in the box, the row red.
    TP_Layer* road = AppType(u"ROAD"_s);
    MakeLayer(u"new/ROAD"_s, {{ATTRTYPE_STRING, u"X"_s}});
    // The layer just made is the last one in the engine. It is closed so that only its files
    // remain for the question.
    ASSERT_TRUE(gis->DoCloseLayer(gis->GetLayer(gis->GetLayersCount() - 1), false));
    SelectRows({u"ROAD"_s});
    messages.clear();
    AnswerModal(1010);
    Child<QPushButton>(LayersWindow(), 1008)->click();
    EXPECT_EQ(messages, QStringList{u"Не соответствует структура"_s});
    EXPECT_EQ(layersDlg->GetListCtrl().OnGetCellBkColor(1, 0), COLORREF(0x8080F0));
    (void)road;
}

TEST_F(ZoneplanWindowsTest, ContextMenuConvertsRejectedLayersAndNamesMapLayers)
{
    CVectorGeoLayer* zone = CreateTypeLayer(u"ZONE"_s);
    CVectorGeoLayer* road = MakeLayer(u"store/ROAD"_s, {{ATTRTYPE_STRING, u"X"_s}});
    ASSERT_TRUE(zone && road);
    // This binds ROAD to its layer with a structure error, which the conversion entry of the menu
    // depends on.
    layersDlg->CheckNewLayers();
    layersDlg->FillList();
    CPlainMap* map = AddMap(true);
    CVectorMapLayer* zoneEntry = CVectorMapLayer::sCreate(zone);
    // The name is neither the layer's file name nor its view name, so each of the two renamings
    // shows a change.
    zoneEntry->m_name = u"что-то"_s;
    map->AddLayer(zoneEntry, false);

    // Only a selected rejected layer is offered for conversion.
    QStringList items;
    SelectRows({u"ZONE"_s});
    ChoosePopup(QString(), &items);
    layersDlg->GetListCtrl().OnContextMenu(QPoint(10, 10));
    EXPECT_EQ(items, (QStringList{u"Назначить человеческие имена для активной карты"_s,
                                   u"Назначить файловые имена для активной карты"_s}));
    // ChoosePopup appends, so the texts of the first menu have to go.
    items.clear();
    SelectRows({u"ZONE"_s, u"ROAD"_s});
    ChoosePopup(u"Назначить файловые имена для активной карты"_s, &items);
    layersDlg->GetListCtrl().OnContextMenu(QPoint(10, 10));
    EXPECT_EQ(items.value(0), u"Конвертировать выделенное"_s);
    // The conversion entry comes on top of the two naming entries, because a rejected layer is now
    // among the selected ones.
    EXPECT_EQ(items.size(), 3);
    EXPECT_EQ(zoneEntry->m_name, zone->m_name);
    ChoosePopup(u"Назначить человеческие имена для активной карты"_s, nullptr);
    layersDlg->GetListCtrl().OnContextMenu(QPoint(10, 10));
    EXPECT_EQ(zoneEntry->m_name, u"Зоны"_s);

    ChoosePopup(u"Конвертировать выделенное"_s, nullptr);
    layersDlg->GetListCtrl().OnContextMenu(QPoint(10, 10));
    TP_Layer* roadType = AppType(u"ROAD"_s);
    // Looked up again after the conversion and checked for null, as the lines below use the layer.
    // Its structure must now pass the same check that rejected it.
    ASSERT_TRUE(roadType->GetLayer());
    EXPECT_TRUE(roadType->GetError().isEmpty());
    EXPECT_TRUE(roadType->CheckLayer(roadType->GetLayer()));
    EXPECT_EQ(layersDlg->GetListCtrl().OnGetCellBkColor(1, 0), COLORREF(0x90EE90));
}

TEST_F(ZoneplanWindowsTest, ExportWritesBoundLayersAsMifReadByOgr)
{
    CVectorGeoLayer* zone = CreateTypeLayer(u"ZONE"_s);
    ASSERT_TRUE(zone);
    // A square with side 10, so the reader has to report an area of 100.
    const std::vector<std::pair<double, double>> square{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
    CVectorObjIndex* e = AddObject(zone, CVectorPrimitive::TYPE_POLYGON, square);
    zone->AttrSetAsString(e, u"CLASSID"_s, u"701010100"_s, nullptr, nullptr);
    // The second object has no attribute set and must still be written, which gives the feature
    // count 2.
    AddObject(zone, CVectorPrimitive::TYPE_POLYGON, square);
    layersDlg->FillList();
    SelectRows({u"ZONE"_s, u"ROAD"_s});  // ROAD has no layer: skipped
    pickFolder = folder + u"out"_s;
    QDir().mkpath(pickFolder);
    messages.clear();
    layersDlg->OnExport();
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u' ').toStdString();
    EXPECT_FALSE(QFile::exists(pickFolder + u"/ROAD.mif"_s));
    // A separate reader opens the file, so the test does not depend on the program understanding
    // its own output. The first line has the count and the field names, the second the first
    // object's class, shape and area.
    const QString out = zptest::Python(uR"(
import sys
from osgeo import ogr
ds = ogr.Open(sys.argv[1])
layer = ds.GetLayer(0)
print(layer.GetFeatureCount(), ",".join(layer.GetLayerDefn().GetFieldDefn(i).GetName() for i in range(layer.GetLayerDefn().GetFieldCount())))
f = layer.GetNextFeature()
print(f.GetField("CLASSID"), f.GetGeometryRef().GetGeometryName(), f.GetGeometryRef().GetArea())
)"_s, {pickFolder + u"/ZONE.mif"_s});
    EXPECT_EQ(out, u"2 GLOBALID,CLASSID,STATUS,NAME,FLOORS,options\n701010100 POLYGON 100.0"_s);

    // Cancelled folder: nothing written.
    QFile::remove(pickFolder + u"/ZONE.mif"_s);
    // An empty pickFolder makes the hook report a cancelled choice. The file was removed just
    // before, so its absence proves that nothing was written.
    pickFolder.clear();
    layersDlg->OnExport();
    EXPECT_FALSE(QFile::exists(folder + u"out/ZONE.mif"_s));
}

TEST_F(ZoneplanWindowsTest, AnchorsFollowTheSize)
{
    LayersWindow()->show();
    // Pending layout events are handled before the geometry is taken as the starting point.
    QApplication::processEvents();
    const QSize start = LayersWindow()->size();
    // The window cannot be made smaller than its initial size, so the test only enlarges it.
    EXPECT_EQ(LayersWindow()->minimumSize(), start);
    QWidget* search = Child(LayersWindow(), 1001);
    QWidget* add = Child(LayersWindow(), 1008);
    const QRect list0 = List()->geometry(), search0 = search->geometry(), add0 = add->geometry();
    LayersWindow()->resize(start.width() + 100, start.height() + 60);
    QApplication::processEvents();
    // The list follows both edges and grows by 100 and 60, the search field grows in width alone,
    // and the button keeps its size and moves down with the lower edge.
    EXPECT_EQ(List()->geometry(), list0.adjusted(0, 0, 100, 60));
    EXPECT_EQ(search->geometry(), search0.adjusted(0, 0, 100, 0));
    EXPECT_EQ(add->geometry(), add0.translated(0, 60));
    // Going back must restore the exact start, which shows that rounding does not add up over
    // several resizes.
    LayersWindow()->resize(start);
    QApplication::processEvents();
    EXPECT_EQ(List()->geometry(), list0);
}

// ---- The attribute window -----------------------------------------------------------------

class ZoneplanAttrWindowTest : public ZoneplanWindowsTest {
protected:
    // Leaves the attribute window showing one ZONE object. The values are set in the layer
    // directly and the options are not touched, so the optional rows start switched off.
    void SetUp() override
    {
        ZoneplanWindowsTest::SetUp();
        if (HasFatalFailure()) return;
        zone = CreateTypeLayer(u"ZONE"_s);
        ASSERT_TRUE(zone);
        type = AppType(u"ZONE"_s);
        const std::vector<std::pair<double, double>> square{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
        object = AddObject(zone, CVectorPrimitive::TYPE_POLYGON, square);
        zone->AttrSetAsString(object, u"CLASSID"_s, u"701010200"_s, nullptr, nullptr);
        zone->AttrSetAsString(object, u"STATUS"_s, u"1"_s, nullptr, nullptr);
        zone->AttrSetAsString(object, u"NAME"_s, u"Сад"_s, nullptr, nullptr);
        AttrWindow()->show();
        zone->SelectObject(object, true, nullptr);
        // Selecting alone does not fill the window here; this update finds the selected object and
        // builds the rows.
        app->OnInternalUpdate();
        QApplication::processEvents();
    }
    template <class T = QWidget>
    T* Row(int id)
    {
        return Child<T>(AttrWindow(), id);
    }
    // Reads the bit field of switched-on attributes, one bit per position in the schema.
    int64_t Options()
    {
        int64_t v = 0;
        EXPECT_TRUE(type->GetEnabledFiledsValue(object, v));
        return v;
    }
    // Takes the value from the layer and not from the control, so a check on it proves that an
    // edit was written.
    QString Value(const QString& column) { return tp::ColumnText(zone, object, column); }
    uint32_t Outline() { return object->m_object->m_style.m_polyLineColor1; }

    CVectorGeoLayer* zone = nullptr;
    TP_Layer* type = nullptr;
    CVectorObjIndex* object = nullptr;
};

// Ids: CLASSID label 513, combo 514; STATUS label 515, combo 516; NAME check 517, label 518,
// edit 519; FLOORS check 520, label 521, edit 522.
TEST_F(ZoneplanAttrWindowTest, RowsOfTheTypeWithTheirStateAndIds)
{
    EXPECT_EQ(attrDlg->GetShownObject(), object);
    EXPECT_EQ(Row<QLabel>(1005)->text(), u"Слой ZONE"_s);
    ASSERT_EQ(attrDlg->GetItems().size(), 4u);  // GLOBALID left out
    EXPECT_EQ(Row<QLabel>(513)->text(), u"Код"_s);
    auto* classId = Row<QComboBox>(514);
    ASSERT_TRUE(classId);
    EXPECT_TRUE(classId->isEditable());
    EXPECT_EQ(classId->count(), 3);
    // The layer holds the code 701010200, and the box shows the description that the dictionary
    // gives for it.
    EXPECT_EQ(classId->currentText(), u"Общественно-деловые зоны"_s);
    // The wheel never changes a dictionary value.
    QWheelEvent wheel(QPointF(5, 5), QPointF(classId->mapToGlobal(QPoint(5, 5))), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(classId, &wheel);
    EXPECT_EQ(classId->currentIndex(), 1);
    EXPECT_EQ(Value(u"CLASSID"_s), u"701010200"_s);
    EXPECT_EQ(Row<QComboBox>(516)->currentText(), u"Существующий"_s);
    EXPECT_EQ(Row<QLabel>(515)->text(), u"Статус"_s);  // required: no check box before it
    ASSERT_TRUE(Row<QCheckBox>(517) && Row<QCheckBox>(520));
    // Options clear: optional rows are disabled and unticked, their value kept.
    EXPECT_EQ(Options(), 0);
    EXPECT_FALSE(Row<QCheckBox>(517)->isChecked());
    EXPECT_FALSE(Row(518)->isEnabled());
    EXPECT_FALSE(Row(519)->isEnabled());
    EXPECT_EQ(Row<QLineEdit>(519)->text(), u"Сад"_s);
    EXPECT_EQ(Row<QLabel>(521)->text(), u"Этажи"_s);
    // Ids run on from 513, two for a required row and three for an optional one with its check
    // box. Two rows of each kind end at 522.
    EXPECT_FALSE(Row(523));
    for (const CAttrDlg::SItem* item : attrDlg->GetItems()) EXPECT_TRUE(item->error.isEmpty());
    EXPECT_GE(AttrWindow()->height(), attrDlg->GetMinimumHeight());
    // The same object again: no rebuild while its row stamp is unchanged.
    const int builds = attrDlg->GetBuildCount();
    app->OnInternalUpdate();
    EXPECT_EQ(attrDlg->GetBuildCount(), builds);
    // Ticking NAME sets its bit and rebuilds; its value (too long) is now checked.
    Row<QCheckBox>(517)->click();
    QApplication::processEvents();
    EXPECT_EQ(attrDlg->GetBuildCount(), builds + 1);
    // NAME is fourth in the schema after GLOBALID, CLASSID and STATUS, hence bit 3, although its
    // row in the window is the third.
    EXPECT_EQ(Options(), int64_t(1) << 3);
    EXPECT_TRUE(Row<QCheckBox>(517)->isChecked());
    // The rebuild replaces the controls, so they are looked up by id again and no pointer is kept
    // across it.
    EXPECT_TRUE(Row(519)->isEnabled());
    EXPECT_FALSE(Row(522)->isEnabled());
    EXPECT_TRUE(attrDlg->GetItems()[2]->error.isEmpty());
    // 15 characters against a limit of 5. The three of the first value fitted, so this text is
    // what brings the error.
    Row<QLineEdit>(519)->setText(u"Слишком длинное"_s);
    EXPECT_FALSE(attrDlg->GetItems()[2]->error.isEmpty());
    EXPECT_EQ(Value(u"NAME"_s), u"Слишком длинное"_s);  // written all the same
    // Unticking disables the row and clears its error.
    Row<QCheckBox>(517)->click();
    QApplication::processEvents();
    EXPECT_EQ(Options(), 0);
    EXPECT_FALSE(Row(519)->isEnabled());
    EXPECT_TRUE(attrDlg->GetItems()[2]->error.isEmpty());
    app->OnInternalUpdate();
    // Two rebuilds in all, one for each click on the check box; neither the typed text nor the
    // last update adds another.
    EXPECT_EQ(attrDlg->GetBuildCount(), builds + 2);
}

TEST_F(ZoneplanAttrWindowTest, EditsAreValidatedWrittenStyledAndRevalidateOtherRows)
{
    auto* classId = Row<QComboBox>(514);
    ASSERT_TRUE(classId);
    // The usual text colour depends on the desktop style, so it is taken from a label without an
    // error and not written as a number.
    const QColor normal = Row<QLabel>(513)->palette().color(QPalette::WindowText);
    // Choosing "Жилые зоны": written, the zone style of the table, and FLOORS must now be on.
    const int builds = attrDlg->GetBuildCount();
    // Setting the index from code does not send activated, so the signal is sent by hand to act as
    // the user's choice.
    classId->setCurrentIndex(0);
    emit classId->activated(0);
    EXPECT_EQ(Value(u"CLASSID"_s), u"701010100"_s);
    EXPECT_EQ(Outline(), 0xFFFF0000u);
    const CAttrDlg::SItem* floors = attrDlg->GetItems()[3];
    // The new class meets the condition of FLOORS while its bit is still off. The edit of one row
    // therefore has to check the others too.
    EXPECT_EQ(floors->error, u"Поле FLOORS должно быть включено"_s);
    EXPECT_TRUE(Row(521)->isEnabled());  // shown, though the attribute is off
    EXPECT_EQ(Row<QLabel>(521)->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    EXPECT_EQ(Row<QLabel>(513)->palette().color(QPalette::WindowText), normal);
    // The tooltip of the label's rectangle grown by one pixel.
    const QRect label = Row(521)->geometry();
    // Positions are in the window's coordinates. One pixel outside the label still counts, two
    // pixels give an empty text.
    EXPECT_EQ(attrDlg->GetToolTipText(label.topLeft() - QPoint(1, 1)), floors->error);
    EXPECT_EQ(attrDlg->GetToolTipText(label.bottomRight() + QPoint(1, 1)), floors->error);
    EXPECT_EQ(attrDlg->GetToolTipText(label.topLeft() - QPoint(2, 2)), QString());
    // The same text has to appear when a real tooltip event reaches the label.
    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), Row(521)->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(Row(521), &help);
    EXPECT_EQ(QToolTip::text(), floors->error);
    // No rebuild after our own edit.
    app->OnInternalUpdate();
    EXPECT_EQ(attrDlg->GetBuildCount(), builds);

    // Typing part of a description in another case leaves the items that contain it.
    classId->setFocus();
    // setText does not send textEdited, which is the sign of typing, so the signal follows by
    // hand.
    auto type = [&](const QString& text) {
        classId->lineEdit()->setText(text);
        emit classId->lineEdit()->textEdited(text);
    };
    // The word occurs in all three descriptions, so nothing is filtered out yet.
    type(u"зоны"_s);
    EXPECT_EQ(classId->count(), 3);
    type(u"ПРОИЗВ"_s);
    EXPECT_EQ(classId->count(), 1);
    EXPECT_EQ(classId->itemText(0), u"Производственные зоны"_s);
    // Refilling the box must not replace what the user has typed so far.
    EXPECT_EQ(classId->lineEdit()->text(), u"ПРОИЗВ"_s);
    classId->hidePopup();
    // Index 0 now means the only item left after the filter, which is the third entry of the
    // dictionary. The value written must be its code and not that of the first entry.
    emit classId->activated(0);
    EXPECT_EQ(Value(u"CLASSID"_s), u"701010300"_s);
    EXPECT_EQ(Outline(), 0xFF0000FFu);  // the table's default zone style
    // With another class the condition of FLOORS no longer holds, so its row loses the error
    // without being touched.
    EXPECT_TRUE(attrDlg->GetItems()[3]->error.isEmpty());

    // An invalid value in an enabled free row: written, its label red.
    Row<QCheckBox>(520)->click();
    QApplication::processEvents();
    // Fetched after the click, since switching the attribute on rebuilds the rows.
    auto* edit = Row<QLineEdit>(522);
    ASSERT_TRUE(edit && edit->isEnabled());
    // The type allows no negative number. The value is written in spite of that, and the error
    // stays until a good one is typed.
    edit->setText(u"-3"_s);
    EXPECT_EQ(Value(u"FLOORS"_s), u"-3"_s);
    EXPECT_FALSE(attrDlg->GetItems()[3]->error.isEmpty());
    EXPECT_EQ(Row<QLabel>(521)->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    edit->setText(u"4"_s);
    EXPECT_TRUE(attrDlg->GetItems()[3]->error.isEmpty());
    EXPECT_EQ(Value(u"FLOORS"_s), u"4"_s);
}

TEST_F(ZoneplanAttrWindowTest, WindowEmptiesWhenItsLayerClosesOrTheStructureFails)
{
    ASSERT_EQ(attrDlg->GetItems().size(), 4u);
    // A layer of the type's name with a wrong structure: its object shows nothing.
    CVectorGeoLayer* bad = MakeLayer(u"bad/ROAD"_s, {{ATTRTYPE_STRING, u"X"_s}});
    ASSERT_TRUE(bad);
    const std::vector<std::pair<double, double>> line{{0, 0}, {1, 1}};
    CVectorObjIndex* e = AddObject(bad, CVectorPrimitive::TYPE_POLYLINE, line);
    // Otherwise two objects would be selected, and the window would be empty for that reason and
    // not because of the structure.
    zone->ClearSelection(nullptr);
    bad->SelectObject(e, true, nullptr);
    app->OnInternalUpdate();
    EXPECT_TRUE(attrDlg->GetItems().empty());
    EXPECT_EQ(Row<QLabel>(1005)->text(), QString());

    // Back to the zone, then its layer closes.
    bad->ClearSelection(nullptr);
    zone->SelectObject(object, true, nullptr);
    app->OnInternalUpdate();
    ASSERT_EQ(attrDlg->GetItems().size(), 4u);
    CGeoLayersArray closing;
    closing.append(zone);
    // The notice is sent by hand while the layer is still open, so the window must let go of it on
    // the notice alone.
    app->OnLayerClose(&closing);
    QApplication::processEvents();
    EXPECT_TRUE(attrDlg->GetItems().empty());
    EXPECT_EQ(attrDlg->GetShownType(), nullptr);
    EXPECT_FALSE(Row(513));
    // The type forgets the layer as well, which keeps it from pointing to a closed one.
    EXPECT_EQ(type->GetBoundLayerUID(), -1);
}

TEST_F(ZoneplanWindowsTest, ImportAsksForTheFileAndTheProjectionAndStylesWithTheWindowsTable)
{
    const QString source = folder + u"ZONE.geojson"_s, gml = folder + u"ZONE.gml"_s;
    zptest::WriteFile(source, R"({"type": "FeatureCollection", "features": [
{"type": "Feature", "properties": {"GLOBALID": "g-1", "CLASSID": "701010100", "STATUS": 1},
 "geometry": {"type": "Polygon", "coordinates": [[[0, 0], [10, 0], [10, 10], [0, 10], [0, 0]]]}}]})");
    int code = -1;
    // The layer in the file is named ZONE to match the type.
    zptest::Run(u"ogr2ogr"_s, {u"-f"_s, u"GML"_s, gml, source, u"-nln"_s, u"ZONE"_s}, &code);
    ASSERT_EQ(code, 0);
    QStringList filters;
    QString answer = gml;
    // Stands in for the file window and captures local variables by reference, so it has to be
    // removed before the test ends. An empty answer plays a user who cancels.
    plat::CFileDialog::SetHook([&](plat::CFileDialog& dialog) {
        filters << dialog.m_filter;
        if (answer.isEmpty()) return int(plat::IDCANCEL);
        dialog.SetPathName(answer);
        return int(plat::IDOK);
    });
    pickFolder = folder + u"imported"_s;
    QDir().mkpath(pickFolder);
    LayersWindow()->show();
    // The projection chooser closed with Cancel: imported as it is.
    AnswerModal(0);
    Child<QPushButton>(LayersWindow(), 1007)->click();
    EXPECT_TRUE(filters.value(0).contains(u"*.gml"_s));
    CVectorGeoLayer* zone = AppType(u"ZONE"_s)->GetLayer();
    ASSERT_TRUE(zone);
    EXPECT_EQ(zone->GetStoragePath(), pickFolder + u"/ZONE"_s);
    ASSERT_EQ(zone->GetNonDeletedObjectCount(), 1);
    CVectorObjIndex* object = nullptr;
    zone->ForEachEntry([&](CVectorObjIndex* e) {
        if (e->HasGeometry()) object = e;
    });
    // LoadObject returns null on success. The map and table parts have to be loaded before the
    // style in m_object can be read.
    ASSERT_TRUE(object && !zone->LoadObject(object, CVectorObject::PART_MAP | CVectorObject::PART_TAB));
    // Class 701010100 from the file gets the same outline colour as when it is chosen in the
    // attribute window.
    EXPECT_EQ(object->m_object->m_style.m_polyLineColor1, 0xFFFF0000u);  // the table's zone style
    EXPECT_EQ(layersDlg->GetListCtrl().OnGetCellBkColor(0, 0), COLORREF(0x90EE90));

    // A file that does not open: its message in the box; a cancelled file dialog: nothing.
    answer = folder + u"ZONE.geojson.missing"_s;
    messages.clear();
    Child<QPushButton>(LayersWindow(), 1007)->click();
    // ASSERT, because the next line reads the first message.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(u"Не удалось открыть файл"_s)) << messages[0].toStdString();
    answer.clear();
    messages.clear();
    Child<QPushButton>(LayersWindow(), 1007)->click();
    EXPECT_TRUE(messages.isEmpty());
    plat::CFileDialog::SetHook({});
}
