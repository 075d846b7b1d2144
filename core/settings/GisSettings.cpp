/*
 * Keeps the program-wide settings: paths, cache sizes, shortcuts, plug-ins, style lists and the
 * default settings for new frames. Load reads the settings file and then the styles file and hands
 * both trees to ImportFromXML; Save builds both trees with ExportAsXML and writes them. Load also
 * records in two flags which files must not be replaced, and Save obeys them, so Load should come
 * before Save on the same object. Sizes are clamped as they are read, and the temporary folder is
 * tried out during import and replaced if it cannot be used.
 */
#include "core/settings/GisSettings.h"

#include "core/GisMain.h"

#include "core/settings/SettingsFiles.h"
#include "core/settings/SettingsXml.h"
#include "foundation/error/GisError.h"
#include "platform/file/File.h"
#include "platform/file/TempFiles.h"
#include "platform/path/Path.h"
#include "platform/text/Numbers.h"
#include "platform/text/TextUtil.h"

using namespace Qt::StringLiterals;
using namespace settings_xml;

namespace {

// Virtual keys of the default tables.
constexpr uint32_t VK_BACK = 0x08, VK_RETURN = 0x0D, VK_INSERT = 0x2D, VK_DELETE = 0x2E;

// Path components with "\" and "/" both separating; empty components dropped.
QStringList components(const QString& path)
{
    QString p = path;
    p.replace(u'\\', u'/');
    // Dropping empty parts makes "C:\App\\x.dll" and "C:/App/x.dll" give the same three
    // components.
    return p.split(u'/', Qt::SkipEmptyParts);
}

// Sizes: unsigned text in any base, read as 64 bits and clamped (keep mode).
void readSize(const _tagXMLNode* root, QStringView name, uint64_t& v, CGisSettings::SSizeRange r)
{
    const QString* t = root->GetChildValue(name);
    // Missing or non-numeric text leaves the present size alone, so a default survives a bad
    // entry.
    if (!t || !HasInteger(*t)) return;
    qsizetype end = 0;
    const QString s = t->trimmed();
    // A negative number is turned into 0 before clamping; parsed as unsigned it could wrap to a
    // huge value and end at the top of the range. Base 0 lets the prefix decide the base, which is
    // needed because the export writes sizes in hexadecimal.
    const uint64_t parsed = s.startsWith(u'-') ? 0 : plat::StrToUI64(s, &end, 0);
    v = CGisSettings::ClampSize(parsed, r);
}

// With a folder, a name whose file exists there is taken too.
QString firstFreeName(const QString& pattern, const QStringList& taken, const QString& folder = QString())
{
    // Counts up from 1 and returns the first number that is free, so gaps are reused: with 1 and 3
    // taken the result is number 2. The names are compared without regard to case.
    for (int n = 1;; ++n) {
        const QString name = plat::Format(pattern, n);
        bool used = false;
        for (const QString& t : taken)
            if (plat::EqualsNoCase(t, name)) used = true;
        // The folder and the name are joined as they stand, so the folder must end with a
        // separator.
        if (!used && (folder.isEmpty() || !plat::PathExists(folder + name))) return name;
    }
}

}  // namespace

// ---- Plug-in record ---------------------------------------------------------------------

bool CPluginSettingsRecord::IsLastFilePartEqual(const QString& text) const
{
    // Compares whole components from the end, ignoring case. For a FileName of
    // "C:\App\Plugins\foo.dll", the text "plugins/Foo.dll" matches on the last two of four
    // components, while "oo.dll" does not match because a component is never compared in part.
    const QStringList own = components(FileName);
    const QStringList want = components(text);
    // Empty text would otherwise match every record, and a longer text would make skip negative.
    if (want.isEmpty() || want.size() > own.size()) return false;
    // A full path must name the whole path.
    const bool textFull = text.startsWith(u'/') || text.startsWith(u'\\');
    if (textFull && want.size() != own.size()) return false;
    // The number of leading components to pass over, 4 - 2 = 2 in the example above.
    const qsizetype skip = own.size() - want.size();
    for (qsizetype i = 0; i < want.size(); ++i)
        if (!plat::EqualsNoCase(own[skip + i], want[i])) return false;
    return true;
}

