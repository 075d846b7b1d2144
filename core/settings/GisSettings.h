// Engine-wide settings: cache sizes and mapping windows, timer periods, registered plug-ins, user
// style files, default shortcuts and the defaults of new maps, browsers and raster transforms.
#pragma once
#include "core/settings/AttrBrowserSettings.h"
#include "core/settings/MapSettings.h"
#include "foundation/ui/KeyboardShortcuts.h"
#include "foundation/xml/XmlNode.h"
#include "platform/file/File.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

class CGisError;

// One registered plug-in.
class CPluginSettingsRecord {
public:
    QString FileName;
    QString Name = QStringLiteral("Unknown");
    QString Author = QStringLiteral("Unknown");
    int VersionMajor = 0;
    int VersionMinor = 0;
    int VersionBuild = 0;
    bool autoLoad = false;

    // True when the text names the last path components of FileName ("Some.so" or "Tools/Some.so"
    // for ".../Tools/Some.so"), compared without regard to case; "\" and "/" both separate.
    bool IsLastFilePartEqual(const QString& text) const;

    void ExportAsXML(_tagXMLNode* node) const;  // fills a "Plugin" element
    void ImportFromXML(const _tagXMLNode* node);

    bool operator==(const CPluginSettingsRecord&) const = default;
};

// The remembered state of the search panel; never stored.
class CSearchDlgSettings {
public:
    QString searchText;
    QStringList history;
    int scope = 0;
    bool matchCase = false;
    bool allWordsInOneValue = true;
    bool allWords = true;
    bool searchTextForm = true;
    bool searchValueForm = true;

    bool operator==(const CSearchDlgSettings&) const = default;
};

class CGisSettings {
public:
    // Ranges of the sizes (bytes, or entries for the brush caches); imported values are clamped.
    struct SSizeRange {
        uint64_t min, max;
    };
    static constexpr SSizeRange kVectorCacheRange{128, 1ull << 30};
    static constexpr SSizeRange kMappingRange{8ull << 20, 512ull << 20};
    static constexpr SSizeRange kRasterCacheRange{1ull << 20, 1ull << 30};
    static constexpr SSizeRange kRasterElementRange{16ull << 10, 1ull << 20};
    static constexpr SSizeRange kHatchBrushRange{1, 100};
    static constexpr SSizeRange kMapinfoBrushRange{1, 160};
    static constexpr SSizeRange kStyleBrushRange{1, 1024};

    QString TemporaryPath;  // with a trailing "/"
    // The public cadastral map service (scheme, host and port) and its web page.
    QString PublicCadastralMapServer = QStringLiteral("https://pkk.rosreestr.ru");
    QString PublicCadastralMapPage = QStringLiteral("https://pkk.rosreestr.ru/");
    uint64_t VectorCacheSize = 0x8000000;
    uint64_t VectorLoaderMappingSize = 0x4000000;
    uint64_t RasterCacheSize = 0x10000000;
    uint64_t RasterElementCacheSize = 0x10000;
    uint64_t RasterLoaderMappingSize = 0x4000000;
    uint64_t HatchBrushCacheSize = 10;
    uint64_t MapinfoBrushCacheSize = 50;
    uint64_t StyleBrushCacheSize = 256;
    unsigned LayerUpdateCheckInterval = 500;     // ms
    unsigned InternalUpdateCheckInterval = 300;  // ms
    bool LayerControlHighlightLayersWithSelectedObjects = true;
    bool RespectReadOnlyFileAttribute = true;
    bool UnloadOracleDllWhenFinished = false;
    std::vector<CPluginSettingsRecord> m_plugins;
    QStringList m_styleDirectories;  // bare file names
    QStringList m_styleCatalogs;     // bare file names
    CKeyboardShortcutArray m_mapShortcuts;
    CKeyboardShortcutArray m_browserShortcuts;
    CMapSettings m_defaultMapSettings;
    CAttrBrowserSettings m_defaultBrowserSettings;
    CSearchDlgSettings m_searchDlgSettings;

    CGisSettings();
    CGisSettings(const CGisSettings&) = delete;
    CGisSettings& operator=(const CGisSettings& other);  // keeps its own raster-transformer defaults
    virtual ~CGisSettings();

    // The raster transformer's defaults, kept as their element ("DefaultRasterTransformerSettings").
    _tagXMLNode* GetRasterTransformerDefaults() const { return m_rasterTransformerDefaults.get(); }

    void ExportAsXML(_tagXMLNode* settingsRoot, _tagXMLNode* stylesRoot) const;
    void ImportFromXML(const _tagXMLNode* settingsRoot, const _tagXMLNode* stylesRoot);

    // Settings.xml and Styles.xml in the folder (the data folder when empty). A file that exists
    // but cannot be read is reported and, with the files that depend on it, not written by Save.
    void Load(const QString& folder = QString());
    void Save(const QString& folder = QString()) const;
    bool IsSettingsFileKept() const { return m_keepSettingsFile; }
    bool IsStylesFileKept() const { return m_keepStylesFile; }

    // A new file TemporaryPath + prefix + 4 hex digits + ".tmp"; its full name, or empty text.
    QString GetTempFileNameW(const QString& prefix, plat::File* file = nullptr, uint32_t access = plat::kFileReadWrite,
                             uint32_t share = plat::kShareRead) const;
    QString GetFileNameForNewStyleDirectory() const;
    QString GetFileNameForNewStyleCatalog() const;
    int FindPluginRecordByLastFileNamePart(const QString& text) const;

    static QString SystemTemporaryPath();
    static uint64_t ClampSize(uint64_t v, SSizeRange r) { return v < r.min ? r.min : v > r.max ? r.max : v; }
    static void SetDefaultMapShortcuts(CKeyboardShortcutArray& a);
    static void SetDefaultBrowserShortcuts(CKeyboardShortcutArray& a);

private:
    void CheckTemporaryPath();

    std::unique_ptr<_tagXMLNode> m_rasterTransformerDefaults;
    bool m_keepSettingsFile = false;
    bool m_keepStylesFile = false;
};
