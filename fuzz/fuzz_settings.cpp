// Bytes as a settings file: read the way the engine reads its settings files, then imported by
// every settings class and exported again.
#include "core/settings/GisSettings.h"
#include "core/settings/SettingsFiles.h"
#include "core/settings/UISettings.h"
#include "foundation/error/GisError.h"
#include "platform/file/TempFiles.h"

#include <QFile>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString path = plat::GetPrivateTempFolder() + QStringLiteral("fuzz_settings.xml");
    static bool quiet = (CGisError::SetConsoleDescriptor(-1), true);
    (void)quiet;
    if (plat::WriteFileAtomic(path, QByteArray(reinterpret_cast<const char*>(data), qsizetype(size))) !=
        plat::FileError::None)
        return 0;
    settings_files::SDocument doc = settings_files::Read(path, u"fuzz");
    if (!doc.root) return 0;
    // The temporary-folder check would create files wherever the input points.
    while (_tagXMLNode* t = doc.root->GetChild(u"TemporaryPath")) doc.root->RemoveChild(t);

    _tagXMLNode out;
    CGisSettings gis;
    gis.ImportFromXML(doc.root.get(), doc.root.get());
    gis.ExportAsXML(&out, &out);
    CUISettings ui;
    ui.ImportFromXML(doc.root.get());
    ui.ExportAsXML(&out);
    CMapSettings map;
    map.ImportFromXML(doc.root.get());
    map.ExportAsXML(&out);
    CAttrBrowserSettings browser;
    browser.ImportFromXML(doc.root.get());
    browser.ExportAsXML(&out);
    CPrintSettings print;
    print.ImportFromXML(doc.root.get());
    print.ExportAsXML(&out);
    out.GetXML();
    return 0;
}