void CPluginSettingsRecord::ExportAsXML(_tagXMLNode* node) const
{
    if (!node) return;
    node->AppendAttrBool(u"autoLoad", autoLoad);
    node->AppendChild(u"FileName"_s, FileName);
    node->AppendChild(u"Name"_s, Name);
    node->AppendChild(u"Author"_s, Author);
    _tagXMLNode* v = node->AppendChild(u"Version"_s);
    v->AppendAttrInt(u"major", VersionMajor);
    v->AppendAttrInt(u"minor", VersionMinor);
    v->AppendAttrInt(u"build", VersionBuild);
}

void CPluginSettingsRecord::ImportFromXML(const _tagXMLNode* node)
{
    if (!node) return;
    ZeroAttr(node, u"autoLoad", autoLoad);
    Zero(node, u"FileName", FileName);
    Zero(node, u"Name", Name);
    Zero(node, u"Author", Author);
    // Without a "Version" element the three numbers keep the values the record already has.
    if (const _tagXMLNode* v = node->GetChild(u"Version")) {
        ZeroAttr(v, u"major", VersionMajor);
        ZeroAttr(v, u"minor", VersionMinor);
        ZeroAttr(v, u"build", VersionBuild);
    }
}

// ---- Engine settings --------------------------------------------------------------------

QString CGisSettings::SystemTemporaryPath() { return plat::GetPrivateTempFolder(); }

// Replaces the whole array, so shortcuts set earlier are lost. Letters and digits can stand as
// character literals because their Windows virtual key codes equal the ASCII codes of the capitals
// and digits. Several keys may lead to one command: 57634 is listed for both 'C' and VK_INSERT.
void CGisSettings::SetDefaultMapShortcuts(CKeyboardShortcutArray& a)
{
    a.clear();
    const SKeyboardShortcut rows[] = {
        {'C', 2, 57634},       {VK_INSERT, 10, 57634}, {'V', 2, 57637},        {VK_INSERT, 9, 57637},
        {'X', 2, 57635},       {VK_DELETE, 9, 57635},  {'A', 0, 40002},        {'S', 0, 40001},
        {'W', 0, 40294},       {'A', 2, 40005},        {'P', 2, 57607},        {'1', 0, 40008},
        {'2', 0, 40009},       {'3', 0, 40010},        {'4', 0, 40155},        {'E', 2, 40011},
        {'Q', 2, 40017},       {'T', 0, 40030},        {'F', 0, 40032},        {'G', 0, 40040},
        {'V', 6, 40069},       {'W', 2, 40076},        {'T', 2, 40074},        {'R', 2, 40078},
        {VK_RETURN, 0, 40166}, {'P', 0, 40204},        {VK_RETURN, 2, 40284},
    };
    a.assign(std::begin(rows), std::end(rows));
}

// The key alone does not identify a row: 'F' appears twice, with 0 for 40032 and with 1 for 11405.
// A lookup has to compare the second value too.
void CGisSettings::SetDefaultBrowserShortcuts(CKeyboardShortcutArray& a)
{
    a.clear();
    const SKeyboardShortcut rows[] = {
        {'C', 2, 57634}, {VK_INSERT, 10, 57634}, {'V', 2, 57637},       {VK_INSERT, 9, 57637},
        {'X', 2, 57635}, {VK_DELETE, 9, 57635},  {VK_RETURN, 2, 11391}, {VK_BACK, 0, 11392},
        {'A', 2, 40005}, {'W', 2, 40076},        {'F', 0, 40032},       {'F', 1, 11405},
    };
    a.assign(std::begin(rows), std::end(rows));
}

// The raster defaults node is created here and import dereferences it without a test, so it must
// stay allocated for the life of the object.
CGisSettings::CGisSettings()
    : TemporaryPath(SystemTemporaryPath()), m_rasterTransformerDefaults(std::make_unique<_tagXMLNode>())
{
    m_rasterTransformerDefaults->m_name = u"DefaultRasterTransformerSettings"_s;
    SetDefaultMapShortcuts(m_mapShortcuts);
    SetDefaultBrowserShortcuts(m_browserShortcuts);
}

CGisSettings::~CGisSettings() = default;

