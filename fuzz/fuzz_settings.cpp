// Bytes as a settings file: read the way the engine reads its settings files, then imported by
// every settings class and exported again; the same bytes as the main program's
// "VeltaMainFrameSettings.xml" and "Toolbars.xml".
#include "app/MainFrameSettings.h"
#include "app/SizingControlBar.h"
#include "core/plugins/DockState.h"
#include "core/settings/GisSettings.h"
#include "core/settings/SettingsFiles.h"
#include "core/settings/UISettings.h"
#include "foundation/error/GisError.h"
#include "foundation/util/Base64.h"
#include "foundation/xml/XmlNode.h"
#include "platform/file/TempFiles.h"

#include <QApplication>
#include <QMainWindow>
#include <cstdlib>
#include <memory>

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

    // The main program's files, read as the frame reads them.
    std::unique_ptr<_tagXMLNode> root(_tagXMLNode::LoadFromFile(path));
    if (root) {
        SMainFrameOptions options;
        InitMainFrameSettings(&options);
        ImportMainFrameSettings(&options, root.get());
        _tagXMLNode written;
        ExportMainFrameSettings(&options, &written);
        written.GetXML();
        // Bar sizes on a bar of the frame's kind, the dock state's records.
        static int argc = 1;
        static char arg0[] = "fuzz_settings";
        static char* argv[] = {arg0, nullptr};
        static QApplication* app = (qputenv("QT_QPA_PLATFORM", "offscreen"), new QApplication(argc, argv));
        (void)app;
        static QMainWindow* frame = new QMainWindow;
        static CSizingControlBarCF* bar = new CSizingControlBarCF(QStringLiteral("bar"), frame, 1);
        barlayout::LoadBarSizes(frame, root.get());
        bar->SaveSizesToXML(&written);
        if (const _tagXMLNode* dock = root->GetChild(u"DockState")) {
            QByteArray bytes;
            Base64Decode(dock->m_value, bytes);
            CDockState state;
            // Accepted records write back to bytes that read the same.
            if (state.FromBytes(bytes)) {
                CDockState again;
                if (!again.FromBytes(state.ToBytes()) || again.m_arrBarInfo.size() != state.m_arrBarInfo.size())
                    std::abort();
                for (size_t i = 0; i < state.m_arrBarInfo.size(); ++i)
                    if (!(*again.m_arrBarInfo[i] == *state.m_arrBarInfo[i])) std::abort();
            }
        }
    }
    return 0;
}
