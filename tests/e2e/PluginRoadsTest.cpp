// The territorial-planning plug-in in the assembled program: named in the settings before the
// start, it loads, puts its menu into the menu bar and shows its two windows; its own settings
// file keeps the layers window hidden.
#include "ProgramFixture.h"

#include "core/settings/GisSettings.h"

#include <QDialog>
#include <QMenu>
#include <QMenuBar>

using namespace e2e;
using namespace Qt::StringLiterals;

namespace {

class PluginRoads : public ProgramTest {
protected:
    // The engine's data folder of the scratch home.
    QString dataFolder() const { return folder() + u"/data/Gis Velta Demo/"_s; }
    // A settings file naming the plug-in, to be loaded at start.
    void namePlugin()
    {
        QDir().mkpath(dataFolder());
        CGisSettings settings;
        CPluginSettingsRecord record;
        record.autoLoad = true;
        record.FileName = QStringLiteral(VELTA_BIN_DIR "/zoneplan/zoneplan.so");
        settings.m_plugins.push_back(record);
        settings.Save(dataFolder());
        ASSERT_TRUE(QFile::exists(dataFolder() + u"Settings.xml"_s));
    }
    // The plug-in's own settings file.
    void writePluginSettings(const QByteArray& xml)
    {
        QDir().mkpath(dataFolder() + u"Plugins"_s);
        QFile f(dataFolder() + u"Plugins/zoneplan.xml"_s);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(xml);
    }
    QStringList menuTitles()
    {
        QStringList out;
        for (QAction* a : frame()->menuBar()->actions()) out << a->text().remove(u'&');
        return out;
    }
    QMenu* planningMenu()
    {
        for (QAction* a : frame()->menuBar()->actions())
            if (a->text().remove(u'&') == u"ФГИС ТП"_s) return a->menu();
        return nullptr;
    }
    static bool shown(const QString& title)
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->windowTitle() == title && qobject_cast<QDialog*>(w) && w->isVisible()) return true;
        return false;
    }
    // Waits for the plug-in's first tick, which applies the windows' visibility.
    static void waitUntil(const std::function<bool()>& done, int ms = 3000)
    {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < ms) Spin(20);
    }
};

}  // namespace

TEST_F(PluginRoads, PluginNamedInTheSettingsAddsItsMenuAndShowsItsWindows)
{
    namePlugin();
    ASSERT_TRUE(start());
    EXPECT_TRUE(menuTitles().contains(u"ФГИС ТП"_s)) << menuTitles().join(u'|').toStdString();
    waitUntil([] { return shown(u"ФГИС ТП слои"_s) && shown(u"Атрибуты"_s); });
    EXPECT_TRUE(shown(u"ФГИС ТП слои"_s));
    EXPECT_TRUE(shown(u"Атрибуты"_s));
    // The menu carries the windows' commands; the first one, chosen, hides the layers window.
    QMenu* menu = planningMenu();
    ASSERT_TRUE(menu);
    QStringList items;
    for (QAction* i : menu->actions()) items << i->text().remove(u'&');
    ASSERT_EQ(items, (QStringList{u"Скрыть окно слоев"_s, u"Скрыть окно атрибутов"_s}));
    // Opened and clicked as a user does.
    emit menu->aboutToShow();
    menu->popup(frame()->mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(menu->actions().front()).center());
    Spin(30);
    EXPECT_FALSE(shown(u"ФГИС ТП слои"_s));
    EXPECT_TRUE(shown(u"Атрибуты"_s));
    // The menu as the user opens it next (the bar may have been built anew): the command now
    // offers to show the window.
    menu = planningMenu();
    ASSERT_TRUE(menu);
    emit menu->aboutToShow();
    Spin(10);
    EXPECT_EQ(menu->actions().front()->text().remove(u'&'), u"Показать окно слоев"_s);
}

TEST_F(PluginRoads, PluginSettingsWithTheLayerWindowOffKeepItHidden)
{
    namePlugin();
    writePluginSettings(R"(<?xml version="1.0" encoding="UTF-8"?>
<PluginSettings><ZONEPLAN showLayerWindow="False" showAttrWindow="True"/></PluginSettings>
)");
    ASSERT_TRUE(start());
    EXPECT_TRUE(menuTitles().contains(u"ФГИС ТП"_s)) << menuTitles().join(u'|').toStdString();
    waitUntil([] { return shown(u"Атрибуты"_s); });
    Spin(300);
    EXPECT_TRUE(shown(u"Атрибуты"_s));
    EXPECT_FALSE(shown(u"ФГИС ТП слои"_s));
}