CGisSettings& CGisSettings::operator=(const CGisSettings& o)
{
    if (this == &o) return *this;
    TemporaryPath = o.TemporaryPath;
    PublicCadastralMapServer = o.PublicCadastralMapServer;
    PublicCadastralMapPage = o.PublicCadastralMapPage;
    VectorCacheSize = o.VectorCacheSize;
    VectorLoaderMappingSize = o.VectorLoaderMappingSize;
    RasterCacheSize = o.RasterCacheSize;
    RasterElementCacheSize = o.RasterElementCacheSize;
    RasterLoaderMappingSize = o.RasterLoaderMappingSize;
    HatchBrushCacheSize = o.HatchBrushCacheSize;
    MapinfoBrushCacheSize = o.MapinfoBrushCacheSize;
    StyleBrushCacheSize = o.StyleBrushCacheSize;
    LayerUpdateCheckInterval = o.LayerUpdateCheckInterval;
    InternalUpdateCheckInterval = o.InternalUpdateCheckInterval;
    LayerControlHighlightLayersWithSelectedObjects = o.LayerControlHighlightLayersWithSelectedObjects;
    RespectReadOnlyFileAttribute = o.RespectReadOnlyFileAttribute;
    UnloadOracleDllWhenFinished = o.UnloadOracleDllWhenFinished;
    m_plugins = o.m_plugins;
    m_styleDirectories = o.m_styleDirectories;
    m_styleCatalogs = o.m_styleCatalogs;
    m_mapShortcuts = o.m_mapShortcuts;
    m_browserShortcuts = o.m_browserShortcuts;
    m_defaultMapSettings = o.m_defaultMapSettings;
    m_defaultBrowserSettings = o.m_defaultBrowserSettings;
    m_searchDlgSettings = o.m_searchDlgSettings;
    return *this;
}

// Does nothing without s. The styles node is optional: when it is null, the catalog list goes into
// s along with the rest, and ImportFromXML looks for it by the same rule.
void CGisSettings::ExportAsXML(_tagXMLNode* s, _tagXMLNode* styles) const
{
    if (!s) return;
    s->AppendChild(u"TemporaryPath"_s, TemporaryPath);
    s->AppendChild(u"PublicCadastralMapServer"_s, PublicCadastralMapServer);
    s->AppendChild(u"PublicCadastralMapPage"_s, PublicCadastralMapPage);
    // Every size lies in its 32-bit range once clamped.
    s->AppendChildHex(u"VectorCacheSize", DWORD(VectorCacheSize));
    s->AppendChildHex(u"VectorLoaderMappingSize", DWORD(VectorLoaderMappingSize));
    s->AppendChildHex(u"RasterCacheSize", DWORD(RasterCacheSize));
    s->AppendChildHex(u"RasterElementCacheSize", DWORD(RasterElementCacheSize));
    s->AppendChildHex(u"RasterLoaderMappingSize", DWORD(RasterLoaderMappingSize));
    s->AppendChildHex(u"HatchBrushCacheSize", DWORD(HatchBrushCacheSize));
    s->AppendChildHex(u"MapinfoBrushCacheSize", DWORD(MapinfoBrushCacheSize));
    s->AppendChildHex(u"StyleBrushCacheSize", DWORD(StyleBrushCacheSize));
    s->AppendChildUInt(u"LayerUpdateCheckInterval", LayerUpdateCheckInterval);
    s->AppendChildUInt(u"InternalUpdateCheckInterval", InternalUpdateCheckInterval);
    s->AppendChildBool(u"LayerControlHighlightLayersWithSelectedObjects", LayerControlHighlightLayersWithSelectedObjects);
    s->AppendChildBool(u"RespectReadOnlyFileAttribute", RespectReadOnlyFileAttribute);
    s->AppendChildBool(u"UnloadOracleDllWhenFinished", UnloadOracleDllWhenFinished);
    m_defaultMapSettings.ExportAsXML(s->AppendChild(u"DefaultMapSettings"_s));
    m_defaultBrowserSettings.ExportAsXML(s->AppendChild(u"DefaultBrowserSettings"_s));
    // The element is made under its fixed name and then filled with the children and attributes of
    // the stored node, so the stored node's own name plays no part in the file.
    _tagXMLNode* raster = s->AppendChild(u"DefaultRasterTransformerSettings"_s);
    if (m_rasterTransformerDefaults) {
        for (const _tagXMLNode* c : m_rasterTransformerDefaults->m_children) raster->AppendChildBranch(c);
        for (const _tagXMLAttr* a : m_rasterTransformerDefaults->m_attrs) raster->AppendAttr(a->m_name, a->m_value);
    }
    m_mapShortcuts.ExportAsXML(s->AppendChild(u"MapShortcuts"_s));
    m_browserShortcuts.ExportAsXML(s->AppendChild(u"BrowserShortcuts"_s));
    _tagXMLNode* plugins = s->AppendChild(u"Plugins"_s);
    for (const CPluginSettingsRecord& r : m_plugins) r.ExportAsXML(plugins->AppendChild(u"Plugin"_s));
    _tagXMLNode* dirs = s->AppendChild(u"StyleDirectories"_s);
    for (const QString& d : m_styleDirectories) dirs->AppendChild(u"StyleDirectoryFile"_s, d);
    _tagXMLNode* cats = (styles ? styles : s)->AppendChild(u"StyleCatalogs"_s);
    for (const QString& c : m_styleCatalogs) cats->AppendChild(u"StyleCatalogFile"_s, c);
}

