// The module loaded by the engine's plug-in loader from a folder of its own: its exports, its
// data folder with and without "ZONEPLAN.ini", its version and its style table resource.
#include "ZoneplanTestSupport.h"

#include "foundation/resource/ResourceModule.h"
#include "plugins/zoneplan/StyleTable.h"
#include "plugins/zoneplan/ZoneplanApp.h"

using namespace Qt::StringLiterals;

namespace {

const QString kModule = QStringLiteral(VELTA_BIN_DIR "/zoneplan/zoneplan.so");

QByteArray Schema(const QString& type)
{
    return (u"<Layers><Layer name=\""_s + type + u"\" gType=\"4\"><Attribute name=\"A\"/></Layer></Layers>"_s).toUtf8();
}

class PluginEntryTest : public zptest::Fixture {
protected:
    // The module copied into folder + sub, loaded; the names of its types.
    QStringList Load(const QString& sub, ZONEPLAN_APP** out = nullptr)
    {
        const QString target = folder + sub + u"/zoneplan.so"_s;
        QDir().mkpath(folder + sub);
        EXPECT_TRUE(QFile::copy(kModule, target));
        CGisError* error = nullptr;
        CPluginInfo2* plugin = gis->PluginLoad(target, &error, nullptr);
        EXPECT_TRUE(plugin) << (error ? error->m_text.toStdString() : "");
        if (!plugin) return {u"not loaded"_s};
        auto* app = static_cast<ZONEPLAN_APP*>(plugin);
        if (out) *out = app;
        QStringList names;
        for (const TP_Layer* t : app->GetTPLayers()) names << t->GetName() + u':' + t->GetViewName();
        return names;
    }
};

TEST_F(PluginEntryTest, ExportsOnlyItsEntryAndResources)
{
    int code = -1;
    const QString symbols = zptest::Run(u"nm"_s, {u"-D"_s, u"--defined-only"_s, kModule}, &code);
    ASSERT_EQ(code, 0);
    QStringList names;
    for (const QString& line : symbols.split(u'\n', Qt::SkipEmptyParts)) names << line.section(u' ', 2);
    names.sort();
    EXPECT_EQ(names, (QStringList{u"GetResourceTables"_s, u"VeltaPluginInit2"_s}));
}

TEST_F(PluginEntryTest, DataFolderFromTheIniFile)
{
    // Without "ZONEPLAN.ini": the plug-in folder's "DATA/".
    zptest::WriteFile(folder + u"a/DATA/XSD/velta.xml"_s, Schema(u"DEFAULT"_s));
    zptest::WriteFile(folder + u"a/DATA/names.xml"_s,
                      zptest::Utf16Le(u"<Layers><Layer name=\"DEFAULT\" viewName=\"По умолчанию\"/></Layers>"_s));
    ZONEPLAN_APP* app = nullptr;
    EXPECT_EQ(Load(u"a"_s, &app), QStringList{u"DEFAULT:По умолчанию"_s});
    ASSERT_TRUE(app);
    EXPECT_EQ(app->m_name, u"ZONEPLAN"_s);
    EXPECT_FALSE(app->m_author.isEmpty());
    EXPECT_EQ(app->m_versionMajor, uint32_t(VELTA_VERSION_MAJOR));
    EXPECT_EQ(app->m_versionMinor, uint32_t(VELTA_VERSION_MINOR));
    EXPECT_EQ(app->m_versionBuild, uint32_t(VELTA_VERSION_BUILD));
    // RCDATA 1014 through the plug-in's resource module.
    CTPStyleTable table(app->GetResourceModule());
    messages.clear();
    table.LoadStyleTable(QString());
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u' ').toStdString();
    EXPECT_FALSE(table.GetItems().empty());

    // DataPath ending in a separator (a backslash reads as one) names the data folder.
    zptest::WriteFile(folder + u"Plan/XSD/velta.xml"_s, Schema(u"PLAN"_s));
    zptest::WriteFile(folder + u"Plan/names.xml"_s,
                      zptest::Utf16Le(u"<Layers><Layer name=\"PLAN\" viewName=\"План\"/></Layers>"_s));
    QString path = folder + u"Plan\\"_s;
    zptest::WriteFile(folder + u"b/ZONEPLAN.ini"_s, (u"[MAIN]\r\nDataPath="_s + path + u"\r\n"_s).toUtf8());
    EXPECT_EQ(Load(u"b"_s), QStringList{u"PLAN:План"_s});

    // Without one it is used as written: "…/PlanXSD/velta.xml", "…/Plannames.xml".
    zptest::WriteFile(folder + u"PlanXSD/velta.xml"_s, Schema(u"GLUED"_s));
    zptest::WriteFile(folder + u"c/ZONEPLAN.ini"_s, (u"[MAIN]\nDataPath="_s + folder + u"Plan\n"_s).toUtf8());
    messages.clear();
    EXPECT_EQ(Load(u"c"_s), QStringList{u"GLUED:GLUED"_s});

    // An empty DataPath, and a folder without data: the plug-in loads with no types.
    zptest::WriteFile(folder + u"d/ZONEPLAN.ini"_s, "[MAIN]\nDataPath=\n");
    EXPECT_EQ(Load(u"d"_s), QStringList());
    const CGisError* e = CGisError::GetGisError();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->m_code, 3);
    EXPECT_EQ(e->m_text, u"TP_Layer::ApplyNames, проблема при чтении файла"_s);
}

}  // namespace