// Expects an object that still holds its defaults, as after construction: single values are
// overwritten, but plug-ins, style directories and style catalogs are appended to the lists
// already there.
void CGisSettings::ImportFromXML(const _tagXMLNode* s, const _tagXMLNode* styles)
{
    if (!s) return;
    Keep(s, u"TemporaryPath", TemporaryPath);
    Keep(s, u"PublicCadastralMapServer", PublicCadastralMapServer);
    Keep(s, u"PublicCadastralMapPage", PublicCadastralMapPage);
    readSize(s, u"VectorCacheSize", VectorCacheSize, kVectorCacheRange);
    readSize(s, u"VectorLoaderMappingSize", VectorLoaderMappingSize, kMappingRange);
    readSize(s, u"RasterCacheSize", RasterCacheSize, kRasterCacheRange);
    readSize(s, u"RasterElementCacheSize", RasterElementCacheSize, kRasterElementRange);
    readSize(s, u"RasterLoaderMappingSize", RasterLoaderMappingSize, kMappingRange);
    readSize(s, u"HatchBrushCacheSize", HatchBrushCacheSize, kHatchBrushRange);
    readSize(s, u"MapinfoBrushCacheSize", MapinfoBrushCacheSize, kMapinfoBrushRange);
    readSize(s, u"StyleBrushCacheSize", StyleBrushCacheSize, kStyleBrushRange);
    Keep(s, u"LayerUpdateCheckInterval", LayerUpdateCheckInterval);
    Keep(s, u"InternalUpdateCheckInterval", InternalUpdateCheckInterval);
    Keep(s, u"LayerControlHighlightLayersWithSelectedObjects", LayerControlHighlightLayersWithSelectedObjects);
    Keep(s, u"RespectReadOnlyFileAttribute", RespectReadOnlyFileAttribute);
    Keep(s, u"UnloadOracleDllWhenFinished", UnloadOracleDllWhenFinished);

    if (const _tagXMLNode* m = s->GetChild(u"DefaultMapSettings")) m_defaultMapSettings.ImportFromXML(m);
    if (const _tagXMLNode* b = s->GetChild(u"DefaultBrowserSettings")) m_defaultBrowserSettings.ImportFromXML(b);
    m_mapShortcuts.ImportFromXML(s->GetChild(u"MapShortcuts"));
    m_browserShortcuts.ImportFromXML(s->GetChild(u"BrowserShortcuts"));

    // Has to follow the reading of TemporaryPath above, since it tests the path just loaded and
    // may replace it.
    CheckTemporaryPath();

    if (const _tagXMLNode* plugins = s->GetChild(u"Plugins")) {
        for (const _tagXMLNode* c : plugins->m_children) {
            // Skips text nodes and elements of other names, so they do not turn into blank plug-in
            // records.
            if (c->m_type != XNODE_ELEMENT || c->m_name != u"Plugin") continue;
            CPluginSettingsRecord r;
            r.ImportFromXML(c);
            m_plugins.push_back(r);
        }
    }
    if (const _tagXMLNode* dirs = s->GetChild(u"StyleDirectories"))
        for (const _tagXMLNode* c : dirs->m_children)
            if (c->m_type == XNODE_ELEMENT && c->m_name == u"StyleDirectoryFile") m_styleDirectories.append(c->m_value);
    if (const _tagXMLNode* cats = (styles ? styles : s)->GetChild(u"StyleCatalogs"))
        for (const _tagXMLNode* c : cats->m_children)
            if (c->m_type == XNODE_ELEMENT && c->m_name == u"StyleCatalogFile") m_styleCatalogs.append(c->m_value);
    if (const _tagXMLNode* raster = s->GetChild(u"DefaultRasterTransformerSettings")) {
        // The copy brings the source's name with it or may do so, hence the name is set again on
        // the next line.
        CopyBranchWithoutLayout(*m_rasterTransformerDefaults, raster);
        m_rasterTransformerDefaults->m_name = u"DefaultRasterTransformerSettings"_s;
    }
}

// Tests the folder by really creating a file in it, which also shows up missing write permission.
// A failure is reported and the system temporary path takes over, so import goes on either way.
void CGisSettings::CheckTemporaryPath()
{
    // An empty name is the sign of failure. An empty TemporaryPath gives the same result, so it is
    // replaced by the system path too.
    const QString name = GetTempFileNameW(u"Test"_s, nullptr, plat::kFileReadWrite, plat::kShareRead);
    if (!name.isEmpty()) {
        // The file served only as a test and would otherwise stay behind after each import.
        plat::DeleteFile(name);
        return;
    }
    // Reported before the assignment below, so that the message names the folder that failed.
    CGisError::Error(2, u"CGisMain::GetTempFileName, can't create temporary file at %s", TemporaryPath);
    TemporaryPath = SystemTemporaryPath();
}

// Returns an empty string when no folder is set, without trying to create anything.
QString CGisSettings::GetTempFileNameW(const QString& prefix, plat::File* file, uint32_t access, uint32_t share) const
{
    if (TemporaryPath.isEmpty()) return QString();
    return plat::CreateTempFile(TemporaryPath, prefix, file, access, share);
}

QString CGisSettings::GetFileNameForNewStyleDirectory() const
{
    // A directory file left in the style folder is never overwritten.
    const QString data = CGisMain::GetApplicationDataPath();
    // When the application data path is unknown, the folder is passed as empty and only the list
    // decides; otherwise a name must be free both in the list and on disk. For example, with
    // number 1 in the list and a file for number 2 in the folder, number 3 is returned.
    return firstFreeName(u"UserDirectory%i.veltaStyleDir"_s, m_styleDirectories,
                         data.isEmpty() ? QString() : data + u"ObjectStyles/"_s);
}

QString CGisSettings::GetFileNameForNewStyleCatalog() const
{
    // No folder is passed, so only the names in m_styleCatalogs count as taken and the disk is not
    // looked at.
    return firstFreeName(u"UserStyleCatalog%i.veltaStyleCat"_s, m_styleCatalogs);
}

// Returns the index of the first match, or -1. A short text such as a bare file name can fit
// several records, and the earliest in m_plugins then wins; a longer path narrows the choice.
int CGisSettings::FindPluginRecordByLastFileNamePart(const QString& text) const
{
    for (size_t i = 0; i < m_plugins.size(); ++i)
        if (m_plugins[i].IsLastFilePartEqual(text)) return int(i);
    return -1;
}

// ---- Files ------------------------------------------------------------------------------

void CGisSettings::Load(const QString& folder)
{
    const QString dir = settings_files::Folder(folder);
    // Cleared first so that flags from an earlier Load do not block a later Save.
    m_keepSettingsFile = m_keepStylesFile = false;
    settings_files::SDocument settings =
        settings_files::Read(dir + QString::fromUtf16(settings_files::kSettingsFile), u"CGisSettings::Load");
    // The object keeps its present values in this case. If the settings file is damaged and the
    // styles file exists, both flags are set and Save writes neither; if both files are simply
    // absent, both flags stay false and Save creates them.
    if (settings.state != settings_files::EState::Loaded) {
        // Styles.xml is not read then, so an existing one must not be replaced by an empty list.
        m_keepSettingsFile = settings.state == settings_files::EState::Damaged;
        m_keepStylesFile = plat::PathExists(dir + QString::fromUtf16(settings_files::kStylesFile));
        return;
    }
    settings_files::SDocument styles =
        settings_files::Read(dir + QString::fromUtf16(settings_files::kStylesFile), u"CGisSettings::Load");
    // A damaged styles file does not stop the load; the settings are still imported and only the
    // styles file is protected from being replaced.
    m_keepStylesFile = styles.state == settings_files::EState::Damaged;
    ImportFromXML(settings.root.get(), styles.root.get());
}

// Builds both trees even when a flag blocks one of the files. The catalogs always go to the styles
// tree here, so while m_keepStylesFile is set, changes to them are not stored.
void CGisSettings::Save(const QString& folder) const
{
    const QString dir = settings_files::Folder(folder);
    _tagXMLNode settings, styles;
    settings.m_name = u"Settings"_s;
    styles.m_name = u"Styles"_s;
    ExportAsXML(&settings, &styles);
    if (!m_keepSettingsFile) settings_files::Write(settings, dir + QString::fromUtf16(settings_files::kSettingsFile));
    if (!m_keepStylesFile) settings_files::Write(styles, dir + QString::fromUtf16(settings_files::kStylesFile));
}
